// TBLREBLD with /M on a disk partitioned as today's tools do: sfdisk puts a FAT32, a FAT16 in
// mkfs.fat's default layout and an NTFS volume on 1 MiB boundaries, then sector 0 is lost. /M
// brings back the table sfdisk wrote; the plain search finds nothing there and says where it
// ended; on the lab's DOS-style disk /M writes the table the plain search writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "programs/tblrebld_expect.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;
using namespace tblrebld_expect;

// mkfs.fat makes a volume of whole tracks: the FAT partitions are made to fit their volumes, the
// next partition starting on the next 1 MiB boundary behind a small gap.
constexpr std::uint32_t fat32_start = 2048, fat32_size = 71631;
constexpr std::uint32_t fat16_start = 73728, fat16_size = 40950;
constexpr std::uint32_t ntfs_start = 114688, ntfs_size = 20480;
constexpr std::uint32_t disk_size = 137216;  // 1 MiB free behind the last partition

// The partition lines of `sfdisk --dump`: the disk identifier, which lived in the lost sector 0,
// and the header are left out.
std::string dump_partitions(const std::string& image) {
  const std::optional<std::string> dump = ts::tool_output({"sfdisk", "--dump", image});
  if (!dump) return "";
  std::istringstream lines(*dump);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.find(" : start=") != std::string::npos) kept += line + "\n";
  }
  return kept;
}

// "Search Address：%Xh\r" for each read from `from` on, 126 sectors apart, that starts before
// `to`.
std::string reads(std::uint32_t from, std::uint32_t to) {
  std::string text;
  for (std::uint32_t at = from; at < to; at += 126) {
    text += "Search Address：" + ts::hex(at) + "h\r";
  }
  return text;
}

std::string drive_lines() {
  const std::string geometry = std::to_string(disk_size / 16065) + "CYL-255HED-63SEC\n";
  return "指定されたHDD#：80h\n拡張INT 13hから見えるパラメータ:" + geometry + "総物理セクター数：" +
         ts::hex(disk_size) + "h\n\n旧INT 13hから見えるパラメータ:" + geometry + "\n";
}

// The sixteen bytes of an entry as the program prints them.
std::string printed(const std::string& entry) {
  std::string text;
  for (const char c : entry) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X  ", static_cast<unsigned char>(c));
    text += hex;
  }
  return text;
}

class TblrebldModern : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("disk.img");
    const std::string script = "start=" + std::to_string(fat32_start) +
                               ", size=" + std::to_string(fat32_size) + ", type=c, bootable\n" +
                               "start=" + std::to_string(fat16_start) +
                               ", size=" + std::to_string(fat16_size) + ", type=6\n" +
                               "start=" + std::to_string(ntfs_start) +
                               ", size=" + std::to_string(ntfs_size) + ", type=7\n";
    ASSERT_TRUE(ts::make_sfdisk_image(disk_, disk_size, 0x1A2B3C4D, script));
    const std::string fat32 = dir_.file("fat32.img");
    ASSERT_TRUE(ts::make_fat_volume(fat32, fat32_size,
                                    {ts::FatKind::fat32, 1, fat32_start, 0x32, "MODERN32", 0, 0}));
    ASSERT_TRUE(ts::fill_standard_tree(fat32, 0, dir_.path()));
    ASSERT_TRUE(ts::copy_into_image(fat32, disk_, fat32_start));
    // mkfs.fat's default FAT16: its reserved area pads the data area to the cluster size.
    const std::string fat16 = dir_.file("fat16.img");
    ASSERT_TRUE(ts::make_fat_volume(fat16, fat16_size,
                                    {ts::FatKind::fat16, 4, fat16_start, 0x16, "MODERN16", 0, 0}));
    ASSERT_TRUE(ts::fill_standard_tree(fat16, 0, dir_.path()));
    ASSERT_TRUE(ts::copy_into_image(fat16, disk_, fat16_start));
    const std::string ntfs = dir_.file("ntfs.img");
    ASSERT_TRUE(ts::make_ntfs_volume(ntfs, ntfs_size, ntfs_start));
    ASSERT_TRUE(ts::copy_into_image(ntfs, disk_, ntfs_start));
    original_dump_ = dump_partitions(disk_);
    ASSERT_EQ(std::count(original_dump_.begin(), original_dump_.end(), '\n'), 3);
    original_sector0_ = ts::read_image_sectors(disk_, 0, 1).value_or("");
    ASSERT_EQ(original_sector0_.size(), 512u);
  }

  ts::RunResult run(std::vector<std::string> args, bool answer) const {
    ts::ProgramRun program("tblrebld");
    program.drive(0x80, disk_).args(std::move(args)).in(dir_.path());
    if (answer) program.reply(patch_question, "y");
    return program.run();
  }

  void lose_sector0() const { ASSERT_TRUE(ts::write_image_sector(disk_, 0, Sector{})); }

  // Every volume at the start the table gives: fsck.fat finds nothing to mend and mtools reads
  // every file of the tree; ntfsinfo reads the NTFS volume.
  void check_volumes() const {
    for (const auto& [start, size] :
         {std::pair{fat32_start, fat32_size}, std::pair{fat16_start, fat16_size}}) {
      const std::string volume = dir_.file("check.img");
      ASSERT_TRUE(ts::extract_from_image(disk_, start, size, volume));
      const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
      EXPECT_EQ(fsck.status, 0) << start << fsck.output;
      for (const ts::TreeFile& f : ts::standard_tree_files()) {
        const auto text = ts::tool_output(
            {"mtype", "-i", ts::mtools_target(disk_, start), "::/" + f.path}, ts::mtools_env());
        EXPECT_TRUE(text && *text == f.contents) << start << " " << f.path;
      }
    }
    const std::string volume = dir_.file("check.img");
    ASSERT_TRUE(ts::extract_from_image(disk_, ntfs_start, ntfs_size, volume));
    EXPECT_TRUE(ts::tool_output({"ntfsinfo", "-m", "-t", volume}));
  }

  ts::TempDir dir_;
  std::string disk_;
  std::string original_dump_;
  std::string original_sector0_;
};

