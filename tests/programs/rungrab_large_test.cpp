// RUNGRAB with a file of more than 2 GiB on a sparse FAT32 volume made by mkfs.fat: its size is
// shown as the unsigned number it is and all of it is copied, its first and last sectors in
// their places.
#include <gtest/gtest.h>

#include <filesystem>

#include "programs/rungrab_fixture.h"

namespace {

using namespace rungrab_test;
using ts::hex;

TEST(RungrabLarge, AFileOfMoreThan2GiBIsCopiedWhole) {
  ts::TempDir dir;
  const std::string volume = dir.file("big.img");
  constexpr std::uint32_t volume_sectors = 4400000;
  constexpr std::uint32_t size = 0x80000200;  // 2 GiB and one sector
  constexpr std::uint32_t run_sectors = size / 512;
  ASSERT_TRUE(ts::create_image(volume, volume_sectors));
  ASSERT_TRUE(ts::tool_output({"mkfs.fat", "--invariant", "-F", "32", "-s", "8", volume}));
  ASSERT_TRUE(copy_in(volume, 0, dir.path(), "BIG.BIN", "x"));
  const auto f = ts::parse_fsck_figures(ts::run_tool({"fsck.fat", "-v", "-n", volume}).output);
  ASSERT_TRUE(f);

  // The entry's size raised to 2 GiB + 512; the run's first and last sectors patterned.
  const std::uint32_t root = f->data_area_sector + (f->root_cluster - 2) * 8;
  Sector entries = *ts::read_image_sector(volume, root);
  const std::string listing(entries.begin(), entries.end());
  const auto e = entry_index(listing, "BIG     BIN");
  ASSERT_TRUE(e);
  put_le32(bytes_at<4>(entries.data(), *e * 32 + 0x1C), size);
  ASSERT_TRUE(ts::write_image_sector(volume, root, entries));
  const std::uint32_t cluster = cluster_of(listing, *e);
  const std::uint32_t first = f->data_area_sector + (cluster - 2) * 8;
  ASSERT_LE(first + run_sectors, volume_sectors);
  for (const std::uint32_t s : {first, first + run_sectors - 1}) {
    Sector pattern;
    ts::fill_pattern_sector(pattern.data(), s, 0x33);
    ASSERT_TRUE(ts::write_image_sector(volume, s, pattern));
  }

  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  const ts::RunResult r =
      ts::ProgramRun("rungrab")
          .args({"big.bin", "g:"})
          .env({{"DOSDRIVE_E", volume}, {"DOSCURDRIVE", "E"}, {"DOSDRIVE_G", out}})
          .in(dir.path())
          .timeout(280)
          .run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, banner + fat32_line + "\nファイル名：BIG     BIN\nクラスタアドレス：" +
                          hex(cluster) + "h\nファイル容量：2147484160\nファイル論理アドレス：" +
                          hex(first) + "h\n" + closing);
  const std::string copy = out + "/BIG.BIN";
  ASSERT_EQ(std::filesystem::file_size(copy), size);
  EXPECT_EQ(ts::file_sectors(copy, 0, 1), ts::pattern_sectors(first, 1, 0x33));
  EXPECT_EQ(ts::file_sectors(copy, run_sectors - 1, 1),
            ts::pattern_sectors(first + run_sectors - 1, 1, 0x33));
  EXPECT_EQ(ts::file_sectors(copy, run_sectors / 2, 1), std::vector<std::uint8_t>(512, 0));
}

}  // namespace
