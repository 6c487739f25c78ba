// TBLREBLD on small disks made for one point each: a FAT32 boot record declaring a partition
// that ends past cylinder 1023 (the entry printed and written exactly, active only on drive
// 80h), an old table of four entries of which only two have boot records, and disks with no
// boot record or with too many in one window.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "programs/tblrebld_expect.h"
#include "support/fixtures.h"
#include "support/program_run.h"

namespace {

namespace ts = testsupport;
using namespace tblrebld_expect;

constexpr std::uint32_t cylinder = 255 * 63;

// TBLREBLD given `drive_arg` ("80", "81") with `disk` as that drive, in `cwd`.
ts::ProgramRun tblrebld_on(const std::string& drive_arg, const std::string& disk,
                           const std::string& cwd) {
  return ts::ProgramRun("tblrebld")
      .drive(static_cast<unsigned>(std::stoul(drive_arg, nullptr, 16)), disk)
      .args({drive_arg})
      .in(cwd);
}

std::string drive_lines_for(const std::string& drive_arg, unsigned cylinders) {
  const std::string total = ts::hex(cylinders * cylinder);
  const std::string geometry = std::to_string(cylinders) + "CYL-255HED-63SEC\n";
  return "指定されたHDD#：" + drive_arg + "h\n拡張INT 13hから見えるパラメータ:" + geometry +
         "総物理セクター数：" + total + "h\n\n旧INT 13hから見えるパラメータ:" + geometry + "\n";
}

TEST(TblrebldSmallDisks, EntryEndingPastCylinder1023AndTheActiveFlagByDrive) {
  ts::TempDir dir;
  // A FAT32 volume made by mkfs.fat at sector 63 of an empty (sparse) disk of 1024 cylinders,
  // its boot record then made to declare FB03C1h sectors: the partition ends on the disk's last
  // sector, the last of cylinder 1023.
  const std::string disk = dir.file("disk.img");
  const std::string volume = dir.file("volume.img");
  ASSERT_TRUE(ts::create_image(disk, 1024 * cylinder));
  ASSERT_TRUE(ts::make_fat_volume(volume, 80262, {ts::FatKind::fat32, 1, 63, 7, "BIG", 0, 0}));
  ASSERT_TRUE(ts::copy_into_image(volume, disk, 63));
  std::optional<Sector> boot = ts::read_image_sector(disk, 63);
  ASSERT_TRUE(boot);
  put_le32(std::span<std::uint8_t, 4>(boot->data() + 0x20, 4), 0xFB03C1);
  ASSERT_TRUE(ts::write_image_sector(disk, 63, *boot));
  const std::string before = ts::read_image_sectors(disk, 1, 63 + 80262).value_or("");
  ASSERT_FALSE(before.empty());

  const Record record{"FAT32", 0x3F, 0xFB03C1};
  const std::string entry80 = "80 01 01 00 0C FE FF FF 3F 00 00 00 C1 03 FB 00";
  const std::string entry81 = "00 01 01 00 0C FE FF FF 3F 00 00 00 C1 03 FB 00";
  for (const auto& [drive_arg, entry] :
       {std::pair{std::string("80"), entry80}, std::pair{std::string("81"), entry81}}) {
    ts::write_image_sector(disk, 0, Sector{});
    const ts::RunResult r =
        tblrebld_on(drive_arg, disk, dir.path()).reply(patch_question, "y").run();
    EXPECT_EQ(r.status, 0) << drive_arg << r.errors;
    // The next window would start FB03C1h sectors on, past the search limit.
    EXPECT_TRUE(r.output == banner + drive_lines_for(drive_arg, 1024) + window_lines(0, {record}) +
                                "\n\n" + heading(record) + printed_entry(entry) + patch_question +
                                "y\n" + recovered)
        << drive_arg << "\n"
        << r.output.substr(r.output.size() - 500);
    const std::string sector0 = ts::read_image_sectors(disk, 0, 1).value_or("");
    EXPECT_TRUE(sector0 ==
                std::string(0x1BE, '\0') + entry_bytes(entry) + std::string(48, '\0') + "\x55\xAA")
        << drive_arg;
    EXPECT_TRUE(ts::read_file(dir.file("MBR_IMG." + drive_arg)) == std::string(512, '\0'));
    EXPECT_TRUE(ts::read_image_sectors(disk, 1, 63 + 80262).value_or("") == before) << drive_arg;
  }
}

TEST(TblrebldSmallDisks, TwoPartitionsFoundEraseTheOldEntries3And4) {
  ts::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_TRUE(ts::create_image(disk, 12 * cylinder));
  // The old table names four partitions; only the first two still have their boot records.
  ASSERT_TRUE(
      ts::tool_output({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", disk}, {},
                      "label: dos\nlabel-id: 0xD15C0005\nunit: sectors\n"
                      "start=63, size=32067, type=6\nstart=32130, size=32130, type=7\n"
                      "start=96390, size=16065, type=83\nstart=112455, size=16065, type=b\n"));
  const std::string fat = dir.file("fat.img");
  ASSERT_TRUE(ts::make_fat_volume(fat, 32067, {ts::FatKind::fat16, 2, 63, 8, "FIRST", 0, 0}));
  ASSERT_TRUE(ts::fill_standard_tree(fat, 0, dir.path()));
  ASSERT_TRUE(ts::copy_into_image(fat, disk, 63));
  const std::string ntfs = dir.file("ntfs.img");
  ASSERT_TRUE(ts::make_ntfs_volume(ntfs, 32130, 32130));
  ASSERT_TRUE(ts::copy_into_image(ntfs, disk, 32130));
  const std::string old_sector0 = ts::read_image_sectors(disk, 0, 1).value_or("");

  const ts::RunResult r = tblrebld_on("80", disk, dir.path()).reply(patch_question, "y").run();
  EXPECT_EQ(r.status, 0) << r.errors;
  // The old table is listed first; the third window (from 64197) finds nothing.
  EXPECT_NE(r.output.find("物理パーテーション＃4:"), std::string::npos) << r.output.substr(0, 1500);
  const std::string tail = window_lines(32067, {{"NTFS ", 32130, 32130}}) +
                           window_lines(64197, {}) + "\n\n" + heading({"FAT16", 63, 32067}) +
                           printed_entry("80 01 01 00 06 FE 3F 01 3F 00 00 00 43 7D 00 00") +
                           heading({"NTFS ", 32130, 32130}) +
                           printed_entry("00 00 01 02 07 FE 3F 03 82 7D 00 00 82 7D 00 00") +
                           patch_question + "y\n" + recovered;
  ASSERT_GE(r.output.size(), tail.size());
  EXPECT_TRUE(r.output.substr(r.output.size() - tail.size()) == tail)
      << r.output.substr(r.output.size() - 800);

  const std::string sector0 = ts::read_image_sectors(disk, 0, 1).value_or("");
  EXPECT_EQ(sector0.substr(0x1DE, 32), std::string(32, '\0'));
  EXPECT_TRUE(ts::read_file(dir.file("MBR_IMG.80")) == old_sector0);
  const auto parts = ts::sfdisk_partitions(disk);
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::vector<ts::FixturePartition>{{1, 0x06, 63, 32067, 0},
                                                       {2, 0x07, 32130, 32130, 0}}));
  ASSERT_TRUE(ts::extract_from_image(disk, 63, 32067, dir.file("check.img")));
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", dir.file("check.img")});
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  ASSERT_TRUE(ts::extract_from_image(disk, 32130, 32130, dir.file("check.img")));
  EXPECT_TRUE(ts::tool_output({"ntfsinfo", "-m", "-t", dir.file("check.img")}));
}