TEST_F(TblrebldModern, BringsBackTheTableSfdiskWroteOnOneMebibyteBoundaries) {
  lose_sector0();
  const ts::RunResult r = run({"80", "/M"}, true);
  ASSERT_EQ(r.status, 0) << r.errors;
  // The reads climb from sector 0 to the first partition, go on behind each partition's end
  // across the gap to the next, and reach the disk's end, the last read shorter. The FAT32 backup at start + 6 lies on no
  // boundary; the NTFS backup in its partition's last sector is never read.
  const Record fat32{"FAT32", fat32_start, fat32_size};
  const Record fat16{"FAT16", fat16_start, fat16_size};
  const Record ntfs{"NTFS ", ntfs_start, ntfs_size};
  const std::string search = reads(0, fat32_start) + record_line(fat32) +
                             reads(fat32_start + fat32_size, fat16_start + 1) + record_line(fat16) +
                             reads(fat16_start + fat16_size, ntfs_start + 1) + record_line(ntfs) +
                             reads(ntfs_start + ntfs_size, disk_size);
  // The entries are those sfdisk wrote, CHS addresses included.
  const Record found[] = {fat32, fat16, ntfs};
  std::string table;
  for (std::size_t k = 0; k < 3; ++k) {
    table += heading(found[k]) + printed(original_sector0_.substr(0x1BE + 16 * k, 16));
  }
  EXPECT_TRUE(r.output ==
              banner + drive_lines() + search + "\n\n" + table + patch_question + "y\n" + recovered)
      << r.output;
  // sfdisk reads back what it wrote: every start, size and type, the first one active.
  EXPECT_EQ(dump_partitions(disk_), original_dump_);
  const std::string sector0 = ts::read_image_sectors(disk_, 0, 1).value_or("");
  EXPECT_TRUE(sector0.substr(0x1BE) == original_sector0_.substr(0x1BE));
  EXPECT_TRUE(ts::read_file(dir_.file("MBR_IMG.80")) == std::string(512, '\0'));
  check_volumes();
}

