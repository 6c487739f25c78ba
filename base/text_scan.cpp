// The number grammars of the toolkit.
#include "base/text_scan.h"

namespace {

// Both the result for a number out of range and the point where scan_decimal_answer stops
// accumulating.
constexpr std::int16_t decimal_answer_saturated = 32767;

// The whole text as digits of `base` (10 or 16), held to `max`.
// A value that would pass 64 bits is refused before it wraps.
std::optional<std::uint64_t> scan_whole(std::string_view text, std::uint64_t max, unsigned base) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const bool digit = base == 16 ? is_hex_digit(c) : is_decimal_digit(c);
    if (!digit) return std::nullopt;
    // Also serves base 10, since 0 to 9 have the same value in both. It must follow the digit
    // check: any other character would give a meaningless value.
    const std::uint64_t digit_value = hex_digit_value(c);
    // Tests value * base + digit against `max` without computing it. With max 300 in base 10, 30
    // then '0' passes (30 against 300 / 10), 30 then '1' is refused (299 / 10 is 29).
    if (value > (max - digit_value) / base) return std::nullopt;
    value = value * base + digit_value;
  }
  return value;
}

// The cast loses nothing because both callers pass a 32-bit `max`.
std::optional<std::uint32_t> narrow(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The digits of a "%lX" answer: "0x" skipped, leading zeros dropped (one kept for zero).
std::string_view answer_digits(std::string_view token) {
  // A bare "0x" is not taken as a prefix, so its 'x' stays and the digit scan refuses it.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    token.remove_prefix(2);
  }
  const std::size_t zeros = token.find_first_not_of('0');
  if (zeros != std::string_view::npos && zeros > 0) token.remove_prefix(zeros);
  // "0000" becomes "0"; an empty token stays empty and is refused later.
  if (zeros == std::string_view::npos && !token.empty()) token = token.substr(token.size() - 1);
  return token;
}

bool starts_with_hex_prefix(std::string_view text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
         is_hex_digit(text[2]);
}

}  // namespace

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

std::uint32_t hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  return static_cast<std::uint32_t>(c - 'A' + 10);
}

std::optional<std::uint32_t> scan_hex_digits(std::string_view text, std::uint32_t max) {
  return narrow(scan_whole(text, max, 16));
}

std::optional<std::uint32_t> scan_decimal_digits(std::string_view text, std::uint32_t max) {
  return narrow(scan_whole(text, max, 10));
}

std::optional<std::uint64_t> scan_hex_address(std::string_view text, std::uint64_t max) {
  return scan_whole(text, max, 16);
}

std::optional<std::uint32_t> scan_hex_answer(std::string_view token) {
  // Leading zeros do not count towards the eight digits, as a 32-bit "%lX" conversion reads them;
  // a value beyond 32 bits is still refused.
  token = answer_digits(token);
  // Counted after stripping, so "0x00000001F0" passes as "1F0".
  if (token.size() > 8) return std::nullopt;
  return scan_hex_digits(token, 0xFFFFFFFFu);
}

std::optional<std::uint64_t> scan_hex_address_answer(std::string_view token) {
  token = answer_digits(token);
  if (token.size() > 16) return std::nullopt;
  return scan_hex_address(token, UINT64_MAX);
}

std::optional<std::int16_t> scan_decimal_answer(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) {
    negative = token[0] == '-';
    token.remove_prefix(1);
  }
  // Refuses a lone sign as well as an empty token.
  if (token.empty()) return std::nullopt;
  long value = 0;
  for (char c : token) {
    if (!is_decimal_digit(c)) return std::nullopt;
    // Growth stops past 32767, at 327679 at most, so `value` cannot overflow; the loop still runs
    // on to refuse a later non-digit.
    if (value <= decimal_answer_saturated) value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  // Both directions saturate to the positive limit: "-40000" gives 32767, while "-32768" is kept.
  if (value > 32767 || value < -32768) return decimal_answer_saturated;
  return static_cast<std::int16_t>(value);
}

HexPrefix scan_hex_prefix(std::string_view text) {
  if (starts_with_hex_prefix(text)) text.remove_prefix(2);
  HexPrefix prefix;
  for (char c : text) {
    if (!is_hex_digit(c)) break;
    // Another shift would push out the top four bits. The value and digit count stay as they were
    // before the refused digit.
    if (prefix.value > 0x0FFFFFFFFFFFFFFFu) {
      prefix.overflow = true;
      break;
    }
    prefix.value = (prefix.value << 4) | hex_digit_value(c);
    ++prefix.digits;
  }
  return prefix;
}
