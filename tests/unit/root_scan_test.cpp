// The subdirectory scan's logic: volume figures held against mkfs.fat and fsck.fat, the
// subdirectory test with its address check, the entry layout, the table's limit, the chunking.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "rootdir_rebuild/root_scan.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

using testsupport::TempDir;

// A volume mkfs.fat made at `path`: fsck.fat's figures of it and its boot record.
struct MadeVolume {
  testsupport::FsckFigures figures;
  Sector boot{};
};
// Gives nothing if mkfs.fat fails, if fsck.fat's output cannot be parsed or if sector 0 cannot be
// read, so callers assert on the result before using either half. The -n keeps fsck.fat from
// changing the image, and -v makes it print the figures.
std::optional<MadeVolume> made_volume(const std::string& path, std::uint32_t sectors,
                                      const testsupport::FatVolumeOptions& o) {
  if (!testsupport::make_fat_volume(path, sectors, o)) return std::nullopt;
  const testsupport::ToolRun run = testsupport::run_tool({"fsck.fat", "-v", "-n", path});
  const auto figures = testsupport::parse_fsck_figures(run.output);
  const auto boot = testsupport::read_image_sector(path, 0);
  if (!figures || !boot) return std::nullopt;
  return MadeVolume{*figures, *boot};
}

TEST(RootScanParams, Fat32FiguresAgreeWithFsck) {
  TempDir dir;
  testsupport::FatVolumeOptions o;
  o.kind = testsupport::FatKind::fat32;
  o.sectors_per_cluster = 4;
  // Not mkfs.fat's usual 32, so a reserved count assumed instead of read from the record would
  // show.
  o.reserved_sectors = 38;
  const auto volume = made_volume(dir.file("v32.img"), 300000, o);
  ASSERT_TRUE(volume);
  const testsupport::FsckFigures* figures = &volume->figures;
  const std::optional<VolumeParams> p = fat32_params(volume->boot.data());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sector_bytes, 512u);
  EXPECT_EQ(p->cluster_sectors, 4u);
  EXPECT_EQ(p->reserved_sectors, figures->reserved_sectors);
  EXPECT_EQ(p->fat_sectors, figures->fat_sectors);
  EXPECT_EQ(p->cluster2_start, figures->data_area_sector);
  // fsck.fat names the root by cluster and root_start is a sector, so the cluster is converted
  // first.
  EXPECT_EQ(p->root_start, cluster_sector(*p, figures->root_cluster));
  EXPECT_EQ(p->volume_sectors, figures->total_sectors);
  EXPECT_EQ(p->root_span, 4u);
  EXPECT_EQ(p->chunk, 124u);
  // 1984 entries of 32 bytes are 63488 bytes, exactly the 124 sectors of one chunk. The limit does
  // not come from root_span, whose 4 sectors would hold only 64 entries.
  EXPECT_EQ(p->entry_capacity, 1984u);
}

TEST(RootScanParams, Fat16FiguresAgreeWithFsck) {
  TempDir dir;
  testsupport::FatVolumeOptions o;
  o.kind = testsupport::FatKind::fat16;
  o.sectors_per_cluster = 4;
  o.root_entries = 512;
  const auto volume = made_volume(dir.file("v16.img"), 40000, o);
  ASSERT_TRUE(volume);
  const testsupport::FsckFigures* figures = &volume->figures;
  // Makes sure that the 16-bit count is the one under test: 40000 sectors fit in it, and with the
  // 32-bit field zero no other count can supply the figure.
  ASSERT_EQ(le32_at(volume->boot.data(), 0x20), 0u);  // a small volume: the count is in 13h
  const std::optional<VolumeParams> p = fat16_params(volume->boot.data());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->volume_sectors, figures->total_sectors);
  EXPECT_EQ(p->root_start, figures->root_dir_sector);
  // 512 entries of 32 bytes fill 32 sectors of 512. A FAT16 root has a fixed size, so the capacity
  // below is the record's own entry count.
  EXPECT_EQ(p->root_span, 32u);
  EXPECT_EQ(p->cluster2_start, figures->data_area_sector);
  EXPECT_EQ(p->chunk, 126u);
  EXPECT_EQ(p->entry_capacity, 512u);
}

