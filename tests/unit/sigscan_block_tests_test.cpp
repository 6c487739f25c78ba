// The block tests of the signature search on hand-made sectors: each recogniser's marks and the
// exact lines it writes, the order of the tests inside one block, the data-compare search, and
// the decisions of the compare set-up.
#include "signature_search/block_tests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/exfat_layout.h"
#include "signature_search/compare_setup.h"
#include "support/exfat_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;

// A block of sectors at a chosen base address, filled by the test.
class Block {
 public:
  Block(std::uint64_t base, unsigned count) : base_(base), bytes_(std::size_t{count} * 512, 0) {}

  std::uint8_t* sector(unsigned i) { return bytes_.data() + std::size_t{i} * 512; }
  void put(unsigned i, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    std::memcpy(sector(i) + at, bytes.data(), bytes.size());
  }
  void put_text(unsigned i, std::size_t at, const char* text) {
    std::memcpy(sector(i) + at, text, std::strlen(text));
  }
  void put32(unsigned i, std::size_t at, std::uint32_t v) {
    put(i, at,
        {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
  }
  void sign(unsigned i) { put(i, 510, {0x55, 0xAA}); }

  SectorBlock view() const {
    return {bytes_.data(), base_, static_cast<unsigned>(bytes_.size() / 512)};
  }

 private:
  std::uint64_t base_;
  std::vector<std::uint8_t> bytes_;
};

// Every line the tests write, run as the search runs them.
std::string lines_of(const Block& block, const ComparePattern* pattern = nullptr) {
  std::string out;
  run_block_tests(block.view(), pattern, [&](const char* text) { out += text; });
  return out;
}

void make_fat32_boot(Block& b, unsigned i) {
  b.put(i, 0x0D, {8});
  b.put32(i, 0x20, 0x0001F6C5);
  b.put32(i, 0x24, 0x00000279);
  b.put32(i, 0x2C, 0x00000002);
  b.put_text(i, 0x52, "FAT32   ");
  b.sign(i);
}

void make_extended_record(Block& b, unsigned i) {
  b.put(i, 0x1BE, {0x00, 0x01, 0x01, 0x00, 0x06});  // entry 1 may hold anything
  b.sign(i);
}

TEST(BlockTests, LinesOfOneBlockAreGroupedByTestNotBySector) {
  Block b(0x1000, 126);
  make_fat32_boot(b, 0);
  make_extended_record(b, 125);
  b.put_text(3, 0, ".          ");
  b.put_text(3, 32, "..         ");
  b.put(2, 0, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F});
  b.put_text(1, 0, "RRaA");
  b.sign(1);
  EXPECT_EQ(lines_of(b),
            "0000107D---EX_PT\n"
            "00001000---BPB(FAT32):0001F6C5\r\n"
            "------08---00000279---00000002\r\n"
            "00001001---FSINFO\n"
            "00001002---FAT32\n"
            "00001003---00000000---00000000\n");
}

// Beyond 2 TiB an address takes the digits it needs; the fields of the records keep theirs.
TEST(BlockTests, AddressesBeyond2TiBPrintWhole) {
  Block b(0x17FFFFFFE, 4);
  make_fat32_boot(b, 2);
  make_extended_record(b, 3);
  b.put_text(1, 0, ".          ");
  b.put_text(1, 32, "..         ");
  b.put(0, 0, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F});
  EXPECT_EQ(lines_of(b),
            "180000001---EX_PT\n"
            "180000000---BPB(FAT32):0001F6C5\r\n"
            "------08---00000279---00000002\r\n"
            "17FFFFFFE---FAT32\n"
            "17FFFFFFF---00000000---00000000\n");
}

