// TBLREBLD's search where a boot record describes no partition or the windows met the disk
// badly: a declared size of 0, a size past the disk's end, two records in one window that do not
// overlap, a geometry whose two cylinders are no whole number of reads, and a disk smaller than
// the five cylinders kept free of window starts. Each run's transcript is exact: a record passed
// over keeps its line and adds nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

constexpr std::uint32_t cylinder = 255 * 63;
const std::string not_found = "\n\n\n有効なBIOSパラメータブロックが見つかりませんでした！\n";

std::string drive_lines(std::uint32_t total, unsigned heads = 255, unsigned sectors = 63) {
  const std::string geometry = std::to_string(total / (heads * sectors)) + "CYL-" +
                               std::to_string(heads) + "HED-" + std::to_string(sectors) + "SEC\n";
  return "指定されたHDD#：80h\n拡張INT 13hから見えるパラメータ:" + geometry + "総物理セクター数：" +
         ts::hex(total) + "h\n\n旧INT 13hから見えるパラメータ:" + geometry + "\n";
}

// A disk of `total` sectors, zeros but for FAT16 volumes made by mkfs.fat at the given starts,
// each boot record then made to declare `declared` sectors.
struct Placed {
  std::uint32_t start, sectors, declared;
};
std::string make_disk(const ts::TempDir& dir, std::uint32_t total,
                      const std::vector<Placed>& volumes) {
  const std::string disk = dir.file("disk.img");
  EXPECT_TRUE(ts::create_image(disk, total));
  for (const Placed& p : volumes) {
    const std::string volume = dir.file("volume.img");
    EXPECT_TRUE(
        ts::make_fat_volume(volume, p.sectors, {ts::FatKind::fat16, 1, p.start, 7, "", 0, 0}));
    EXPECT_TRUE(ts::copy_into_image(volume, disk, p.start));
    std::optional<Sector> boot = ts::read_image_sector(disk, p.start);
    EXPECT_TRUE(boot);
    if (!boot) continue;
    put_le16(std::span<std::uint8_t, 2>(boot->data() + 0x13, 2), 0);
    put_le32(std::span<std::uint8_t, 4>(boot->data() + 0x20, 4), p.declared);
    EXPECT_TRUE(ts::write_image_sector(disk, p.start, *boot));
  }
  return disk;
}

ts::RunResult run(const ts::TempDir& dir, const std::string& disk, bool answer,
                  unsigned heads = 255, unsigned sectors = 63) {
  ts::ProgramRun program("tblrebld");
  program.drive(0x80, disk).geometry(0x80, heads, sectors).args({"80"}).in(dir.path());
  if (answer) program.reply(patch_question, "y");
  return program.run();
}

TEST(TblrebldMends, ARecordOfNoSizeOrPastTheDisksEndIsNoPartition) {
  const std::string ended = "search ended at sector 0h: no boot record in the window after it\n";
  for (const std::uint32_t declared : {0u, 30 * cylinder}) {
    SCOPED_TRACE(declared);
    ts::TempDir dir;
    const std::string disk = make_disk(dir, 20 * cylinder, {{63, 63 * 100, declared}});
    const ts::RunResult r = run(dir, disk, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + drive_lines(20 * cylinder) +
                            window_lines(0, {{"FAT16", 63, declared}}) + not_found);
    ASSERT_GE(r.errors.size(), ended.size());
    EXPECT_EQ(r.errors.substr(r.errors.size() - ended.size()), ended);
    EXPECT_TRUE(ts::read_image_sectors(disk, 0, 1).value_or("x") == std::string(512, '\0'));
  }
}

