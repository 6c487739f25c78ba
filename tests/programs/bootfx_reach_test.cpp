// BOOTFX32 and BOOTFX16 on partitions a little longer than their volumes: mkfs.fat, given the
// geometry 255/63, rounds a volume down to whole tracks, so a partition that is not a whole
// number of tracks holds a volume up to 62 sectors shorter, whose FAT may hold fewer clusters
// than the partition's size would give. The record's total is then the FAT's reach, inside the
// partition, and the volume reads back whole (fsck.fat, mtype); a partition longer than its FAT
// by a FAT sector's entries or more is still refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "programs/bootfx_transcript.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;
using namespace bootfx;

constexpr std::uint32_t start = 2048;
constexpr std::uint32_t disk_sectors = 163840;

struct Volume {
  std::string disk;
  std::uint32_t partition = 0;  // the partition's sectors, as sfdisk wrote them
  std::uint32_t made = 0;       // the volume's sectors, as mkfs.fat made it
  ts::FsckFigures figures;      // of the intact volume
  std::uint32_t dir1_cluster = 0, dir2_cluster = 0;
  std::string lost;  // the disk with the boot sector (and on FAT32 its backup) lost
};

// A disk with one partition of `partition` sectors at 2048 (type `type`), holding a volume that
// mkfs.fat made for `made_for` sectors with the standard tree; the volume's boot sector is lost,
// and on FAT32 its backup at start + 6 too.
Volume make_volume(const ts::TempDir& dir, std::uint32_t partition, std::uint32_t made_for,
                   const char* type, ts::FatVolumeOptions options) {
  Volume v;
  v.disk = dir.file("disk.img");
  v.partition = partition;
  const std::string line = "start=" + std::to_string(start) +
                           ", size=" + std::to_string(partition) + ", type=" + type + "\n";
  EXPECT_TRUE(ts::make_sfdisk_image(v.disk, disk_sectors, 0x600DF00D, line));
  const std::string volume = dir.file("volume.img");
  options.hidden_sectors = start;
  EXPECT_TRUE(ts::make_fat_volume(volume, made_for, options));
  EXPECT_TRUE(ts::fill_standard_tree(volume, 0, dir.path()));
  const std::optional<std::string> fsck = ts::tool_output({"fsck.fat", "-v", "-n", volume});
  EXPECT_TRUE(fsck);
  if (fsck) v.figures = ts::parse_fsck_figures(*fsck).value_or(ts::FsckFigures{});
  v.made = v.figures.total_sectors;
  EXPECT_TRUE(ts::copy_into_image(volume, v.disk, start));
  for (const auto& [path, cluster] :
       {std::pair{"::/DOCS", &v.dir1_cluster}, std::pair{"::/DOCS/2003", &v.dir2_cluster}}) {
    const auto shown = ts::tool_output({"mshowfat", "-i", ts::mtools_target(v.disk, start), path},
                                       ts::mtools_env());
    EXPECT_TRUE(shown);
    if (shown) *cluster = ts::number_after(*shown, "<").value_or(0);
  }
  EXPECT_TRUE(ts::write_image_sector(v.disk, start, Sector{}));
  if (options.kind == ts::FatKind::fat32) {
    EXPECT_TRUE(ts::write_image_sector(v.disk, start + 6, Sector{}));
  }
  v.lost = ts::read_file(v.disk);
  return v;
}

std::uint32_t sectors_per_cluster(const Volume& v) { return v.figures.bytes_per_cluster / 512; }

std::uint32_t sector_of_cluster(const Volume& v, std::uint32_t cluster) {
  return start + v.figures.data_area_sector + (cluster - 2) * sectors_per_cluster(v);
}

// The clusters the volume's FAT holds an entry for, by its size as fsck.fat read it.
std::uint32_t clusters_held(const Volume& v, unsigned entries_per_sector) {
  return v.figures.fat_sectors * entries_per_sector - 2;
}

// The clusters the partition's size would give behind cluster 2.
std::uint32_t clusters_wanted(const Volume& v) {
  return (v.partition - v.figures.data_area_sector) / sectors_per_cluster(v);
}