// The first 24 sectors of a volume made by mkfs.exfat: the boot region and its backup, each a
// boot sector and eight extended boot sectors that have the shape of an extended boot record.
std::string format_hex(const char* format, std::uint32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

const std::string& exfat_regions() {
  static const std::string regions = [] {
    ts::TempDir dir;
    const std::string volume = dir.file("exfat.img");
    EXPECT_TRUE(ts::make_exfat_volume(volume, 0x20000, {}));
    return ts::read_image_sectors(volume, 0, 24).value_or(std::string());
  }();
  return regions;
}

// Runs the tests over consecutive blocks of `sizes` sectors from `base`, holding `sectors` (one
// string of whole sectors) at `at` and an EBR in place of the sector `ebr_at` sectors behind it,
// the carry handed from block to block.
std::string lines_over_blocks(std::uint32_t base, const std::vector<unsigned>& sizes, unsigned at,
                              const std::string& sectors, unsigned ebr_at) {
  std::string out;
  unsigned first = 0;
  BlockCarry carry;
  for (unsigned size : sizes) {
    Block b(base + first, size);
    for (unsigned i = 0; i < size; ++i) {
      const unsigned n = first + i;
      if (n >= at && n < at + sectors.size() / 512) {
        std::memcpy(b.sector(i), sectors.data() + std::size_t{n - at} * 512, 512);
      }
      if (n == at + ebr_at) {
        std::memset(b.sector(i), 0, 512);
        make_extended_record(b, i);
      }
    }
    run_block_tests(
        b.view(), nullptr, [&](const char* text) { out += text; }, &carry);
    first += size;
  }
  return out;
}

TEST(BlockTests, ExfatBootSectorsAreLoggedAndTheirExtendedBootSectorsAreNoExtendedRecords) {
  const std::string& regions = exfat_regions();
  ASSERT_EQ(regions.size(), 24u * 512);
  const ExfatLayout layout =
      read_exfat_layout(sector_at(reinterpret_cast<const std::uint8_t*>(regions.data())));
  ASSERT_EQ(layout.volume_length, 0x20000u);
  char second[64];
  std::snprintf(second, sizeof second, "------%02X---%08X---%08X\r\n", layout.sectors_per_cluster,
                layout.fat_length, layout.root_cluster);
  auto boot_lines = [&](std::uint32_t lba) {
    char first[64];
    std::snprintf(first, sizeof first, "%08X---BPB(exFAT):00020000\r\n", lba);
    return first + std::string(second);
  };
  // An EBR-shaped sector right behind the backup's extended boot sectors is still logged.
  struct Case {
    const char* name;
    std::vector<unsigned> blocks;
    unsigned at;
  };
  const Case cases[] = {
      {"the regions inside one block", {126}, 10},
      {"the main boot sector the block's last", {126, 126}, 125},
      {"the backup boot sector the block's last", {126, 126}, 113},
      {"the regions over three short blocks", {3, 6, 126}, 2},
  };
  for (const Case& c : cases) {
    const std::uint32_t main = 0x800 + c.at;
    const std::uint32_t ebr = main + 21;
    // Block by block, the extended record test before the boot record test.
    std::string expected;
    std::uint32_t block = 0x800;
    for (unsigned size : c.blocks) {
      const auto in_block = [&](std::uint32_t lba) { return lba >= block && lba < block + size; };
      if (in_block(ebr)) expected += format_hex("%08X---EX_PT\n", ebr);
      for (std::uint32_t boot : {main, main + 12}) {
        if (in_block(boot)) expected += boot_lines(boot);
      }
      block += size;
    }
    EXPECT_EQ(lines_over_blocks(0x800, c.blocks, c.at, regions, 21), expected) << c.name;
  }
  // Without the carry, the extended boot sectors at the start of the next block look like EBRs:
  // the carry is what tells them apart.
  Block tail(0x900, 8);
  for (unsigned i = 0; i < 8; ++i) std::memcpy(tail.sector(i), regions.data() + (i + 1) * 512, 512);
  EXPECT_EQ(lines_of(tail).size(), 8 * std::string("00000900---EX_PT\n").size());
  BlockCarry carry{0x8FF};
  std::string carried;
  run_block_tests(
      tail.view(), nullptr, [&](const char* text) { carried += text; }, &carry);
  EXPECT_EQ(carried, "");
}

TEST(BlockTests, BootRecordsNeedTheSignatureAndTheFirstMatchDecides) {
  struct Case {
    const char* name;
    void (*fill)(Block&);
    std::string expected;
  };
  const Case cases[] = {
      {"FAT16 wins over FAT32",
       [](Block& b) {
         b.put(0, 0x0D, {4});
         b.put(0, 0x13, {0x43, 0x7D});  // a total in the 16-bit field only: that total
         b.put(0, 0x16, {0x20, 0x01});
         b.put32(0, 0x24, 0x99999999);
         b.put_text(0, 0x36, "FAT16   ");
         b.put_text(0, 0x52, "FAT32   ");
         b.sign(0);
       },
       "00000200---BPB(FAT16):00007D43\r\n------04---00000120---00000000\r\n"},
      {"FAT16 total in the 32-bit field, which wins over the 16-bit one",
       [](Block& b) {
         b.put(0, 0x0D, {0x40});
         b.put(0, 0x13, {0x43, 0x7D});
         b.put32(0, 0x20, 0x000FFFFF);
         b.put(0, 0x16, {0xFF, 0xFF});
         b.put_text(0, 0x36, "FAT16   ");
         b.sign(0);
       },
       "00000200---BPB(FAT16):000FFFFF\r\n------40---0000FFFF---00000000\r\n"},
      {"FAT32 before NTFS",
       [](Block& b) {
         make_fat32_boot(b, 0);
         b.put_text(0, 3, "NTFS    ");
       },
       "00000200---BPB(FAT32):0001F6C5\r\n------08---00000279---00000002\r\n"},
      {"NTFS size is one more than stored, low 32 bits",
       [](Block& b) {
         b.put_text(0, 3, "NTFS    ");
         b.put(0, 0x0D, {8});
         b.put(0, 0x28, {0x42, 0x7D, 0, 0, 0x01, 0, 0, 0});
         b.put(0, 0x30, {0x04, 0, 0, 0, 0x07, 0, 0, 0});
         b.put(0, 0x38, {0xD8, 0x07, 0, 0, 0xFF, 0, 0, 0});
         b.sign(0);
       },
       "00000200---BPB(NTFS ):00007D43\r\n------08---00000004---000007D8\r\n"},
      {"NTFS size wraps",
       [](Block& b) {
         b.put_text(0, 3, "NTFS    ");
         b.put32(0, 0x28, 0xFFFFFFFF);
         b.sign(0);
       },
       "00000200---BPB(NTFS ):00000000\r\n------00---00000000---00000000\r\n"},
      {"FSINFO",
       [](Block& b) {
         b.put_text(0, 0, "RRaA");
         b.sign(0);
       },
       "00000200---FSINFO\n"},
      {"FAT16 without 55h AAh",
       [](Block& b) {
         b.put_text(0, 0x36, "FAT16   ");
         b.put(0, 510, {0x55, 0xAB});
       },
       ""},
      {"FAT32 without 55h AAh", [](Block& b) { b.put_text(0, 0x52, "FAT32   "); }, ""},
      {"NTFS with AAh 55h",
       [](Block& b) {
         b.put_text(0, 3, "NTFS    ");
         b.put(0, 510, {0xAA, 0x55});
       },
       ""},
      {"FSINFO without 55h AAh", [](Block& b) { b.put_text(0, 0, "RRaA"); }, ""},
      // A jump at the start, so the sector is not mistaken for an extended boot record.
      {"FAT12 in the form of FAT16, its size in the 16-bit field",
       [](Block& b) {
         b.put(0, 0, {0xEB});
         b.put(0, 0x0D, {8});
         b.put(0, 0x13, {0x43, 0x7D});
         b.put(0, 0x16, {0x10, 0x00});
         b.put_text(0, 0x36, "FAT12   ");
         b.put_text(0, 0x52, "FAT32   ");  // FAT12 wins over FAT32 as FAT16 does
         b.sign(0);
       },
       "00000200---BPB(FAT12):00007D43\r\n------08---00000010---00000000\r\n"},
      {"FAT32 total in the 16-bit field when the 32-bit one is 0",
       [](Block& b) {
         make_fat32_boot(b, 0);
         b.put32(0, 0x20, 0);
         b.put(0, 0x13, {0xC5, 0xFA});
       },
       "00000200---BPB(FAT32):0000FAC5\r\n------08---00000279---00000002\r\n"},
      {"short FAT12 name",
       [](Block& b) {
         b.put(0, 0, {0xEB});
         b.put_text(0, 0x36, "FAT12  X");
         b.sign(0);
       },
       ""},
      {"short FAT32 name",
       [](Block& b) {
         b.put(0, 0, {0xEB});
         b.put_text(0, 0x52, "FAT32  X");
         b.sign(0);
       },
       ""},
  };
  for (const Case& c : cases) {
    Block b(0x200, 1);
    c.fill(b);
    EXPECT_EQ(lines_of(b), c.expected) << c.name;
  }
}

TEST(BlockTests, ExtendedRecordShape) {
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    bool logged;
  };
  const Case cases[] = {
      {"signature and zeros", 0x1BE, 0x80, true},  // entries 1-3 and entry 4's first two bytes
      {"entry 4 type byte", 0x1EF, 0x07, true},   {"boot code byte 15", 0x0F, 0x01, false},
      {"entry 4 byte 2", 0x1F0, 0x01, false},     {"byte before the signature", 0x1FD, 0x01, false},
      {"signature byte", 0x1FF, 0x00, false},
  };
  for (const Case& c : cases) {
    Block b(0xFFFFFF80, 2);
    b.sign(1);
    b.put(1, c.at, {c.value});
    EXPECT_EQ(lines_of(b), c.logged ? "FFFFFF81---EX_PT\n" : "") << c.name;
  }
}

