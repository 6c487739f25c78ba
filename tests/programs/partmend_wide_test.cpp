// PARTMEND on sparse 3 TiB disks labelled by sgdisk: an NTFS or exFAT volume made by mkntfs or
// mkfs.exfat on an offset loop device, larger than 2 TiB or lying beyond it, is listed at its own
// start and count without a notice and its lost boot sector restored from its backup (judged by
// ntfsinfo and fsck.exfat -n through a fresh loop device); a FAT32 volume beyond 2 TiB is handed
// to BOOTFX32 at its wide start and comes back from its mirror (fsck.fat, mtype); a FAT partition
// of more than FFFFFFFFh sectors is refused before any generator starts, nothing written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "programs/gpt_fixture.h"
#include "programs/partmend_fixture.h"
#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/sparse_disk.h"

namespace {

namespace ts = testsupport;
using partmend_test::banner;
using partmend_test::number_prompt;

// A loop device over `count` sectors of `image` from sector `start`, detached when it goes.
class OffsetLoop {
 public:
  OffsetLoop(const std::string& image, std::uint64_t start, std::uint64_t count) {
    const std::optional<std::string> name =
        ts::tool_output({"losetup", "--find", "--show", "--offset", std::to_string(start * 512),
                         "--sizelimit", std::to_string(count * 512), image});
    if (name && !name->empty()) name_ = name->substr(0, name->find('\n'));
  }
  ~OffsetLoop() {
    if (!name_.empty()) ts::run_tool({"losetup", "--detach", name_});
  }
  OffsetLoop(const OffsetLoop&) = delete;
  OffsetLoop& operator=(const OffsetLoop&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

std::string list_line(std::uint64_t start, std::uint64_t count, const char* type) {
  char line[160];
  std::snprintf(line, sizeof line, "#01 %s  Start Adr=%08llXh  Sectors=%08llXh  Size=% 6lldMB\n",
                type, static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(count), static_cast<long long>(count / 2048));
  return line;
}

// Everything PARTMEND prints on the 3 TiB disk up to the number prompt, with `lines` listed.
std::string startup(const std::string& lines) {
  const auto cylinders =
      static_cast<unsigned>(ts::three_tib_sectors / ts::fixture_cylinder & 0xFFFF);
  return banner + "指定されたHDD#：80h" + gpt_test::protective_listing(0) + "\n" +
         ts::text::geometry_lines(cylinders, 255, 63, ts::three_tib_sectors) +
         "-----more-----\n\n===== 論理パーティーション情報 =====\n" + lines + number_prompt;
}

class PartmendWide : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("3tib.img");
    if (auto why = ts::make_sparse_disk(disk_, ts::three_tib_sectors)) GTEST_SKIP() << *why;
  }
  // The disk all holes again, and no save file of an earlier run.
  void fresh_disk() {
    std::filesystem::remove(disk_);
    std::filesystem::remove(dir_.file("save.bin"));
    ASSERT_FALSE(ts::make_sparse_disk(disk_, ts::three_tib_sectors));
  }
  // One GPT partition from `start` to `start + count - 1`, typed as a basic data partition.
  void label(std::uint64_t start, std::uint64_t count) {
    ASSERT_TRUE(ts::tool_output(
        {"sgdisk", "-n", "1:" + std::to_string(start) + ":" + std::to_string(start + count - 1),
         "-t", "1:0700", disk_}));
  }
  ts::RunResult partmend(const std::string& input) const {
    return ts::ProgramRun("partmend")
        .drive(0x80, disk_)
        .args({"80"})
        .in(dir_.path())
        .input(input)
        .timeout(120)
        .run();
  }

