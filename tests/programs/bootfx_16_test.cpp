// BOOTFX16 end to end on a disk partitioned by fdisk whose FAT16 logical drive (made by mkfs.fat
// as DOS laid it out: one reserved sector, FATs right behind it, filled by mtools) lost its first
// sector; and the derivation's refusals on small disks built for them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "bootfx_fixture.h"
#include "support/fixtures.h"

namespace {

namespace ts = testsupport;
using namespace bootfx;

class Bootfx16 : public GeneratorTestOf<fat16_generator> {
 protected:
  void SetUp() override {
    GeneratorTestOf::SetUp();
    if (HasFatalFailure()) return;
    // The derivation assumes DOS's layout, and so does the menu transcript.
    ASSERT_EQ(v_->figures.reserved_sectors, 1u);
  }

  bool only_first_sector_changed() const { return disk_now() == damaged_with(first_sector_now()); }
};

TEST_F(Bootfx16, PatchMakesTheLogicalDriveReadableAgain) {
  const ts::RunResult r = run("1");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, to_menu() + "1" + patched);
  EXPECT_EQ(ts::read_file(dir_.file("saved.bin")), std::string(512, '\0'));
  EXPECT_TRUE(only_first_sector_changed());

  const std::string record = first_sector_now();
  expect_fields_kept(record, {{0x0B, 2},
                              {0x0D, 1},
                              {0x0E, 2},
                              {0x10, 1},
                              {0x11, 2},
                              {0x15, 1},
                              {0x16, 2},
                              {0x18, 2},
                              {0x1A, 2},
                              {0x1FE, 2}});
  // The count always goes to 20h (mkfs.fat put this small one at 13h); hidden sectors are the
  // partition's absolute start where mkfs.fat was told the distance from the EBR.
  EXPECT_EQ(record.substr(0x13, 2), std::string(2, '\0'));
  EXPECT_EQ(le32(record, 0x20), v_->count);
  EXPECT_EQ(le32(record, 0x1C), v_->start);

  // The one remark the record explains: its label says "NO NAME", the root holds "LOGICAL16".
  const auto figures = check_patched_volume();
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->root_dir_sector, v_->figures.root_dir_sector);
  EXPECT_EQ(figures->total_sectors, v_->figures.total_sectors);
}

TEST_F(Bootfx16, ThreeRingsTheBellAndTheFileHoldsThePatchRecord) {
  const ts::RunResult r = run("32");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, to_menu() + "\a2" + filed);
  EXPECT_TRUE(ts::read_file(disk_) == damaged_) << "choice 2 wrote the disk";
  const std::string record = ts::read_file(dir_.file("NEW_BPB.$$$"));
  ASSERT_EQ(run("1", "", "again.bin\n").status, 0);
  EXPECT_EQ(record, first_sector_now());
}

TEST_F(Bootfx16, CancelAndALostWriteLeaveTheDiskAsItWas) {
  struct Case {
    std::string keys, faults, tail;
  };
  const Case cases[] = {
      {"0", "", "0" + menu_cancelled},
      {"1", "lostwrite=" + hex(v_->start), "1" + verify_error},
      {"1", "wbad=" + hex(v_->start) + ":4", "1" + error_line(v_->start, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    const ts::RunResult r = run(c.keys, c.faults, "x.bin\ny");  // "y" to overwrite x.bin
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.tail), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - c.tail.size()), c.tail);
    EXPECT_TRUE(ts::read_file(disk_) == damaged_);
    EXPECT_EQ(ts::read_file(dir_.file("x.bin")), std::string(512, '\0'));
  }
}

// A small disk holding nothing but two subdirectory starts: the derivation refuses the finds
// after the findings and the BIOS lines, before anything is written.
TEST(Bootfx16Finds, ClusterSizeMismatchEndsTheRun) {
  ts::TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t c2;
  };
  for (const Case& c :
       {Case{"10h sectors over 3 clusters", 0x13}, Case{"the same cluster", 0x10}}) {
    SCOPED_TRACE(c.name);
    const std::string disk = dir.file("small.img");
    ASSERT_TRUE(ts::create_image(disk, 0x1100));
    Sector first{};
    first[0] = 0x5A;  // what the first sector held, to be found in the saved file
    ASSERT_TRUE(ts::write_image_sector(disk, 0x3F, first));
    for (const auto& [at, cluster] :
         {std::pair<std::uint32_t, std::uint32_t>{0x1000, 0x10}, {0x1010, c.c2}}) {
      Sector s{};
      std::memcpy(s.data(), ".          ", 11);
      std::memcpy(s.data() + 32, "..         ", 11);
      s[0x1A] = static_cast<std::uint8_t>(cluster);
      ASSERT_TRUE(ts::write_image_sector(disk, at, s));
    }
    const std::string before = ts::read_file(disk);
    std::filesystem::remove(dir.file("saved.bin"));
    const ts::RunResult r =
        run_generator("bootfx16", disk, dir.path(), {"80", "3f", "10c1"}, "saved.bin\n", "1");
    EXPECT_EQ(r.status, 1);
    const Findings found{0x3F, std::nullopt, 0, 0x10, 0x1000, c.c2, 0x1010};
    EXPECT_EQ(r.output, banner("BOOTFX16") + drive_report(0x1100) + save_prompt + "\n" +
                            search_progress(0x41, 0x1010) + findings_report(found) + mismatch);
    EXPECT_TRUE(ts::read_file(disk) == before);
    EXPECT_EQ(ts::read_file(dir.file("saved.bin")),
              std::string(reinterpret_cast<char*>(first.data()), 512));
  }
}

}  // namespace
