// The fixture of the boot record generator tests: a volume of the standard partitioning made by
// mkfs.fat and filled by mtools, built once per generator, its figures by fsck.fat and its two
// subdirectories by mshowfat; each test works on its own copy with the first sector lost. A
// generator and its volume are one row (`GeneratorRow`): another FAT kind is another row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bootfx_transcript.h"
#include "support/fixtures.h"

namespace bootfx {

namespace ts = testsupport;

inline std::string lower_hex(std::uint32_t value) {
  std::ostringstream s;
  s << std::hex << value;
  return s.str();
}

inline std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The disk of one generator's tests, as the real tools made and read it.
struct GeneratorVolume {
  ts::TempDir dir;
  ts::DiskFixture disk;
  std::uint32_t start = 0, count = 0;                // the volume's partition
  ts::FsckFigures figures;                           // of the intact volume, by fsck.fat
  std::uint32_t dir1_cluster = 0, dir2_cluster = 0;  // \DOCS and \DOCS\2003, by mshowfat
  std::string image;                                 // the intact disk
};

// One generator and the volume it is tested on, with what its search meets there.
struct GeneratorRow {
  const char* program;     // "bootfx16"
  const char* name;        // as the banner prints it: "BOOTFX16"
  const char* root_label;  // the label mkfs.fat gave, which the root directory keeps
  // Makes the disk in the volume's directory and sets `disk`, `start`, `count`; the figures and
  // clusters are read afterwards, alike for every row.
  void (*make_disk)(GeneratorVolume&);
  std::uint32_t search_from;               // sectors behind the start where the search begins
  std::optional<std::uint32_t> backup_at;  // sectors behind the start of the backup record
  std::uint32_t fat_copy_found;            // the FAT copy the search meets first (0: the first)
  bool fixed_root;                         // the root region's size is derived and reported
};

// The standard partitioning with logical drive 5 (type 06h, one cylinder after its EBR)
// formatted FAT16 as DOS laid it out: one reserved sector, FATs right behind it, 2 sectors per
// cluster, the standard tree.
inline void make_fat16_logical_drive(GeneratorVolume& v) {
  const auto disk = ts::make_partitioned_disk(v.dir.file("disk.img"), ts::standard_disk_plan());
  ASSERT_TRUE(disk);
  v.disk = *disk;
  const ts::FixturePartition& p = *disk->find(5);
  v.start = p.start_lba;
  v.count = p.sector_count;
  ts::FatVolumeOptions options;
  options.kind = ts::FatKind::fat16;
  options.sectors_per_cluster = 2;
  options.hidden_sectors = 63;  // a logical drive's hidden sectors count from its EBR
  options.label = "LOGICAL16";
  options.reserved_sectors = 1;
  options.unaligned = true;
  const std::string volume = v.dir.file("fat16.img");
  ASSERT_TRUE(ts::make_fat_volume(volume, v.count, options));
  ASSERT_TRUE(ts::fill_standard_tree(volume, 0, v.dir.path()));
  ASSERT_TRUE(ts::copy_into_image(volume, disk->path, v.start));
}

// The standard disk: partition 2 is the FAT32 volume with the standard tree.
inline void make_fat32_primary(GeneratorVolume& v) {
  const auto disk = ts::make_standard_disk(v.dir.path());
  ASSERT_TRUE(disk);
  v.disk = *disk;
  v.start = disk->find(2)->start_lba;
  v.count = disk->find(2)->sector_count;
}

// BOOTFX16 searches behind the first FAT's first sector and so meets the second copy first.
inline const GeneratorRow fat16_generator{
    "bootfx16", "BOOTFX16", "LOGICAL16", make_fat16_logical_drive, 2, std::nullopt, 1, true};
// BOOTFX32 meets the backup record six sectors in, then the first FAT.
inline const GeneratorRow fat32_generator{
    "bootfx32", "BOOTFX32", "DISKMEND32", make_fat32_primary, 1, 6, 0, false};

inline std::optional<std::uint32_t> cluster_of(const std::string& image, std::uint32_t start,
                                               const std::string& path) {
  const auto text =
      ts::tool_output({"mshowfat", "-i", ts::mtools_target(image, start), path}, ts::mtools_env());
  if (!text) return std::nullopt;
  return ts::number_after(*text, "<");
}

// The row's disk, its volume's figures and its two subdirectories' clusters.
inline void build_generator_volume(const GeneratorRow& row, GeneratorVolume& v) {
  row.make_disk(v);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string volume = v.dir.file("intact.img");
  ASSERT_TRUE(ts::extract_from_image(v.disk.path, v.start, v.count, volume));
  const auto fsck = ts::tool_output({"fsck.fat", "-v", "-n", volume});
  ASSERT_TRUE(fsck);
  const auto figures = ts::parse_fsck_figures(*fsck);
  ASSERT_TRUE(figures) << *fsck;
  v.figures = *figures;
  const auto c1 = cluster_of(v.disk.path, v.start, "::/DOCS");
  const auto c2 = cluster_of(v.disk.path, v.start, "::/DOCS/2003");
  ASSERT_TRUE(c1 && c2);
  v.dir1_cluster = *c1;
  v.dir2_cluster = *c2;
  v.image = ts::read_file(v.disk.path);
}

// A test of one generator on its own copy of the row's volume, whose first sector is zeroed.
class GeneratorTest : public ::testing::Test {
 protected:
  explicit GeneratorTest(const GeneratorRow& row) : row_(row) {}

  void SetUp() override {
    v_ = volume_of(row_);
    ASSERT_NE(v_, nullptr);
    disk_ = dir_.file("disk.img");
    damage(std::string(512, '\0'));
  }