  ts::TempDir dir_;
  std::string disk_;
};

// The volumes a technician meets on such disks: the one NTFS or exFAT partition of a whole disk
// (more than 2^32 sectors), and an exFAT volume that starts beyond 2 TiB.
struct WideVolume {
  const char* name;
  bool exfat;
  std::uint64_t start;
  std::uint64_t count;
};

const WideVolume wide_volumes[] = {
    {"NTFS over the whole disk", false, 0x800, 0x17FFFF000},
    {"exFAT over the whole disk", true, 0x800, 0x17FFFF000},
    {"exFAT beyond 2 TiB", true, ts::sector_2tib + 0x800, 0x20000},
};

// The volume made by its tool on a loop device over its partition.
bool format(const std::string& device, const WideVolume& v) {
  if (v.exfat)
    return ts::tool_output({"mkfs.exfat", "-c", "4M", "-L", "DISKMEND", device}).has_value();
  return ts::tool_output({"mkntfs", "-F", "-Q", "-q", "-s", "512", "-c", "65536", "-p", "2048",
                          "-H", "255", "-S", "63", "-L", "DISKMEND", device})
      .has_value();
}

// Whether the volume's own checker finds it whole, through a loop device set up afresh (one that
// has cached none of its sectors).
bool volume_reads(const std::string& disk, const WideVolume& v) {
  const OffsetLoop loop(disk, v.start, v.count);
  if (loop.name().empty()) return false;
  if (v.exfat) return ts::run_tool({"fsck.exfat", "-n", loop.name()}).status == 0;
  const ts::ToolRun info = ts::run_tool({ts::find_tool("ntfsinfo"), "-m", loop.name()});
  return info.status == 0 && info.output.find("DISKMEND") != std::string::npos;
}

TEST_F(PartmendWide, LostBootSectorsOfWideVolumesComeBackFromTheirBackups) {
  for (const WideVolume& v : wide_volumes) {
    SCOPED_TRACE(v.name);
    fresh_disk();
    label(v.start, v.count);
    {
      const OffsetLoop loop(disk_, v.start, v.count);
      if (loop.name().empty()) GTEST_SKIP() << "no loop device can be set up here";
      ASSERT_TRUE(format(loop.name(), v));
    }
    const unsigned saved = v.exfat ? 12 : 1;
    const std::optional<std::string> original = ts::read_image_sectors(disk_, v.start, saved);
    ASSERT_TRUE(original);
    ASSERT_TRUE(ts::write_image_sector(disk_, v.start, Sector{}));
    const std::optional<std::string> damaged = ts::read_image_sectors(disk_, v.start, saved);
    ASSERT_FALSE(volume_reads(disk_, v));

    const ts::RunResult r = partmend("\n1\nsave.bin\n");
    const std::string type = v.exfat ? "07h(exFAT)" : "07h(NTFS )";
    EXPECT_EQ(r.output.substr(0, r.output.find(number_prompt) + number_prompt.size()),
              startup(list_line(v.start, v.count, type.c_str())));
    const std::string done = v.exfat ? "\nexFAT のブート領域をバックアップ領域から修復しました。\n"
                                     : "\nNTFS のBPBをバックアップレコードから修復しました。\n";
    EXPECT_NE(r.output.find(done), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(ts::read_image_sectors(disk_, v.start, saved), original);
    EXPECT_EQ(ts::read_file(dir_.file("save.bin")), damaged);
    EXPECT_TRUE(volume_reads(disk_, v));
  }
}

// A FAT32 volume made by mkfs.fat with files by mtools, on a GPT partition beyond 2 TiB, its boot
// sector zeroed: PARTMEND lists it at its wide start and hands it to BOOTFX32 with that start in
// full, whose choice 3 copies the mirror back; fsck.fat and mtype read the volume whole again.
TEST_F(PartmendWide, AFat32VolumeBeyond2TiBComesBackThroughBootfx32) {
  const std::uint64_t start = ts::sector_2tib + 0x800;
  const std::uint32_t count = 0x14000;
  label(start, count);
  const std::string volume = dir_.file("fat32.img");
  ASSERT_TRUE(ts::make_fat_volume(volume, count, ts::FatVolumeOptions{}));
  ASSERT_TRUE(ts::fill_standard_tree(volume, 0, dir_.path()));
  ASSERT_TRUE(ts::copy_into_image(volume, disk_, start));
  const std::optional<std::string> made = ts::read_image_sectors(disk_, start, 1);
  ASSERT_TRUE(ts::write_image_sector(disk_, start, Sector{}));

  const ts::RunResult r = ts::ProgramRun("partmend")
                              .drive(0x80, disk_)
                              .args({"80"})
                              .in(dir_.path())
                              .input("\n1\nsave.bin\n")
                              .reply("0...処理を中断する。\n:", "3")
                              .timeout(120)
                              .run();
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.output.find(list_line(start, count, "0Ch(FAT32)") + number_prompt +
                          "\n>BOOTFX32 80 100000800 14000\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\nミラー側BPBを、HDDのマスターBPBにPatchしました。\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("2TiB"), std::string::npos) << r.output;
  EXPECT_EQ(ts::read_file(dir_.file("save.bin")), std::string(512, '\0'));
  EXPECT_EQ(ts::read_image_sectors(disk_, start, 1), made);
  ASSERT_TRUE(ts::extract_from_image(disk_, start, count, volume));
  const ts::ToolRun fsck = ts::run_tool({ts::find_tool("fsck.fat"), "-n", volume});
  EXPECT_EQ(fsck.status, 0) << fsck.output << fsck.errors;
  for (const ts::TreeFile& f : ts::standard_tree_files()) {
    const std::optional<std::string> read_back =
        ts::tool_output({"mtype", "-i", volume, "::" + f.path}, ts::mtools_env());
    EXPECT_TRUE(read_back && *read_back == f.contents) << f.path;
  }
}

// A FAT32 boot record at the start of a partition of more than FFFFFFFFh sectors: listed as
// FAT32, but no FAT boot record can count its sectors, so choosing it is refused with the reason
// before a generator is started, and nothing is written.
TEST_F(PartmendWide, AFatPartitionOfMoreThanFFFFFFFFhSectorsIsRefusedBeforeTheGenerator) {
  const std::uint64_t count = 0x17FFFF000;
  label(0x800, count);
  const std::string volume = dir_.file("fat32.img");
  ASSERT_TRUE(ts::make_fat_volume(volume, 0x20000, ts::FatVolumeOptions{}));
  ASSERT_TRUE(ts::copy_into_image(volume, disk_, 0x800));
  const std::optional<std::string> before = ts::read_image_sectors(disk_, 0, 0x900);
  const ts::RunResult r = partmend("\n1\n");
  EXPECT_EQ(r.output,
            startup(list_line(0x800, count, "0Ch(FAT32)")) +
                "\n\nこのパーティーションのセクター数はFFFFFFFFhを超えていて、FATのブートレコードに"
                "収まりません。\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ts::read_image_sectors(disk_, 0, 0x900), before);
}

}  // namespace
