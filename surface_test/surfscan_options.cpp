// The command line of SURFSCAN.
#include "surface_test/surfscan_options.h"

#include <cctype>
#include <cstdlib>

#include "base/text_scan.h"
#include "common/dialogue.h"
#include "platform/dos/dos_paths.h"

namespace {

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  return text;
}

// /A:min-max. The text is split at its first minus sign; a side without a number leaves its
// bound as it was (0 and FFFFh at start).
ArgsVerdict take_range(std::string_view value, SurfscanOptions* o) {
  const std::size_t minus = value.find('-');
  if (minus == std::string_view::npos) return ArgsVerdict::usage;
  if (auto lower = scan_hex(value.substr(0, minus))) o->lower = *lower;
  if (auto upper = scan_hex(value.substr(minus + 1))) o->upper = *upper;
  if (o->upper < o->lower) return ArgsVerdict::usage;
  o->range = true;
  return ArgsVerdict::ok;
}

// /L:name. A name that does not fit the 128-byte path buffer is refused rather than cut, so the
// log never lands in a file the user did not name.
ArgsVerdict take_log(std::string_view value, SurfscanOptions* o) {
  if (value.size() > log_name_max) return ArgsVerdict::usage;
  o->log_name = dos::upper_case_name(value);
  o->log = true;
  return ArgsVerdict::ok;
}

ArgsVerdict take_timeout(std::string_view value, SurfscanOptions* o) {
  o->timeout_seconds = scan_seconds(value);
  o->timeout = true;
  if (o->timeout_seconds > timeout_max_seconds) return ArgsVerdict::timeout_too_large;
  return ArgsVerdict::ok;
}

// "/X..." or "-X...": the letter in either case; A, L and T need the colon as third character.
ArgsVerdict take_option(std::string_view arg, SurfscanOptions* o) {
  if (arg.size() < 2) return ArgsVerdict::usage;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
  if (letter == 'S') {
    o->per_sector = true;
    return ArgsVerdict::ok;
  }
  if (letter != 'A' && letter != 'L' && letter != 'T') return ArgsVerdict::usage;
  if (arg.size() < 3 || arg[2] != ':') return ArgsVerdict::usage;
  const std::string_view value = arg.substr(3);
  if (letter == 'A') return take_range(value, o);
  if (letter == 'L') return take_log(value, o);
  return take_timeout(value, o);
}

ArgsVerdict take_drive(std::string_view arg, SurfscanOptions* o) {
  const std::optional<std::uint8_t> drive = parse_drive_arg(arg);
  if (!drive) return ArgsVerdict::usage;
  o->drive = static_cast<std::uint8_t>(o->drive | *drive);
  return ArgsVerdict::ok;
}

ArgsVerdict take_argument(std::string_view arg, SurfscanOptions* o) {
  if (arg.empty()) return ArgsVerdict::usage;
  if (arg[0] == '8') return take_drive(arg, o);
  if (arg[0] == '/' || arg[0] == '-') return take_option(arg, o);
  return ArgsVerdict::usage;
}

}  // namespace

std::optional<std::uint64_t> scan_hex(std::string_view text) {
  text = skip_blanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const HexPrefix number = scan_hex_prefix(text);
  if (number.digits == 0) return std::nullopt;
  // Too many digits: the largest value, not its low 64 bits.
  const std::uint64_t value = number.overflow ? UINT64_MAX : number.value;
  return negative ? 0u - value : value;
}

double scan_seconds(std::string_view text) {
  // The longest leading decimal number; the conversion then sees nothing else, so "nan",
  // "inf" and hexadecimal floats (which strtod would take) count as 0 like any other word.
  const std::string_view rest = skip_blanks(text);
  std::size_t n = 0;
  if (n < rest.size() && (rest[n] == '+' || rest[n] == '-')) ++n;
  std::size_t digits = 0;
  while (n < rest.size() && is_decimal_digit(rest[n])) ++n, ++digits;
  if (n < rest.size() && rest[n] == '.') {
    ++n;
    while (n < rest.size() && is_decimal_digit(rest[n])) ++n, ++digits;
  }
  if (digits == 0) return 0.0;
  std::size_t e = n;
  if (e < rest.size() && (rest[e] == 'e' || rest[e] == 'E')) {
    ++e;
    if (e < rest.size() && (rest[e] == '+' || rest[e] == '-')) ++e;
    if (e < rest.size() && is_decimal_digit(rest[e])) {
      while (e < rest.size() && is_decimal_digit(rest[e])) ++e;
      n = e;
    }
  }
  const std::string number(rest.substr(0, n));
  return std::strtod(number.c_str(), nullptr);
}

ParsedArgs parse_surfscan_args(std::span<const std::string_view> args) {
  ParsedArgs parsed;
  for (std::string_view arg : args) {
    parsed.verdict = take_argument(arg, &parsed.options);
    if (parsed.verdict != ArgsVerdict::ok) break;
  }
  return parsed;
}
