// Scanning numbers out of text, one function a grammar. Each is named after the grammar it
// accepts; none skips anything the grammar does not name, and none reads past the text.
//
//   hex digits       a whole text of hexadecimal digits, no prefix, up to a limit   "1F0"
//   decimal digits   a whole text of decimal digits, up to a limit                  "300"
//   hex answer       the "%lX" answer: optional 0x/0X, then 1 to 8 hex digits       "0x7E"
//                    (leading zeros beyond the eight allowed)
//   decimal answer   the "%d" answer held to 16 bits: optional sign, digits        "-12"
//   hex prefix       the leading hex digits of a text, after an optional 0x/0X      "100-1FF"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

bool is_hex_digit(char c);
bool is_decimal_digit(char c);
// The value of a hexadecimal digit (is_hex_digit(c) must hold).
std::uint32_t hex_digit_value(char c);

// Nothing when the text is empty, holds another character, or its value exceeds `max`.
std::optional<std::uint32_t> scan_hex_digits(std::string_view text, std::uint32_t max);
std::optional<std::uint32_t> scan_decimal_digits(std::string_view text, std::uint32_t max);
// The same hex digits grammar for a sector address, which takes 64 bits on a disk beyond
// 2^32 sectors.
std::optional<std::uint64_t> scan_hex_address(std::string_view text, std::uint64_t max);

// Nothing when the token is not of the form (a ninth significant digit is refused, not cut).
std::optional<std::uint32_t> scan_hex_answer(std::string_view token);
// The hex answer for a sector address: up to 16 significant digits (leading zeros beyond).
std::optional<std::uint64_t> scan_hex_address_answer(std::string_view token);
// Nothing when the token is not of the form; a value beyond the signed 16-bit range reads as
// 32767, so that a count typed too large is refused as too large.
std::optional<std::int16_t> scan_decimal_answer(std::string_view token);

// The leading hexadecimal number of `text`: "0x" is skipped only when a digit follows it.
struct HexPrefix {
  std::uint64_t value = 0;  // 64 bits: a sector address of a disk beyond 2^32 sectors
  std::size_t digits = 0;   // digits taken (0: the text does not start with a number)
  bool overflow = false;    // a digit followed once the value had all 64 bits in use
};
HexPrefix scan_hex_prefix(std::string_view text);
