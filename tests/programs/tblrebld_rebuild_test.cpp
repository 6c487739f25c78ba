// TBLREBLD on a disk made by fdisk, mkfs.fat, mtools and mkntfs whose partition table is lost:
// the exact transcript of the search and the new table, the table as sfdisk reads it, the
// entries byte for byte (their CHS addresses as fdisk wrote them), the backup, the boot code,
// and every volume checked by fsck.fat, mtools and ntfsinfo at the starts the new table gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;

const std::string banner = "TBLREBLD Ver 2.0c  (C) 2026 diskmend\n\n";
const std::string patch_question =
    "\n\n修正されたパーティーション情報をPatchしますか？( Y,y / etc):";
const std::string recovered = "\nMBRのパーティーションテーブルは正常に復旧されました。\n";

// What the boot records on the logical-drives disk give, in disk order. The logical drives'
// boot records lie one track behind their EBRs, on cylinders 5 and 10.
struct Expected {
  unsigned fixture_number;
  const char* label;  // as in the search line, "FAT32", "FAT16" or "NTFS "
  std::uint8_t type_id;
  std::uint32_t start;
  std::uint32_t size;
  std::uint32_t window;  // where the window that finds it starts
  const char* entry;     // the sixteen bytes of the new entry
};
const Expected rebuilt[] = {
    {1, "FAT32", 0x0C, 63, 80262, 0, "80 01 01 00 0C FE 3F 04 3F 00 00 00 86 39 01 00"},
    // Each next window starts the previous partition's size after the previous window.
    {5, "FAT16", 0x06, 80388, 80262, 80262, "00 01 01 05 06 FE 3F 09 04 3A 01 00 86 39 01 00"},
    {6, "FAT16", 0x06, 160713, 32067, 160524, "00 01 01 0A 06 FE 3F 0B C9 73 02 00 43 7D 00 00"},
    {3, "NTFS ", 0x07, 192780, 48195, 192591, "00 00 01 0C 07 FE 3F 0E 0C F1 02 00 43 BC 00 00"},
};
constexpr std::uint32_t window_reads = 255;  // two cylinders of 255 x 63 in reads of 126

std::string printf_text(const char* format, std::uint32_t a, std::uint32_t b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The search lines of one window, with the line of the boot record after the read that holds it.
std::string window_lines(const Expected& e) {
  std::string text;
  for (std::uint32_t b = 0; b < window_reads; ++b) {
    const std::uint32_t at = e.window + b * 126;
    text += "Search Address：" + ts::hex(at) + "h\r";
    if (e.start >= at && e.start < at + 126) {
      text += printf_text("%08X---BPB(", e.start, 0) + e.label + printf_text("):%08X\r\n", e.size, 0);
    }
  }
  return text;
}

// "80  01  01  ..." as the program prints an entry.
std::string printed_entry(const std::string& spaced_hex) {
  std::string text;
  for (std::size_t at = 0; at < spaced_hex.size(); at += 3) text += spaced_hex.substr(at, 2) + "  ";
  return text;
}

std::string entry_bytes(const std::string& spaced_hex) {
  std::string bytes;
  for (std::size_t at = 0; at < spaced_hex.size(); at += 3) {
    bytes += static_cast<char>(std::stoul(spaced_hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

std::string heading(const Expected& e) {
  const std::string name = e.type_id == 0x0C ? "FAT32" : e.type_id == 0x07 ? "NTFS " : "FAT16";
  return "\n" + name + "パーティーション:" + ts::hex(e.start) + "h ---- " + ts::hex(e.size) + "h\n";
}

const std::string drive_lines =
    "指定されたHDD#：80h"
    "\n拡張INT 13hから見えるパラメータ:20CYL-255HED-63SEC\n総物理セクター数：4E714h\n"
    "\n旧INT 13hから見えるパラメータ:20CYL-255HED-63SEC\n\n";

std::string search_and_table() {
  std::string text;
  for (const Expected& e : rebuilt) text += window_lines(e);
  text += "\n\n";
  for (const Expected& e : rebuilt) text += heading(e) + printed_entry(e.entry);
  return text;
}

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

  ts::RunResult run(const std::string& typed_ahead, std::vector<ts::Reply> replies) {
    ts::RunOptions o;
    o.args = {"80"};
    o.env = {{"HDD80", disk_->path}};
    o.input = typed_ahead;
    o.replies = std::move(replies);
    o.cwd = dir_.path();
    return ts::run_program(ts::program_path("tblrebld"), o);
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
      EXPECT_EQ(p.start_lba, rebuilt[k].start) << k;
      EXPECT_EQ(p.sector_count, rebuilt[k].size) << k;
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
        const auto text = ts::tool_output({"mtype", "-i", target, "::/" + f.path}, ts::mtools_env());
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
    const ts::RunResult r = run("x", {{patch_question, "y"}});
    EXPECT_EQ(r.status, 0) << c.name << r.errors;
    EXPECT_TRUE(r.output == banner + drive_lines + search_and_table() + patch_question + "y\n" +
                                recovered)
        << c.name << "\n" << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);

    EXPECT_TRUE(ts::read_file(dir_.file("MBR_IMG.80")) == damaged.substr(0, 512)) << c.name;
    const std::string sector0 = ts::read_file(disk_->path).substr(0, 512);
    EXPECT_TRUE(sector0.substr(0, 0x1BE) == damaged.substr(0, 0x1BE)) << c.name;
    std::string table;
    for (const Expected& e : rebuilt) table += entry_bytes(e.entry);
    EXPECT_TRUE(sector0.substr(0x1BE, 64) == table) << c.name;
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
    const ts::ToolRun cmp = ts::run_tool({"cmp", "-i", "512", dir_.file("before.img"), disk_->path});
    EXPECT_EQ(cmp.status, 0) << c.name << cmp.output;
    std::remove(dir_.file("before.img").c_str());
    check_volumes();
  }
}

}  // namespace
