// BOOTFX32 and BOOTFX16 on a sparse 3 TiB disk whose GPT partition (sgdisk) lies beyond sector
// FFFFFFFFh, its volume made by mkfs.fat and filled by mtools: the boot sector restored from the
// mirror, a record generated without its backup, a FAT16 volume there, judged by fsck.fat and
// mtools on the volume copied out; and the refusal of a size no boot record can hold. Each run
// reads only the volume's first few hundred sectors of the terabytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bootfx_fixture.h"
#include "support/wide_fat_disk.h"

namespace {

namespace ts = testsupport;
using namespace bootfx;

// The drive report of the 3 TiB disk: the cylinder word as the query reports it (its low 16
// bits), the true total beside it.
std::string wide_drive_report() {
  const auto cylinders = static_cast<unsigned>((ts::three_tib_sectors / (255 * 63)) & 0xFFFF);
  return "\n指定されたHDD#：80h\n" +
         ts::text::geometry_lines(cylinders, 255, 63, ts::three_tib_sectors) + "\n";
}

// One generator on the 3 TiB disk with its volume beyond 2 TiB, the volume's first sector lost.
class WideVolume : public ::testing::Test {
 protected:
  void build(const char* program, const ts::WideFatVolume& volume) {
    program_ = program;
    volume_ = volume;
    disk_ = dir_.file("3tib.img");
    if (auto why = ts::make_sparse_disk(disk_, ts::three_tib_sectors)) GTEST_SKIP() << *why;
    ASSERT_TRUE(ts::place_wide_fat_volume(disk_, volume_, dir_.path()));
    const std::string intact = dir_.file("intact.img");
    ASSERT_TRUE(ts::extract_from_image(disk_, volume_.start, volume_.sectors, intact));
    const auto figures =
        ts::parse_fsck_figures(ts::run_tool({"fsck.fat", "-v", "-n", intact}).output);
    ASSERT_TRUE(figures);
    figures_ = *figures;
    const auto c1 = cluster_of(intact, 0, "::/DOCS");
    const auto c2 = cluster_of(intact, 0, "::/DOCS/2003");
    ASSERT_TRUE(c1 && c2);
    dir1_cluster_ = *c1;
    dir2_cluster_ = *c2;
    const auto first = ts::read_image_sectors(disk_, volume_.start, 1);
    ASSERT_TRUE(first);
    original_ = *first;
    lose(0);
  }

  // The volume's sector `offset` zeroed on the disk.
  void lose(std::uint32_t offset) {
    ASSERT_TRUE(ts::write_image_sector(disk_, volume_.start + offset, Sector{}));
  }

  std::uint64_t start() const { return volume_.start; }
  std::uint64_t sector_of(std::uint32_t cluster) const {
    return start() + figures_.data_area_sector +
           std::uint64_t{cluster - 2} * (figures_.bytes_per_cluster / 512);
  }

  ts::RunResult run(const std::string& keys) const {
    return run_generator(program_, disk_, dir_.path(),
                         {"80", ts::hex(start()), lower_hex(volume_.sectors)}, "saved.bin\n", keys);
  }

  // Everything up to the menu: the search from `search_from` sectors in to the chunk holding
  // the second subdirectory, the findings at their wide addresses, the derived values.
  std::string to_menu(const std::string& name, std::uint32_t search_from,
                      std::optional<std::uint64_t> backup, std::uint32_t fat_copy_found,
                      bool fixed_root) const {
    const ts::FsckFigures& f = figures_;
    const Findings found{
        start(),
        backup,
        start() + f.first_fat_sector + std::uint64_t{fat_copy_found} * f.fat_sectors,
        dir1_cluster_,
        sector_of(dir1_cluster_),
        dir2_cluster_,
        sector_of(dir2_cluster_)};
    const Derived derived{
        f.bytes_per_cluster / 512,
        start() + f.data_area_sector,
        f.fat_sectors,
        fixed_root ? std::optional<std::uint32_t>(f.root_entries / 16) : std::nullopt,
        f.reserved_sectors,
        volume_.sectors};
    return banner(name) + wide_drive_report() + save_prompt + "\n" +
           search_progress(start() + search_from, sector_of(dir2_cluster_)) +
           findings_report(found) + derived_report(derived) + menu(backup.value_or(0) != 0);
  }

  // The line on standard error for a generated record whose hidden sectors could not hold the
  // start.
  std::string hidden_sectors_line() const {
    return "HDD80=" + disk_ + ": the volume's start " + ts::hex(start()) +
           "h does not fit the boot record's 32-bit hidden sectors field: 0 is written there\n";
  }

  std::string first_sector_now() const {
    return ts::read_image_sectors(disk_, start(), 1).value_or("");
  }

