// BOOTFX16 and BOOTFX32 on volumes as today's formatters lay them out, in a
// partition that sfdisk starts on a 1 MiB boundary: mkfs.fat's default FAT16
// (its reserved area padded to the cluster size, so the search meets the first
// FAT's mark, not the second's), a FAT32 with one FAT (mkfs.fat -f 1), a FAT16
// whose second FAT lost its first sector (no reading holds: refused), and the
// search of a size to come from the FAT, which ends at the drive's last sector.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "programs/bootfx_transcript.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;
using namespace bootfx;

constexpr std::uint32_t start = 2048;

struct Volume {
  std::string disk;
  std::uint32_t sectors = 0;  // the partition's, a whole number of tracks as mkfs.fat makes it
  ts::FsckFigures figures;    // of the intact volume
  std::uint32_t dir1_cluster = 0, dir2_cluster = 0;
};

// A disk of `disk_sectors` with one partition at 2048 holding a volume made by
// mkfs.fat with `options` and, unless `empty`, the standard tree; its first
// sector is then lost.
Volume make_volume(const ts::TempDir& dir, std::uint32_t disk_sectors, std::uint32_t sectors,
                   std::uint8_t type, ts::FatVolumeOptions options, bool empty = false) {
  Volume v;
  v.disk = dir.file("disk.img");
  v.sectors = sectors;
  const std::string line = "start=2048, size=" + std::to_string(sectors) +
                           ", type=" + (type == 0x0C ? std::string("c") : std::string("6")) + "\n";
  EXPECT_TRUE(ts::make_sfdisk_image(v.disk, disk_sectors, 0x600DF00D, line));
  const std::string volume = dir.file("volume.img");
  options.hidden_sectors = start;
  EXPECT_TRUE(ts::make_fat_volume(volume, sectors, options));
  if (!empty) {
    EXPECT_TRUE(ts::fill_standard_tree(volume, 0, dir.path()));
  }
  const std::optional<std::string> fsck = ts::tool_output({"fsck.fat", "-v", "-n", volume});
  EXPECT_TRUE(fsck);
  if (fsck) v.figures = ts::parse_fsck_figures(*fsck).value_or(ts::FsckFigures{});
  EXPECT_EQ(v.figures.total_sectors, sectors) << "mkfs.fat left sectors of the partition out";
  EXPECT_TRUE(ts::copy_into_image(volume, v.disk, start));
  for (const auto& [path, cluster] :
       {std::pair{"::/DOCS", &v.dir1_cluster}, std::pair{"::/DOCS/2003", &v.dir2_cluster}}) {
    if (empty) break;
    const auto shown = ts::tool_output({"mshowfat", "-i", ts::mtools_target(v.disk, start), path},
                                       ts::mtools_env());
    EXPECT_TRUE(shown);
    if (shown) *cluster = ts::number_after(*shown, "<").value_or(0);
  }
  EXPECT_TRUE(ts::write_image_sector(v.disk, start, Sector{}));
  return v;
}

// The volume as the generated record describes it: fsck.fat finds nothing to
// mend beyond what a generated record explains, and mtools reads every file of
// the tree.
void expect_volume_reads(const ts::TempDir& dir, const Volume& v) {
  const std::string volume = dir.file("check.img");
  ASSERT_TRUE(ts::extract_from_image(v.disk, start, v.sectors, volume));
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
  EXPECT_EQ(unexplained_fsck_remarks(fsck.output + fsck.errors, ""), "");
  for (const ts::TreeFile& f : ts::standard_tree_files()) {
    const auto text = ts::tool_output(
        {"mtype", "-i", ts::mtools_target(v.disk, start), "::/" + f.path}, ts::mtools_env());
    EXPECT_TRUE(text && *text == f.contents) << f.path;
  }
}

std::uint32_t sector_of_cluster(const Volume& v, std::uint32_t cluster) {
  return start + v.figures.data_area_sector + (cluster - 2) * (v.figures.bytes_per_cluster / 512);
}

