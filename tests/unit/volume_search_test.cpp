// The landmark search and the geometry derivation on small volumes crafted in memory: the
// search's own chunking over the sectors, then the derivation, against hand-worked numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "base/bytes.h"
#include "boot_rebuild/volume_search.h"
#include "common/bootrec.h"
#include "common/disk_steps.h"

namespace {

// A partition of `sectors` zero sectors starting at absolute sector `start`, with landmarks
// written at absolute addresses.
class CraftedVolume {
 public:
  CraftedVolume(std::uint32_t start, std::uint32_t sectors)
      : start_(start), bytes_(std::size_t{sectors} * sector_size) {}

  void fat32_mark(std::uint32_t at) {
    static constexpr std::uint8_t mark[8] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    std::memcpy(sector(at), mark, sizeof mark);
  }
  void fat16_mark(std::uint32_t at) {
    static constexpr std::uint8_t mark[4] = {0xF8, 0xFF, 0xFF, 0xFF};
    std::memcpy(sector(at), mark, sizeof mark);
  }
  // A subdirectory's first sector whose "." names `cluster` (attributes left 0).
  void subdirectory(std::uint32_t at, std::uint32_t cluster) {
    std::uint8_t* s = sector(at);
    std::memcpy(s, dot_name, 11);
    std::memcpy(s + 32, dotdot_name, 11);
    put_le16(std::span<std::uint8_t, 2>(s + 0x14, 2), static_cast<std::uint16_t>(cluster >> 16));
    put_le16(std::span<std::uint8_t, 2>(s + 0x1A, 2), static_cast<std::uint16_t>(cluster));
  }
  void fat32_boot_record(std::uint32_t at) {
    std::uint8_t* s = sector(at);
    std::memcpy(s + 0x52, "FAT32   ", 8);
    s[0x1FE] = 0x55;
    s[0x1FF] = 0xAA;
  }

  // The search over the volume: the same first sector, chunk count and chunking as on a disk.
  VolumeGeometry search(VolumeKind kind, std::uint32_t size) const {
    VolumeGeometry g;
    g.start = start_;
    g.size = size;
    std::uint64_t at = first_searched_sector(kind, start_);
    const std::uint32_t chunks = search_chunk_count(kind, size);
    for (std::uint32_t c = 0; c < chunks && g.dir_count < 2; ++c, at += run_sectors) {
      const std::size_t offset = std::size_t{at - start_} * sector_size;
      if (offset + run_sectors * sector_size > bytes_.size()) break;
      test_landmarks(g, kind, bytes_.data() + offset, at, run_sectors);
    }
    return g;
  }