  // Built the first time a test of the row asks; kept for the rest of the test program.
  static const GeneratorVolume* volume_of(const GeneratorRow& row) {
    static std::map<std::string, std::unique_ptr<GeneratorVolume>> built;
    auto [at, first] = built.try_emplace(row.program);
    if (first) {
      auto v = std::make_unique<GeneratorVolume>();
      build_generator_volume(row, *v);
      if (!HasFatalFailure()) at->second = std::move(v);
    }
    return at->second.get();
  }

  // The volume's first sector overwritten by `first_sector` on this test's disk.
  void damage(const std::string& first_sector) {
    damaged_ = v_->image;
    damaged_.replace(std::size_t{v_->start} * 512, 512, first_sector);
    ts::write_file(disk_, damaged_);
  }

  std::vector<std::string> args() const {
    return {"80", lower_hex(v_->start), lower_hex(v_->count)};
  }
  // `typed` typed ahead (the save dialogue's answers), `keys` once the menu has appeared.
  ts::RunResult run(const std::string& keys, const std::string& faults = "",
                    std::string typed = "saved.bin\n") const {
    return run_generator(row_.program, disk_, dir_.path(), args(), std::move(typed), keys, faults);
  }

  std::uint32_t sector_of(std::uint32_t cluster) const {
    const std::uint32_t spc = v_->figures.bytes_per_cluster / 512;
    return v_->start + v_->figures.data_area_sector + (cluster - 2) * spc;
  }
  std::string program_banner() const { return banner(row_.name); }
  // The console up to the search.
  std::string opening() const {
    return program_banner() + drive_report(v_->disk.total_sectors) + save_prompt + "\n";
  }
  Findings findings(std::optional<std::uint32_t> backup, std::uint32_t fat_at) const {
    return {v_->start,
            backup,
            fat_at,
            v_->dir1_cluster,
            sector_of(v_->dir1_cluster),
            v_->dir2_cluster,
            sector_of(v_->dir2_cluster)};
  }
  Derived derived(std::uint32_t total) const {
    const ts::FsckFigures& f = v_->figures;
    return {f.bytes_per_cluster / 512,
            v_->start + f.data_area_sector,
            f.fat_sectors,
            row_.fixed_root ? std::optional<std::uint32_t>(f.root_entries / 16) : std::nullopt,
            f.reserved_sectors,
            total};
  }
  // Everything up to the menu of a clean search on the damaged volume.
  std::string to_menu() const {
    const ts::FsckFigures& f = v_->figures;
    const std::optional<std::uint32_t> backup =
        row_.backup_at ? std::optional<std::uint32_t>(v_->start + *row_.backup_at) : std::nullopt;
    const std::uint32_t fat_at =
        v_->start + f.first_fat_sector + row_.fat_copy_found * f.fat_sectors;
    return opening() + search_progress(v_->start + row_.search_from, sector_of(v_->dir2_cluster)) +
           findings_report(findings(backup, fat_at)) + derived_report(derived(v_->count)) +
           menu(row_.backup_at.has_value());
  }

  std::string disk_now() const { return ts::read_file(disk_); }
  std::string first_sector_now() const {
    return disk_now().substr(std::size_t{v_->start} * 512, 512);
  }
  std::string original_first_sector() const {
    return v_->image.substr(std::size_t{v_->start} * 512, 512);
  }
  // The disk with `sector` at the volume's start and nothing else changed.
  std::string damaged_with(const std::string& sector) const {
    std::string expected = damaged_;
    expected.replace(std::size_t{v_->start} * 512, 512, sector);
    return expected;
  }
  std::string saved() const { return ts::read_file(dir_.file("saved.bin")); }

  // The patched volume as fsck.fat and mtools see it: no remark the generated record does not
  // explain, the data area where mkfs.fat put it, every file of the tree readable. Gives
  // fsck.fat's figures of it for the checks of one kind.
  std::optional<ts::FsckFigures> check_patched_volume() const {
    const std::string volume = dir_.file("patched.img");
    EXPECT_TRUE(ts::extract_from_image(disk_, v_->start, v_->count, volume));
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
    EXPECT_EQ(unexplained_fsck_remarks(fsck.output + fsck.errors, row_.root_label), "")
        << fsck.output;
    const auto figures =
        ts::parse_fsck_figures(ts::run_tool({"fsck.fat", "-v", "-n", volume}).output);
    EXPECT_TRUE(figures);
    if (!figures) return std::nullopt;
    EXPECT_EQ(figures->data_area_sector, v_->figures.data_area_sector);
    for (const ts::TreeFile& f : ts::standard_tree_files()) {
      const auto contents =
          ts::tool_output({"mtype", "-i", volume, "::/" + f.path}, ts::mtools_env());
      EXPECT_EQ(contents.value_or("(unreadable)"), f.contents) << f.path;
    }
    return figures;
  }

  // The record's fields at (offset, width) are those of the intact first sector.
  void expect_fields_kept(const std::string& record,
                          const std::vector<std::pair<std::size_t, std::size_t>>& fields) const {
    const std::string original = original_first_sector();
    for (const auto& [at, width] : fields) {
      EXPECT_EQ(record.substr(at, width), original.substr(at, width)) << std::hex << at;
    }
  }

  const GeneratorRow& row_;
  const GeneratorVolume* v_ = nullptr;
  ts::TempDir dir_;
  std::string disk_;
  std::string damaged_;
};

// The fixture of the tests of one row: `using Bootfx32 = GeneratorTestOf<fat32_generator>;`.
template <const GeneratorRow& row>
class GeneratorTestOf : public GeneratorTest {
 protected:
  GeneratorTestOf() : GeneratorTest(row) {}
};

}  // namespace bootfx