// A boot record of zeros with the given fields.
Sector boot_with(std::uint16_t bytes_per_sector, std::uint8_t cluster_sectors,
                 std::uint16_t reserved, std::uint16_t root_entries, std::uint16_t fat16_size,
                 std::uint32_t fat32_size, std::uint32_t root_cluster) {
  // The total sector counts at 13h and 20h and the signature at the end stay zero; the tests below
  // still expect figures from such a record.
  Sector s{};
  // Copied bytewise because fields such as 0Bh and 11h lie at odd offsets. The bytes keep the
  // host's order, which matches the record on a little-endian machine.
  std::memcpy(&s[0x0B], &bytes_per_sector, 2);
  s[0x0D] = cluster_sectors;
  s[0x10] = 2;  // two FATs
  std::memcpy(&s[0x0E], &reserved, 2);
  std::memcpy(&s[0x11], &root_entries, 2);
  std::memcpy(&s[0x16], &fat16_size, 2);
  std::memcpy(&s[0x24], &fat32_size, 4);
  std::memcpy(&s[0x2C], &root_cluster, 4);
  return s;
}

TEST(RootScanParams, ArithmeticOfCraftedRecords) {
  // fat_size_32 of 12345h: the root lies past both FATs, counted in full 32 bits.
  const Sector big_fat = boot_with(512, 8, 32, 0, 0, 0x12345, 5);
  const auto p32 = fat32_params(big_fat.data());
  ASSERT_TRUE(p32);
  // The two FATs take 149130 sectors, so cluster 2 starts at 149162 and cluster 5, three clusters
  // of 8 further on, at 149186. A 16-bit sum would lose 20000h of that.
  EXPECT_EQ(p32->root_start, (5u - 2) * 8 + 0x2468A + 32);
  EXPECT_EQ(p32->cluster2_start, 0x2468Au + 32);

  // 4096-byte sectors: 15 per chunk of FAT32, a root of 512 entries in 4 sectors on FAT16.
  EXPECT_EQ(fat32_params(boot_with(4096, 1, 32, 0, 0, 100, 2).data())->chunk, 15u);
  const auto p16 = fat16_params(boot_with(4096, 1, 1, 512, 20, 0, 0).data());
  ASSERT_TRUE(p16);
  EXPECT_EQ(p16->root_span, 4u);
  // 15 sectors of 4096 are 61440 bytes; a sixteenth would make it 65536, one more than 16 bits can
  // count.
  EXPECT_EQ(p16->chunk, 15u);

  // A root_entry_count that is no whole number of sectors: the root still owns its last,
  // partly used sector, so cluster 2 lies behind 33 sectors, and every entry fits.
  const auto odd = fat16_params(boot_with(512, 4, 1, 520, 20, 0, 0).data());
  ASSERT_TRUE(odd);
  // 520 entries are 16640 bytes, or 32.5 sectors. Rounded down, cluster 2 would come out one
  // sector early, at 73 instead of 74, and every cluster address with it.
  EXPECT_EQ(odd->root_span, 33u);
  EXPECT_EQ(odd->cluster2_start, odd->root_start + 33u);
  EXPECT_EQ(odd->entry_capacity, 520u);

  // Sector sizes no transfer can have.
  for (int size : {0, 16, 256, 513, 8192, 0xFFFF}) {
    // 256 and 8192 are the powers of two just outside 512 and 4096, both accepted above; 513 lies
    // between those but is no power of two.
    const auto bytes = static_cast<std::uint16_t>(size);
    EXPECT_FALSE(fat32_params(boot_with(bytes, 1, 32, 0, 0, 100, 2).data())) << size;
    EXPECT_FALSE(fat16_params(boot_with(bytes, 1, 1, 512, 20, 0, 0).data())) << size;
  }
}