TEST(BootfxLayouts, Bootfx16OnMkfsFatsDefaultFat16TakesTheFirstMarkAsTheFirstFat) {
  ts::TempDir dir;
  const Volume v =
      make_volume(dir, 65536, 63 * 1000, 0x06, {ts::FatKind::fat16, 4, 0, 0x16, "", 0, 0});
  ASSERT_FALSE(testing::Test::HasFailure());
  const ts::FsckFigures& f = v.figures;
  ASSERT_GT(f.reserved_sectors, 2u) << "mkfs.fat no longer pads the reserved area";
  const ts::RunResult r = run_generator("bootfx16", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.sectors)}, "saved.bin\n", "1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  const std::uint32_t s1 = sector_of_cluster(v, v.dir1_cluster);
  const std::uint32_t s2 = sector_of_cluster(v, v.dir2_cluster);
  // The first mark found is the first FAT's, right behind the reserved area;
  // the layout the plain reading gives (one reserved sector, a FAT up to that
  // mark) holds no entry for most clusters, so the reading with the second FAT
  // at the next mark is taken.
  const std::string report =
      findings_report({start, std::nullopt, start + f.reserved_sectors, v.dir1_cluster, s1,
                       v.dir2_cluster, s2}) +
      derived_report({f.bytes_per_cluster / 512, start + f.data_area_sector, f.fat_sectors,
                      (f.data_area_sector - f.root_dir_sector), f.reserved_sectors, v.sectors});
  EXPECT_NE(r.output.find(report + menu(false) + "1" + patched), std::string::npos) << r.output;
  const Sector record = ts::read_image_sector(v.disk, start).value_or(Sector{});
  EXPECT_EQ(le16_at(record.data(), 0x0E), f.reserved_sectors);
  EXPECT_EQ(record[0x10], 2);
  EXPECT_EQ(le16_at(record.data(), 0x11), f.root_entries);
  EXPECT_EQ(le16_at(record.data(), 0x16), f.fat_sectors);
  expect_volume_reads(dir, v);
}

TEST(BootfxLayouts, Bootfx32OnAOneFatVolumeWritesARecordOfOneFat) {
  ts::TempDir dir;
  ts::FatVolumeOptions options{ts::FatKind::fat32, 1, 0, 0x32, "", 0, 0};
  options.fat_count = 1;
  const Volume v = make_volume(dir, 73728, 63 * 1100, 0x0C, options);
  ASSERT_FALSE(testing::Test::HasFailure());
  const ts::FsckFigures& f = v.figures;
  const ts::RunResult r = run_generator("bootfx32", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.sectors)}, "saved.bin\n", "1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  // Read as two FATs, the mark's half of the space would give FATs too small
  // for the clusters; no mark lies where a second FAT would begin, so the
  // volume has one FAT up to cluster 2.
  EXPECT_NE(r.output.find(derived_report({1, start + f.data_area_sector, f.fat_sectors,
                                          std::nullopt, f.reserved_sectors, v.sectors})),
            std::string::npos)
      << r.output;
  const Sector record = ts::read_image_sector(v.disk, start).value_or(Sector{});
  EXPECT_EQ(record[0x10], 1);
  EXPECT_EQ(le32_at(record.data(), 0x24), f.fat_sectors);
  EXPECT_EQ(le16_at(record.data(), 0x0E), f.reserved_sectors);
  expect_volume_reads(dir, v);
}

TEST(BootfxLayouts, Bootfx16OnAOneFatVolumeWritesARecordOfOneFat) {
  ts::TempDir dir;
  ts::FatVolumeOptions options{ts::FatKind::fat16, 4, 0, 0x16, "", 0, 0};
  options.fat_count = 1;
  const Volume v = make_volume(dir, 65536, 63 * 1000, 0x06, options);
  ASSERT_FALSE(testing::Test::HasFailure());
  const ts::FsckFigures& f = v.figures;
  ASSERT_EQ(f.data_area_sector - f.root_dir_sector, 32u);
  const ts::RunResult r = run_generator("bootfx16", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.sectors)}, "saved.bin\n", "1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  // No mark behind the first FAT's before cluster 2, and half the space could
  // not hold the clusters: one FAT up to a root of 32 sectors.
  EXPECT_NE(r.output.find(derived_report({f.bytes_per_cluster / 512, start + f.data_area_sector,
                                          f.fat_sectors, 32, f.reserved_sectors, v.sectors})),
            std::string::npos)
      << r.output;
  const Sector record = ts::read_image_sector(v.disk, start).value_or(Sector{});
  EXPECT_EQ(record[0x10], 1);
  EXPECT_EQ(le16_at(record.data(), 0x16), f.fat_sectors);
  expect_volume_reads(dir, v);
}

