// The per-run read time-out of SURFSCAN: seconds turned into timer ticks.
#pragma once

#include <cstdint>

struct TickLimit {
  std::int64_t ticks = 1;        // the rounded tick count (negative for a negative time-out)
  std::uint16_t limit = 1;       // what the read loop compares with: ticks as unsigned 16-bit
  double effective_seconds = 0;  // ticks / 18.2, the time-out actually in force
};

// s x 18.2 truncated toward zero, plus one when the fraction is at least 0.5, and never 0.
TickLimit compute_tick_limit(double seconds);

// compute_tick_limit, with the requested and the effective time-out printed on the console.
std::uint16_t ticks_for_timeout(double seconds);
