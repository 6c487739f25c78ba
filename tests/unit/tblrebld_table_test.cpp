// The new partition table in-process: entries byte for byte, their printed form, the active
// flag, the entries left empty, and the patch of a sector image that keeps the boot code.
#include "table_rebuild/new_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string bytes_of(const PartitionEntry& e) {
  std::string bytes(16, '\0');
  std::memcpy(bytes.data(), &e, 16);
  return bytes;
}

std::string bytes_of(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned v : values) bytes += static_cast<char>(v);
  return bytes;
}

TEST(TblrebldTable, EntriesAsTheyAreWrittenAndPrinted) {
  // A FAT32 partition at 3Fh of FB03C1h sectors on drive 80h, 255 heads, 63 sectors: it ends
  // on the last sector of cylinder 1023.
  const PartitionEntry e = new_table_entry({0x0C, 0x3F, 0xFB03C1}, 0, 0x80, 255, 63);
  EXPECT_EQ(bytes_of(e), bytes_of({0x80, 0x01, 0x01, 0x00, 0x0C, 0xFE, 0xFF, 0xFF, 0x3F, 0x00, 0x00,
                                   0x00, 0xC1, 0x03, 0xFB, 0x00}));
  EXPECT_EQ(entry_bytes_text(e),
            "80  01  01  00  0C  FE  FF  FF  3F  00  00  00  C1  03  FB  00  ");
  EXPECT_EQ(partition_heading({0x0C, 0x3F, 0xFB03C1}),
            "\nFAT32パーティーション:3Fh ---- FB03C1h\n");
  EXPECT_EQ(partition_heading({0x07, 0x10, 0x20}), "\nNTFS パーティーション:10h ---- 20h\n");
  EXPECT_EQ(partition_heading({0x06, 0xABCDEF01, 0}),
            "\nFAT16パーティーション:ABCDEF01h ---- 0h\n");

  // Past cylinder 1023 the end reads as cylinder 1023 with the head and sector of its last
  // sector: 16450560 + 2 x 16065 + 3 x 63 + 4 is cylinder 1026, head 3, sector 5.
  const PartitionEntry far =
      new_table_entry({0x07, 16450560, 2 * 16065 + 3 * 63 + 5}, 1, 0x80, 255, 63);
  EXPECT_EQ(bytes_of(far).substr(0, 8), bytes_of({0x00, 0x00, 0xC1, 0xFF, 0x07, 0x03, 0xC5, 0xFF}));
  // A size of 0 gives the sector before the start as the end: 62, head 0, sector 63.
  const PartitionEntry empty = new_table_entry({0x06, 63, 0}, 2, 0x80, 255, 63);
  EXPECT_EQ(bytes_of(empty).substr(4, 4), bytes_of({0x06, 0x00, 0x3F, 0x00}));
}

TEST(TblrebldTable, ActiveFlagAndEmptyEntries) {
  const std::vector<PartitionSpan> two = {{0x0C, 63, 80262}, {0x07, 80325, 16065}};
  for (std::uint8_t drive : {std::uint8_t{0x80}, std::uint8_t{0x81}, std::uint8_t{0x87}}) {
    const NewTable t = build_new_table(two, drive, 255, 63);
    EXPECT_EQ(t[0].boot_flag[0], drive == 0x80 ? 0x80 : 0x00) << int{drive};
    EXPECT_EQ(t[1].boot_flag[0], 0x00);
    EXPECT_EQ(t[1].type_id[0], 0x07);
    EXPECT_EQ(bytes_of(t[2]), std::string(16, '\0'));
    EXPECT_EQ(bytes_of(t[3]), std::string(16, '\0'));
  }
  // An entry of type 00h ends the list, and more than four are never taken.
  const std::vector<PartitionSpan> gap = {{0x06, 63, 100}, {0x00, 200, 100}, {0x06, 400, 100}};
  EXPECT_EQ(new_table_size(gap), 1u);
  EXPECT_EQ(bytes_of(build_new_table(gap, 0x80, 255, 63)[2]), std::string(16, '\0'));
  EXPECT_EQ(new_table_size(std::vector<PartitionSpan>(5, PartitionSpan{0x06, 63, 1})), 4u);
  EXPECT_EQ(new_table_size({}), 0u);
}

TEST(TblrebldTable, PatchKeepsTheBootCodeAndAddsAMissingSignature) {
  const NewTable table = build_new_table({{0x0C, 63, 80262}}, 0x80, 255, 63);
  std::string table_bytes(64, '\0');
  std::memcpy(table_bytes.data(), table.data(), 64);
  struct Case {
    const char* name;
    std::uint8_t sig0, sig1;
    bool added;
  };
  for (const Case c : {Case{"signed", 0x55, 0xAA, false}, Case{"wiped", 0x00, 0x00, true},
                       Case{"half a signature", 0x55, 0x00, true}}) {
    Sector image{};
    for (std::size_t i = 0; i < 510; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    image[510] = c.sig0;
    image[511] = c.sig1;
    const std::string before(image.begin(), image.end());
    EXPECT_EQ(patch_partition_table(image, table), c.added) << c.name;
    const std::string sector(image.begin(), image.end());
    EXPECT_EQ(sector.substr(0, 0x1BE), before.substr(0, 0x1BE)) << c.name;
    EXPECT_EQ(sector.substr(0x1BE, 64), table_bytes) << c.name;
    EXPECT_EQ(sector.substr(510), "\x55\xAA") << c.name;
  }
}

TEST(TblrebldTable, BackupNameFollowsTheDrive) {
  EXPECT_EQ(backup_file_name(0x80), "MBR_IMG.80");
  EXPECT_EQ(backup_file_name(0x82), "MBR_IMG.82");
  EXPECT_EQ(backup_file_name(0x87), "MBR_IMG.87");
}

}  // namespace