// The first sector of a subdirectory: "." naming `self`, ".." naming `parent`.
Sector subdir_sector(std::uint32_t self, std::uint32_t parent, std::uint8_t attributes = 0x10) {
  Sector s{};
  auto entry = [&](std::size_t at, const char* name, std::uint32_t cluster) {
    std::memcpy(&s[at], name, 11);
    s[at + 0x0B] = attributes;
    // The cluster is stored in two halves, high word at 14h and low word at 1Ah: 12345h becomes 1
    // and 2345h.
    const auto high = static_cast<std::uint16_t>(cluster >> 16);
    const auto low = static_cast<std::uint16_t>(cluster);
    std::memcpy(&s[at + 0x14], &high, 2);
    std::memcpy(&s[at + 0x1A], &low, 2);
  };
  entry(0, ".          ", self);
  entry(32, "..         ", parent);
  return s;
}

// Cluster n starts at 2020h + (n - 2) * 8 here, so cluster 3 lies at 2028h, the address most cases
// use.
VolumeParams params_2020h() {
  VolumeParams p;
  p.sector_bytes = 512;
  p.cluster_sectors = 8;
  p.cluster2_start = 0x2020;
  return p;
}

TEST(RootScanTest, SubdirectoryTest) {
  const VolumeParams p = params_2020h();
  struct Case {
    const char* what;
    Sector sector;
    std::uint32_t address;
    std::optional<std::uint32_t> found;
  };
  Sector not_dot = subdir_sector(3, 0);
  // Turns the first name into "..", so a test of the first byte alone would still accept it.
  not_dot[1] = '.';
  // A sector counts only where its own "." entry says it lies: 3028h would be cluster 203h, not 3.
  // The parent must be 0, which stands for the root, in both words; 65536 has a zero low word and
  // is refused by its high one. The high cluster lies at 93A38h.
  const std::vector<Case> cases = {
      {"at its cluster", subdir_sector(3, 0), 0x2028, 3},
      {"a copy elsewhere", subdir_sector(3, 0), 0x3028, std::nullopt},
      {"one sector on", subdir_sector(3, 0), 0x2029, std::nullopt},
      {"below another directory", subdir_sector(3, 5), 0x2028, std::nullopt},
      {"parent is cluster 2", subdir_sector(3, 2), 0x2028, std::nullopt},
      {"parent is cluster 65536", subdir_sector(3, 0x10000), 0x2028, std::nullopt},
      {"attributes not looked at", subdir_sector(3, 0, 0x00), 0x2028, 3},
      {"a high cluster", subdir_sector(0x12345, 0), 0x2020 + (0x12345 - 2) * 8, 0x12345},
      {"no dot entry", not_dot, 0x2028, std::nullopt},
      {"zeros", Sector{}, 0x2028, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_level_subdir(p, c.sector.data(), c.address), c.found) << c.what;
  }
}

// k counts from 1, as the numbers in the names do; 0 would point before the table.
std::string entry_bytes(const std::uint8_t* table, std::size_t k) {
  return std::string(reinterpret_cast<const char*>(table + (k - 1) * 32), 32);
}

