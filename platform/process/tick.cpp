// The timer tick as a monotonic clock scaled to 18.2 counts per second: no background source is
// needed, the count is worked out from the time since the last reset whenever it is read.
#include "platform/process/tick.h"

#include <time.h>

namespace tick {
namespace {

bool counting = false;
std::uint64_t reset_at_ns = 0;

std::uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::uint64_t(t.tv_sec) * 1'000'000'000u + std::uint64_t(t.tv_nsec);
}

}  // namespace

void start() {
  counting = true;
  reset();
}

void stop() { counting = false; }

void reset() { reset_at_ns = now_ns(); }

std::uint16_t read() { return counting ? ticks_after(now_ns() - reset_at_ns) : 0; }

std::uint16_t ticks_after(std::uint64_t elapsed_ns) {
  // floor(ns * 182 / 10^10) in two parts, so that no product overflows 64 bits.
  constexpr std::uint64_t ns_per_182_ticks = 10'000'000'000u;
  const std::uint64_t whole = elapsed_ns / ns_per_182_ticks;
  const std::uint64_t rest = elapsed_ns % ns_per_182_ticks;
  return static_cast<std::uint16_t>(whole * 182 + rest * 182 / ns_per_182_ticks);
}

}  // namespace tick
