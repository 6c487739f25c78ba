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

TEST(TextScan, HexAnswersAreDigitsOnlyWithinThirtyTwoBits) {
  EXPECT_EQ(scan_hex_answer("0"), 0u);
  EXPECT_EQ(scan_hex_answer("1fF"), 0x1FFu);
  EXPECT_EQ(scan_hex_answer("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(scan_hex_answer("0x3F"), 0x3Fu);
  // Leading zeros do not count towards the eight digits, as "%lX" reads them; a value beyond
  // 32 bits is still refused however it is written.
  EXPECT_EQ(scan_hex_answer("00000000010"), 0x10u);
  EXPECT_EQ(scan_hex_answer("000000003F"), 0x3Fu);
  EXPECT_EQ(scan_hex_answer("0x00000000FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(scan_hex_answer("0000000000"), 0u);
  EXPECT_EQ(scan_hex_answer("100000000"), std::nullopt);
  EXPECT_EQ(scan_hex_answer("000100000000"), std::nullopt);
  // Partly numeric answers are refused: the programs never act on a value the user did not type.
  for (const char* bad : {"", "G", "12G", "1O0", "-1", "0x", "x10", " "}) {
    EXPECT_EQ(scan_hex_answer(bad), std::nullopt) << bad;
  }
}

TEST(TextScan, DecimalAnswersAreSignedWithLargeValuesHeldTooLarge) {
  EXPECT_EQ(scan_decimal_answer("1"), 1);
  EXPECT_EQ(scan_decimal_answer("126"), 126);
  EXPECT_EQ(scan_decimal_answer("-1"), -1);
  EXPECT_EQ(scan_decimal_answer("+5"), 5);
  EXPECT_EQ(scan_decimal_answer("65536"), 32767);  // would wrap to 0 in 16 bits
  EXPECT_EQ(scan_decimal_answer("99999999999999999999"), 32767);
  for (const char* bad : {"", "-", "1a", "a1", "0x10", "1.5"}) {
    EXPECT_EQ(scan_decimal_answer(bad), std::nullopt) << bad;
  }
}

TEST(TextScan, HexPrefixStopsAtTheFirstOtherCharacter) {
  struct Case {
    std::string text;
    std::uint64_t value;
    std::size_t digits;
    bool overflow;
  };
  const Case cases[] = {
      {"100-1FF", 0x100, 3, false},
      {"180000000-1800000FF", 0x180000000, 9, false},
      {"0x1F:", 0x1F, 2, false},
      {"0xZ", 0, 1, false},
      {"-1", 0, 0, false},
      {"", 0, 0, false},
      {"00000000FFFFFFFF", 0xFFFFFFFF, 16, false},
      {"0000000000000000FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF, 32, false},
      {"123456789ABCDEF01", 0x123456789ABCDEF0, 16, true},
  };
  for (const Case& c : cases) {
    const HexPrefix p = scan_hex_prefix(c.text);
    EXPECT_EQ(p.value, c.value) << c.text;
    EXPECT_EQ(p.digits, c.digits) << c.text;
    EXPECT_EQ(p.overflow, c.overflow) << c.text;
  }
}

}  // namespace