  // The volume copied out and read by fsck.fat and mtools: no remark the record does not
  // explain, cluster 2 where mkfs.fat put it, every file of the tree readable.
  void expect_volume_reads() const {
    const std::string volume = dir_.file("now.img");
    ASSERT_TRUE(ts::extract_from_image(disk_, start(), volume_.sectors, volume));
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
    EXPECT_EQ(unexplained_fsck_remarks(fsck.output + fsck.errors, "DISKMEND"), "") << fsck.output;
    const auto figures =
        ts::parse_fsck_figures(ts::run_tool({"fsck.fat", "-v", "-n", volume}).output);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->data_area_sector, figures_.data_area_sector);
    for (const ts::TreeFile& f : ts::standard_tree_files()) {
      const auto contents =
          ts::tool_output({"mtype", "-i", volume, "::/" + f.path}, ts::mtools_env());
      EXPECT_EQ(contents.value_or("(unreadable)"), f.contents) << f.path;
    }
    const auto listing = ts::tool_output({"mdir", "-i", volume, "::/DOCS"}, ts::mtools_env());
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->find("2003"), std::string::npos) << *listing;
  }

  ts::TempDir dir_;
  std::string program_;
  ts::WideFatVolume volume_;
  std::string disk_;
  ts::FsckFigures figures_;
  std::uint32_t dir1_cluster_ = 0, dir2_cluster_ = 0;
  std::string original_;  // the volume's first sector as mkfs.fat wrote it
};

TEST_F(WideVolume, Fat32MirrorAtStartPlus6RestoresTheBootSector) {
  build("bootfx32", {});
  if (IsSkipped() || HasFatalFailure()) return;
  const ts::RunResult r = run("3");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, to_menu("BOOTFX32", 1, start() + 6, 0, false) + "3" + mirrored);
  // The backup as mkfs.fat wrote it, its hidden sectors included; nothing said of them.
  EXPECT_EQ(first_sector_now(), original_);
  EXPECT_EQ(r.errors.find("hidden sectors"), std::string::npos) << r.errors;
  EXPECT_EQ(ts::read_file(dir_.file("saved.bin")), std::string(512, '\0'));
  expect_volume_reads();
}

TEST_F(WideVolume, Fat32WithoutItsBackupGetsAGeneratedRecordWithHiddenSectors0) {
  build("bootfx32", {});
  if (IsSkipped() || HasFatalFailure()) return;
  lose(6);
  const ts::RunResult r = run("1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, to_menu("BOOTFX32", 1, 0, 0, false) + "1" + patched);
  const std::string record = first_sector_now();
  EXPECT_EQ(le32(record, 0x1C), 0u);
  EXPECT_EQ(le32(record, 0x20), volume_.sectors);
  EXPECT_NE(r.errors.find(hidden_sectors_line()), std::string::npos) << r.errors;
  expect_volume_reads();
}

// A volume that starts below sector FFFFFFFFh and whose subdirectories lie beyond it: the
// search climbs across 2 TiB at its own addresses, and the start fits the hidden sectors.
TEST_F(WideVolume, Fat32AcrossSectorFFFFFFFFhGetsARecordWithItsStartAsHiddenSectors) {
  ts::WideFatVolume across;
  across.start = ts::sector_2tib - 0x400;
  build("bootfx32", across);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_GT(sector_of(dir1_cluster_), 0xFFFFFFFFu);
  lose(6);
  const ts::RunResult r = run("1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, to_menu("BOOTFX32", 1, 0, 0, false) + "1" + patched);
  EXPECT_EQ(le32(first_sector_now(), 0x1C), 0xFFFFFC00u);
  EXPECT_EQ(r.errors.find("hidden sectors"), std::string::npos) << r.errors;
  expect_volume_reads();
}

TEST_F(WideVolume, Fat16VolumeGetsAGeneratedRecord) {
  build("bootfx16", ts::wide_fat16_volume());
  if (IsSkipped() || HasFatalFailure()) return;
  // The search begins behind the first FAT's first sector and meets the second FAT's.
  const ts::RunResult r = run("1");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, to_menu("BOOTFX16", 2, std::nullopt, 1, true) + "1" + patched);
  EXPECT_EQ(le32(first_sector_now(), 0x1C), 0u);
  EXPECT_NE(r.errors.find(hidden_sectors_line()), std::string::npos) << r.errors;
  expect_volume_reads();
}

TEST_F(WideVolume, ASizeBeyondWhatTheRecordHoldsIsRefusedBeforeAnything) {
  build("bootfx32", {});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string before = first_sector_now();
  const std::pair<const char*, const char*> programs[] = {{"bootfx32", "BOOTFX32"},
                                                          {"bootfx16", "BOOTFX16"}};
  for (const auto& [program, name] : programs) {
    for (const std::string size : {"100000000", "FFFFFFFFFF"}) {
      const ts::RunResult r = run_generator(program, disk_, dir_.path(),
                                            {"80", ts::hex(start()), size}, "saved.bin\n", "");
      EXPECT_EQ(r.status, 1) << program << " " << size;
      EXPECT_EQ(r.output, banner(name) + "\n総セクター数" + size +
                              "hは、BPBの32ビットの総セクター数に入りません。\n");
    }
  }
  EXPECT_EQ(first_sector_now(), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("saved.bin")));
}

}  // namespace
