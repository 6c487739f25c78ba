// The sector map's blocks and its mapfile text, built from marks as a scan or a copy makes them;
// a mapfile read back, a run's marks laid over the map it goes on from, and the saves of the
// run's map while it goes on, timed by a clock the test drives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sector_map.h"
#include "support/run_program.h"

namespace {

TEST(SectorMap, MarksJoinNeighboursAndLeaveGapsUntried) {
  SectorMap map = make_sector_map(100);
  mark_sectors(map, 0, 10, MapStatus::read);
  mark_sectors(map, 10, 5, MapStatus::read);  // joins the block before it
  mark_sectors(map, 15, 1, MapStatus::bad);
  mark_sectors(map, 20, 4, MapStatus::read);  // 16..19 were never tried
  mark_sectors(map, 22, 4, MapStatus::bad);   // overlaps what is done: only 24..25 count
  mark_sectors(map, 5, 2, MapStatus::bad);    // behind the work: left as it was
  const std::vector<MapBlock> expected = {
      {0, 15, MapStatus::read}, {15, 1, MapStatus::bad}, {16, 4, MapStatus::untried},
      {20, 4, MapStatus::read}, {24, 2, MapStatus::bad},
  };
  EXPECT_EQ(map.blocks, expected);
  EXPECT_EQ(map.worked_to, 26u);
}

// Marks taken back from a sector on: inside a block, at a block's start, from 0, and past what
// was worked to (nothing changes); marks made afterwards go on from there.
TEST(SectorMap, ForgettingMarksCutsTheBlocksAtTheSector) {
  struct Case {
    std::uint64_t from;
    std::vector<MapBlock> left;
    std::uint64_t worked_to;
  };
  const std::vector<Case> cases = {
      {12, {{0, 10, MapStatus::read}, {10, 1, MapStatus::bad}, {11, 1, MapStatus::read}}, 12},
      {10, {{0, 10, MapStatus::read}}, 10},
      {0, {}, 0},
      {40, {{0, 10, MapStatus::read}, {10, 1, MapStatus::bad}, {11, 19, MapStatus::read}}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    SectorMap map = make_sector_map(100);
    mark_sectors(map, 0, 10, MapStatus::read);
    mark_sectors(map, 10, 1, MapStatus::bad);
    mark_sectors(map, 11, 19, MapStatus::read);
    forget_marks_from(map, c.from);
    EXPECT_EQ(map.blocks, c.left);
    EXPECT_EQ(map.worked_to, c.worked_to);
    EXPECT_EQ(map.domain, 100u);
  }
  SectorMap map = make_sector_map(100);
  mark_sectors(map, 0, 30, MapStatus::read);
  forget_marks_from(map, 12);
  mark_sectors(map, 20, 5, MapStatus::bad);
  const std::vector<MapBlock> expected = {
      {0, 12, MapStatus::read}, {12, 8, MapStatus::untried}, {20, 5, MapStatus::bad}};
  EXPECT_EQ(map.blocks, expected);
}

TEST(SectorMap, TextCoversTheWholeDomainInBytes) {
  SectorMap map = make_sector_map(0x200);
  mark_sectors(map, 0x100, 0x7E, MapStatus::read);
  mark_sectors(map, 0x17E, 1, MapStatus::bad);
  EXPECT_EQ(sector_map_text(map, "SURFSCAN", false),
            "# Mapfile. Created by diskmend SURFSCAN\n"
            "# current_pos  current_status  current_pass\n"
            "0x0002FE00     ?               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00020000  ?\n"
            "0x00020000  0x0000FC00  +\n"
            "0x0002FC00  0x00000200  -\n"
            "0x0002FE00  0x00010200  ?\n");
  // A mark past the domain widens it; nothing untried is left after a finished run to its end.
  mark_sectors(map, 0x17F, 0x100, MapStatus::read);
  const std::string finished = sector_map_text(map, "DUPDISK", true);
  EXPECT_NE(finished.find("0x0004FE00     +               1\n"), std::string::npos);
  EXPECT_EQ(finished.substr(finished.size() - 26), "0x0002FE00  0x00020000  +\n");
}

TEST(SectorMap, AnEmptyDomainHasNoBlocks) {
  EXPECT_EQ(sector_map_text(make_sector_map(0), "SURFSCAN", true),
            "# Mapfile. Created by diskmend SURFSCAN\n"
            "# current_pos  current_status  current_pass\n"
            "0x00000000     +               1\n"
            "#      pos        size  status\n");
}

TEST(SectorMapFile, ReadsBackWhatItWritesAndWhatRescueToolsWrite) {
  SectorMap written = make_sector_map(0x400);
  mark_sectors(written, 0, 0x7E, MapStatus::read);
  mark_sectors(written, 0x7E, 2, MapStatus::bad);
  mark_sectors(written, 0x100, 0x80, MapStatus::failed);
  std::string why;
  const std::optional<SectorMap> back =
      parse_sector_map(sector_map_text(written, "DUPDISK", false), &why);
  ASSERT_TRUE(back) << why;
  const std::vector<MapBlock> expected = {
      {0, 0x7E, MapStatus::read},         {0x7E, 2, MapStatus::bad},
      {0x80, 0x80, MapStatus::untried},   {0x100, 0x80, MapStatus::failed},
      {0x180, 0x280, MapStatus::untried},
  };
  EXPECT_EQ(back->blocks, expected);
  EXPECT_EQ(back->domain, 0x400u);

  // Decimal numbers, a position line without a pass, blank lines, "/" (tried, not all read).
  const std::optional<SectorMap> other = parse_sector_map(
      "# written elsewhere\n0     ?\n\n0  1024  +\n1024 0x200 /\n  1536\t512\t-\r\n", &why);
  ASSERT_TRUE(other) << why;
  const std::vector<MapBlock> other_blocks = {
      {0, 2, MapStatus::read}, {2, 1, MapStatus::failed}, {3, 1, MapStatus::bad}};
  EXPECT_EQ(other->blocks, other_blocks);
}

TEST(SectorMapFile, RefusesWhatIsNotAMapOfWholeSectors) {
  const std::string position = "0x00000000     ?               1\n";
  struct Case {
    std::string text, why;
  };
  const std::vector<Case> cases = {
      {"", "not a map (no blocks)"},
      {"# only a comment\n" + position, "not a map (no blocks)"},
      {"0x00000000  0x00000200  +\n", "not a map (line 1)"},  // no position line
      {position + "0x00000000  0x00000100  +\n", "not in whole sectors (line 2)"},
      {position + "0x00000000  0x00000200  +\n0x00000400  0x00000200  -\n",
       "blocks that do not follow one another (line 3)"},
      {position + "0x00000200  0x00000200  +\n", "blocks that do not follow one another (line 2)"},
      {position + "0x00000000  0x00000000  +\n", "blocks that do not follow one another (line 2)"},
      {position + "0x00000000  0x00000200  x\n", "not a map (line 2)"},
      {position + "0x00000000  0x00000200\n", "not a map (line 2)"},
      {position + "0x00000000  0x0000020G  +\n", "not a map (line 2)"},
      {position + "0x00000000  -512  +\n", "not a map (line 2)"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(parse_sector_map(c.text, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(SectorMapFile, ARunsMarksLieOverTheMapItGoesOnFrom) {
  std::string why;
  const std::optional<SectorMap> base =
      parse_sector_map("0 ?\n0 0x2000 +\n0x2000 0x400 -\n0x2400 0x7C00 *\n0xA000 0x6000 ?\n", &why);
  ASSERT_TRUE(base) << why;  // 0-0Fh read, 10h-11h bad, 12h-4Fh failed, 50h-7Fh untried
  // The copy goes on over what is not read: 10h-7Fh, one stretch.
  EXPECT_EQ(areas_not_read(*base, 0, 0x80), (std::vector<MapBlock>{{0x10, 0x70, MapStatus::bad}}));
  EXPECT_EQ(areas_not_read(*base, 0x40, 0x90),  // a range reaching past the map
            (std::vector<MapBlock>{{0x40, 0x50, MapStatus::failed}}));
  EXPECT_EQ(areas_not_read(*base, 0, 0x10), std::vector<MapBlock>{});

  SectorMap run = make_sector_map(0x80);
  mark_sectors(run, 0x10, 1, MapStatus::read);  // a second chance that reads
  mark_sectors(run, 0x11, 1, MapStatus::bad);
  mark_sectors(run, 0x20, 0x10, MapStatus::read);  // 12h-1Fh: the run stopped before them
  const SectorMap shown = map_over(*base, run);
  const std::vector<MapBlock> expected = {
      {0, 0x11, MapStatus::read},      {0x11, 1, MapStatus::bad},
      {0x12, 0x0E, MapStatus::failed}, {0x20, 0x10, MapStatus::read},
      {0x30, 0x20, MapStatus::failed}, {0x50, 0x30, MapStatus::untried},
  };
  EXPECT_EQ(shown.blocks, expected);
  EXPECT_EQ(shown.worked_to, 0x30u);
  EXPECT_EQ(shown.domain, 0x80u);
}

// The run's map saved while the run goes on, on the clock the test sets.
std::uint64_t test_now_ms = 0;
std::uint64_t test_clock() { return test_now_ms; }

class RunMapSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DISKMEND_MAPFILE", map_.c_str(), 1);
    set_run_map_clock(test_clock);
    test_now_ms = 1000000;
  }
  void TearDown() override {
    unsetenv("DISKMEND_MAPFILE");
    start_run_map("SURFSCAN", 0);  // without the variable: the map is dropped
    set_run_map_clock(nullptr);
  }
  bool saved() const { return std::filesystem::exists(map_); }

  testsupport::TempDir dir_;
  std::string map_ = dir_.file("map.txt");
};

// A scan's marks, each followed by the save that is due then.
void scanned(std::uint64_t first, std::uint64_t count, MapStatus status) {
  map_run_sectors(first, count, status);
  save_run_map_if_due();
}

TEST_F(RunMapSaves, TheMapIsSavedOnceThirtySecondsHavePassed) {
  start_run_map("SURFSCAN", 0x400);
  scanned(0, 0x7E, MapStatus::read);
  test_now_ms += run_map_save_interval_ms - 1;
  scanned(0x7E, 0x7E, MapStatus::read);
  EXPECT_FALSE(saved());
  test_now_ms += 1;
  EXPECT_TRUE(run_map_save_due());
  map_run_sectors(0xFC, 0x7E, MapStatus::failed);
  EXPECT_FALSE(saved());  // a mark alone saves nothing
  save_run_map_if_due();
  EXPECT_FALSE(run_map_save_due());
  SectorMap expected = make_sector_map(0x400);
  mark_sectors(expected, 0, 0xFC, MapStatus::read);
  mark_sectors(expected, 0xFC, 0x7E, MapStatus::failed);
  const std::string first_save = sector_map_text(expected, "SURFSCAN", false);
  EXPECT_EQ(testsupport::read_file(map_), first_save);
  // The next save waits for the next thirty seconds; the map then holds every mark until then.
  test_now_ms += run_map_save_interval_ms - 1;
  scanned(0x17A, 0x7E, MapStatus::read);
  EXPECT_EQ(testsupport::read_file(map_), first_save);
  test_now_ms += 1;
  scanned(0x1F8, 0x7E, MapStatus::read);
  mark_sectors(expected, 0x17A, 0xFC, MapStatus::read);
  EXPECT_EQ(testsupport::read_file(map_), sector_map_text(expected, "SURFSCAN", false));
}

TEST_F(RunMapSaves, ASaveWhileGoingOnFromAMapShowsTheMapBeneath) {
  std::string why;
  const std::optional<SectorMap> base =
      parse_sector_map("0 ?\n0 0x10000 +\n0x10000 0x30000 ?\n", &why);
  ASSERT_TRUE(base) << why;
  start_run_map("DUPDISK", 0x200, &*base);
  test_now_ms += run_map_save_interval_ms;
  scanned(0x80, 0x10, MapStatus::read);
  EXPECT_EQ(testsupport::read_file(map_),
            "# Mapfile. Created by diskmend DUPDISK\n"
            "# current_pos  current_status  current_pass\n"
            "0x00012000     ?               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00012000  +\n"
            "0x00012000  0x0002E000  ?\n");
}

}  // namespace
