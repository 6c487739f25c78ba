// Decisions of the shared dialogue: drive arguments, answer conversions, counts, banners.
#include <gtest/gtest.h>

#include "common/dialogue.h"

namespace {

TEST(DriveArgument, TwoCharactersStartingWithEight) {
  struct Case {
    const char* arg;
    int drive;
  };  // -1 = usage error
  // The results follow the low three bits of the second character's code: '9' is 39h and gives 1,
  // 'Z' is 5Ah and gives 2, '8' is 38h and gives 0. So an accepted argument lands in 80h to 87h.
  const Case cases[] = {
      {"80", 0x80}, {"81", 0x81}, {"87", 0x87}, {"89", 0x81}, {"8Z", 0x82}, {"88", 0x80},
      {"8", -1},    {"800", -1},  {"90", -1},   {"", -1},     {"x0", -1},
  };
  for (const Case& c : cases) {
    const std::optional<std::uint8_t> drive = parse_drive_arg(c.arg);
    if (c.drive < 0) {
      EXPECT_FALSE(drive) << c.arg;
    } else {
      // ASSERT leaves the test here, before an empty optional is dereferenced below.
      ASSERT_TRUE(drive) << c.arg;
      EXPECT_EQ(*drive, c.drive) << c.arg;
    }
  }
}

TEST(SectorCount, OneToOneHundredTwentySix) {
  EXPECT_EQ(judge_sector_count(0), CountVerdict::zero);
  EXPECT_EQ(judge_sector_count(1), CountVerdict::ok);
  EXPECT_EQ(judge_sector_count(126), CountVerdict::ok);
  EXPECT_EQ(judge_sector_count(127), CountVerdict::too_large);
  // A negative count is reported as too large; the zero verdict is for exactly 0.
  EXPECT_EQ(judge_sector_count(-1), CountVerdict::too_large);
  EXPECT_EQ(judge_sector_count(32767), CountVerdict::too_large);
}

TEST(Banner, FramingPerProgram) {
  // The line ends differ between programs and are compared exactly, CRs included.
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
  // STREQ compares the characters; EXPECT_EQ on C strings would compare addresses.
  EXPECT_STREQ(program_info(Program::piodup).memory_message, "Can not memory allocation !\n");
  EXPECT_STREQ(program_info(Program::dirfx16).memory_message, "作業メモリーが取得できません。\n");
}

}  // namespace

namespace {

TEST(CalendarText, EnglishNamesAndTwoDigitFields) {
  // Fixes the zone, so the expected text does not depend on the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(calendar_text(0), "Thu Jan 01 00:00:00 1970\n");
  // 1766188800 is midnight UTC on 20 December 2025; the added 11045 seconds give 03:04:05, with
  // each field padded to two digits.
  EXPECT_EQ(calendar_text(1766188800 + 3 * 3600 + 4 * 60 + 5), "Sat Dec 20 03:04:05 2025\n");
}

}  // namespace
