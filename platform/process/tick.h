// The PC timer tick: a 16-bit counter that advances 18.2 times per second of a monotonic clock
// since its last reset, wrapping from FFFFh to 0.
#pragma once

#include <cstdint>

namespace tick {

inline constexpr double ticks_per_second = 18.2;

void start();  // begins counting (the timer hook is installed)
void stop();   // stops counting (the hook is removed); the counter then reads 0
void reset();  // sets the counter to 0
std::uint16_t read();

// The counter value after `elapsed_ns` nanoseconds since the last reset.
std::uint16_t ticks_after(std::uint64_t elapsed_ns);

}  // namespace tick