// Everything BOOTFX prints up to its findings and the BIOS geometry on the volume.
std::string to_findings(const char* name, const Volume& v, bool fat32) {
  const std::uint32_t s1 = sector_of_cluster(v, v.dir1_cluster);
  const std::uint32_t s2 = sector_of_cluster(v, v.dir2_cluster);
  // FAT32 meets the first FAT's mark at once; FAT16, searching from start + 2, too, behind the
  // reserved area mkfs.fat pads to the cluster size.
  const std::uint32_t fat_at = start + v.figures.first_fat_sector;
  return banner(name) + drive_report(disk_sectors) + save_prompt + "\n" +
         search_progress(start + (fat32 ? 1 : 2), s2) +
         findings_report({start, fat32 ? std::optional<std::uint64_t>(0) : std::nullopt, fat_at,
                          v.dir1_cluster, s1, v.dir2_cluster, s2});
}

// The same, then the derived values with `total` and the menu.
std::string to_menu(const char* name, const Volume& v, bool fat32, std::uint32_t total) {
  const ts::FsckFigures& f = v.figures;
  const std::optional<std::uint32_t> root =
      fat32 ? std::nullopt : std::optional<std::uint32_t>(f.data_area_sector - f.root_dir_sector);
  return to_findings(name, v, fat32) +
         derived_report({sectors_per_cluster(v), start + f.data_area_sector, f.fat_sectors, root,
                         f.reserved_sectors, total}) +
         menu(false);
}

std::string cut_line(const Volume& v, std::uint32_t held, std::uint32_t total) {
  return "HDD80=" + v.disk + ": the FAT holds " + hex(held) + "h clusters, fewer than the " +
         "partition's " + hex(v.partition) + "h sectors would give: the record's total is " +
         hex(total) + "h, where its last cluster ends\n";
}

// The "N files, U/C clusters" figures of fsck.fat's summary line.
bool summary_clusters(const std::string& output, unsigned& used, unsigned& clusters) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find(" files, ");
    if (at == std::string::npos) continue;
    return std::sscanf(line.c_str() + at, " files, %u/%u clusters", &used, &clusters) == 2;
  }
  return false;
}

// fsck.fat -n on the partition's region: nothing it remarks beyond what a generated record
// explains and `expected` (lines fsck.fat prints of the volume as the record describes it),
// every file of the tree read back by mtype. Gives fsck.fat's output.
std::string expect_partition_reads(const ts::TempDir& dir, const Volume& v,
                                   const std::string& expected = {}) {
  const std::string region = dir.file("partition.img");
  EXPECT_TRUE(ts::extract_from_image(v.disk, start, v.partition, region));
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", region});
  std::string remarks = fsck.output + fsck.errors;
  if (!expected.empty()) {
    const std::size_t at = remarks.find(expected);
    EXPECT_NE(at, std::string::npos) << remarks;
    if (at != std::string::npos) remarks.erase(at, expected.size());
  }
  EXPECT_EQ(unexplained_fsck_remarks(remarks, ""), "") << fsck.output;
  for (const ts::TreeFile& f : ts::standard_tree_files()) {
    const auto text = ts::tool_output({"mtype", "-i", region, "::/" + f.path}, ts::mtools_env());
    EXPECT_EQ(text.value_or("(unreadable)"), f.contents) << f.path;
  }
  return fsck.output;
}

TEST(BootfxReach, Bootfx32OnAPartitionLongerThanItsVolumeWritesTheFatsReach) {
  ts::TempDir dir;
  const Volume v = make_volume(dir, 131072, 131072, "c", {ts::FatKind::fat32, 1, 0, 0, "", 0, 0});
  ASSERT_FALSE(testing::Test::HasFailure());
  ASSERT_LT(v.made, v.partition) << "mkfs.fat no longer rounds the volume to whole tracks";
  const std::uint32_t held = clusters_held(v, 128);
  ASSERT_GT(clusters_wanted(v), held) << "the FAT covers the partition: nothing to show";
  const std::uint32_t total = v.figures.data_area_sector + held * sectors_per_cluster(v);
  ASSERT_GE(total, v.made);
  ASSERT_LT(total, v.partition);

  const ts::RunResult r = run_generator("bootfx32", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.partition)}, "saved.bin\n", "1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, to_menu("BOOTFX32", v, true, total) + "1" + patched);
  EXPECT_NE(r.errors.find(cut_line(v, held, total)), std::string::npos) << r.errors;
  const Sector record = ts::read_image_sector(v.disk, start).value_or(Sector{});
  EXPECT_EQ(le32_at(record.data(), 0x20), total);
  EXPECT_EQ(le32_at(record.data(), 0x24), v.figures.fat_sectors);
  std::string expected = v.lost;
  expected.replace(std::size_t{start} * 512, 512, reinterpret_cast<const char*>(record.data()),
                   512);
  EXPECT_TRUE(ts::read_file(v.disk) == expected) << "a sector other than the first was written";

  // The clusters behind mkfs.fat's end are free in the FAT; the FSInfo sector still counts the
  // free clusters of the shorter volume, a hint fsck.fat corrects (readers count again).
  const std::string region = dir.file("partition.img");
  ASSERT_TRUE(ts::extract_from_image(v.disk, start, v.partition, region));
  unsigned used = 0, clusters = 0;
  ASSERT_TRUE(summary_clusters(ts::run_tool({"fsck.fat", "-n", region}).output, used, clusters));
  EXPECT_EQ(clusters, held);
  const std::uint32_t made_clusters =
      (v.made - v.figures.data_area_sector) / sectors_per_cluster(v);
  expect_partition_reads(dir, v,
                         "Free cluster summary wrong (" + std::to_string(made_clusters - used) +
                             " vs. really " + std::to_string(held - used) +
                             ")\n  Auto-correcting.\n");
}