 private:
  std::uint8_t* sector(std::uint32_t at) {
    return bytes_.data() + std::size_t{at - start_} * sector_size;
  }
  std::uint32_t start_;
  std::vector<std::uint8_t> bytes_;
};

struct Derived {
  std::uint32_t cluster_size, data_start, fat_size, reserved_area, root_sectors, total;
};

void expect_derived(const VolumeGeometry& g, const Derived& d) {
  EXPECT_EQ(g.cluster_size, d.cluster_size);
  EXPECT_EQ(g.data_start, d.data_start);
  EXPECT_EQ(g.fat_size, d.fat_size);
  EXPECT_EQ(g.reserved_area, d.reserved_area);
  EXPECT_EQ(g.root_sectors, d.root_sectors);
  EXPECT_EQ(g.total, d.total);
}

// FAT32 at 3Fh: 20h reserved sectors, two FATs of 1000h sectors, 8 sectors per cluster, so
// cluster 2 lies at 3Fh + 20h + 2000h = 205Fh; subdirectories at clusters 3 and 5.
CraftedVolume fat32_volume(bool first_fat_intact, bool second_fat_intact) {
  CraftedVolume v(0x3F, 0x2100);
  v.fat32_boot_record(0x3F + 6);
  if (first_fat_intact) v.fat32_mark(0x5F);
  if (second_fat_intact) v.fat32_mark(0x105F);
  v.subdirectory(0x2067, 3);
  v.subdirectory(0x2077, 5);
  return v;
}

TEST(VolumeSearch, Fat32MarkOfEitherCopyGivesTheSameLayout) {
  struct Case {
    const char* name;
    bool first_fat, second_fat;
    std::uint32_t fat_at_found;
  };
  for (const Case& c :
       {Case{"both FATs", true, true, 0x5F}, Case{"first FAT destroyed", false, true, 0x105F}}) {
    SCOPED_TRACE(c.name);
    VolumeGeometry g = fat32_volume(c.first_fat, c.second_fat).search(VolumeKind::fat32, 0x2100);
    EXPECT_EQ(g.fat_at, c.fat_at_found);
    EXPECT_EQ(g.dir_count, 2u);
    EXPECT_EQ(g.dir1_sector, 0x2067u);
    EXPECT_EQ(g.dir2_cluster, 5u);
    ASSERT_TRUE(derive_values(g, VolumeKind::fat32));
    EXPECT_EQ(g.backup_at, 0x45u);
    expect_derived(g, {8, 0x205F, 0x1000, 0x20, 0, 0x2100});
  }
}

TEST(VolumeSearch, Fat32WithoutAMarkTakesTheFatAtStartPlus20h) {
  // The finds alone: with the mark taken at 5Fh the layout comes out as the volume's.
  VolumeGeometry g = fat32_volume(false, false).search(VolumeKind::fat32, 0x2100);
  EXPECT_EQ(g.fat_at, 0u);
  ASSERT_TRUE(derive_values(g, VolumeKind::fat32));
  EXPECT_EQ(g.fat_at, 0x5Fu);
  expect_derived(g, {8, 0x205F, 0x1000, 0x20, 0, 0x2100});
}

TEST(VolumeSearch, Fat32SizedFromItsFat) {
  VolumeGeometry g = fat32_volume(true, true).search(VolumeKind::fat32, size_from_fat);
  ASSERT_TRUE(derive_values(g, VolumeKind::fat32));
  EXPECT_EQ(g.total, 0x20u + 0x2000u + 8u * (0x80000u - 11u));
}

TEST(VolumeSearch, APartitionALittleLongerThanItsFatGetsTheFatsReach) {
  // Cluster 2 at 800h behind the start 800h. FAT32: 3F0h FAT sectors hold 1F800h entries, so
  // 1F7FEh clusters, and the FAT reaches 1000h + 1F7FEh = 207FEh sectors into the partition.
  // FAT16 with 2 sectors per cluster: 68h FAT sectors hold 6800h entries, 67FEh clusters,
  // reaching F2h + 2 x 67FEh = D0EEh.
  struct Case {
    const char* name;
    VolumeKind kind;
    std::uint32_t before_data, cluster_size, fat_size, size, total;
  };
  const Case cases[] = {
      {"FAT32 covering T", VolumeKind::fat32, 0x800, 1, 0x3F0, 0x1FFE0, 0x1FFE0},
      {"FAT32 ending at T", VolumeKind::fat32, 0x800, 1, 0x3F0, 0x1FFFE, 0x1FFFE},
      {"FAT32 1 cluster short", VolumeKind::fat32, 0x800, 1, 0x3F0, 0x1FFFF, 0x1FFFE},
      {"FAT32 127 clusters short", VolumeKind::fat32, 0x800, 1, 0x3F0, 0x1FFFE + 127, 0x1FFFE},
      {"FAT32 128 clusters short", VolumeKind::fat32, 0x800, 1, 0x3F0, 0x1FFFE + 128,
       0x1FFFE + 128},
      {"FAT16 half a cluster over", VolumeKind::fat16, 0xF2, 2, 0x68, 0xD0EF, 0xD0EF},
      {"FAT16 255 clusters short", VolumeKind::fat16, 0xF2, 2, 0x68, 0xD0EE + 2 * 255 + 1, 0xD0EE},
      {"FAT16 256 clusters short", VolumeKind::fat16, 0xF2, 2, 0x68, 0xD0EE + 2 * 256,
       0xD0EE + 2 * 256},
      {"T inside the area before cluster 2", VolumeKind::fat32, 0x800, 1, 0x3F0, 0x700, 0x700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeGeometry g;
    g.start = 0x800;
    g.size = c.size;
    g.data_start = g.start + c.before_data;
    g.cluster_size = c.cluster_size;
    g.fat_size = c.fat_size;
    EXPECT_EQ(total_for_partition(g, c.kind), c.total);
  }
}

TEST(VolumeSearch, TheFatsReachIsTakenOnlyWithinOneFatSectorsEntries) {
  // The FAT32 volume of 8 sectors per cluster: its FAT holds 7FFFEh clusters, reaching
  // 2020h + 8 x 7FFFEh sectors. A partition a few clusters longer is derived with that total;
  // one 128 clusters longer contradicts its FAT and is refused.
  const std::uint32_t reach = 0x2020 + 8 * 0x7FFFE;
  VolumeGeometry g = fat32_volume(true, true).search(VolumeKind::fat32, reach + 8 * 5);
  ASSERT_TRUE(derive_values(g, VolumeKind::fat32));
  EXPECT_EQ(g.total, reach);
  EXPECT_TRUE(total_cut_to_fat(g));
  g = fat32_volume(true, true).search(VolumeKind::fat32, reach);
  ASSERT_TRUE(derive_values(g, VolumeKind::fat32));
  EXPECT_EQ(g.total, reach);
  EXPECT_FALSE(total_cut_to_fat(g));
  g = fat32_volume(true, true).search(VolumeKind::fat32, reach + 8 * 128);
  EXPECT_FALSE(derive_values(g, VolumeKind::fat32));
}

TEST(VolumeSearch, BackupRecordCountsOnlyAtStartPlus6AndOnlyTheFirst) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> records;
    std::uint32_t backup_at;
  };
  const Case cases[] = {
      {"at S + 6", {0x3F + 6}, 0x45},
      {"elsewhere only", {0x3F + 7}, 0},
      {"an earlier one hides S + 6", {0x3F + 2, 0x3F + 6}, 0},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedVolume v(0x3F, 0x2100);
    for (std::uint32_t at : c.records) v.fat32_boot_record(at);
    v.subdirectory(0x2067, 3);
    v.subdirectory(0x2077, 5);
    VolumeGeometry g = v.search(VolumeKind::fat32, 0x2100);
    ASSERT_TRUE(derive_values(g, VolumeKind::fat32));
    EXPECT_EQ(g.backup_at, c.backup_at);
  }
  // FAT16 never looks for one.
  CraftedVolume v(0x3F, 0x300);
  v.fat32_boot_record(0x3F + 6);
  EXPECT_FALSE(v.search(VolumeKind::fat16, 0x300).backup_found);
}

