// The FAT layout read from a boot record: volumes of every FAT type with one FAT and with two,
// made by mkfs.fat and held against what fsck.fat reads of them; crafted records for the
// faults, the two size fields and positions that pass 2^32.
#include "base/fat_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "base/fat_records.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;

// The number in the first match of `pattern`'s group in `text`, if any.
std::optional<std::uint32_t> number_in(const std::string& text, const char* pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(m[1].str()));
}

struct MadeVolume {
  const char* name;
  const char* fat_bits;  // mkfs.fat -F
  const char* fats;      // mkfs.fat -f
  const char* reserved;  // mkfs.fat -R; empty: its own choice
  std::uint32_t sectors;
  FatType type;
};

TEST(FatLayout, EveryFatTypeWithOneOrTwoFatsAgreesWithFsck) {
  const MadeVolume volumes[] = {
      {"FAT12, one FAT", "12", "1", "", 4000, FatType::fat12},
      {"FAT12, two FATs", "12", "2", "", 4000, FatType::fat12},
      {"FAT16, one FAT", "16", "1", "", 40000, FatType::fat16},
      {"FAT16, two FATs, 4 reserved", "16", "2", "4", 40000, FatType::fat16},
      {"FAT32, one FAT", "32", "1", "", 140000, FatType::fat32},
      {"FAT32, two FATs, 38 reserved", "32", "2", "38", 140000, FatType::fat32},
      // Fewer clusters than a FAT32 ought to have, and the size in the 16-bit field.
      {"FAT32 of 40960 sectors", "32", "1", "", 40960, FatType::fat32},
  };
  ts::TempDir dir;
  for (const MadeVolume& v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(ts::create_image(image, v.sectors));
    std::vector<std::string> mkfs = {"mkfs.fat", "--invariant", "-F",  v.fat_bits, "-f",
                                     v.fats,     "-S",          "512", "-s",       "1"};
    if (*v.reserved != '\0') mkfs.insert(mkfs.end(), {"-R", v.reserved});
    mkfs.push_back(image);
    ASSERT_TRUE(ts::tool_output(mkfs));
    const auto out = ts::tool_output({"fsck.fat", "-v", "-n", image});
    ASSERT_TRUE(out);
    const auto fsck = ts::parse_fsck_figures(*out);
    ASSERT_TRUE(fsck) << *out;
    const std::optional<Sector> boot = ts::read_image_sector(image, 0);
    ASSERT_TRUE(boot);

    const FatLayout l = read_fat_layout(*boot);
    EXPECT_EQ(l.fault, FatLayoutFault::none);
    EXPECT_EQ(l.type, v.type);
    EXPECT_EQ(l.fat_count, number_in(*out, R"((\d+) FATs, \d+ bit entries)"));
    EXPECT_EQ(l.cluster_count, number_in(*out, R"((\d+) data clusters)"));
    EXPECT_EQ(l.bytes_per_sector, 512u);
    EXPECT_EQ(l.reserved_sectors, fsck->first_fat_sector);
    EXPECT_EQ(fat_copy_sector(l, 0), fsck->first_fat_sector);
    EXPECT_EQ(l.fat_size, fsck->fat_sectors);
    EXPECT_EQ(l.data_start, fsck->data_area_sector);
    EXPECT_EQ(fat_cluster_sector(l, 2), fsck->data_area_sector);
    EXPECT_EQ(l.total_sectors, fsck->total_sectors);
    if (v.type == FatType::fat32) {
      EXPECT_EQ(l.root_cluster, fsck->root_cluster);
      EXPECT_EQ(l.root_dir_sectors, 0u);
    } else {
      EXPECT_EQ(l.root_dir_start, fsck->root_dir_sector);
      EXPECT_EQ(l.root_dir_sectors * 16, fsck->root_entries);
    }
    // Each FAT copy opens with the media byte where the layout puts it; a one-FAT volume has
    // its root (FAT12/16) or its data right behind the only copy.
    for (std::uint32_t copy = 0; copy < l.fat_count; ++copy) {
      const auto fat = ts::read_image_sector(image, fat_copy_sector(l, copy));
      ASSERT_TRUE(fat);
      EXPECT_EQ((*fat)[0], 0xF8) << copy;
    }
    EXPECT_EQ(l.root_dir_start, fat_copy_sector(l, l.fat_count));
    EXPECT_TRUE(fat_cluster_exists(l, 2));
    EXPECT_TRUE(fat_cluster_exists(l, l.cluster_count + 1));
    EXPECT_FALSE(fat_cluster_exists(l, l.cluster_count + 2));
    EXPECT_FALSE(fat_cluster_exists(l, 1));
  }
}

// A boot record of zeros with the fields a layout reads.
struct Fields {
  std::uint16_t bytes_per_sector = 512;
  std::uint8_t sectors_per_cluster = 4;
  std::uint16_t reserved = 1;
  std::uint8_t fats = 2;
  std::uint16_t root_entries = 512;
  std::uint16_t total_16 = 0;
  std::uint16_t fat_size_16 = 0x20;
  std::uint32_t total_32 = 40000;
  std::uint32_t fat_size_32 = 0;
  std::uint32_t root_cluster = 0;
};

Sector record_of(const Fields& f) {
  BootRecord32 r{};
  put_le16(r.common.bytes_per_sector, f.bytes_per_sector);
  r.common.sectors_per_cluster[0] = f.sectors_per_cluster;
  put_le16(r.common.reserved_sectors, f.reserved);
  r.common.fat_count[0] = f.fats;
  put_le16(r.common.root_entry_count, f.root_entries);
  put_le16(r.common.total_sectors_16, f.total_16);
  put_le16(r.common.fat_size_16, f.fat_size_16);
  put_le32(r.common.total_sectors_32, f.total_32);
  put_le32(r.fat_size_32, f.fat_size_32);
  put_le32(r.root_cluster, f.root_cluster);
  Sector s{};
  std::memcpy(s.data(), &r, sizeof r);
  return s;
}