// Standard error names the old table's start where a record was found and passed over, and why:
// the record is intact, it is the disk that is smaller than the volume it declares.
TEST(TblrebldMends, TheDiagnosisSaysWhyARecordAtAnOldStartWasPassedOver) {
  struct Case {
    std::uint32_t declared;
    std::string why;
  };
  const Case cases[] = {
      {0, "a boot record at 3Fh declares no size (0 sectors)"},
      {30 * cylinder, "a boot record at 3Fh declares 75A9Eh sectors, past the disk's end"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    ts::TempDir dir;
    const std::string disk = make_disk(dir, 20 * cylinder, {{63, 63 * 100, c.declared}});
    Sector mbr{};
    mbr[0x1BE + 4] = 0x06;
    put_le32(std::span<std::uint8_t, 4>(mbr.data() + 0x1BE + 8, 4), 63);
    put_le32(std::span<std::uint8_t, 4>(mbr.data() + 0x1BE + 12, 4), 63 * 100);
    mbr[0x1FE] = 0x55;
    mbr[0x1FF] = 0xAA;
    ASSERT_TRUE(ts::write_image_sector(disk, 0, mbr));
    const ts::RunResult r = run(dir, disk, false);
    EXPECT_EQ(r.status, 1);
    const std::string lines =
        "search ended at sector 0h: no boot record in the window after it\n"
        "sector 0's old table names a partition at sector 3Fh (entry 1, type 06h): " +
        c.why + "\n";
    EXPECT_TRUE(r.errors.ends_with(lines)) << r.errors;
    EXPECT_TRUE(r.output.ends_with(window_lines(0, {{"FAT16", 63, c.declared}}) + not_found));
    EXPECT_EQ(ts::read_image_sector(disk, 0), mbr);
  }
}

TEST(TblrebldMends, TwoRecordsInOneWindowThatDoNotOverlapAreTwoPartitions) {
  ts::TempDir dir;
  const Record first{"FAT16", 63, 4977};
  const Record second{"FAT16", 6300, cylinder};
  const std::string disk =
      make_disk(dir, 20 * cylinder, {{63, 4977, 4977}, {6300, cylinder, cylinder}});
  const ts::RunResult r = run(dir, disk, true);
  ASSERT_EQ(r.status, 0) << r.errors;
  // The earlier first; the next window starts behind it and finds the later one again; the
  // window after starts the later one's size on and finds nothing.
  const std::string expected_search = window_lines(0, {first, second}) +
                                      window_lines(63 + 4977, {second}) +
                                      window_lines(63 + 4977 + cylinder, {});
  EXPECT_TRUE(r.output.find(drive_lines(20 * cylinder) + expected_search + "\n\n" +
                            heading(first)) != std::string::npos)
      << r.output.substr(0, 3000);
  const auto parts = ts::sfdisk_partitions(disk);
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::vector<ts::FixturePartition>{{1, 0x06, 63, 4977, 0},
                                                       {2, 0x06, 6300, cylinder, 0}}));
  for (const Record& p : {first, second}) {
    ASSERT_TRUE(ts::extract_from_image(disk, p.start, p.size, dir.file("check.img")));
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", dir.file("check.img")});
    EXPECT_EQ(fsck.status, 0) << p.start << fsck.output;
  }
}

