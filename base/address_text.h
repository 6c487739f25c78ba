// The printed form of a sector address or count: hexadecimal through "%llX" ("%08llX" where a
// line pads to eight digits), so an address that fits in 32 bits prints as it always did and one
// beyond 2^32 sectors with as many digits as it needs. Every line that prints a sector address,
// on the console and in the logs, passes it through lba_arg.
#pragma once

#include <cstdint>

// The argument for a "%llX" conversion.
constexpr unsigned long long lba_arg(std::uint64_t sector) { return sector; }

// The sector before `sector`: a run that read nothing ends its progress line "before sector 0",
// which the lines have always shown as FFFFFFFFh.
constexpr std::uint64_t sector_before(std::uint64_t sector) {
  return sector != 0 ? sector - 1 : 0xFFFFFFFFu;
}