TEST(BlockTests, Fat32TableMarks) {
  struct Case {
    std::vector<std::uint8_t> head;
    bool logged;
  };
  const Case cases[] = {
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true},
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}, true},
      {{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false},  // first entry FFFFFFF8h
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {{0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, false},  // another media byte
      {{0xF8, 0xFF, 0xFF, 0xFF}, false},                          // a FAT16 table
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    Block b(0x40, 3);
    b.put(2, 0, cases[n].head);
    EXPECT_EQ(lines_of(b), cases[n].logged ? "00000042---FAT32\n" : "") << "case " << n;
  }
}

TEST(BlockTests, MftRecordOncePerSector) {
  const std::vector<std::uint8_t> name = {0x24, 0x00, 0x4D, 0x00, 0x46, 0x00, 0x54};
  Block b(0x10, 5);
  // Sector 0: the name twice (as $MFT and $MFTMirr hold it): one line.
  b.put_text(0, 0, "FILE0");
  b.put(0, 0xF2, name);
  b.put(0, 0x1A0, name);
  // Sector 1: the name ending at the last byte of the sector.
  b.put_text(1, 0, "FILE");
  b.put(1, 505, name);
  // Sector 2: the name cut by the end of the sector.
  b.put_text(2, 0, "FILE");
  b.put(2, 506, {0x24, 0x00, 0x4D, 0x00, 0x46, 0x00});
  // Sector 3: the name without "FILE" at the start.
  b.put_text(3, 0, "BAAD");
  b.put(3, 0x40, name);
  // Sector 4: "FILE" with a near miss ("$MFS").
  b.put_text(4, 0, "FILE");
  b.put(4, 0x40, {0x24, 0x00, 0x4D, 0x00, 0x46, 0x00, 0x53});
  EXPECT_EQ(lines_of(b), "00000010---$MFT\n00000011---$MFT\n");
}

