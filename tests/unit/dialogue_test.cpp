// Decisions of the shared dialogue: drive arguments, answer conversions, counts, banners.
#include <gtest/gtest.h>

#include "common/dialogue.h"

namespace {

TEST(DriveArgument, TwoCharactersStartingWithEight) {
  struct Case {
    const char* arg;
    int drive;
  };  // -1 = usage error
  const Case cases[] = {
      {"80", 0x80}, {"81", 0x81}, {"87", 0x87}, {"89", 0x81}, {"8Z", 0x82}, {"88", 0x80},
      {"8", -1},    {"800", -1},  {"90", -1},   {"", -1},     {"x0", -1},
  };
  for (const Case& c : cases) {
    const std::optional<std::uint8_t> drive = parse_drive_arg(c.arg);
    if (c.drive < 0) {
      EXPECT_FALSE(drive) << c.arg;
    } else {
      ASSERT_TRUE(drive) << c.arg;
      EXPECT_EQ(*drive, c.drive) << c.arg;
    }
  }
}

TEST(HexAnswer, DigitsOnlyWithinThirtyTwoBits) {
  EXPECT_EQ(parse_hex_answer("0"), 0u);
  EXPECT_EQ(parse_hex_answer("1fF"), 0x1FFu);
  EXPECT_EQ(parse_hex_answer("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_hex_answer("0x3F"), 0x3Fu);
  // Leading zeros do not count towards the eight digits, as "%lX" reads them; a value beyond
  // 32 bits is still refused however it is written.
  EXPECT_EQ(parse_hex_answer("00000000010"), 0x10u);
  EXPECT_EQ(parse_hex_answer("000000003F"), 0x3Fu);
  EXPECT_EQ(parse_hex_answer("0x00000000FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_hex_answer("0000000000"), 0u);
  EXPECT_EQ(parse_hex_answer("100000000"), std::nullopt);
  EXPECT_EQ(parse_hex_answer("000100000000"), std::nullopt);
  // Partly numeric answers are refused: the programs never act on a value the user did not type.
  for (const char* bad : {"", "G", "12G", "1O0", "-1", "0x", "x10", " "}) {
    EXPECT_EQ(parse_hex_answer(bad), std::nullopt) << bad;
  }
}

TEST(DecimalAnswer, SignedSixteenBitsWithLargeValuesHeldTooLarge) {
  EXPECT_EQ(parse_dec_answer("1"), 1);
  EXPECT_EQ(parse_dec_answer("126"), 126);
  EXPECT_EQ(parse_dec_answer("-1"), -1);
  EXPECT_EQ(parse_dec_answer("+5"), 5);
  EXPECT_EQ(parse_dec_answer("65536"), 32767);  // would wrap to 0 in 16 bits
  EXPECT_EQ(parse_dec_answer("99999999999999999999"), 32767);
  for (const char* bad : {"", "-", "1a", "a1", "0x10", "1.5"}) {
    EXPECT_EQ(parse_dec_answer(bad), std::nullopt) << bad;
  }
}

TEST(SectorCount, OneToOneHundredTwentySix) {
  EXPECT_EQ(judge_sector_count(0), CountVerdict::zero);
  EXPECT_EQ(judge_sector_count(1), CountVerdict::ok);
  EXPECT_EQ(judge_sector_count(126), CountVerdict::ok);
  EXPECT_EQ(judge_sector_count(127), CountVerdict::too_large);
  EXPECT_EQ(judge_sector_count(-1), CountVerdict::too_large);
  EXPECT_EQ(judge_sector_count(32767), CountVerdict::too_large);
}

TEST(Banner, FramingPerProgram) {
  EXPECT_EQ(banner_text(Program::sectget), "\r\nSECTGET Ver 1.1  (C) 2026 diskmend\n\n");
  EXPECT_EQ(banner_text(Program::sectput), "\r\nSECTPUT Ver 1.2  (C) 2026 diskmend\n\n");
  EXPECT_EQ(banner_text(Program::sectview), "SECTVIEW Ver 1.0  (C) 2026 diskmend\n\n");
  EXPECT_EQ(banner_text(Program::surfscan), "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n");
  EXPECT_EQ(banner_text(Program::dupdisk), "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n");
  EXPECT_EQ(banner_text(Program::bootfx32), "BOOTFX32 Ver 0.9  (C) 2026 diskmend\n");
  EXPECT_EQ(banner_text(Program::rungrab), "RUNGRAB Ver 2.0a  (C) 2026 diskmend\n");
}

TEST(ProgramTable, BuffersAndMemoryMessages) {
  EXPECT_EQ(program_info(Program::bootfx16).verify_size, 0x200u);
  EXPECT_EQ(program_info(Program::surfscan).verify_size, 0u);
  EXPECT_EQ(program_info(Program::pioview).work_size, 0x8000u);
  EXPECT_STREQ(program_info(Program::piodup).memory_message, "Can not memory allocation !\n");
  EXPECT_STREQ(program_info(Program::dirfx16).memory_message, "作業メモリーが取得できません。\n");
}

}  // namespace

namespace {

TEST(CalendarText, EnglishNamesAndTwoDigitFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(calendar_text(0), "Thu Jan 01 00:00:00 1970\n");
  EXPECT_EQ(calendar_text(1766188800 + 3 * 3600 + 4 * 60 + 5), "Sat Dec 20 03:04:05 2025\n");
}

}  // namespace
