// TBLREBLD on disks the GPT governs (labels by sfdisk, a FAT32 volume by mkfs.fat and an NTFS
// volume by mkntfs, on track boundaries and on 1 MiB boundaries): it refuses before any search,
// writes nothing, makes no backup file, and the GPT stays as sgdisk found it, whichever of the
// protective table, the primary header and the backup header is left. A table that holds
// entries is an MBR disk whatever GPT remnant lies behind it: the search runs as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "programs/gpt_fixture.h"
#include "programs/tblrebld_expect.h"
#include "support/fixtures.h"
#include "support/gpt_fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"

namespace {

namespace ts = testsupport;
using namespace gpt_test;
using namespace tblrebld_expect;

const std::string refusal =
    "\nこのディスクはGPTで管理されています。MBRのパーティーションテーブルは書き換えません。\n";

std::string drive_report(std::uint32_t disk_sectors) {
  const unsigned cylinders = disk_sectors / ts::fixture_cylinder;
  return "\n" + ts::text::geometry_lines(cylinders, 255, 63, disk_sectors) +
         "\n旧INT 13hから見えるパラメータ:" + std::to_string(cylinders) + "CYL-255HED-63SEC\n\n";
}

class GptTblrebld : public GptDiskTest {
 protected:
  ts::RunResult run_tblrebld() const {
    return ts::ProgramRun("tblrebld").drive(0x80, disk_).args({"80"}).in(dir_.path()).run();
  }
};

TEST_P(GptTblrebld, RefusesBeforeAnySearchAndLeavesTheDiskAsItWas) {
  const ts::GptLayout& layout = GetParam();
  ASSERT_TRUE(ts::sgdisk_verify_clean(disk_));
  const std::uint32_t last = layout.disk_sectors - 1;
  struct Case {
    const char* name;
    bool table_cleared;
    bool primary_zeroed;
  };
  const Case cases[] = {
      {"healthy", false, false},
      {"primary header zeroed, protective table kept", false, true},
      {"table cleared, primary header kept", true, false},
      {"table cleared and primary header zeroed: only the backup header", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copy_pristine();
    if (c.table_cleared) clear_table(disk_);
    if (c.primary_zeroed) zero_sector(disk_, 1);
    ASSERT_EQ(ts::read_image_sectors(disk_, last, 1).value_or("").substr(0, 8), "EFI PART");
    const std::string before = ts::read_file(disk_);

    const ts::RunResult r = run_tblrebld();
    const std::string listing = c.table_cleared ? "" : protective_listing(layout.disk_sectors);
    EXPECT_EQ(r.output, banner + "指定されたHDD#：80h" + listing +
                            drive_report(layout.disk_sectors) + refusal);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ts::read_file(disk_) == before) << "the disk was changed";
    EXPECT_FALSE(std::filesystem::exists(dir_.file("MBR_IMG.80")));
    if (!c.table_cleared && !c.primary_zeroed) {
      EXPECT_TRUE(ts::sgdisk_verify_clean(disk_));
    }
  }
}

// A DOS table written over the GPT disk with the GPT sectors left in place (sfdisk told not to
// wipe them): sector 0 holds entries and no EEh entry, so the disk is an MBR disk and the search
// runs as before. It finds the track-aligned FAT32 boot record and asks before patching; a
// 1 MiB-aligned one begins no track and is passed over, as always.
TEST_P(GptTblrebld, TableWithEntriesOverGptRemnantsIsSearchedAsBefore) {
  const ts::GptLayout& layout = GetParam();
  const std::string script =
      "label: dos\nlabel-id: 0x0d15c020\nstart=" + std::to_string(layout.fat32_start) +
      ", size=" + std::to_string(layout.fat32_sectors) + ", type=c\n";
  ASSERT_TRUE(ts::tool_output(
      {"sfdisk", "-q", "--wipe", "never", "--no-reread", "--no-tell-kernel", disk_}, {}, script));
  ASSERT_EQ(ts::read_image_sectors(disk_, 1, 1).value_or("").substr(0, 8), "EFI PART");
  const std::string before = ts::read_file(disk_);

  const ts::RunResult r = run_tblrebld();
  EXPECT_EQ(r.output.find(refusal), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(drive_report(layout.disk_sectors) + "Search Address：0h\r"),
            std::string::npos)
      << r.output;
  const bool on_track = layout.fat32_start % ts::fixture_sectors_per_track == 0;
  const std::string found = record_line({"FAT32", layout.fat32_start, layout.fat32_sectors});
  EXPECT_EQ(r.output.find(found) != std::string::npos, on_track) << r.output;
  const std::string ending = on_track ? patch_question + aborted
                                      : "\n有効なBIOSパラメータブロックが見つかりませんでした！\n";
  EXPECT_TRUE(r.output.ends_with(ending)) << r.output;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ts::read_file(disk_) == before);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GptTblrebld,
                         ::testing::Values(ts::track_aligned_gpt_layout(),
                                           ts::mebibyte_aligned_gpt_layout()),
                         [](const auto& layout) { return layout.param.name; });

}  // namespace
