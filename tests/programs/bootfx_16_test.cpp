// BOOTFX16 end to end on a disk partitioned by fdisk whose FAT16 logical drive (made by mkfs.fat
// as DOS laid it out: one reserved sector, FATs right behind it, filled by mtools) lost its first
// sector; and the derivation's refusals on small disks built for them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "bootfx_transcript.h"
#include "support/fixtures.h"

namespace {

namespace ts = testsupport;
using namespace bootfx;

std::string lower_hex(std::uint32_t value) {
  std::ostringstream s;
  s << std::hex << value;
  return s.str();
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The standard partitioning with logical drive 5 (type 06h, one cylinder after its EBR) formatted
// FAT16 with 2 sectors per cluster and the standard tree; built once.
struct Volume16 {
  ts::TempDir dir;
  ts::DiskFixture disk;
  std::uint32_t start = 0, count = 0;
  ts::FsckFigures figures;
  std::uint32_t dir1_cluster = 0, dir2_cluster = 0;
  std::string image;
};
Volume16* shared = nullptr;

std::optional<std::uint32_t> cluster_of(const std::string& image, std::uint32_t start,
                                        const std::string& path) {
  const auto text =
      ts::tool_output({"mshowfat", "-i", ts::mtools_target(image, start), path}, ts::mtools_env());
  if (!text) return std::nullopt;
  return ts::number_after(*text, "<");
}

class Bootfx16 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto v = std::make_unique<Volume16>();
    const auto disk = ts::make_partitioned_disk(v->dir.file("disk.img"), ts::standard_disk_plan());
    ASSERT_TRUE(disk);
    v->disk = *disk;
    const ts::FixturePartition& p = *disk->find(5);
    v->start = p.start_lba;
    v->count = p.sector_count;
    ts::FatVolumeOptions options;
    options.kind = ts::FatKind::fat16;
    options.sectors_per_cluster = 2;
    options.hidden_sectors = 63;  // a logical drive's hidden sectors count from its EBR
    options.label = "LOGICAL16";
    options.reserved_sectors = 1;
    options.unaligned = true;
    const std::string volume = v->dir.file("fat16.img");
    ASSERT_TRUE(ts::make_fat_volume(volume, v->count, options));
    ASSERT_TRUE(ts::fill_standard_tree(volume, 0, v->dir.path()));
    const auto fsck = ts::tool_output({"fsck.fat", "-v", "-n", volume});
    ASSERT_TRUE(fsck);
    const auto figures = ts::parse_fsck_figures(*fsck);
    ASSERT_TRUE(figures) << *fsck;
    v->figures = *figures;
    ASSERT_TRUE(ts::copy_into_image(volume, disk->path, v->start));
    const auto c1 = cluster_of(disk->path, v->start, "::/DOCS");
    const auto c2 = cluster_of(disk->path, v->start, "::/DOCS/2003");
    ASSERT_TRUE(c1 && c2);
    v->dir1_cluster = *c1;
    v->dir2_cluster = *c2;
    v->image = ts::read_file(disk->path);
    shared = v.release();
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(shared, nullptr);
    v_ = shared;
    disk_ = dir_.file("disk.img");
    damaged_ = v_->image;
    damaged_.replace(std::size_t{v_->start} * 512, 512, std::string(512, '\0'));
    ts::write_file(disk_, damaged_);
  }

  ts::RunResult run(const std::string& keys, const std::string& faults = "",
                    std::string typed = "saved.bin\n") {
    return run_generator("bootfx16", disk_, dir_.path(),
                         {"80", lower_hex(v_->start), lower_hex(v_->count)}, std::move(typed), keys,
                         faults);
  }

  std::uint32_t sector_of(std::uint32_t cluster) const {
    return v_->start + v_->figures.data_area_sector +
           (cluster - 2) * (v_->figures.bytes_per_cluster / 512);
  }
  std::string to_menu() const {
    const ts::FsckFigures& f = v_->figures;
    // The search starts behind the first FAT's first sector and so finds the second copy.
    const Findings found{v_->start,
                         std::nullopt,
                         v_->start + f.first_fat_sector + f.fat_sectors,
                         v_->dir1_cluster,
                         sector_of(v_->dir1_cluster),
                         v_->dir2_cluster,
                         sector_of(v_->dir2_cluster)};
    const Derived derived{f.bytes_per_cluster / 512,
                          v_->start + f.data_area_sector,
                          f.fat_sectors,
                          f.root_entries / 16,
                          1,
                          v_->count};
    return banner("BOOTFX16") + drive_report(v_->disk.total_sectors) + save_prompt + "\n" +
           search_progress(v_->start + 2, sector_of(v_->dir2_cluster)) + findings_report(found) +
           derived_report(derived) + menu(false);
  }
  std::string first_sector_now() const {
    return ts::read_file(disk_).substr(std::size_t{v_->start} * 512, 512);
  }
  bool only_first_sector_changed() const {
    std::string expected = damaged_;
    expected.replace(std::size_t{v_->start} * 512, 512, first_sector_now());
    return ts::read_file(disk_) == expected;
  }

  Volume16* v_ = nullptr;
  ts::TempDir dir_;
  std::string disk_;
  std::string damaged_;
};