TEST(TblrebldSmallDisks, NoBootRecordOrTooManyInOneWindowLeaveTheDiskAlone) {
  ts::TempDir dir;
  const std::string volume = dir.file("volume.img");
  ASSERT_TRUE(ts::make_fat_volume(volume, 32067, {ts::FatKind::fat16, 2, 63, 9, "ONE", 0, 0}));
  const std::optional<Sector> fat16 = ts::read_image_sector(volume, 0);
  ASSERT_TRUE(fat16);
  const std::string prefix = banner + drive_lines_for("80", 20);
  const std::string too_many = "\nBPBが異常に多く発見されています。\n";
  struct Case {
    std::string name;
    std::vector<std::uint32_t> records;
    std::string expected;
  };
  auto records_at = [](const std::vector<std::uint32_t>& lbas) {
    std::vector<Record> out;
    for (std::uint32_t lba : lbas) out.push_back({"FAT16", lba, 32067});
    return out;
  };
  const std::vector<std::uint32_t> three = {63, 630, 6300};
  std::vector<std::uint32_t> ten;
  for (std::uint32_t k = 1; k <= 12; ++k) ten.push_back(63 * k);
  const std::vector<Case> cases = {
      {"none",
       {},
       window_lines(0, {}) + "\n\n\n有効なBIOSパラメータブロックが見つかりませんでした！\n"},
      {"three in the window", three, window_lines(0, records_at(three)) + too_many},
      // The tenth, in the read at 276h, ends the run at once.
      {"ten in the window", ten, window_lines(0, records_at(ten), 0xFFFFFFFF, 255, 10) + too_many},
  };
  for (const Case& c : cases) {
    const std::string disk = dir.file("disk.img");
    ASSERT_TRUE(ts::create_image(disk, 20 * cylinder));
    for (std::uint32_t lba : c.records) ASSERT_TRUE(ts::write_image_sector(disk, lba, *fat16));
    const std::string before = ts::read_file(disk);
    const ts::RunResult r = tblrebld_on("80", disk, dir.path()).reply(patch_question, "y").run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.output == prefix + c.expected) << c.name << "\n"
                                                 << r.output.substr(r.output.size() - 400);
    EXPECT_TRUE(ts::read_file(disk) == before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("MBR_IMG.80"))) << c.name;
  }
}

}  // namespace
