// The exFAT layout and boot checksum, read off volumes made by mkfs.exfat and checked against
// what dump.exfat reports of them.
#include "base/exfat_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/exfat_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace ts = testsupport;

namespace {

// Makes real volumes with mkfs.exfat and checks what the layout reader and the region checksum
// make of them. The helper fetches the twelve sectors of one boot region and returns an empty
// vector after a failed read, since only a non-fatal check can stand in a function that returns a
// value. The first test compares the figures with dump.exfat's; the other two alter single bytes
// in memory, on copies, so the image is made once per test and never changed.
std::vector<std::uint8_t> region_of(const std::string& image, std::uint32_t first) {
  const std::optional<std::string> bytes = ts::read_image_sectors(image, first, 12);
  EXPECT_TRUE(bytes);
  return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end())
               : std::vector<std::uint8_t>{};
}

TEST(ExfatLayout, TheFiguresAreThoseDumpExfatReports) {
  for (const std::uint32_t cluster : {512u, 4096u, 32768u}) {
    if (ts::find_tool("mkfs.exfat").empty() || ts::find_tool("dump.exfat").empty()) {
      GTEST_SKIP() << "exfatprogs is not installed";
    }
    ts::TempDir dir;
    const std::string volume = dir.file("volume.img");
    ts::ExfatVolumeOptions options;
    options.cluster_bytes = cluster;
    options.partition_offset = 2048;
    ASSERT_TRUE(ts::make_exfat_volume(volume, 40000, options));
    std::optional<std::string> dump = ts::tool_output({"dump.exfat", volume});
    ASSERT_TRUE(dump);
    // The labels searched for below are spelled with blanks only.
    std::replace(dump->begin(), dump->end(), '\t', ' ');
    const std::vector<std::uint8_t> main = region_of(volume, 0);
    const ExfatLayout l = read_exfat_layout(sector_at(main.data()));
    EXPECT_EQ(l.fault, ExfatLayoutFault::none);
    EXPECT_EQ(l.volume_length, ts::number_after(*dump, "Volume Length(sectors):"));
    EXPECT_EQ(l.fat_offset, ts::number_after(*dump, "FAT Offset(sector offset):"));
    EXPECT_EQ(l.fat_length, ts::number_after(*dump, "FAT Length(sectors):"));
    EXPECT_EQ(l.heap_offset, ts::number_after(*dump, "Cluster Heap Offset (sector offset):"));
    EXPECT_EQ(l.cluster_count, ts::number_after(*dump, "Cluster Count:"));
    EXPECT_EQ(l.root_cluster, ts::number_after(*dump, "Root Cluster (cluster offset):"));
    EXPECT_EQ(l.bytes_per_sector, 512u);
    // For example, 4096-byte clusters must read as 8 sectors.
    EXPECT_EQ(l.sectors_per_cluster * 512, cluster);
    EXPECT_EQ(l.partition_offset, 2048u);
    EXPECT_EQ(l.fat_count, 1u);
    EXPECT_EQ(exfat_cluster_sector(l, 2), l.heap_offset);
    // Cluster numbers start at 2, so cluster 5 lies three clusters into the heap: 24 sectors in
    // with 4096-byte clusters.
    EXPECT_EQ(exfat_cluster_sector(l, 5), l.heap_offset + 3 * l.sectors_per_cluster);
    // Counting from 2, the last cluster is cluster_count + 1; the number after it and number 1
    // must both be refused.
    EXPECT_TRUE(exfat_cluster_exists(l, l.cluster_count + 1));
    EXPECT_FALSE(exfat_cluster_exists(l, l.cluster_count + 2));
    EXPECT_FALSE(exfat_cluster_exists(l, 1));
    EXPECT_TRUE(exfat_region_holds(main, 512)) << cluster;
    // The backup region follows the main one directly, at sector 12.
    EXPECT_TRUE(exfat_region_holds(region_of(volume, 12), 512)) << cluster;
  }
}

