// TBLREBLD on disks the GPT governs (labels by sfdisk, a FAT32 volume by mkfs.fat and an NTFS
// volume by mkntfs, on track boundaries and on 1 MiB boundaries): it refuses before any search,
// writes nothing, makes no backup file, and the GPT stays as sgdisk found it, whichever of the
// protective table, the primary header and the backup header is left. A table that holds
// entries is an MBR disk whatever GPT remnant lies behind it: the search runs as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "programs/tblrebld_expect.h"
#include "support/fixtures.h"
#include "support/gpt_fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"

namespace {

namespace ts = testsupport;
using namespace tblrebld_expect;

const std::string refusal =
    "\nこのディスクはGPTで管理されています。MBRのパーティーションテーブルは書き換えません。\n";

// The protective entry as sfdisk writes it: CHS 0/0/2 to the clamped 1023/255/63, from sector 1
// to the disk's end.
std::string protective_listing(std::uint32_t disk_sectors) {
  return "\n物理パーテーション＃1:\n　Boot標識: 0　　ﾊﾟｰﾃｰｼｮﾝ種別: EE \n"
         "　ｽﾀｰﾄｱﾄﾞﾚｽ: 0CYL-0HED-2SEC　　ｴﾝﾄﾞｱﾄﾞﾚｽ: 1023CYL-255HED-63SEC \n"
         "　ｽﾀｰﾄ論理ｱﾄﾞﾚｽ: 1h　　総セクター数: " +
         ts::hex(disk_sectors - 1) + "h \n";
}

std::string drive_report(std::uint32_t disk_sectors) {
  const unsigned cylinders = disk_sectors / ts::fixture_cylinder;
  return "\n" + ts::text::geometry_lines(cylinders, 255, 63, disk_sectors) +
         "\n旧INT 13hから見えるパラメータ:" + std::to_string(cylinders) + "CYL-255HED-63SEC\n\n";
}

void zero_sector(const std::string& image, std::uint32_t lba) {
  ASSERT_TRUE(ts::write_image_sector(image, lba, Sector{}));
}

// Sector 0 with its four entries cleared (boot code and signature kept).
void clear_table(const std::string& image) {
  std::optional<Sector> mbr = ts::read_image_sector(image, 0);
  ASSERT_TRUE(mbr);
  std::fill(mbr->begin() + 0x1BE, mbr->begin() + 0x1FE, 0);
  ASSERT_TRUE(ts::write_image_sector(image, 0, *mbr));
}

class GptTblrebld : public ::testing::TestWithParam<ts::GptLayout> {
 protected:
  static void SetUpTestSuite() { shared_ = new ts::TempDir; }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  // The layout's pristine disk, built once per layout.
  void SetUp() override {
    const ts::GptLayout& layout = GetParam();
    pristine_ = shared_->file(layout.name + ".img");
    if (!std::filesystem::exists(pristine_)) {
      ASSERT_TRUE(ts::make_gpt_disk(pristine_ + ".part", layout, shared_->path()));
      std::filesystem::rename(pristine_ + ".part", pristine_);
    }
    fresh_copy();
  }

  void fresh_copy() {
    disk_ = dir_.file("disk.img");
    ASSERT_EQ(ts::run_tool({"cp", "--sparse=always", pristine_, disk_}).status, 0);
  }

  ts::RunResult run_tblrebld() const {
    return ts::ProgramRun("tblrebld").drive(0x80, disk_).args({"80"}).in(dir_.path()).run();
  }

  static ts::TempDir* shared_;
  ts::TempDir dir_;
  std::string pristine_;
  std::string disk_;
};
ts::TempDir* GptTblrebld::shared_ = nullptr;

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
    fresh_copy();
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