TEST(BootfxLayouts, ALayoutThatNoReadingMakesConsistentIsRefusedAndNothingWritten) {
  ts::TempDir dir;
  const Volume v =
      make_volume(dir, 65536, 63 * 1000, 0x06, {ts::FatKind::fat16, 4, 0, 0x16, "", 0, 0});
  ASSERT_FALSE(testing::Test::HasFailure());
  const ts::FsckFigures& f = v.figures;
  // The second FAT's first sector lost too: the first mark's FAT cannot end
  // there, and a single FAT up to the root would be twice the size the clusters
  // need.
  ASSERT_TRUE(ts::write_image_sector(v.disk, start + f.first_fat_sector + f.fat_sectors, Sector{}));
  const std::string before = ts::read_file(v.disk);
  const ts::RunResult r = run_generator("bootfx16", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.sectors)}, "saved.bin\n", "");
  EXPECT_EQ(r.status, 1);
  // The findings and the BIOS geometry, then the refusal: no derived values, no
  // menu.
  const std::string tail = "INT 13h BIOS Sector 数:63\n" + mismatch;
  ASSERT_GE(r.output.size(), tail.size());
  EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << r.output;
  EXPECT_TRUE(ts::read_file(v.disk) == before);
  EXPECT_FALSE(std::filesystem::exists(dir.file("NEW_BPB.$$$")));
}

// A FAT32 as another operating system lays it out: a reserved area of 1836h sectors, two FATs of
// 3E5h, entry 1 of each FAT FFFFFFFFh (`fat1`), the backup boot sector lost with the first.
Volume make_other_systems_fat32(const ts::TempDir& dir, std::uint32_t fat1, bool keep_backup) {
  ts::FatVolumeOptions options{ts::FatKind::fat32, 1, 0, 0x32, "", 0, 0};
  options.reserved_sectors = 0x1836;
  Volume v = make_volume(dir, 139264, 63 * 2154, 0x0C, options);
  EXPECT_EQ(v.figures.reserved_sectors, 0x1836u);
  EXPECT_EQ(v.figures.fat_sectors, 0x3E5u);
  for (const std::uint32_t fat : {0x1836u, 0x1836u + 0x3E5u}) {
    Sector s = ts::read_image_sector(v.disk, start + fat).value_or(Sector{});
    put_le32(bytes_at<4>(s.data(), 4), fat1);
    EXPECT_TRUE(ts::write_image_sector(v.disk, start + fat, s));
  }
  if (!keep_backup) {
    EXPECT_TRUE(ts::write_image_sector(v.disk, start + 6, Sector{}));
  }
  return v;
}

TEST(BootfxLayouts, Bootfx32OnAnotherSystemsFat32FindsItsLargeReservedArea) {
  ts::TempDir dir;
  const Volume v = make_other_systems_fat32(dir, 0xFFFFFFFF, false);
  ASSERT_FALSE(testing::Test::HasFailure());
  const ts::FsckFigures& f = v.figures;
  const ts::RunResult r = run_generator("bootfx32", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.sectors)}, "saved.bin\n", "1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  // The mark (entry 1 FFFFFFFFh) is recognised at the first FAT; the plain reading takes it for
  // the second FAT (it lies past the middle of the area before cluster 2), and its first FAT
  // would begin in the zeroed reserved area: the volume bears out only the reading with the
  // second FAT's mark half way to cluster 2.
  EXPECT_NE(r.output.find("FAT Address:" + hex8(start + 0x1836) + "\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(derived_report({1, start + f.data_area_sector, 0x3E5, std::nullopt,
                                          0x1836, v.sectors}) +
                          menu(false) + "1" + patched),
            std::string::npos)
      << r.output;
  const Sector record = ts::read_image_sector(v.disk, start).value_or(Sector{});
  EXPECT_EQ(le16_at(record.data(), 0x0E), 0x1836u);
  EXPECT_EQ(record[0x10], 2);
  EXPECT_EQ(le32_at(record.data(), 0x24), 0x3E5u);
  expect_volume_reads(dir, v);
}

