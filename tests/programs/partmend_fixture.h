// The disk the PARTMEND tests run on, made by fdisk, mkfs.fat and mkntfs, and the texts of the
// start-up that every run prints.
//
//   1 FAT32 (0Ch) cylinders 0-4, volume by mkfs.fat      2 extended (0Fh) cylinders 5-6
//   3 NTFS (07h) cylinders 7-8, volume by mkntfs         5 FAT16 (06h) cylinder 5
//   6 FAT16 (06h) cylinder 6                             cylinder 9 unused
// PARTMEND lists #01 FAT32, #02 NTFS, #03 and #04 the logical drives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/transcript.h"

namespace partmend_test {

namespace ts = testsupport;

inline const std::string banner = "PARTMEND Ver 0.8  (C) 2026 diskmend\n\n";

inline ts::DiskPlan partmend_plan() {
  ts::DiskPlan plan;
  plan.cylinders = 10;
  plan.disk_id = 0xD15C0012;
  plan.partitions = {
      {1, 0x0C, 0, 5}, {2, 0x0F, 5, 2}, {3, 0x07, 7, 2}, {5, 0x06, 5, 1}, {6, 0x06, 6, 1}};
  return plan;
}

// The disk in `dir` as "disk.img"; with `volumes`, partition 1 holds a FAT32 volume and
// partition 3 an NTFS volume.
inline std::optional<ts::DiskFixture> make_partmend_disk(const std::string& dir, bool volumes) {
  std::optional<ts::DiskFixture> disk =
      ts::make_partitioned_disk(dir + "/disk.img", partmend_plan());
  if (!disk || !volumes) return disk;
  const ts::FixturePartition& fat = *disk->find(1);
  const std::string fat_volume = dir + "/fat32.img";
  ts::FatVolumeOptions options;
  options.hidden_sectors = fat.start_lba;
  if (!ts::make_fat_volume(fat_volume, fat.sector_count, options) ||
      !ts::fill_standard_tree(fat_volume, 0, dir) ||
      !ts::copy_into_image(fat_volume, disk->path, fat.start_lba)) {
    return std::nullopt;
  }
  const ts::FixturePartition& ntfs = *disk->find(3);
  const std::string ntfs_volume = dir + "/ntfs.img";
  if (!ts::make_ntfs_volume(ntfs_volume, ntfs.sector_count, ntfs.start_lba) ||
      !ts::copy_into_image(ntfs_volume, disk->path, ntfs.start_lba)) {
    return std::nullopt;
  }
  std::filesystem::remove(fat_volume);
  std::filesystem::remove(ntfs_volume);
  return disk;
}

// The question after the list, and the answer to a number that names no partition it repairs.
inline const std::string number_prompt = "\n復旧するパーティーション番号を入力(0:ｷｬﾝｾﾙ)：";
inline const std::string unsupported = "\nこのパーティーションIDの修復はサポートしていません。\n";

inline std::string chs_text(std::uint32_t lba) {
  char text[64];
  std::snprintf(text, sizeof text, "%uCYL-%uHED-%uSEC", lba / ts::fixture_cylinder,
                lba % ts::fixture_cylinder / ts::fixture_sectors_per_track,
                lba % ts::fixture_sectors_per_track + 1);
  return text;
}

// The master boot record listing of the partitions sfdisk reports with numbers 1-4.
inline std::string mbr_listing(const std::vector<ts::FixturePartition>& reported) {
  std::string text;
  for (const ts::FixturePartition& p : reported) {
    if (p.number > 4) continue;
    char line[256];
    std::snprintf(line, sizeof line,
                  "\n物理パーテーション＃%u:\n　Boot標識: 0　　ﾊﾟｰﾃｰｼｮﾝ種別: %X \n", p.number,
                  unsigned{p.type_id});
    text += line;
    text += "　ｽﾀｰﾄｱﾄﾞﾚｽ: " + chs_text(p.start_lba) +
            "　　ｴﾝﾄﾞｱﾄﾞﾚｽ: " + chs_text(p.start_lba + p.sector_count - 1) + " \n";
    text += "　ｽﾀｰﾄ論理ｱﾄﾞﾚｽ: " + ts::hex(p.start_lba) +
            "h　　総セクター数: " + ts::hex(p.sector_count) + "h \n";
  }
  return text;
}

inline std::string label_of(std::uint8_t type_id) {
  switch (type_id) {
    case 0x06:
    case 0x0E: return "(FAT16)";
    case 0x0B:
    case 0x0C: return "(FAT32)";
    case 0x07: return "(NTFS )";
    default: return "(Other)";
  }
}

inline std::string list_line(unsigned number, std::uint8_t type_id, std::uint32_t start,
                             std::uint32_t count) {
  char line[128];
  std::snprintf(line, sizeof line, "#%02u %02Xh%s  Start Adr=%08Xh  Sectors=%08Xh  Size=% 6ldMB\n",
                number, unsigned{type_id}, label_of(type_id).c_str(), start, count,
                static_cast<long>(count / 2048));
  return line;
}

// The numbered list of what sfdisk reports: primaries that are not extended, then the logical
// drives, in sfdisk's order.
inline std::string partition_list(const std::vector<ts::FixturePartition>& reported) {
  std::string text = "===== 論理パーティーション情報 =====\n";
  unsigned number = 0;
  for (bool logical : {false, true}) {
    for (const ts::FixturePartition& p : reported) {
      if ((p.number > 4) != logical || p.type_id == 0x05 || p.type_id == 0x0F) continue;
      text += list_line(++number, p.type_id, p.start_lba, p.sector_count);
    }
  }
  return text;
}

inline std::string drive_report(std::uint32_t total) {
  return "\n拡張INT 13hから見えるパラメータ:" + std::to_string(total / ts::fixture_cylinder) +
         "CYL-255HED-63SEC\n総物理セクター数：" + ts::hex(total) + "h\n";
}

// Everything up to and including the number prompt.
inline std::string startup(const std::vector<ts::FixturePartition>& reported, std::uint32_t total,
                           const std::string& list) {
  return banner + "指定されたHDD#：80h" + mbr_listing(reported) + drive_report(total) +
         "-----more-----\n\n" + list + number_prompt;
}

// A sector of the image as a string of 512 bytes.
inline std::string sector_of(const std::string& image, std::uint32_t lba) {
  return ts::read_image_sectors(image, lba, 1).value_or("");
}

inline void zero_sector(const std::string& image, std::uint32_t lba) {
  ts::write_image_sector(image, lba, Sector{});
}

// PARTMEND (or the copy of it at `program`) on `disk` as drive 80h, in `dir`, given "80".
inline ts::ProgramRun partmend_on(const std::string& disk, const std::string& dir,
                                  const std::string& program = "partmend") {
  return ts::ProgramRun(program).drive(0x80, disk).args({"80"}).in(dir);
}

// A test on its own copy of the disk (no volumes), with sfdisk's reading of its table to hold
// PARTMEND's listing against.
class PartmendDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<ts::DiskFixture> disk = make_partmend_disk(dir_.path(), false);
    ASSERT_TRUE(disk);
    disk_ = *disk;
    std::optional<std::vector<ts::FixturePartition>> reported = ts::sfdisk_partitions(disk_.path);
    ASSERT_TRUE(reported);
    reported_ = *reported;
  }

  ts::ProgramRun partmend() const { return partmend_on(disk_.path, dir_.path()); }

  ts::TempDir dir_;
  ts::DiskFixture disk_;
  std::vector<ts::FixturePartition> reported_;
};

}  // namespace partmend_test