TEST_F(Bootfx16, PatchMakesTheLogicalDriveReadableAgain) {
  const ts::RunResult r = run("1");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, to_menu() + "1" + patched);
  EXPECT_EQ(ts::read_file(dir_.file("saved.bin")), std::string(512, '\0'));
  EXPECT_TRUE(only_first_sector_changed());

  const std::string record = first_sector_now();
  const std::string original = v_->image.substr(std::size_t{v_->start} * 512, 512);
  for (const auto& [at, width] : std::vector<std::pair<std::size_t, std::size_t>>{{0x0B, 2},
                                                                                  {0x0D, 1},
                                                                                  {0x0E, 2},
                                                                                  {0x10, 1},
                                                                                  {0x11, 2},
                                                                                  {0x15, 1},
                                                                                  {0x16, 2},
                                                                                  {0x18, 2},
                                                                                  {0x1A, 2},
                                                                                  {0x1FE, 2}}) {
    EXPECT_EQ(record.substr(at, width), original.substr(at, width)) << std::hex << at;
  }
  // The count always goes to 20h (mkfs.fat put this small one at 13h); hidden sectors are the
  // partition's absolute start where mkfs.fat was told the distance from the EBR.
  EXPECT_EQ(record.substr(0x13, 2), std::string(2, '\0'));
  EXPECT_EQ(le32(record, 0x20), v_->count);
  EXPECT_EQ(le32(record, 0x1C), v_->start);

  const std::string volume = dir_.file("patched.img");
  ASSERT_TRUE(ts::extract_from_image(disk_, v_->start, v_->count, volume));
  // The one remark the record explains: its label says "NO NAME", the root holds "LOGICAL16".
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
  EXPECT_EQ(unexplained_fsck_remarks(fsck.output + fsck.errors, "LOGICAL16"), "") << fsck.output;
  const auto figures =
      ts::parse_fsck_figures(ts::run_tool({"fsck.fat", "-v", "-n", volume}).output);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->data_area_sector, v_->figures.data_area_sector);
  EXPECT_EQ(figures->root_dir_sector, v_->figures.root_dir_sector);
  EXPECT_EQ(figures->total_sectors, v_->figures.total_sectors);
  for (const ts::TreeFile& f : ts::standard_tree_files()) {
    const auto contents =
        ts::tool_output({"mtype", "-i", volume, "::/" + f.path}, ts::mtools_env());
    ASSERT_TRUE(contents) << f.path;
    EXPECT_EQ(*contents, f.contents) << f.path;
  }
}

TEST_F(Bootfx16, ThreeRingsTheBellAndTheFileHoldsThePatchRecord) {
  const ts::RunResult r = run("32");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, to_menu() + "\a2" + filed);
  EXPECT_TRUE(ts::read_file(disk_) == damaged_) << "choice 2 wrote the disk";
  const std::string record = ts::read_file(dir_.file("NEW_BPB.$$$"));
  ASSERT_EQ(run("1", "", "again.bin\n").status, 0);
  EXPECT_EQ(record, first_sector_now());
}

TEST_F(Bootfx16, CancelAndALostWriteLeaveTheDiskAsItWas) {
  struct Case {
    std::string keys, faults, tail;
  };
  const Case cases[] = {
      {"0", "", "0" + menu_cancelled},
      {"1", "lostwrite=" + hex(v_->start), "1" + verify_error},
      {"1", "wbad=" + hex(v_->start) + ":4", "1" + error_line(v_->start, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    const ts::RunResult r = run(c.keys, c.faults, "x.bin\ny");  // "y" to overwrite x.bin
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.tail), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - c.tail.size()), c.tail);
    EXPECT_TRUE(ts::read_file(disk_) == damaged_);
    EXPECT_EQ(ts::read_file(dir_.file("x.bin")), std::string(512, '\0'));
  }
}

// A small disk holding nothing but two subdirectory starts: the derivation refuses the finds
// after the findings and the BIOS lines, before anything is written.
TEST(Bootfx16Finds, ClusterSizeMismatchEndsTheRun) {
  ts::TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t c2;
  };
  for (const Case& c :
       {Case{"10h sectors over 3 clusters", 0x13}, Case{"the same cluster", 0x10}}) {
    SCOPED_TRACE(c.name);
    const std::string disk = dir.file("small.img");
    ASSERT_TRUE(ts::create_image(disk, 0x1100));
    Sector first{};
    first[0] = 0x5A;  // what the first sector held, to be found in the saved file
    ASSERT_TRUE(ts::write_image_sector(disk, 0x3F, first));
    for (const auto& [at, cluster] :
         {std::pair<std::uint32_t, std::uint32_t>{0x1000, 0x10}, {0x1010, c.c2}}) {
      Sector s{};
      std::memcpy(s.data(), ".          ", 11);
      std::memcpy(s.data() + 32, "..         ", 11);
      s[0x1A] = static_cast<std::uint8_t>(cluster);
      ASSERT_TRUE(ts::write_image_sector(disk, at, s));
    }
    const std::string before = ts::read_file(disk);
    std::filesystem::remove(dir.file("saved.bin"));
    const ts::RunResult r =
        run_generator("bootfx16", disk, dir.path(), {"80", "3f", "10c1"}, "saved.bin\n", "1");
    EXPECT_EQ(r.status, 1);
    const Findings found{0x3F, std::nullopt, 0, 0x10, 0x1000, c.c2, 0x1010};
    EXPECT_EQ(r.output, banner("BOOTFX16") + drive_report(0x1100) + save_prompt + "\n" +
                            search_progress(0x41, 0x1010) + findings_report(found) + mismatch);
    EXPECT_TRUE(ts::read_file(disk) == before);
    EXPECT_EQ(ts::read_file(dir.file("saved.bin")),
              std::string(reinterpret_cast<char*>(first.data()), 512));
  }
}

}  // namespace
