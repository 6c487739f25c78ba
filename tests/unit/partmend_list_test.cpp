// PARTMEND's partition list and repair choice: the list line, what is collected from the master
// boot record and the extended boot records, the 20-entry bound, and the generator's arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "partition_repair/partition_list.h"
#include "partition_repair/repair.h"

namespace {

// Sets only the fields the list is built from; the boot flag and the CHS addresses keep the zeros
// of the caller's sector.
void set_entry(PartitionSector& s, unsigned index, std::uint8_t type, std::uint32_t lba,
               std::uint32_t count) {
  s.entries[index].type_id[0] = type;
  put_le32(s.entries[index].start_lba, lba);
  put_le32(s.entries[index].sector_count, count);
}

TEST(PartitionLine, PiecesAndRightAlignedMegabytes) {
  struct Case {
    unsigned number;
    ListedPartition span;
    const char* line;
  };
  // A megabyte is 2048 sectors and the size is rounded down: 200000h / 2048 = 1024, while 7FFh,
  // one sector short of a megabyte, shows 0. The size is right-aligned to five places after a
  // fixed space; the last case needs seven digits and widens the line instead of being cut.
  const Case cases[] = {
      {1,
       {0x0C, 0x3F, 0x200000},
       "#01 0Ch(FAT32)  Start Adr=0000003Fh  Sectors=00200000h  Size=  1024MB\n"},
      {2,
       {0x0B, 0x800, 0x7FF},
       "#02 0Bh(FAT32)  Start Adr=00000800h  Sectors=000007FFh  Size=     0MB\n"},
      {3,
       {0x06, 0x13A04, 0x3E82},
       "#03 06h(FAT16)  Start Adr=00013A04h  Sectors=00003E82h  Size=     7MB\n"},
      {4, {0x0E, 0, 0}, "#04 0Eh(FAT16)  Start Adr=00000000h  Sectors=00000000h  Size=     0MB\n"},
      {5,
       {0x07, 0x1B747, 0x4E20},
       "#05 07h(NTFS )  Start Adr=0001B747h  Sectors=00004E20h  Size=     9MB\n"},
      // FAT12 is named, though no program repairs it.
      {6,
       {0x01, 0x3F, 0x4F80},
       "#06 01h(FAT12)  Start Adr=0000003Fh  Sectors=00004F80h  Size=     9MB\n"},
      {7,
       {0x04, 0x3F, 0x4F80},
       "#07 04h(Other)  Start Adr=0000003Fh  Sectors=00004F80h  Size=     9MB\n"},
      {12,
       {0x00, 0x139C5, 0},
       "#12 00h(Other)  Start Adr=000139C5h  Sectors=00000000h  Size=     0MB\n"},
      {20,
       {0x83, 0x10, 0xFFFFFFFF},
       "#20 83h(Other)  Start Adr=00000010h  Sectors=FFFFFFFFh  Size= 2097151MB\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(partition_line(c.number, c.span), c.line);
}

TEST(PartitionList, PrimariesSkipEmptyAndExtendedThenLogicalDrivesAsTheyAre) {
  PartitionSector mbr{};
  set_entry(mbr, 0, 0x0C, 0x3F, 100);
  set_entry(mbr, 1, 0x0F, 0x1000, 500);
  set_entry(mbr, 2, 0x00, 0x2000, 7);  // empty, whatever its other fields hold
  set_entry(mbr, 3, 0x05, 0x3000, 9);
  PartitionList list;
  // Of the four entries only the first is taken: the second and fourth are extended partitions and
  // the third is empty.
  collect_primary_partitions(list, mbr);
  PartitionSector ebr{};
  set_entry(ebr, 0, 0x06, 0x3F, 200);
  // The logical drive's start counts from its EBR, so 1000h + 3Fh is listed as 103Fh.
  collect_logical_partition(list, 0x1000, ebr);
  PartitionSector empty_ebr{};
  // Unlike an empty MBR entry, an EBR without a logical drive still takes a place in the list,
  // with type 00h and the EBR's own address as its start.
  collect_logical_partition(list, 0x1100, empty_ebr);

  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(list.entries[0], (ListedPartition{0x0C, 0x3F, 100}));
  EXPECT_EQ(list.entries[1], (ListedPartition{0x06, 0x103F, 200}));
  EXPECT_EQ(list.entries[2], (ListedPartition{0x00, 0x1100, 0}));
  EXPECT_FALSE(list.left_out);
  // Lines are numbered by position in the list, not by table slot, so the first logical drive is 2
  // here.
  EXPECT_EQ(partition_list_text(list),
            "===== 論理パーティーション情報 =====\n" + partition_line(1, list.entries[0]) +
                partition_line(2, list.entries[1]) + partition_line(3, list.entries[2]));
}

TEST(PartitionList, HoldsTwentyAndNotesTheRest) {
  PartitionList list;
  // Start and count both equal the running number, which shows which additions were kept: the
  // first twenty stay, and the last three change nothing but the `left_out` mark.
  for (std::uint32_t i = 1; i <= 23; ++i) add_partition(list, ListedPartition{0x06, i, i});
  ASSERT_EQ(list.count, partition_list_capacity);
  EXPECT_EQ(list.entries[19], (ListedPartition{0x06, 20, 20}));
  EXPECT_TRUE(list.left_out);
  const std::string text = partition_list_text(list);
  const std::string last = partition_line(20, list.entries[19]);
  // Searching for the last line and the note as one string checks that the note follows entry 20
  // directly.
  EXPECT_NE(text.find(last + "(21番目以降のパーティーションは表示していません)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("#21"), std::string::npos);
}

TEST(RepairChoice, TypeDecidesAndNumbersOutsideTheListAreEmpty) {
  EXPECT_EQ(repair_for_type(0x06), Repair::fat16_generator);
  EXPECT_EQ(repair_for_type(0x0E), Repair::fat16_generator);
  EXPECT_EQ(repair_for_type(0x0B), Repair::fat32_generator);
  EXPECT_EQ(repair_for_type(0x0C), Repair::fat32_generator);
  EXPECT_EQ(repair_for_type(0x07), Repair::ntfs_restore);
  for (const std::uint8_t other :
       std::initializer_list<std::uint8_t>{0x00, 0x01, 0x04, 0x05, 0x0F, 0x83}) {
    // The type is converted to int because a std::uint8_t would be printed as a character in the
    // failure message.
    EXPECT_EQ(repair_for_type(other), Repair::unsupported) << int{other};
  }
  PartitionList list;
  add_partition(list, ListedPartition{0x07, 5, 6});
  add_partition(list, ListedPartition{0x0C, 7, 8});
  EXPECT_EQ(chosen_partition(list, 2), (ListedPartition{0x0C, 7, 8}));
  // Numbers count from 1, so 0 is already outside. With two entries, 3 is the first past the end,
  // 21 lies past the capacity too, and the last two are the limits of a 16-bit integer.
  for (int outside : {0, -1, 3, 21, 32767, -32768}) {
    EXPECT_EQ(chosen_partition(list, outside), ListedPartition{}) << outside;
  }
}

TEST(GeneratorArguments, LowerCaseHexWithoutLeadingZerosAndTheDriveAsTyped) {
  // The program name comes first, then the drive exactly as the text given, then start and sector
  // count in hexadecimal. The echo joins the same strings with spaces behind a `>`.
  const std::vector<std::string> args =
      generator_arguments("BOOTFX16", "89", ListedPartition{0x06, 0x3F, 0xFB03C1});
  EXPECT_EQ(args, (std::vector<std::string>{"BOOTFX16", "89", "3f", "fb03c1"}));
  EXPECT_EQ(generator_echo(args), ">BOOTFX16 89 3f fb03c1\n");
  EXPECT_EQ(generator_arguments("BOOTFX32", "80", ListedPartition{0x0C, 0, 0xFFFFFFFF}),
            (std::vector<std::string>{"BOOTFX32", "80", "0", "ffffffff"}));
  // A start beyond FFFFFFFFh in as many digits as it takes.
  const std::vector<std::string> far =
      generator_arguments("BOOTFX32", "81", ListedPartition{0x0C, 0x2FFFFF800, 0x10000});
  EXPECT_EQ(far, (std::vector<std::string>{"BOOTFX32", "81", "2fffff800", "10000"}));
  EXPECT_EQ(generator_echo(far), ">BOOTFX32 81 2fffff800 10000\n");
  // A FAT boot record counts its sectors in 32 bits.
  EXPECT_TRUE(fits_fat_record(ListedPartition{0x0C, 0x800, 0xFFFFFFFF}));
  // 100000000h is one more than 32 bits can hold. Only the count is limited: the case above passes
  // although its start and count add up to more than FFFFFFFFh.
  EXPECT_FALSE(fits_fat_record(ListedPartition{0x0C, 0x800, 0x100000000}));
  // The name in upper case is what the argument list and the echo show; the file has the same name
  // in lower case, and the two have to be kept apart where file names are case-sensitive.
  EXPECT_STREQ(generator_name(Repair::fat16_generator), "BOOTFX16");
  EXPECT_STREQ(generator_file(Repair::fat16_generator), "bootfx16");
  EXPECT_STREQ(generator_name(Repair::fat32_generator), "BOOTFX32");
  EXPECT_STREQ(generator_file(Repair::fat32_generator), "bootfx32");
}

}  // namespace