TEST(BlockTests, DirectoryStartsShowBothClusterHalves) {
  Block b(0x7E, 4);
  // A FAT32 subdirectory: "." is cluster 00012345h, ".." the cluster 65536 (not the root).
  b.put_text(0, 0, ".          ");
  b.put(0, 0x14, {0x01, 0x00});
  b.put(0, 0x1A, {0x45, 0x23});
  b.put_text(0, 32, "..         ");
  b.put(0, 32 + 0x14, {0x01, 0x00});
  // Attribute bytes are not looked at.
  b.put_text(1, 0, ".          ");
  b.put_text(1, 32, "..         ");
  b.put(1, 0x0B, {0x20});
  b.put(1, 0x1A, {0x07, 0x00});
  // Not a directory start: ".." with a tenth blank missing, and names swapped.
  b.put_text(2, 0, ".          ");
  b.put_text(2, 32, "..        X");
  b.put_text(3, 0, "..         ");
  b.put_text(3, 32, ".          ");
  EXPECT_EQ(lines_of(b),
            "0000007E---00012345---00010000\n"
            "0000007F---00000007---00000000\n");
}

ComparePattern pattern_of(const std::string& bytes) {
  ComparePattern p;
  p.length = static_cast<std::uint16_t>(bytes.size());
  std::memcpy(p.bytes.data(), bytes.data(), bytes.size());
  return p;
}