// The same volume with entry 1 07FFFFFFh, a mark no FAT32 search takes: the record falls back on
// a FAT at start + 20h, which the zeroed reserved area does not hold. It is not offered: with
// the backup lost the run ends with why, writing nothing; with the backup kept only the backup
// is offered, and it restores the volume.
TEST(BootfxLayouts, Bootfx32RecordTheVolumeContradictsIsNotOffered) {
  const std::string refusal = "\n算出したFATの位置(" + hex8(start + 0x20) +
                              ")にFATの先頭がありません。BPBは作成しません。\n";
  {
    SCOPED_TRACE("backup lost");
    ts::TempDir dir;
    const Volume v = make_other_systems_fat32(dir, 0x07FFFFFF, false);
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::string before = ts::read_file(v.disk);
    const ts::RunResult r = run_generator("bootfx32", v.disk, dir.path(),
                                          {"80", hex(start), hex(v.sectors)}, "saved.bin\n", "");
    EXPECT_EQ(r.status, 1);
    const std::string tail = "INT 13h BIOS Sector 数:63\n" + refusal;
    EXPECT_TRUE(r.output.ends_with(tail)) << r.output;
    EXPECT_TRUE(ts::read_file(v.disk) == before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("NEW_BPB.$$$")));
  }
  {
    SCOPED_TRACE("backup kept");
    ts::TempDir dir;
    const Volume v = make_other_systems_fat32(dir, 0x07FFFFFF, true);
    // Keys for the record ring the bell; 3 copies the backup.
    const ts::RunResult r = run_generator("bootfx32", v.disk, dir.path(),
                                          {"80", hex(start), hex(v.sectors)}, "saved.bin\n", "123");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string only_mirror =
        "\n------------ 処理を選択 ------------\n"
        "3...見つかったBPBのBackupをマスターにPatch。\n" +
        menu_end;
    EXPECT_TRUE(r.output.ends_with("INT 13h BIOS Sector 数:63\n" + refusal + only_mirror + "\a\a3" +
                                   mirrored))
        << r.output;
    EXPECT_EQ(ts::read_image_sector(v.disk, start), ts::read_image_sector(v.disk, start + 6));
    // Entry 1 without its clean bit reads as a volume not unmounted; the files read all the same.
    for (const ts::TreeFile& file : ts::standard_tree_files()) {
      const auto text = ts::tool_output(
          {"mtype", "-i", ts::mtools_target(v.disk, start), "::/" + file.path}, ts::mtools_env());
      EXPECT_TRUE(text && *text == file.contents) << file.path;
    }
  }
}

// mkfs.fat's default FAT16 (reserved area of 4) whose first FAT's first sector is lost with the
// boot sector: the plain reading (1 reserved sector, the second FAT's mark taken for the second
// FAT behind a first at start + 1) is consistent, and so are readings with the mark as the only
// FAT, or as the second behind a first at start + 4. The volume tells them apart: the plain
// reading's and the last one's first FAT hold no mark, so the record is the one FAT the volume
// still has, behind its root where the root lies.
TEST(BootfxLayouts, Bootfx16TellsTheReadingsOfALostFirstFatApartByTheVolume) {
  ts::TempDir dir;
  Volume v = make_volume(dir, 65536, 63 * 1000, 0x06, {ts::FatKind::fat16, 4, 0, 0x16, "", 0, 0});
  ASSERT_FALSE(testing::Test::HasFailure());
  const ts::FsckFigures& f = v.figures;
  ASSERT_EQ(f.reserved_sectors, 4u);
  ASSERT_LE(f.fat_sectors, 0xFDu) << "the plain reading would not take the mark as the second FAT";
  ASSERT_TRUE(ts::write_image_sector(v.disk, start + f.first_fat_sector, Sector{}));
  const ts::RunResult r = run_generator("bootfx16", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.sectors)}, "saved.bin\n", "1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  const std::uint32_t root = f.data_area_sector - f.root_dir_sector;
  EXPECT_NE(r.output.find(derived_report({f.bytes_per_cluster / 512, start + f.data_area_sector,
                                          f.fat_sectors, root, 4 + f.fat_sectors, v.sectors}) +
                          menu(false) + "1" + patched),
            std::string::npos)
      << r.output;
  const Sector record = ts::read_image_sector(v.disk, start).value_or(Sector{});
  EXPECT_EQ(record[0x10], 1);
  expect_volume_reads(dir, v);
}

TEST(BootfxLayouts, ASizeFromTheFatIsSearchedUpToTheDrivesLastSector) {
  // A volume without subdirectories: the search goes on to the drive's end and
  // stops there, without a read past it.
  ts::TempDir dir;
  constexpr std::uint32_t disk_sectors = 24576;
  const Volume v = make_volume(dir, disk_sectors, 63 * 300, 0x06,
                               {ts::FatKind::fat16, 4, 0, 0x16, "", 0, 0}, true);
  ASSERT_FALSE(testing::Test::HasFailure());
  const ts::RunResult r = run_generator("bootfx16", v.disk, dir.path(),
                                        {"80", hex(start), "FFFFFFFF"}, "saved.bin\n", "");
  EXPECT_EQ(r.status, 1);
  const std::uint32_t first = start + 2;
  const std::uint32_t last_chunk = first + ((disk_sectors - first) / 126 - 1) * 126;
  EXPECT_EQ(r.output, banner("BOOTFX16") + drive_report(disk_sectors) + save_prompt + "\n" +
                          search_progress(first, last_chunk) + not_found);
}

}  // namespace
