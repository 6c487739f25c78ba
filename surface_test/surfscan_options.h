// The command line of SURFSCAN: drive, /A range, /L log, /S re-read, /T time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The log path buffer holds "A:\" + name + the terminating zero in 128 bytes.
inline constexpr std::size_t log_path_buffer_size = 128;
inline constexpr std::size_t log_name_max = log_path_buffer_size - 4;

// The longest time-out /T accepts, in seconds.
inline constexpr double timeout_max_seconds = 10.0;

struct SurfscanOptions {
  std::uint8_t drive = 0x80;  // drive arguments add their bits to 80h
  std::uint64_t lower = 0;    // /A range, both ends included
  std::uint64_t upper = 0xFFFF;
  bool range = false;       // /A
  bool per_sector = false;  // /S
  bool timeout = false;     // /T
  double timeout_seconds = 0.0;
  bool log = false;      // /L
  std::string log_name;  // upper-cased; the log is "A:\" + log_name
};

enum class ArgsVerdict {
  ok,
  usage,              // print the usage line
  timeout_too_large,  // /T above 10 seconds
};

struct ParsedArgs {
  ArgsVerdict verdict = ArgsVerdict::ok;
  SurfscanOptions options;
};

// Processes the arguments (argv[1..]) left to right; the first refusal met decides the verdict.
ParsedArgs parse_surfscan_args(std::span<const std::string_view> args);

// The "%lX" input conversion over a whole text: leading blanks, an optional sign, an optional
// "0x", hexadecimal digits up to the first other character. Nothing when no digit is there, so
// the caller's value stays as it was. The conversion is 64 bits wide, so a sector beyond 2^32
// is taken as it is; a value beyond 64 bits reads as the largest one.
std::optional<std::uint64_t> scan_hex(std::string_view text);

// Decimal seconds as the floating-point conversion reads them: the longest leading number
// (sign, digits, decimal point, exponent); text that does not start with a number, and
// "nan"/"inf" words, count as 0. A number beyond the double range reads as +/- infinity.
double scan_seconds(std::string_view text);