std::string data_lines(const Block& b, const ComparePattern& p) {
  std::string out;
  find_data_pattern(b.view(), p, [&](const char* text) { out += text; });
  return out;
}

TEST(ScanBlocks, TheLastBlockEndsOnTheDrivesLastSector) {
  struct Case {
    std::uint64_t sectors;
    std::uint64_t whole;
    std::uint32_t rest;
  };
  const Case cases[] = {
      {0, 0, 0},
      {125, 0, 125},
      {252, 2, 0},
      {0xFFFFFFFF, 34087042, 3},
      // A drive beyond 32-bit addresses: 2^32 sectors, the last block FFFFFFFCh to FFFFFFFFh.
      {std::uint64_t{1} << 32, 34087042, 4},
      // 3 TiB: the search goes on to the drive's last sector.
      {std::uint64_t{3} << 31, 51130563, 6},
  };
  for (const Case& c : cases) {
    const ScanBlocks split = scan_blocks(c.sectors);
    EXPECT_EQ(split.whole_blocks, c.whole) << c.sectors;
    EXPECT_EQ(split.rest, c.rest) << c.sectors;
    EXPECT_EQ(split.whole_blocks * 126 + split.rest, c.sectors);
  }
}

TEST(DataPattern, EveryMatchInsideASectorOverlappingOnesToo) {
  Block b(0xA0, 2);
  b.put_text(0, 0, "abab");        // at 0 only: at 2 the third byte is 00h
  b.put_text(0, 0x100, "ababab");  // 100h, 102h overlapping
  b.put_text(0, 509, "aba");       // the last offset a 3-byte pattern fits at
  b.put_text(1, 510, "ab");        // cut by the sector's end ...
  b.put_text(1, 0, "a");           // ... and not joined with the next sector
  EXPECT_EQ(data_lines(b, pattern_of("aba")),
            "000000A0---DATA:000\n000000A0---DATA:100\n000000A0---DATA:102\n"
            "000000A0---DATA:1FD\n");
}

TEST(DataPattern, LengthOneTriesEveryOffsetAndLength512OnlyTheFirst) {
  Block b(0, 1);
  std::memset(b.sector(0), 'z', 512);
  std::string expected;
  for (unsigned o = 0; o < 512; ++o) {
    char line[32];
    std::snprintf(line, sizeof line, "00000000---DATA:%03X\n", o);
    expected += line;
  }
  EXPECT_EQ(data_lines(b, pattern_of("z")), expected);

  const std::string whole(reinterpret_cast<const char*>(b.sector(0)), 512);
  EXPECT_EQ(data_lines(b, pattern_of(whole)), "00000000---DATA:000\n");
  b.sector(0)[511] = 'y';
  EXPECT_EQ(data_lines(b, pattern_of(whole)), "");
  // A length that was never set matches nowhere, rather than at every offset.
  EXPECT_EQ(data_lines(b, ComparePattern{}), "");
}

// The search as the data-compare mode defines it: every offset of every sector, one by one.
std::string data_lines_one_by_one(const Block& b, const ComparePattern& p) {
  const SectorBlock view = b.view();
  std::string out;
  for (unsigned i = 0; i < view.count; ++i) {
    const std::uint8_t* s = view.data + std::size_t{i} * 512;
    for (std::size_t o = 0; o + p.length <= 512; ++o) {
      if (std::memcmp(s + o, p.bytes.data(), p.length) != 0) continue;
      char line[32];
      std::snprintf(line, sizeof line, "%08llX---DATA:%03X\n",
                    static_cast<unsigned long long>(view.base + i), static_cast<unsigned>(o));
      out += line;
    }
  }
  return out;
}

