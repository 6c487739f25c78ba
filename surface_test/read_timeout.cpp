// The per-run read time-out of SURFSCAN.
#include "surface_test/read_timeout.h"

#include "platform/console/console.h"
#include "platform/process/tick.h"

namespace {

// A negative time-out has no lower bound on the command line; the product is held to a range a
// 64-bit integer takes exactly, so the conversion below stays defined.
constexpr double lowest_product = -2147483648.0;
constexpr double highest_product = 2147483647.0;

}  // namespace

TickLimit compute_tick_limit(double seconds) {
  double product = seconds * tick::ticks_per_second;
  if (!(product >= lowest_product)) product = lowest_product;  // also -inf and NaN
  if (product > highest_product) product = highest_product;
  TickLimit result;
  result.ticks = static_cast<std::int64_t>(product);
  if (product - static_cast<double>(result.ticks) >= 0.5) ++result.ticks;
  if (result.ticks == 0) result.ticks = 1;
  result.limit = static_cast<std::uint16_t>(result.ticks);
  result.effective_seconds = static_cast<double>(result.ticks) / tick::ticks_per_second;
  return result;
}

std::uint16_t ticks_for_timeout(double seconds) {
  const TickLimit limit = compute_tick_limit(seconds);
  con::printf("指定されたタイムアウト秒：%f", seconds);
  con::printf("\n設定されたタイムアウト秒：%f\n\n", limit.effective_seconds);
  return limit.limit;
}
