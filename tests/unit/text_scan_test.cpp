// The number grammars side by side: the same texts read by each, so that a grammar taking what
// only another should take shows.
#include "base/text_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr std::uint32_t none = 0xDEADBEEF;  // marks "not a number" in the tables

std::uint32_t or_none(std::optional<std::uint32_t> v) { return v ? *v : none; }

TEST(TextScan, EachGrammarTakesOnlyItsOwnForm) {
  struct Case {
    std::string text;
    std::uint32_t hex_digits, decimal_digits, hex_answer;
  };
  const Case cases[] = {
      {"1F0", 0x1F0, none, 0x1F0},
      {"300", 0x300, 300, 0x300},
      {"0x7E", none, none, 0x7E},
      {"0X7e", none, none, 0x7E},
      {"0x", none, none, none},
      {"", none, none, none},
      {" 1", none, none, none},
      {"1 ", none, none, none},
      {"FFFFFFFF", 0xFFFFFFFF, none, 0xFFFFFFFF},
      {"100000000", none, 100000000, none},  // above 32 bits; a ninth digit
      {"000000001", 1, 1, 1},  // leading zeros do not count towards the answer's eight digits
      {"000100000000", none, 100000000, none},  // nine significant digits, however written
      {"-1", none, none, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(or_none(scan_hex_digits(c.text, 0xFFFFFFFF)), c.hex_digits) << c.text;
    EXPECT_EQ(or_none(scan_decimal_digits(c.text, 0xFFFFFFFE)), c.decimal_digits) << c.text;
    EXPECT_EQ(or_none(scan_hex_answer(c.text)), c.hex_answer) << c.text;
  }
  EXPECT_EQ(scan_hex_digits("100", 0xFF), std::nullopt);
  EXPECT_EQ(scan_decimal_digits("64", 63), std::nullopt);
  EXPECT_EQ(scan_decimal_digits("63", 63), 63u);
}

TEST(TextScan, DecimalAnswersAreHeldToSixteenBits) {
  EXPECT_EQ(scan_decimal_answer("126"), 126);
  EXPECT_EQ(scan_decimal_answer("+5"), 5);
  EXPECT_EQ(scan_decimal_answer("-1"), -1);
  EXPECT_EQ(scan_decimal_answer("-32768"), -32768);
  EXPECT_EQ(scan_decimal_answer("32768"), 32767);  // beyond: read as too large
  EXPECT_EQ(scan_decimal_answer("-99999999999"), 32767);
  EXPECT_EQ(scan_decimal_answer("99999999999999999999"), 32767);
  for (const char* bad : {"", "-", "+", "1x", "x1", "0x10"}) {
    EXPECT_EQ(scan_decimal_answer(bad), std::nullopt) << bad;
  }
}

TEST(TextScan, HexPrefixStopsAtTheFirstOtherCharacter) {
  struct Case {
    std::string text;
    std::uint32_t value;
    std::size_t digits;
    bool overflow;
  };
  const Case cases[] = {
      {"100-1FF", 0x100, 3, false},
      {"0x1F:", 0x1F, 2, false},
      {"0xZ", 0, 1, false},
      {"-1", 0, 0, false},
      {"", 0, 0, false},
      {"00000000FFFFFFFF", 0xFFFFFFFF, 16, false},
      {"123456789", 0x12345678, 8, true},
  };
  for (const Case& c : cases) {
    const HexPrefix p = scan_hex_prefix(c.text);
    EXPECT_EQ(p.value, c.value) << c.text;
    EXPECT_EQ(p.digits, c.digits) << c.text;
    EXPECT_EQ(p.overflow, c.overflow) << c.text;
  }
}

}  // namespace