// Blocks of few distinct bytes (so partial matches abound), the pattern planted across sector
// and block edges and at every kind of offset, patterns with blank bytes at either end.
TEST(DataPattern, FindsWhatAnOffsetByOffsetSearchFinds) {
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  const std::vector<std::string> patterns = {
      "a",
      "ab",
      std::string("\0a\0", 3),
      std::string("\xFF\xFF", 2),
      "abcabcabca",
      "aaaaaaaaaaab",
      std::string("\0ab\xFF\0", 5),
      std::string(17, 'b'),
      std::string("b\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0a", 20)};
  for (const unsigned count : {1u, 2u, 126u}) {
    for (const std::string& text : patterns) {
      Block b(0x1000, count);
      for (unsigned i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < 512; ++k) {
          const unsigned r = next() % 8;
          b.sector(i)[k] = r < 3 ? static_cast<std::uint8_t>("ab\0"[r]) : (r < 5 ? 0xFF : 0);
        }
      }
      for (unsigned plant = 0; plant < 3 * count; ++plant) {
        const std::size_t at = next() % (std::size_t{count} * 512 - text.size() + 1);
        std::memcpy(b.sector(0) + at, text.data(), text.size());
      }
      const std::size_t edge = std::size_t{count} * 512 - text.size();  // the block's last start
      std::memcpy(b.sector(0) + edge, text.data(), text.size());
      if (count > 1) std::memcpy(b.sector(0) + 512 - text.size() / 2, text.data(), text.size());
      const ComparePattern p = pattern_of(text);
      EXPECT_EQ(data_lines(b, p), data_lines_one_by_one(b, p)) << count << " " << text.size();
    }
  }
}

TEST(DataPattern, RunsLastAndOnlyInCompareMode) {
  Block b(0x300, 2);
  make_extended_record(b, 1);
  b.put_text(0, 0x20, "FAT32");
  const ComparePattern p = pattern_of("FAT32");
  EXPECT_EQ(lines_of(b, &p), "00000301---EX_PT\n00000300---DATA:020\n");
  EXPECT_EQ(lines_of(b), "00000301---EX_PT\n");
}

TEST(CompareSetup, SwitchAndLengthAnswers) {
  for (const char* arg : {"/d", "/D", "-d", "-D"}) EXPECT_TRUE(is_compare_switch(arg)) << arg;
  for (const char* arg : {"d", "/dd", "/e", "\\d", "", "--d"}) {
    EXPECT_FALSE(is_compare_switch(arg)) << arg;
  }

  struct Case {
    const char* answer;
    std::optional<std::uint16_t> length;
  };
  const Case cases[] = {
      {"1", 1},
      {"16", 16},
      {"512", 512},
      {"513", 512},
      {"32767", 512},
      {"99999", 512},
      {"-1", 512},
      {"-512", 512},
      {"+7", 7},
      {"0", std::nullopt},
      {"-0", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_length_from_answer(c.answer), c.length) << c.answer;
}

TEST(CompareSetup, PatternComesFromTheStartOfTheFile) {
  testsupport::TempDir dir;
  const std::string file = dir.file("pattern.bin");
  testsupport::write_file(file, std::string("0123456789abcdef") + std::string(600, 'x'));
  ComparePattern p;
  ASSERT_EQ(load_compare_pattern(file, 16, &p), PatternLoad::ok);
  EXPECT_EQ(p.length, 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.bytes.data()), 16), "0123456789abcdef");
  ASSERT_EQ(load_compare_pattern(file, 512, &p), PatternLoad::ok);
  EXPECT_EQ(p.length, 512);
  EXPECT_EQ(p.bytes[511], 'x');

  testsupport::write_file(file, "short");
  EXPECT_EQ(load_compare_pattern(file, 6, &p), PatternLoad::too_short);
  EXPECT_EQ(load_compare_pattern(file, 5, &p), PatternLoad::ok);
  EXPECT_EQ(load_compare_pattern(dir.file("missing"), 5, &p), PatternLoad::not_found);
}

}  // namespace