TEST(RootScanTest, EntriesAreNumberedInOrderWithTheirClusters) {
  std::vector<std::uint8_t> buffer(root_buffer_bytes, 0);
  EntryTable table{buffer.data(), 0, 1984};
  ASSERT_TRUE(append_root_entry(table, 3));
  ASSERT_TRUE(append_root_entry(table, 0x12345));
  ASSERT_TRUE(append_root_entry(table, 0xFFFF));
  EXPECT_EQ(table.count, 3);
  // All 32 bytes are compared: name and attribute, 8 zeros, high cluster word, 4 zeros, low
  // cluster word, 4 zeros of size. The lengths are spelled out because a string built from a
  // literal alone stops at its first zero byte.
  EXPECT_EQ(entry_bytes(buffer.data(), 1),
            std::string("A0001      \x10", 12) + std::string(8, '\0') + std::string("\0\0", 2) +
                std::string(4, '\0') + std::string("\x03\0", 2) + std::string(4, '\0'));
  const std::string second = entry_bytes(buffer.data(), 2);
  EXPECT_EQ(second.substr(0, 11), "A0002      ");
  EXPECT_EQ(second.substr(0x14, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(second.substr(0x1A, 2), std::string("\x45\x23", 2));
  EXPECT_EQ(second.substr(0x16, 4), std::string(4, '\0'));
  EXPECT_EQ(second.substr(0x1C, 4), std::string(4, '\0'));
  EXPECT_EQ(entry_bytes(buffer.data(), 3).substr(0, 11), "A0003      ");
  EXPECT_EQ(entry_bytes(buffer.data(), 4), std::string(32, '\0'));

  std::uint8_t last[32];
  // 1984 is the FAT32 capacity checked above, so this is the highest number such a table gives.
  make_root_entry(last, 1984, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(last), 11), "A1984      ");
}

TEST(RootScanTest, TheTableStopsAtItsCapacity) {
  std::vector<std::uint8_t> buffer(root_buffer_bytes, 0);
  // The buffer has room for far more than two entries, so a write past the limit would show as
  // bytes that are not zero.
  EntryTable table{buffer.data(), 0, 2};
  EXPECT_TRUE(append_root_entry(table, 3));
  EXPECT_TRUE(append_root_entry(table, 4));
  EXPECT_FALSE(append_root_entry(table, 5));
  EXPECT_EQ(entry_bytes(buffer.data(), 3), std::string(32, '\0'));  // nothing past the limit
}

TEST(RootScanTest, AChunkIsTestedSectorBySectorAtItsAddresses) {
  VolumeParams p = params_2020h();
  // With one sector a cluster, every sector in the buffer is a possible cluster start.
  p.cluster_sectors = 1;
  // Sectors 2023h-2026h in the buffer: clusters 5 and 6 start at 2023h and 2024h; 2026h holds
  // a copy of cluster 5's first sector.
  std::vector<std::uint8_t> buffer(4 * 512, 0);
  const Sector five = subdir_sector(5, 0), six = subdir_sector(6, 0);
  std::memcpy(buffer.data(), five.data(), 512);
  std::memcpy(buffer.data() + 512, six.data(), 512);
  std::memcpy(buffer.data() + 3 * 512, five.data(), 512);
  std::vector<std::uint8_t> entries(root_buffer_bytes, 0);
  EntryTable table{entries.data(), 0, 1984};
  // The sector at 2025h is zeros, and the copy at 2026h sits where cluster 8 belongs, so neither
  // adds an entry.
  ASSERT_TRUE(test_subdir_start(p, buffer.data(), 0x2023, 4, table));
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(entries[0x1A], 5);
  EXPECT_EQ(entries[32 + 0x1A], 6);

  // Already full, so the subdirectory found at 2023h cannot be appended and the call reports it.
  EntryTable full{entries.data(), 1, 1};
  EXPECT_FALSE(test_subdir_start(p, buffer.data(), 0x2023, 4, full));
}

TEST(RootScanTest, ScanPlan) {
  struct Case {
    std::uint32_t sectors, chunk, full, rest;
  };
  // 4096 sectors are 33 chunks of 124 with 4 left, or 32 of 126 with 64 left. An exact fit leaves
  // no rest, and a range shorter than a chunk is all rest.
  for (const Case& c : std::vector<Case>{{0x1000, 124, 33, 4},
                                         {0x1000, 126, 32, 64},
                                         {124, 124, 1, 0},
                                         {100, 124, 0, 100},
                                         {0, 124, 0, 0}}) {
    const ScanPlan plan = plan_scan(c.sectors, c.chunk);
    EXPECT_EQ(plan.full, c.full) << c.sectors << "/" << c.chunk;
    EXPECT_EQ(plan.rest, c.rest) << c.sectors << "/" << c.chunk;
  }
}

}  // namespace