// The checksum leaves out only VolumeFlags and PercentInUse, which change while the volume is in
// use; a zeroed region is no region although its zeros add up.
TEST(ExfatLayout, TheChecksumGuardsEveryByteButTheFlagsAndTheUse) {
  if (ts::find_tool("mkfs.exfat").empty()) GTEST_SKIP() << "exfatprogs is not installed";
  ts::TempDir dir;
  const std::string volume = dir.file("volume.img");
  ASSERT_TRUE(ts::make_exfat_volume(volume, 16384, {}));
  const std::vector<std::uint8_t> region = region_of(volume, 0);
  ASSERT_TRUE(exfat_region_holds(region, 512));
  // Both bytes of VolumeFlags and the single byte of PercentInUse; even with all their bits
  // flipped the sum must still match.
  for (const std::size_t at : {0x6Au, 0x6Bu, 0x70u}) {
    std::vector<std::uint8_t> changed = region;
    changed[at] ^= 0xFF;
    EXPECT_TRUE(exfat_region_holds(changed, 512)) << at;
  }
  // 0x69 and 0x71 border the bytes left out, 0x1FF and 0x200 meet at a sector boundary, and 10 *
  // 512 + 511 is the last byte summed, just before the checksum sector.
  for (const std::size_t at : {0x00u, 0x64u, 0x69u, 0x71u, 0x1FFu, 0x200u, 10u * 512 + 511}) {
    std::vector<std::uint8_t> changed = region;
    changed[at] ^= 0x01;
    EXPECT_FALSE(exfat_region_holds(changed, 512)) << at;
  }
  std::vector<std::uint8_t> last_word = region;
  // The checksum sector repeats the same 32-bit sum throughout, so a check of its first word alone
  // would miss this change.
  last_word[12 * 512 - 1] ^= 0x01;  // the checksum sector's last word
  EXPECT_FALSE(exfat_region_holds(last_word, 512));
  EXPECT_FALSE(exfat_region_holds(std::vector<std::uint8_t>(12 * 512), 512));
  EXPECT_FALSE(exfat_region_holds(std::span(region).first(11 * 512), 512));  // cut short
}

TEST(ExfatLayout, FaultsAreFoundInTheirOrder) {
  if (ts::find_tool("mkfs.exfat").empty()) GTEST_SKIP() << "exfatprogs is not installed";
  ts::TempDir dir;
  const std::string volume = dir.file("volume.img");
  ASSERT_TRUE(ts::make_exfat_volume(volume, 16384, {}));
  const std::optional<Sector> boot = ts::read_image_sector(volume, 0);
  ASSERT_TRUE(boot);
  struct Row {
    std::size_t at;
    std::uint8_t value;
    ExfatLayoutFault fault;
  };
  // Each row changes one byte of a good boot sector. Sector shifts 8 and 13 lie just outside the
  // accepted 9 to 12. With 512-byte sectors a cluster shift of 16 gives 2^(9+16) bytes, 32 MiB,
  // and 17 is one too many. 0x5B is the top byte of the little-endian heap offset, so 0x7F there
  // puts the heap at sector 0x7F000000 or later, in a volume of 16384.
  const Row rows[] = {
      {0x03, 'N', ExfatLayoutFault::not_exfat},
      {0x6C, 8, ExfatLayoutFault::sector_shift},
      {0x6C, 13, ExfatLayoutFault::sector_shift},
      {0x6D, 17, ExfatLayoutFault::cluster_size},
      {0x6E, 0, ExfatLayoutFault::fat},
      {0x6E, 3, ExfatLayoutFault::fat},
      {0x5B, 0x7F, ExfatLayoutFault::past_volume},  // the heap far past the volume
      {0x6D, 16, ExfatLayoutFault::none},           // 32 MiB clusters are the largest
      {0x6C, 12, ExfatLayoutFault::none},
  };
  for (const Row& row : rows) {
    Sector changed = *boot;
    changed[row.at] = row.value;
    // The cast makes the value print as a number, not as a character.
    EXPECT_EQ(read_exfat_layout(changed).fault, row.fault) << row.at << " " << int{row.value};
  }
  Sector no_fat = *boot;
  // Clears the whole 32-bit FAT length, since zeroing one byte could leave a nonzero length.
  std::memset(no_fat.data() + 0x54, 0, 4);
  EXPECT_EQ(read_exfat_layout(no_fat).fault, ExfatLayoutFault::fat);
  Sector no_clusters = *boot;
  // A cluster count of zero is reported as past_volume, not as a fault of its own.
  std::memset(no_clusters.data() + 0x5C, 0, 4);
  EXPECT_EQ(read_exfat_layout(no_clusters).fault, ExfatLayoutFault::past_volume);
}

}  // namespace
