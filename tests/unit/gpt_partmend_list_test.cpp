// PARTMEND's list on a GPT disk: the type byte read from a partition's own sectors (and no more
// of them than it takes), partitions beyond 2 TiB and of more than 2^32 sectors, and the full
// list.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "partition_repair/gpt_list.h"
#include "partition_repair/partition_list.h"
#include "partition_repair/repair.h"

namespace {

Sector boot_record(std::size_t name_at, const char* name, bool signature = true) {
  Sector s{};
  std::memcpy(s.data() + name_at, name, 8);
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}
const Sector fat32 = boot_record(0x52, "FAT32   ");
const Sector fat16 = boot_record(0x36, "FAT16   ");
const Sector ntfs = boot_record(0x03, "NTFS    ");
const Sector ntfs_unsigned = boot_record(0x03, "NTFS    ", false);
const Sector fat12 = boot_record(0x36, "FAT12   ");
const Sector exfat = boot_record(0x03, "EXFAT   ");

Sector sector_opening(std::vector<std::uint8_t> bytes) {
  Sector s{};
  std::copy(bytes.begin(), bytes.end(), s.begin());
  return s;
}
// A FAT32 FAT whose FAT[1] has its top bits set, as some systems write it; a FAT16 FAT.
const Sector fat32_mark = sector_opening({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF});
const Sector fat16_mark = sector_opening({0xF8, 0xFF, 0xFF, 0xFF});
Sector subdirectory_start() {
  Sector s{};
  std::memcpy(s.data(), ".          ", 11);
  std::memcpy(s.data() + 32, "..         ", 11);
  return s;
}

// The reads of the sectors behind `first` up to `last`.
std::vector<std::uint64_t> climb(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> reads;
  for (std::uint64_t lba = first + 1; lba <= last; ++lba) reads.push_back(lba);
  return reads;
}
std::vector<std::uint64_t> operator+(std::vector<std::uint64_t> a,
                                     const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A disk of the given sectors (every other one zero, the `unreadable` ones failing) that records
// which sectors were read.
struct FakeDisk {
  std::map<std::uint64_t, Sector> sectors;
  std::vector<std::uint64_t> unreadable;
  std::vector<std::uint64_t> reads;
  SectorReader reader() {
    return [this](std::uint64_t lba) -> std::optional<Sector> {
      reads.push_back(lba);
      for (std::uint64_t bad : unreadable) {
        if (bad == lba) return std::nullopt;
      }
      const auto at = sectors.find(lba);
      return at == sectors.end() ? Sector{} : at->second;
    };
  }
};

}  // namespace

TEST(GptRepairType, FirstSectorFirstThenTheBackupsOfFat32AndNtfsThenTheFatMarks) {
  const ListedPartition span{0, 1000, 500};  // first 1000, FAT32 backup 1006, last 1499
  const std::vector<std::uint64_t> backups{1000, 1006, 1012, 1499};
  struct Case {
    const char* name;
    std::map<std::uint64_t, Sector> sectors;
    std::vector<std::uint64_t> unreadable;
    std::uint8_t type_id;
    std::vector<std::uint64_t> reads;
  };
  const Case cases[] = {
      {"FAT32 boot record", {{1000, fat32}}, {}, 0x0C, {1000}},
      {"FAT16 boot record", {{1000, fat16}}, {}, 0x06, {1000}},
      {"NTFS boot record", {{1000, ntfs}}, {}, 0x07, {1000}},
      {"first sector zeroed, FAT32 backup", {{1006, fat32}}, {}, 0x0C, {1000, 1006}},
      {"first sector unreadable, FAT32 backup", {{1006, fat32}}, {1000}, 0x0C, {1000, 1006}},
      {"first sector zeroed, NTFS backup", {{1499, ntfs}}, {}, 0x07, backups},
      {"exFAT boot sector", {{1000, exfat}}, {}, 0x07, {1000}},
      {"first sector zeroed, exFAT backup region", {{1012, exfat}}, {}, 0x07, {1000, 1006, 1012}},
      {"first sector's own record wins over a stale backup",
       {{1000, ntfs}, {1006, fat32}},
       {},
       0x07,
       {1000}},
      {"FAT12 boot record", {{1000, fat12}}, {}, 0x01, {1000}},
      {"NTFS backup without its signature",
       {{1499, ntfs_unsigned}},
       {},
       0x00,
       backups + climb(1000, 1499)},
      {"a FAT16 record at start + 6 is no FAT32 backup",
       {{1006, fat16}},
       {},
       0x00,
       backups + climb(1000, 1499)},
      {"boot sectors lost: the FAT32 mark behind a reserved area of 20h",
       {{1032, fat32_mark}},
       {},
       0x0C,
       backups + climb(1000, 1032)},
      {"boot sector lost: the FAT16 mark behind a padded reserved area",
       {{1004, fat16_mark}},
       {},
       0x06,
       backups + climb(1000, 1004)},
      {"a subdirectory before any mark: the data area, no FAT ahead",
       {{1010, subdirectory_start()}, {1020, fat16_mark}},
       {},
       0x00,
       backups + climb(1000, 1010)},
      {"nothing anywhere, the climb ends at an unreadable sector",
       {},
       {1006},
       0x00,
       backups + climb(1000, 1006)},
  };
  for (const Case& c : cases) {
    FakeDisk disk{c.sectors, c.unreadable, {}};
    EXPECT_EQ(repair_type_of(span, disk.reader()), c.type_id) << c.name;
    EXPECT_EQ(disk.reads, c.reads) << c.name;
  }
}

TEST(GptRepairType, SmallPartitionsReadOnlyTheirOwnSectors) {
  FakeDisk one;
  EXPECT_EQ(repair_type_of(ListedPartition{0, 50, 1}, one.reader()), 0x00);
  EXPECT_EQ(one.reads, (std::vector<std::uint64_t>{50}));
  FakeDisk six{{{55, ntfs}}, {}, {}};
  EXPECT_EQ(repair_type_of(ListedPartition{0, 50, 6}, six.reader()), 0x07);
  EXPECT_EQ(six.reads, (std::vector<std::uint64_t>{50, 55}));
}

// An exFAT volume is told from NTFS behind the same 07h, by its boot sector or its backup's.
TEST(GptRepairType, ExfatIsNamedFromItsBootSectorOrItsBackupRegion) {
  const ListedPartition span{0, 1000, 500};
  struct Case {
    const char* name;
    std::map<std::uint64_t, Sector> sectors;
    bool exfat;
  };
  const Case cases[] = {
      {"exFAT boot sector", {{1000, exfat}}, true},
      {"exFAT backup region only", {{1012, exfat}}, true},
      {"NTFS boot sector", {{1000, ntfs}}, false},
      {"NTFS backup only", {{1499, ntfs}}, false},
  };
  for (const Case& c : cases) {
    FakeDisk disk{c.sectors, {}, {}};
    const RepairKind kind = repair_kind_of(span, disk.reader());
    EXPECT_EQ(kind.type_id, 0x07) << c.name;
    EXPECT_EQ(kind.exfat, c.exfat) << c.name;
  }
}

TEST(GptRepairType, TheFatMarkClimbEndsWhereAReservedAreaCanEnd) {
  FakeDisk disk;
  EXPECT_EQ(repair_type_of(ListedPartition{0, 1000, 0x20000}, disk.reader()), 0x00);
  EXPECT_EQ(disk.reads, (std::vector<std::uint64_t>{1000, 1006, 1012, 1000 + 0x1FFFF} +
                         climb(1000, 1000 + fat_mark_climb_limit - 1)));
}

// Every partition is read at its own 64-bit extent and listed with the type of its repair,
// without a notice: beyond FFFFFFFFh, and of more than 2^32 sectors, whose NTFS backup in its last
// sector lies more than 2^32 sectors behind its start.
TEST(GptPartitionList, PartitionsBeyond2TiBAreTypedFromTheirOwnSectors) {
  const std::uint64_t far = std::uint64_t{1} << 32;
  const std::uint64_t huge_ntfs = 0x40000, huge_exfat = 0x800000;
  FakeDisk disk{{{0x800, fat32},
                 {far + 0x800, ntfs},
                 {far + 0x10800, fat32},
                 {huge_ntfs + far + 0x3FFFF, ntfs},
                 {huge_exfat + 12, exfat}},
                {},
                {}};
  PartitionList list;
  add_gpt_partition(list, {0x800, 0xFFF}, 0, disk.reader());
  add_gpt_partition(list, {far + 0x800, far + 0x17FF}, 0, disk.reader());
  add_gpt_partition(list, {far + 0x10800, far + 0x207FF}, 0, disk.reader());
  add_gpt_partition(list, {huge_ntfs, huge_ntfs + far + 0x3FFFF}, 0, disk.reader());
  add_gpt_partition(list, {huge_exfat, huge_exfat + far + 0xF}, 0, disk.reader());
  EXPECT_EQ(disk.reads,
            (std::vector<std::uint64_t>{0x800, far + 0x800, far + 0x10800, huge_ntfs, huge_ntfs + 6,
                                        huge_ntfs + 12, huge_ntfs + far + 0x3FFFF, huge_exfat,
                                        huge_exfat + 6, huge_exfat + 12}));
  ASSERT_EQ(list.count, 5u);
  EXPECT_EQ(list.entries[3], (ListedPartition{0x07, huge_ntfs, far + 0x40000}));
  EXPECT_EQ(list.entries[4], (ListedPartition{0x07, huge_exfat, far + 0x10, true}));
  EXPECT_EQ(partition_list_text(list),
            "===== 論理パーティーション情報 =====\n"
            "#01 0Ch(FAT32)  Start Adr=00000800h  Sectors=00000800h  Size=     1MB\n"
            "#02 07h(NTFS )  Start Adr=100000800h  Sectors=00001000h  Size=     2MB\n"
            "#03 0Ch(FAT32)  Start Adr=100010800h  Sectors=00010000h  Size=    32MB\n"
            "#04 07h(NTFS )  Start Adr=00040000h  Sectors=100040000h  Size= 2097280MB\n"
            "#05 07h(exFAT)  Start Adr=00800000h  Sectors=100000010h  Size= 2097152MB\n");
}

// A partition that runs past the disk's end (a table copied from a larger disk) is listed with
// its notice, its sectors unread, below 2 TiB and beyond it; one that ends on the last sector is
// an entry.
TEST(GptPartitionList, PartitionsPastTheDisksEndAreListedWithTheNoticeUnread) {
  const std::uint64_t far = std::uint64_t{1} << 32;
  FakeDisk disk{{{0x800, fat32}, {far + 0x800, fat32}}, {}, {}};
  PartitionList list;
  add_gpt_partition(list, {0x800, 0xFFF}, 0x1000, disk.reader());
  add_gpt_partition(list, {0x800, 0x1000}, 0x1000, disk.reader());
  add_gpt_partition(list, {far + 0x800, far + 0x1000}, far + 0x1000, disk.reader());
  EXPECT_EQ(disk.reads, (std::vector<std::uint64_t>{0x800}));
  ASSERT_EQ(list.count, 3u);
  EXPECT_FALSE(list.entries[0].past_end);
  EXPECT_TRUE(list.entries[1].past_end);
  EXPECT_TRUE(list.entries[2].past_end);
  const std::string past_end = "\n※このパーティーションはディスクの終わりを越えています。\n";
  EXPECT_EQ(partition_list_text(list),
            "===== 論理パーティーション情報 =====\n"
            "#01 0Ch(FAT32)  Start Adr=00000800h  Sectors=00000800h  Size=     1MB\n"
            "#02 00h(Other)  Start Adr=00000800h  Sectors=00000801h  Size=     1MB\n" +
                past_end +
                "#03 00h(Other)  Start Adr=100000800h  Sectors=00000801h  Size=     1MB\n" +
                past_end);
}

TEST(GptPartitionList, HoldsTwentyWithoutReadingTheRest) {
  FakeDisk disk;
  PartitionList list;
  for (std::uint64_t i = 0; i < 25; ++i)
    add_gpt_partition(list, {100 * i, 100 * i + 9}, 0, disk.reader());
  EXPECT_EQ(list.count, 20u);
  EXPECT_TRUE(list.left_out);
  // The first sector, start + 6 and the last sector of each listed, then its FAT mark climb.
  EXPECT_EQ(disk.reads.size(), 20u * (3 + 9));
  EXPECT_EQ(list.entries[19], (ListedPartition{0x00, 1900, 10}));
}