TEST(BootfxReach, Bootfx16OnAPartitionLongerThanItsVolumeWritesTheFatsReach) {
  ts::TempDir dir;
  // 53549 sectors, 62 more than the 850 tracks mkfs.fat formats: 2 sectors per cluster, FATs
  // of 104 sectors, 31 clusters fewer than the partition would give.
  const Volume v = make_volume(dir, 53549, 53549, "6", {ts::FatKind::fat16, 2, 0, 0, "", 0, 0});
  ASSERT_FALSE(testing::Test::HasFailure());
  ASSERT_LT(v.made, v.partition);
  const std::uint32_t held = clusters_held(v, 256);
  ASSERT_GT(clusters_wanted(v), held) << "the FAT covers the partition: nothing to show";
  const std::uint32_t total = v.figures.data_area_sector + held * sectors_per_cluster(v);
  ASSERT_LT(total, v.partition);

  // Choice 2 first: the file holds the record choice 1 then writes.
  const ts::RunResult file = run_generator(
      "bootfx16", v.disk, dir.path(), {"80", hex(start), hex(v.partition)}, "saved.bin\n", "2");
  ASSERT_EQ(file.status, 0) << file.output << file.errors;
  EXPECT_EQ(file.output, to_menu("BOOTFX16", v, false, total) + "2" + filed);
  EXPECT_NE(file.errors.find(cut_line(v, held, total)), std::string::npos) << file.errors;
  EXPECT_TRUE(ts::read_file(v.disk) == v.lost) << "choice 2 wrote the disk";

  const ts::RunResult r = run_generator("bootfx16", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.partition)}, "again.bin\n", "1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, to_menu("BOOTFX16", v, false, total) + "1" + patched);
  const Sector record = ts::read_image_sector(v.disk, start).value_or(Sector{});
  EXPECT_EQ(le32_at(record.data(), 0x20), total);
  EXPECT_EQ(le16_at(record.data(), 0x16), v.figures.fat_sectors);
  EXPECT_EQ(ts::read_file(dir.file("NEW_BPB.$$$")),
            std::string(reinterpret_cast<const char*>(record.data()), 512));
  const std::string fsck = expect_partition_reads(dir, v);
  unsigned used = 0, clusters = 0;
  ASSERT_TRUE(summary_clusters(fsck, used, clusters));
  EXPECT_EQ(clusters, held);
}

TEST(BootfxReach, APartitionLongerByAFatSectorsEntriesIsRefused) {
  // The FAT32 volume of the first test in a partition 126 sectors longer: 128 clusters more than
  // its FAT holds, more than a FAT read rightly falls short by.
  ts::TempDir dir;
  const Volume v =
      make_volume(dir, 131072 + 126, 131072, "c", {ts::FatKind::fat32, 1, 0, 0, "", 0, 0});
  ASSERT_FALSE(testing::Test::HasFailure());
  ASSERT_EQ(clusters_wanted(v) - clusters_held(v, 128), 128u);
  const ts::RunResult r = run_generator("bootfx32", v.disk, dir.path(),
                                        {"80", hex(start), hex(v.partition)}, "saved.bin\n", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, to_findings("BOOTFX32", v, true) + mismatch);
  EXPECT_EQ(r.errors.find("the FAT holds"), std::string::npos) << r.errors;
  EXPECT_TRUE(ts::read_file(v.disk) == v.lost);
  EXPECT_FALSE(std::filesystem::exists(dir.file("NEW_BPB.$$$")));
}

}  // namespace