TEST_F(TblrebldModern, ThePlainSearchFindsNothingThereAndSaysWhereItEnded) {
  // With sector 0 intact: no boot record begins a track, and the old table names three starts.
  const ts::RunResult kept = run({"80"}, false);
  EXPECT_EQ(kept.status, 1);
  const std::string tail = "\n\n\n有効なBIOSパラメータブロックが見つかりませんでした！\n";
  ASSERT_GE(kept.output.size(), tail.size());
  EXPECT_EQ(kept.output.substr(kept.output.size() - tail.size()), tail);
  EXPECT_NE(kept.output.find(window_lines(0, {}) + tail), std::string::npos);
  const std::string hint =
      "search ended at sector 0h: no boot record in the window after it\n"
      "sector 0's old table names a partition at sector 800h (entry 1, type 0Ch): no boot record "
      "found there\n"
      "sector 0's old table names a partition at sector 12000h (entry 2, type 06h): no boot "
      "record found there\n"
      "sector 0's old table names a partition at sector 1C000h (entry 3, type 07h): no boot "
      "record found there\n";
  ASSERT_GE(kept.errors.size(), hint.size());
  EXPECT_EQ(kept.errors.substr(kept.errors.size() - hint.size()), hint);
  EXPECT_TRUE(ts::read_image_sectors(disk_, 0, 1).value_or("") == original_sector0_);

  // With sector 0 lost there is no old table to name.
  lose_sector0();
  const ts::RunResult lost = run({"80"}, false);
  EXPECT_EQ(lost.status, 1);
  const std::string ended = "search ended at sector 0h: no boot record in the window after it\n";
  ASSERT_GE(lost.errors.size(), ended.size());
  EXPECT_EQ(lost.errors.substr(lost.errors.size() - ended.size()), ended);
  EXPECT_EQ(lost.errors.find("old table"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("MBR_IMG.80")));
}

TEST(TblrebldModernDosDisk, WritesTheTableThePlainSearchWrites) {
  ts::TempDir dir;
  const std::optional<ts::DiskFixture> disk = ts::make_logical_drives_disk(dir.path());
  ASSERT_TRUE(disk);
  const std::string copy = dir.file("copy.img");
  ASSERT_TRUE(ts::write_image_sector(disk->path, 0, Sector{}));
  ts::write_file(copy, ts::read_file(disk->path));
  for (const auto& [image, args] : {std::pair{disk->path, std::vector<std::string>{"80"}},
                                    std::pair{copy, std::vector<std::string>{"80", "/m"}}}) {
    std::filesystem::remove(dir.file("MBR_IMG.80"));
    const ts::RunResult r = ts::ProgramRun("tblrebld")
                                .drive(0x80, image)
                                .args(args)
                                .in(dir.path())
                                .reply(patch_question, "y")
                                .run();
    EXPECT_EQ(r.status, 0) << args.size() << r.errors;
  }
  // Both images alike: the same four partitions, the same entries, nothing else changed.
  EXPECT_TRUE(ts::read_file(disk->path) == ts::read_file(copy));
  const auto parts = ts::sfdisk_partitions(copy);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->size(), 4u);
}

TEST(TblrebldModernLeftOut, PartitionsBehindTheFourOfTheTableAreNamed) {
  // Six FAT16 boot records made by mkfs.fat, each declaring 1 MiB, one every 2 MiB: four go
  // into the table, the two behind them are named.
  ts::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_TRUE(ts::create_image(disk, 14 * 2048));
  const std::string volume = dir.file("volume.img");
  ASSERT_TRUE(ts::make_fat_volume(volume, 20000, {ts::FatKind::fat16, 1, 0, 6, "", 0, 0}));
  std::optional<Sector> boot = ts::read_image_sector(volume, 0);
  ASSERT_TRUE(boot);
  put_le16(std::span<std::uint8_t, 2>(boot->data() + 0x13, 2), 2048);
  put_le32(std::span<std::uint8_t, 4>(boot->data() + 0x20, 4), 0);
  for (std::uint32_t k = 1; k <= 6; ++k) {
    ASSERT_TRUE(ts::write_image_sector(disk, 2 * k * 2048, *boot));
  }
  const ts::RunResult r = ts::ProgramRun("tblrebld")
                              .drive(0x80, disk)
                              .args({"80", "-M"})
                              .in(dir.path())
                              .reply(patch_question, "n")
                              .run();
  EXPECT_EQ(r.status, 1);
  const std::string named =
      "\nテーブルに入らないFAT16パーティーション:5000h ---- 800h\n"
      "\nテーブルに入らないFAT16パーティーション:6000h ---- 800h\n\n\n";
  EXPECT_NE(r.output.find(record_line({"FAT16", 0x6000, 2048}) + reads(0x6800, 14 * 2048) + named +
                          heading({"FAT16", 0x1000, 2048})),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find(heading({"FAT16", 0x5000, 2048})), std::string::npos);
  const std::string aborted_tail = patch_question + "\n処理は中断されました！\n";
  EXPECT_EQ(r.output.substr(r.output.size() - aborted_tail.size()), aborted_tail);
}

}  // namespace
