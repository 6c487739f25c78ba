// TBLREBLD on a disk made by fdisk, mkfs.fat, mtools and mkntfs whose partition table is lost:
// the exact transcript of the search and the new table, the table as sfdisk reads it, the
// entries byte for byte (their CHS addresses as fdisk wrote them), the backup, the boot code,
// and every volume checked by fsck.fat, mtools and ntfsinfo at the starts the new table gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "programs/tblrebld_expect.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;

using namespace tblrebld_expect;

class TblrebldRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = ts::make_logical_drives_disk(dir_.path());
    ASSERT_TRUE(disk_);
    ASSERT_EQ(disk_->total_sectors, 0x4E714u);
    original_ = ts::read_file(disk_->path);
    // Boot code that is not all zeros, so that keeping it shows.
    for (std::size_t i = 0; i < 0x1B8; ++i) original_[i] = static_cast<char>(i * 7 + 3);
    ts::write_file(disk_->path, original_);
  }

  ts::ProgramRun tblrebld() const {
    return ts::ProgramRun("tblrebld").drive(0x80, disk_->path).args({"80"}).in(dir_.path());
  }

  // The volumes at the starts the new table gives: fsck.fat finds nothing to mend, mtools reads
  // every file of the tree, ntfsinfo reads the NTFS volume.
  void check_volumes() {
    const auto parts = ts::sfdisk_partitions(disk_->path);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      const ts::FixturePartition& p = (*parts)[k];
      EXPECT_EQ(p.number, k + 1);
      EXPECT_EQ(p.type_id, rebuilt[k].type_id) << k;
      EXPECT_EQ(p.start_lba, rebuilt[k].record.start) << k;
      EXPECT_EQ(p.sector_count, rebuilt[k].record.size) << k;
      const std::string volume = dir_.file("check.img");
      ASSERT_TRUE(ts::extract_from_image(disk_->path, p.start_lba, p.sector_count, volume));
      if (p.type_id == 0x07) {
        const auto info = ts::tool_output({"ntfsinfo", "-m", "-t", volume});
        ASSERT_TRUE(info);
        EXPECT_NE(info->find("Volume Name: DISKMEND"), std::string::npos) << *info;
        continue;
      }
      const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
      EXPECT_EQ(fsck.status, 0) << k << "\n" << fsck.output << fsck.errors;
      const std::string target = ts::mtools_target(disk_->path, p.start_lba);
      for (const ts::TreeFile& f : ts::standard_tree_files()) {
        const auto text =
            ts::tool_output({"mtype", "-i", target, "::/" + f.path}, ts::mtools_env());
        ASSERT_TRUE(text) << k << " " << f.path;
        EXPECT_TRUE(*text == f.contents) << k << " " << f.path;
      }
    }
  }

  ts::TempDir dir_;
  std::optional<ts::DiskFixture> disk_;
  std::string original_;
};

TEST_F(TblrebldRebuild, GivesBackTheTableFromTheBootRecordsWithEveryVolumeIntact) {
  const std::string fdisk_mbr = original_.substr(0, 512);
  struct Case {
    const char* name;
    std::size_t wiped_from, wiped_to;  // bytes of sector 0 set to zero
  };
  // A wiped table keeps its signature; a wiped sector 0 gets the signature with the new table.
  for (const Case c : {Case{"table wiped", 0x1BE, 0x1FE}, Case{"sector 0 wiped", 0, 0x200}}) {
    std::string damaged = original_;
    for (std::size_t i = c.wiped_from; i < c.wiped_to; ++i) damaged[i] = '\0';
    ts::write_file(disk_->path, damaged);
    std::remove(dir_.file("MBR_IMG.80").c_str());

    // A key typed ahead is taken by the search and thrown away; the answer follows the question.
    const ts::RunResult r = tblrebld().input("x").reply(patch_question, "y").run();
    EXPECT_EQ(r.status, 0) << c.name << r.errors;
    EXPECT_TRUE(r.output ==
                banner + drive_lines + search_and_table() + patch_question + "y\n" + recovered)
        << c.name << "\n"
        << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);

    EXPECT_TRUE(ts::read_file(dir_.file("MBR_IMG.80")) == damaged.substr(0, 512)) << c.name;
    const std::string sector0 = ts::read_file(disk_->path).substr(0, 512);
    EXPECT_TRUE(sector0.substr(0, 0x1BE) == damaged.substr(0, 0x1BE)) << c.name;
    EXPECT_TRUE(sector0.substr(0x1BE, 64) == new_table_bytes()) << c.name;
    EXPECT_EQ(sector0.substr(0x1FE), "\x55\xAA") << c.name;
    // The CHS addresses are those fdisk wrote: entries 1 and 3 of its table for the primaries,
    // entry 1 of each EBR for the logical drives.
    const std::string fdisk_entries[] = {
        fdisk_mbr.substr(0x1BE, 16),
        original_.substr(std::size_t{disk_->find(5)->ebr_lba} * 512 + 0x1BE, 16),
        original_.substr(std::size_t{disk_->find(6)->ebr_lba} * 512 + 0x1BE, 16),
        fdisk_mbr.substr(0x1DE, 16)};
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string entry = sector0.substr(0x1BE + 16 * k, 16);
      EXPECT_EQ(entry.substr(1, 7), fdisk_entries[k].substr(1, 7)) << c.name << " entry " << k + 1;
    }
    // Nothing but sector 0 changed.
    ts::write_file(dir_.file("before.img"), damaged);
    const ts::ToolRun cmp =
        ts::run_tool({"cmp", "-i", "512", dir_.file("before.img"), disk_->path});
    EXPECT_EQ(cmp.status, 0) << c.name << cmp.output;
    std::remove(dir_.file("before.img").c_str());
    check_volumes();
  }
}

}  // namespace
