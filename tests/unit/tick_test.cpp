// The timer tick: 18.2 counts per second since the last reset, 16 bits wide.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/process/tick.h"

namespace {

TEST(Tick, CountAfterElapsedTime) {
  struct Case {
    std::uint64_t ns;
    std::uint16_t ticks;
  };
  const Case cases[] = {
      {0, 0},
      {54'945'054, 0},  // just short of the first tick (10^10 / 182 ns)
      {54'945'055, 1},
      {1'000'000'000, 18},
      {10'000'000'000, 182},       // exact: no drift over ten seconds
      {3'600'879'120'879, 65535},  // the last count before the wrap
      {3'600'879'120'880, 0},      // 65536 ticks wrap to 0
      {UINT64_MAX, 37757},         // no overflow in the arithmetic
  };
  for (const Case& c : cases) EXPECT_EQ(tick::ticks_after(c.ns), c.ticks) << c.ns;
}

TEST(Tick, CountsWhileStartedAndReadsZeroWhenStopped) {
  tick::start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::uint16_t before_reset = tick::read();
  EXPECT_GE(before_reset, 5);  // 300 ms is 5.46 ticks; sleeping only ever takes longer
  tick::reset();
  EXPECT_LT(tick::read(), before_reset);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GE(tick::read(), 3);
  tick::stop();
  EXPECT_EQ(tick::read(), 0);
}

}  // namespace
