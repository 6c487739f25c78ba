// TBLREBLD's search where a boot record describes no partition or the windows met the disk
// badly: a declared size of 0, a size past the disk's end, two records in one window that do not
// overlap, a geometry whose two cylinders are no whole number of reads, and a disk smaller than
// the five cylinders kept free of window starts. Each run's transcript is exact: a record passed
// over keeps its line and adds nothing else.
#include <gtest/gtest.h>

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