// A table made by sfdisk of a FAT12, a FAT16 and a FAT32 volume by mkfs.fat, each ending where
// the next begins, the FAT12 and the FAT16 in one window, the FAT32 of fewer than 65536 sectors
// (its size in the 16-bit total): with the table wiped, the search finds each volume with its
// size and the new table is the one sfdisk wrote, type 01h for the FAT12.
TEST(TblrebldMends, FindsFat12AndSmallFat32VolumesLyingBackToBack) {
  ts::TempDir dir;
  const std::uint32_t total = 8 * cylinder;
  const Record fat12{"FAT12", 63, 6237};
  const Record fat16{"FAT16", 6300, 25830};
  const Record fat32{"FAT32", 32130, 4 * cylinder};
  const std::string disk = dir.file("disk.img");
  ASSERT_TRUE(ts::make_sfdisk_image(disk, total, 0xD15C0B2B,
                                    "start=63, size=6237, type=1\n"
                                    "start=6300, size=25830, type=6\n"
                                    "start=32130, size=64260, type=c\n"));
  const auto made = ts::sfdisk_partitions(disk);
  ASSERT_TRUE(made);
  struct Volume {
    const Record* record;
    ts::FatKind kind;
    unsigned per_cluster;
  };
  const Volume volumes[] = {{&fat12, ts::FatKind::fat12, 4},
                            {&fat16, ts::FatKind::fat16, 2},
                            {&fat32, ts::FatKind::fat32, 1}};
  for (const Volume& v : volumes) {
    const std::string volume = dir.file("volume.img");
    ASSERT_TRUE(ts::make_fat_volume(volume, v.record->size,
                                    {v.kind, v.per_cluster, v.record->start, 9, "", 0, 0}));
    ASSERT_TRUE(ts::copy_into_image(volume, disk, v.record->start));
  }
  std::optional<Sector> mbr = ts::read_image_sector(disk, 0);
  ASSERT_TRUE(mbr);
  std::fill(mbr->begin() + 0x1BE, mbr->begin() + 0x1FE, std::uint8_t{0});
  ASSERT_TRUE(ts::write_image_sector(disk, 0, *mbr));

  const ts::RunResult r = run(dir, disk, true);
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  // Two in the first window: the earlier, then the next window from its end finds the FAT16 and
  // the FAT32, which begins where the FAT16 ends, and takes the FAT16; then the FAT32's window.
  const std::string expected_search = window_lines(0, {fat12, fat16}) +
                                      window_lines(fat16.start, {fat16, fat32}) +
                                      window_lines(fat32.start, {fat32});
  EXPECT_NE(r.output.find(drive_lines(total) + expected_search + "\n\n" + heading(fat12)),
            std::string::npos)
      << r.output.substr(0, 3000);
  for (const Record& p : {fat16, fat32}) {
    EXPECT_NE(r.output.find(heading(p)), std::string::npos) << p.label;
  }
  EXPECT_EQ(ts::sfdisk_partitions(disk), made);
  for (const Volume& v : volumes) {
    ASSERT_TRUE(
        ts::extract_from_image(disk, v.record->start, v.record->size, dir.file("check.img")));
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", dir.file("check.img")});
    EXPECT_EQ(fsck.status, 0) << v.record->label << fsck.output;
  }
}

TEST(TblrebldMends, AWindowCoversItsTwoCylindersOnAnyGeometry) {
  // 3 heads x 32 sectors: two cylinders are 192 sectors, one and a half reads, so two reads.
  ts::TempDir dir;
  constexpr std::uint32_t total = 100 * 96;
  const std::string disk = make_disk(dir, total, {{160, 63 * 100, 4800}});
  const ts::RunResult r = run(dir, disk, true, 3, 32);
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  const std::string first_window = "Search Address：0h\rSearch Address：7Eh\r" +
                                   record_line({"FAT16", 160, 4800}) + "Search Address：" +
                                   ts::hex(4800) + "h\rSearch Address：" + ts::hex(4926) + "h\r";
  EXPECT_NE(r.output.find(drive_lines(total, 3, 32) + first_window + "\n\n"), std::string::npos)
      << r.output;
  const auto parts = ts::sfdisk_partitions(disk);
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::vector<ts::FixturePartition>{{1, 0x06, 160, 4800, 0}}));
}

TEST(TblrebldMends, OnADiskSmallerThanFiveCylindersNoReadPassesItsEnd) {
  ts::TempDir dir;
  constexpr std::uint32_t total = 3 * cylinder + 15;
  const Record only{"FAT16", 63, 2 * cylinder - 63};
  const std::string disk = make_disk(dir, total, {{63, only.size, only.size}});
  const ts::RunResult r = run(dir, disk, true);
  ASSERT_EQ(r.status, 0) << r.errors;
  // The second window starts at 2 cylinders - 63 and reads on to the disk's last sector, the
  // last read 15 sectors long; nothing is read behind it.
  const std::uint32_t second = only.size;
  const std::uint32_t reads = (total - second + 125) / 126;
  EXPECT_EQ(r.output, banner + drive_lines(total) + window_lines(0, {only}) +
                          window_lines(second, {}, 0xFFFFFFFF, reads) + "\n\n" + heading(only) +
                          printed_entry("80 01 01 00 06 FE 3F 01 3F 00 00 00 43 7D 00 00") +
                          patch_question + "y\n" + recovered);
  EXPECT_EQ(r.output.find("エラー発生セクター"), std::string::npos);
}

}  // namespace
