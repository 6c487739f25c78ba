// The command line of DUPDISK: the drive pair "8m-8w" and the options /a, /z and /nv.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct DupdiskOptions {
  std::uint8_t master = 0;  // the drive copied from; only ever read
  std::uint8_t work = 0;    // the drive written
  bool zero_fill = false;   // /z: an unreadable master sector becomes 512 zero bytes
  bool verify = true;       // /nv switches the read-back comparison off
  bool range = false;       // /a given
  std::uint64_t start = 0;  // /a range, both ends included
  std::uint64_t end = 0;
};

// Processes argv[1..]: the drive pair first, then any number of options in any order. Nothing
// when there are no arguments or any of them is malformed (the usage lines are then printed).
std::optional<DupdiskOptions> parse_dupdisk_args(std::span<const std::string_view> args);

// "8m-8w": exactly five characters, '8' first and fourth, '-' third; each drive is 80h plus the
// low three bits of the character after its '8'. The two drives must differ.
bool parse_drive_pair(std::string_view arg, DupdiskOptions* options);

// One option ("/" or "-", then a, z or n in either case). False when it is malformed.
bool apply_option(std::string_view arg, DupdiskOptions* options);

// One side of the /a range. A text that does not begin with a hexadecimal digit leaves *value as
// it was; otherwise the leading hexadecimal digits (after an optional "0x") are its value. False
// when that value does not fit 64 bits.
bool scan_range_address(std::string_view text, std::uint64_t* value);