TEST(VolumeSearch, Fat16SecondCopyOrThe33SectorRule) {
  // FAT16 at 3Fh: 1 reserved sector, FATs of 100h sectors, 20h root sectors: cluster 2 at 260h.
  struct Case {
    const char* name;
    std::uint32_t mark_at;  // 0: none
    std::uint32_t data_start;
    Derived derived;
  };
  const Case cases[] = {
      {"second copy at S + 101h", 0x140, 0x260, {4, 0x260, 0x100, 1, 0x20, 0x1000}},
      // Marks further away, or none: (data_start - S - 33) / 2 per FAT.
      // (Taken as the second copy, the mark at 141h would have given 101h sectors per FAT.)
      {"mark beyond S + 101h", 0x141, 0x260, {4, 0x260, 0x100, 1, 0x20, 0x1000}},
      {"no mark", 0, 0x260, {4, 0x260, 0x100, 1, 0x20, 0x1000}},
      // An odd space: 261h - 3Fh - 33 = 201h gives 100h sectors per FAT and 33 root sectors.
      {"no mark, odd space", 0, 0x261, {4, 0x261, 0x100, 1, 0x21, 0x1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedVolume v(0x3F, 0x1000);
    if (c.mark_at != 0) v.fat16_mark(c.mark_at);
    v.subdirectory(c.data_start + 4, 3);
    v.subdirectory(c.data_start + 12, 5);
    VolumeGeometry g = v.search(VolumeKind::fat16, 0x1000);
    EXPECT_EQ(g.fat_at, c.mark_at);
    ASSERT_TRUE(derive_values(g, VolumeKind::fat16));
    expect_derived(g, c.derived);
  }
}

TEST(VolumeSearch, Fat16SizedFromItsFatLeavesTheRootOut) {
  CraftedVolume v(0x3F, 0x1000);
  v.fat16_mark(0x140);
  v.subdirectory(0x264, 3);
  v.subdirectory(0x26C, 5);
  VolumeGeometry g = v.search(VolumeKind::fat16, size_from_fat);
  ASSERT_TRUE(derive_values(g, VolumeKind::fat16));
  EXPECT_EQ(g.total, 1u + 0x200u + 4u * (0x10000u - 11u));
}

TEST(VolumeSearch, FirstMarkAndFirstTwoSubdirectoriesOnly) {
  CraftedVolume v(0, 0x400);
  v.fat32_mark(0x20);
  v.fat32_mark(0x30);
  v.subdirectory(0x100, 0x10);
  v.subdirectory(0x110, 0x12);
  v.subdirectory(0x118, 0x7);  // a third in the same chunk is ignored
  v.subdirectory(0x300, 0x99);
  const VolumeGeometry g = v.search(VolumeKind::fat32, 0x400);
  EXPECT_EQ(g.fat_at, 0x20u);
  EXPECT_EQ(g.dir_count, 2u);
  EXPECT_EQ(g.dir1_cluster, 0x10u);
  EXPECT_EQ(g.dir2_cluster, 0x12u);
  EXPECT_EQ(g.dir2_sector, 0x110u);
}

TEST(VolumeSearch, TheSectorsTheChunksLeaveOutAreNotSearched) {
  // FAT32 searches from S + 1; with T = 1 + 126 + 125 only one chunk fits, so the second
  // subdirectory in the 125 sectors after it is never seen.
  CraftedVolume v(0x100, 0x200);
  v.subdirectory(0x101, 3);
  v.subdirectory(0x100 + 127, 4);
  EXPECT_EQ(search_chunk_count(VolumeKind::fat32, 1 + 126 + 125), 1u);
  EXPECT_EQ(v.search(VolumeKind::fat32, 1 + 126 + 125).dir_count, 1u);
  EXPECT_EQ(v.search(VolumeKind::fat32, 1 + 126 + 126).dir_count, 2u);
  // FAT16 skips two sectors: a subdirectory at S + 1 is not seen.
  CraftedVolume w(0x100, 0x200);
  w.subdirectory(0x101, 3);
  EXPECT_EQ(w.search(VolumeKind::fat16, 0x200).dir_count, 0u);
  EXPECT_EQ(search_chunk_count(VolumeKind::fat16, 2 + 126), 1u);
  EXPECT_EQ(search_chunk_count(VolumeKind::fat16, 2 + 125), 0u);
}

TEST(VolumeSearch, SubdirectoryNamesAloneAndBothClusterHalves) {
  CraftedVolume v(0, 0x200);
  v.subdirectory(0x10, 0x10000);  // high word 0001h, low word 0000h: cluster 65536
  v.subdirectory(0x20, 0x10002);
  const VolumeGeometry g = v.search(VolumeKind::fat32, 0x200);
  EXPECT_EQ(g.dir1_cluster, 0x10000u);
  EXPECT_EQ(g.dir2_cluster, 0x10002u);
}

TEST(VolumeSearch, ClusterSizeFromTheTwoFinds) {
  struct Case {
    std::uint32_t c1, s1, c2, s2;
    std::optional<std::uint32_t> size;
  };
  const Case cases[] = {
      {0x10, 0x1000, 0x12, 0x1010, 8},
      {0x10, 0x1000, 0x11, 0x1010, 16},
      {0x10, 0x1000, 0x13, 0x1010, std::nullopt},  // 10h sectors over 3 clusters
      {0x10, 0x1000, 0x10, 0x1010, std::nullopt},  // the same cluster twice: no divisor
      {0x10, 0x1000, 0x14, 0x1018, std::nullopt},  // 6 sectors per cluster
      {0x10, 0x1000, 0x11, 0x1080, 0x80},
      {0x10, 0x1000, 0x11, 0x1100, std::nullopt},  // 256: no 8-bit field holds it
      {0x10, 0x1000, 0x11, 0x1108, std::nullopt},  // 108h: its low 8 bits alone look valid
      {0x12, 0x1000, 0x10, 0x1010, std::nullopt},  // clusters backwards: the quotient is 0
  };
  for (const Case& c : cases) {
    VolumeGeometry g;
    g.dir1_cluster = c.c1;
    g.dir1_sector = c.s1;
    g.dir2_cluster = c.c2;
    g.dir2_sector = c.s2;
    EXPECT_EQ(derived_cluster_size(g), c.size) << std::hex << c.c2 << " " << c.s2;
  }
}

TEST(VolumeSearch, ALayoutThatWrapsAroundIsRefused) {
  // Cluster 2 comes out at 10h, below the start 1000h, and the FAT mark lies beyond it: the
  // values, computed modulo 2^32, describe no volume, and no other reading of the mark helps.
  VolumeGeometry g;
  g.start = 0x1000;
  g.size = 0x5000;
  g.fat_at = 0x3000;
  g.fat_found = true;
  g.dir1_cluster = 0x400;
  g.dir1_sector = 0x2000;
  g.dir2_cluster = 0x401;
  g.dir2_sector = 0x2008;
  EXPECT_FALSE(derive_values(g, VolumeKind::fat32));
  // What the derivation computed is left for the report: mid = 1000h + (10h - 1000h) / 2 =
  // 80000808h, so the mark counted as the first FAT.
  expect_derived(g, {8, 0x10, 0x7FFFE808, 0x2000, 0, 0x5000});
}

}  // namespace
