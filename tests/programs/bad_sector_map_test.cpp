// The bad-sector maps of SURFSCAN and DUPDISK: exact mapfiles for runs with unreadable sectors,
// read back by the rescue tools' own log reader (ddrescuelog), and nothing at all without
// DISKMEND_MAPFILE.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/program_run.h"

namespace {

namespace ts = testsupport;
using ts::ProgramRun;
using ts::read_file;
using ts::RunResult;

const std::string header_of_surfscan =
    "# Mapfile. Created by diskmend SURFSCAN\n# current_pos  current_status  current_pass\n";
const std::string header_of_dupdisk =
    "# Mapfile. Created by diskmend DUPDISK\n# current_pos  current_status  current_pass\n";
const std::string blocks_heading = "#      pos        size  status\n";

// The sectors of the given block types ("-" bad, "*" failed and not trimmed) that ddrescuelog
// finds in a mapfile, one number a line.
std::string sectors_listed(const std::string& mapfile, const std::string& types) {
  const auto listed = ts::tool_output({"ddrescuelog", "-b512", "-l" + types, mapfile});
  return listed ? *listed : "(ddrescuelog failed)";
}
std::string bad_sectors_listed(const std::string& mapfile) { return sectors_listed(mapfile, "-"); }

std::string numbers(unsigned first, unsigned last) {
  std::string list;
  for (unsigned n = first; n <= last; ++n) list += std::to_string(n) + "\n";
  return list;
}

class SectorMapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("disk.img");
    ASSERT_TRUE(ts::create_image(disk_, 512));
    map_ = dir_.file("map.txt");
  }
  // `program` on the test disk as drive 80h with its unreadable sectors, mapping to the map file.
  ProgramRun mapping(const std::string& program, const std::string& faults = "") const {
    return ProgramRun(program)
        .drive(0x80, disk_)
        .faults(0x80, faults)
        .env("DISKMEND_MAPFILE", map_);
  }

  ts::TempDir dir_;
  std::string disk_;
  std::string map_;
};

TEST_F(SectorMapRun, SurfscanPerSectorMapsEachUnreadableSector) {
  const RunResult r = mapping("surfscan", "bad=100-10F;bad=1F0").args({"80", "/S"}).run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(map_), header_of_surfscan + "0x00040000     +               1\n" +
                                 blocks_heading +
                                 "0x00000000  0x00020000  +\n"
                                 "0x00020000  0x00002000  -\n"
                                 "0x00022000  0x0001C000  +\n"
                                 "0x0003E000  0x00000200  -\n"
                                 "0x0003E200  0x00001E00  +\n");
  EXPECT_EQ(bad_sectors_listed(map_), numbers(0x100, 0x10F) + numbers(0x1F0, 0x1F0));
}

TEST_F(SectorMapRun, SurfscanWithoutRereadsMarksTheFailingRunNotTrimmed) {
  // Sector 100h lies in the run FCh..179h: only the run is known to have failed, so a rescue
  // tool tries its sectors again rather than taking all 126 for bad.
  const RunResult r = mapping("surfscan", "bad=100").args({"80", "/A:0-1FF"}).run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(map_), header_of_surfscan + "0x00040000     +               1\n" +
                                 blocks_heading +
                                 "0x00000000  0x0001F800  +\n"
                                 "0x0001F800  0x0000FC00  *\n"
                                 "0x0002F400  0x00010C00  +\n");
  EXPECT_EQ(sectors_listed(map_, "*"), numbers(0xFC, 0x179));
  EXPECT_EQ(bad_sectors_listed(map_), "");
}

TEST_F(SectorMapRun, AnAbortedScanLeavesTheRestUntried) {
  // Escape typed ahead ends the test after its first run.
  const RunResult r = mapping("surfscan").args({"80"}).input("\x1b").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(map_), header_of_surfscan + "0x0000FC00     ?               1\n" +
                                 blocks_heading +
                                 "0x00000000  0x0000FC00  +\n"
                                 "0x0000FC00  0x00030400  ?\n");
}

TEST_F(SectorMapRun, DupdiskMapsTheMastersUnreadableSectors) {
  const std::string work = dir_.file("work.img");
  ASSERT_TRUE(ts::create_image(work, 512));
  const RunResult r =
      mapping("dupdisk", "bad=80-81").drive(0x81, work).args({"80-81", "/z"}).input("\n").run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(map_), header_of_dupdisk + "0x00040000     +               1\n" +
                                 blocks_heading +
                                 "0x00000000  0x00010000  +\n"
                                 "0x00010000  0x00000400  -\n"
                                 "0x00010400  0x0002FC00  +\n");
  EXPECT_EQ(bad_sectors_listed(map_), numbers(0x80, 0x81));
}

TEST_F(SectorMapRun, WithoutTheVariableOrOverADriveNoMapIsWritten) {
  const std::string image = read_file(disk_);
  const RunResult quiet = ProgramRun("surfscan")
                              .drive(0x80, disk_)
                              .faults(0x80, "bad=10")
                              .args({"80"})
                              .in(dir_.path())
                              .run();
  EXPECT_EQ(quiet.status, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"disk.img"});

  // The map is never written over the disk it describes.
  const RunResult refused =
      mapping("surfscan", "bad=10").env("DISKMEND_MAPFILE", disk_).args({"80"}).run();
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.errors, "DISKMEND_MAPFILE=" + disk_ + ": not a file that may be replaced\n");
  EXPECT_TRUE(read_file(disk_) == image);
}

}  // namespace