TEST(FatLayout, CraftedRecordsGiveTheirPositionsAndFaults) {
  struct Case {
    const char* name;
    Fields fields;
    std::uint32_t root_dir_start, root_dir_sectors, data_start, total;
    FatLayoutFault fault;
  };
  auto with = [](auto change) {
    Fields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"two FATs", Fields{}, 0x41, 32, 0x61, 40000, FatLayoutFault::none},
      {"one FAT", with([](Fields& f) { f.fats = 1; }), 0x21, 32, 0x41, 40000, FatLayoutFault::none},
      {"no FAT", with([](Fields& f) { f.fats = 0; }), 1, 32, 0x21, 40000,
       FatLayoutFault::fat_count},
      {"three FATs", with([](Fields& f) { f.fats = 3; }), 0x61, 32, 0x81, 40000,
       FatLayoutFault::fat_count},
      // 520 entries end inside the 33rd sector, which is still the root's.
      {"a root ending inside a sector", with([](Fields& f) { f.root_entries = 520; }), 0x41, 33,
       0x62, 40000, FatLayoutFault::none},
      {"4096-byte sectors", with([](Fields& f) { f.bytes_per_sector = 4096; }), 0x41, 4, 0x45,
       40000, FatLayoutFault::none},
      {"a sector size of 16", with([](Fields& f) { f.bytes_per_sector = 16; }), 0x41, 0, 0x41,
       40000, FatLayoutFault::odd_sector_size},
      {"a sector size of 0", with([](Fields& f) { f.bytes_per_sector = 0; }), 0x41, 0, 0x41, 40000,
       FatLayoutFault::odd_sector_size},
      {"the size in the 16-bit field", with([](Fields& f) {
         f.total_32 = 0;
         f.total_16 = 30000;
       }),
       0x41, 32, 0x61, 30000, FatLayoutFault::none},
      {"both size fields: the 32-bit one counts", with([](Fields& f) { f.total_16 = 30000; }), 0x41,
       32, 0x61, 40000, FatLayoutFault::none},
      {"no size at all", with([](Fields& f) { f.total_32 = 0; }), 0x41, 32, 0x61, 0,
       FatLayoutFault::past_volume},
      {"cluster 2 at the last sector + 1", with([](Fields& f) { f.total_32 = 0x61; }), 0x41, 32,
       0x61, 0x61, FatLayoutFault::past_volume},
      {"one data sector", with([](Fields& f) { f.total_32 = 0x62; }), 0x41, 32, 0x61, 0x62,
       FatLayoutFault::none},
      {"the FAT32 size when the 16-bit one is 0", with([](Fields& f) {
         f.fat_size_16 = 0;
         f.fat_size_32 = 0x12345;
         f.root_entries = 0;
         f.total_32 = 0x200000;
       }),
       0x2468B, 0, 0x2468B, 0x200000, FatLayoutFault::none},
      // Two FATs of 80000000h sectors end past 2^32: the wrapped positions are never used.
      {"FATs that pass 2^32", with([](Fields& f) {
         f.fat_size_16 = 0;
         f.fat_size_32 = 0x80000000;
         f.root_entries = 0;
         f.total_32 = 0xFFFFFFFF;
       }),
       1, 0, 1, 0xFFFFFFFF, FatLayoutFault::past_volume},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FatLayout l = read_fat_layout(record_of(c.fields));
    EXPECT_EQ(l.root_dir_start, c.root_dir_start);
    EXPECT_EQ(l.root_dir_sectors, c.root_dir_sectors);
    EXPECT_EQ(l.data_start, c.data_start);
    EXPECT_EQ(l.total_sectors, c.total);
    EXPECT_EQ(l.fault, c.fault);
  }
}

TEST(FatLayout, TheTypeFollowsTheClusterCountAndClustersLieBehindCluster2) {
  struct Case {
    std::uint32_t clusters;
    FatType type;
  };
  for (const Case& c : {Case{4084, FatType::fat12}, Case{4085, FatType::fat16},
                        Case{65524, FatType::fat16}, Case{65525, FatType::fat32}}) {
    SCOPED_TRACE(c.clusters);
    Fields f;
    f.sectors_per_cluster = 2;
    f.total_32 = 0x61 + 2 * c.clusters + 1;  // a last sector too few for one more cluster
    const FatLayout l = read_fat_layout(record_of(f));
    EXPECT_EQ(l.cluster_count, c.clusters);
    EXPECT_EQ(l.type, c.type);
  }
  Fields small32;  // its FAT size only in the 32-bit field: FAT32 with any number of clusters
  small32.fat_size_16 = 0;
  small32.fat_size_32 = 0x20;
  small32.root_entries = 0;
  EXPECT_EQ(read_fat_layout(record_of(small32)).type, FatType::fat32);
  Fields f;
  f.root_cluster = 5;
  const FatLayout l = read_fat_layout(record_of(f));
  EXPECT_EQ(l.root_cluster, 5u);
  EXPECT_EQ(fat_cluster_sector(l, 5), 0x61u + 3 * 4);
  EXPECT_EQ(fat_copy_sector(l, 1), 0x21u);
  // No cluster size: no clusters, and nothing divides by zero.
  f.sectors_per_cluster = 0;
  EXPECT_EQ(read_fat_layout(record_of(f)).cluster_count, 0u);
}

}  // namespace
