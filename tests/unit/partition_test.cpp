// Partition tables: CHS addresses, the largest end, the two listings and the extended chain,
// on hand-made sectors and on disks partitioned by fdisk and read back by sfdisk.
#include "common/partition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/disk.h"
#include "platform/bios/bios_disk.h"
#include "platform/console/console.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace ts = testsupport;

namespace {

// Takes the raw bytes in the order they have on disk: the head, then the sector with cylinder bits
// 8-9 in its top two bits, then the low eight cylinder bits.
ChsAddress chs(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  return ChsAddress{{b0}, {b1}, {b2}};
}

std::vector<std::uint8_t> bytes_of(const ChsAddress& a) {
  return {a.head[0], a.sector[0], a.cylinder_low[0]};
}

// Runs `body` with standard output sent to a file and gives what the console printed.
std::string console_output(const std::function<void()>& body) {
  // The expected strings in this file are UTF-8, so the locale is set before the console prints
  // and the comparison does not hang on the caller's environment.
  setenv("LANG", "C.UTF-8", 1);
  // Text still waiting in either buffer belongs to the real standard output; left unflushed, it
  // would land in the capture file.
  con::flush();
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  // The duplicate keeps the real output reachable while descriptor 1 points to the temporary file.
  // Swapping the descriptor catches whatever is written to it, whichever layer writes.
  const int saved = dup(1);
  dup2(fileno(capture), 1);
  body();
  // Both buffers must be emptied while descriptor 1 is still the file. After the swap back, the
  // remaining text would go to the real output and be missing from the result.
  con::flush();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  // The writes through descriptor 1 moved the file offset that the two descriptors share, so
  // reading has to go back to the start.
  std::rewind(capture);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, capture)) > 0;) text.append(chunk, n);
  std::fclose(capture);
  return text;
}

// The index counts from 0, while the listings and the comments here number entries from 1. The two
// 32-bit fields are stored as little-endian bytes, as the sector holds them on disk.
void set_entry(PartitionSector& s, unsigned index, std::uint8_t boot, ChsAddress start,
               std::uint8_t type, ChsAddress end, std::uint32_t lba, std::uint32_t count) {
  PartitionEntry& e = s.entries[index];
  e.boot_flag[0] = boot;
  e.start_chs = start;
  e.type_id[0] = type;
  e.end_chs = end;
  put_le32(e.start_lba, lba);
  put_le32(e.sector_count, count);
}

// Zeroing leaves the four entries with type 00h, so a test sees only the entries it sets itself.
PartitionSector empty_sector() {
  PartitionSector s{};
  s.signature[0] = 0x55;
  s.signature[1] = 0xAA;
  return s;
}

// Entries 1 and 3 in use; entry 2 has type 00h but other fields set, so it must be skipped.
PartitionSector table_1_and_3() {
  PartitionSector s = empty_sector();
  // The CHS end agrees with the sector numbers: 63 + 7D43h (32067) = 32130, which is two cylinders
  // of 255 * 63 sectors, so the last sector is cylinder 1, head 254, sector 63.
  set_entry(s, 0, 0x80, chs(0x01, 0x01, 0x00), 0x06, chs(0xFE, 0x3F, 0x01), 63, 0x7D43);
  set_entry(s, 1, 0x80, chs(0x01, 0x01, 0x00), 0x00, chs(0xFE, 0xFF, 0xFF), 0x100000, 0xFFFFFFF);
  set_entry(s, 2, 0x00, chs(0x00, 0xC1, 0xFF), 0x0F, chs(0xFE, 0xFF, 0xFF), 0xFB0400, 0x12345678);
  return s;
}

TEST(Chs, DecodeSplitsTheThreeBytes) {
  struct Case {
    ChsAddress in;
    ChsFields out;
  };
  // The last case has a different value in each field: 85h is binary 10 000101, so the sector is 5
  // and the top bits add 200h to the low byte 12h, giving cylinder 212h.
  const Case cases[] = {
      {chs(0x01, 0x01, 0x00), {0, 1, 1}},
      {chs(0xFE, 0xFF, 0xFF), {1023, 254, 63}},
      {chs(0x00, 0xC1, 0xFF), {1023, 0, 1}},
      {chs(0x07, 0x85, 0x12), {0x212, 7, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_chs(c.in), c.out) << bytes_of(c.in)[1];
}

TEST(Chs, EncodeWithClampPast1023) {
  // One cylinder at 255 heads and 63 sectors per track is 16065 sectors, so a multiple of this
  // value begins at head 0, sector 1.
  constexpr std::uint32_t cyl = 255 * 63;
  struct Case {
    std::uint32_t lba;
    std::vector<std::uint8_t> bytes;
  };
  // Past cylinder 1023 only the cylinder is clamped; head and sector are still computed from the
  // address. For 1500 * cyl + 5 * 63 + 9 the head is 5 and the sector 10 (0Ah), and the clamped
  // cylinder adds C0h to make CAh. Cylinder 65536 has ten zero low bits, so masking in place of
  // clamping would encode it as cylinder 0.
  const Case cases[] = {
      {0, {0x00, 0x01, 0x00}},
      {0x3F, {0x01, 0x01, 0x00}},
      {1023 * cyl, {0x00, 0xC1, 0xFF}},  // in range: cylinder 1023 itself
      {1024 * cyl - 1, {0xFE, 0xFF, 0xFF}},
      {1024 * cyl, {0x00, 0xC1, 0xFF}},
      {1500 * cyl + 5 * 63 + 9, {0x05, 0xCA, 0xFF}},  // head and sector keep their values
      {65536u * cyl, {0x00, 0xC1, 0xFF}},             // cylinder bits 8-9 are 0 here
      {65536u * cyl + cyl - 1, {0xFE, 0xFF, 0xFF}},
      {0xFFFFFFFF,
       {static_cast<std::uint8_t>(0xFFFFFFFFu % cyl / 63),
        static_cast<std::uint8_t>((0xFFFFFFFFu % 63 + 1) | 0xC0), 0xFF}},
  };
  for (const Case& c : cases) {
    const auto encoded = chs_from_lba(c.lba, 255, 63);
    // The result is optional, and it has to be checked before the next line dereferences it.
    ASSERT_TRUE(encoded) << c.lba;
    EXPECT_EQ(bytes_of(*encoded), c.bytes) << std::hex << c.lba;
  }
}

TEST(Chs, GeometryThatCannotEncodeIsRefused) {
  // Zero heads or sectors leave nothing to divide by, 64 does not fit the six sector bits, and
  // with 257 heads the highest head, 256, does not fit one byte.
  EXPECT_FALSE(chs_from_lba(100, 0, 63));
  EXPECT_FALSE(chs_from_lba(100, 255, 0));
  EXPECT_FALSE(chs_from_lba(100, 255, 64));
  EXPECT_FALSE(chs_from_lba(100, 257, 63));
  const auto widest = chs_from_lba(256 * 63 - 1, 256, 63);  // 256 heads: head 255 fits
  ASSERT_TRUE(widest);
  EXPECT_EQ(bytes_of(*widest), (std::vector<std::uint8_t>{0xFF, 0x3F, 0x00}));
}

TEST(Chs, EncodingMatchesWhatFdiskWrote) {
  ts::TempDir dir;
  const auto disk = ts::make_partitioned_disk(dir.file("d.img"), ts::standard_disk_plan());
  ASSERT_TRUE(disk);
  // Every entry of the MBR and of both EBRs: fdisk computed these CHS fields itself.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tables = {{0, 0}};
  // Each EBR is paired with the start of partition 3, the extended partition, because link entries
  // count from there and not from the EBR that holds them.
  for (unsigned n : {5u, 6u}) tables.push_back({disk->find(n)->ebr_lba, disk->find(3)->start_lba});
  unsigned checked = 0;
  for (const auto& [lba, link_base] : tables) {
    const auto sector = ts::read_image_sector(disk->path, lba);
    ASSERT_TRUE(sector);
    const PartitionSector table = partition_sector_from(*sector);
    const unsigned interpreted = lba == 0 ? 4 : 2;  // entries 3 and 4 of an EBR mean nothing
    for (unsigned i = 0; i < interpreted; ++i) {
      const PartitionEntry& e = table.entries[i];
      if (entry_type(e) == 0) continue;
      // EBR entry 1 counts from the EBR, entry 2 from the extended partition.
      const std::uint32_t base = lba == 0 ? 0 : (i == 0 ? lba : link_base);
      const std::uint32_t first = base + entry_start(e);
      EXPECT_EQ(bytes_of(*chs_from_lba(first, 255, 63)), bytes_of(e.start_chs)) << lba << "/" << i;
      // The end address is that of the last sector inside the partition, hence the minus one.
      EXPECT_EQ(bytes_of(*chs_from_lba(first + entry_count(e) - 1, 255, 63)), bytes_of(e.end_chs))
          << lba << "/" << i;
      ++checked;
    }
  }
  // Three entries in the MBR, a logical drive and a link in the first EBR, and a logical drive
  // alone in the second. The count keeps the test from passing when entries were skipped and
  // nothing was compared.
  EXPECT_EQ(checked, 3u + 2u + 1u);
}

TEST(LargestEnd, SkipsEmptyEntriesAndTakesTheMaximum) {
  EXPECT_EQ(mbr_extent(PartitionSector{}), 0u);
  EXPECT_EQ(mbr_extended_start(PartitionSector{}), 0u);

  PartitionSector only_empty = empty_sector();
  // The type alone makes an entry empty: this one would end at 2000h if its other fields counted.
  set_entry(only_empty, 3, 0x80, chs(1, 1, 0), 0x00, chs(1, 1, 0), 0x1000, 0x1000);
  EXPECT_EQ(mbr_extent(only_empty), 0u);

  const PartitionSector t = table_1_and_3();
  EXPECT_EQ(mbr_extent(t), 0xFB0400u + 0x12345678u);
  EXPECT_EQ(mbr_extended_start(t), 0xFB0400u);

  // Sums wrap modulo 2^32: an entry reaching past 2^32 counts with its wrapped end.
  PartitionSector wrap = empty_sector();
  // FFFFFF00h + 200h wraps to 100h. The second entry ends at 60h, so the wrapped end is still the
  // larger one and becomes the result.
  set_entry(wrap, 0, 0, chs(0, 1, 0), 0x07, chs(0, 1, 0), 0xFFFFFF00, 0x200);
  set_entry(wrap, 1, 0, chs(0, 1, 0), 0x07, chs(0, 1, 0), 0x50, 0x10);
  EXPECT_EQ(mbr_extent(wrap), 0x100u);

  // Two extended entries: the later one in table order is the start of the chain.
  PartitionSector two = empty_sector();
  // The later entry also has the lower start, so neither taking the first match nor taking the
  // highest start would give 4000h.
  set_entry(two, 0, 0, chs(0, 1, 0), 0x0F, chs(0, 1, 0), 0x9000, 0x10);
  set_entry(two, 2, 0, chs(0, 1, 0), 0x05, chs(0, 1, 0), 0x4000, 0x10);
  EXPECT_EQ(mbr_extended_start(two), 0x4000u);
  EXPECT_EQ(show_partitions(two).extended_start, 0x4000u);
}

TEST(TypeClasses, OnlyTheListedIdsBelongToAClass) {
  // The counter is wider than a byte because an 8-bit one would wrap from 255 to 0 and the loop
  // would not end.
  for (unsigned id = 0; id < 256; ++id) {
    const auto t = static_cast<std::uint8_t>(id);
    EXPECT_EQ(is_extended_type(t), id == 0x05 || id == 0x0F) << id;
    EXPECT_EQ(is_fat16_type(t), id == 0x06 || id == 0x0E) << id;
    EXPECT_EQ(is_fat32_type(t), id == 0x0B || id == 0x0C) << id;
    EXPECT_EQ(is_ntfs_type(t), id == 0x07) << id;
  }
}

TEST(Listings, ScreenFormShowsEntries1And3Exactly) {
  PartitionListing listing;
  // One call yields both things under test: the printed text, caught by the capture, and the
  // returned summary, which is checked at the end.
  const std::string text = console_output([&] { listing = show_partitions(table_1_and_3()); });
  // The second block is titled 3, not 2: a heading carries the position in the table, not a
  // running count. CHS values are decimal, the other numbers hexadecimal without leading zeros,
  // and the space before each line end is part of the expected text.
  EXPECT_EQ(text,
            "\n物理パーテーション＃1:\n"
            "　Boot標識: 80　　ﾊﾟｰﾃｰｼｮﾝ種別: 6 \n"
            "　ｽﾀｰﾄｱﾄﾞﾚｽ: 0CYL-1HED-1SEC　　ｴﾝﾄﾞｱﾄﾞﾚｽ: 1CYL-254HED-63SEC \n"
            "　ｽﾀｰﾄ論理ｱﾄﾞﾚｽ: 3Fh　　総セクター数: 7D43h \n"
            "\n物理パーテーション＃3:\n"
            "　Boot標識: 0　　ﾊﾟｰﾃｰｼｮﾝ種別: F \n"
            "　ｽﾀｰﾄｱﾄﾞﾚｽ: 1023CYL-0HED-1SEC　　ｴﾝﾄﾞｱﾄﾞﾚｽ: 1023CYL-254HED-63SEC \n"
            "　ｽﾀｰﾄ論理ｱﾄﾞﾚｽ: FB0400h　　総セクター数: 12345678h \n");
  EXPECT_EQ(listing.largest_end, 0xFB0400u + 0x12345678u);
  EXPECT_EQ(listing.extended_start, 0xFB0400u);
}

TEST(Listings, LogFormIsFivePiecesPerEntry) {
  std::vector<std::string> pieces;
  // The callback gets a plain pointer, so each piece is copied into a string. Keeping the pieces
  // apart checks how the text is split between calls as well as what it says; unlike the screen
  // form, the numbers are padded to a fixed width.
  log_partitions(table_1_and_3(), [&](const char* text) { pieces.emplace_back(text); });
  const std::vector<std::string> expected = {
      "\nPartition#1",
      "   Boot:80  Id:06 \n",
      "Start adr:0000CYL-001HED-01SEC    ",
      "End adr:0001CYL-254HED-63SEC \n",
      "Logical adr:0000003Fh             All Sectors:00007D43h \n",
      "\nPartition#3",
      "   Boot:00  Id:0F \n",
      "Start adr:1023CYL-000HED-01SEC    ",
      "End adr:1023CYL-254HED-63SEC \n",
      "Logical adr:00FB0400h             All Sectors:12345678h \n",
  };
  EXPECT_EQ(pieces, expected);

  pieces.clear();
  // With no entry in use the callback must not be called at all, not even for a heading.
  log_partitions(PartitionSector{}, [&](const char* text) { pieces.emplace_back(text); });
  EXPECT_TRUE(pieces.empty());
}

// A disk fdisk partitioned after a plan, what sfdisk reports of it, and its sector 0.
struct ReportedDisk {
  ts::DiskFixture disk;
  std::vector<ts::FixturePartition> reported;
  Sector mbr{};
};
// Gives nothing when any step fails, whether partitioning, asking sfdisk or reading sector 0, so
// the caller needs a single check before it uses the three parts.
std::optional<ReportedDisk> reported_disk(const std::string& path, const ts::DiskPlan& plan) {
  const auto disk = ts::make_partitioned_disk(path, plan);
  if (!disk) return std::nullopt;
  const auto reported = ts::sfdisk_partitions(disk->path);
  const auto mbr = ts::read_image_sector(disk->path, 0);
  if (!reported || !mbr) return std::nullopt;
  return ReportedDisk{*disk, *reported, *mbr};
}

TEST(Listings, FdiskTableWithEntries1And3ListsWhatSfdiskReports) {
  ts::TempDir dir;
  const auto made = reported_disk(dir.file("d.img"), ts::entries_1_and_3_plan());
  ASSERT_TRUE(made);
  const std::vector<ts::FixturePartition>* reported = &made->reported;
  const PartitionSector table = partition_sector_from(made->mbr);

  std::string screen_expected, log_expected;
  std::uint32_t largest = 0;
  for (const ts::FixturePartition& p : *reported) {
    char line[160];
    // The number comes from sfdisk, so the heading for the third slot must read 3 even though it
    // is the second partition reported.
    std::snprintf(line, sizeof line, "\n物理パーテーション＃%u:\n", p.number);
    screen_expected += line;
    std::snprintf(line, sizeof line, "　ｽﾀｰﾄ論理ｱﾄﾞﾚｽ: %Xh　　総セクター数: %Xh \n", p.start_lba,
                  p.sector_count);
    screen_expected += line;
    // The bar is not part of the log. It marks the seam between the heading piece and the address
    // piece, and the filter below adds the same mark after each heading.
    std::snprintf(line, sizeof line,
                  "\nPartition#%u|Logical adr:%08Xh             All Sectors:%08Xh \n", p.number,
                  p.start_lba, p.sector_count);
    log_expected += line;
    largest = std::max(largest, p.start_lba + p.sector_count);
  }
  // Keep the heading and the address line of each entry from the two listings.
  PartitionListing listing;
  const std::string screen = console_output([&] { listing = show_partitions(table); });
  std::string screen_kept;
  std::size_t at = 0;
  while (at < screen.size()) {
    // A heading begins with its own line feed, so the search starts one character later; otherwise
    // that leading line feed would be taken as an empty line and cut off the heading. The listing
    // ends with a line feed, so after the last line the position equals the size and the loop
    // stops.
    const std::size_t end = screen.find('\n', at + 1);
    const std::string line = screen.substr(at, end + 1 - at);
    // The first word occurs in the headings and the second in the lines with the logical start.
    // The boot and CHS lines contain neither and drop out, as sfdisk's report is not used for
    // them.
    if (line.find("物理") != std::string::npos || line.find("論理") != std::string::npos) {
      screen_kept += line;
    }
    at = end + 1;
  }
  EXPECT_EQ(screen_kept, screen_expected) << screen;
  std::string log_kept;
  log_partitions(table, [&](const char* text) {
    const std::string piece = text;
    // Searching backwards from position 0 can match only at the start of the piece, so this is a
    // prefix test.
    if (piece.rfind("\nPartition#", 0) == 0) log_kept += piece + "|";
    if (piece.rfind("Logical adr:", 0) == 0) log_kept += piece;
  });
  EXPECT_EQ(log_kept, log_expected);
  EXPECT_EQ(listing.largest_end, largest);
  // This plan has no extended partition, and 0 is how the listing reports that.
  EXPECT_EQ(listing.extended_start, 0u);
}

TEST(ExtendedShape, OnlyTheFixedPatternsDecide) {
  struct Case {
    std::size_t offset;
    std::uint8_t value;
    bool expected;
  };
  // Each case changes one byte of a sector that is zero except for its signature. The table starts
  // at 1BEh with 16 bytes per entry, so entry 4 starts at 1EEh: 1EFh is its second byte and still
  // free, 1F0h is the first that must be zero.
  const Case cases[] = {
      {0x000, 0x00, true},   // untouched: a valid EBR
      {0x000, 0x01, false},  // first byte of boot code
      {0x00F, 0xEB, false},  // last of the sixteen examined bytes
      {0x010, 0xEB, true},   // boot code past byte 15 is not examined
      {0x1BD, 0xFF, true},
      {0x1BE, 0x80, true},  // entries 1-3 and the first two bytes of entry 4 are free
      {0x1EF, 0x05, true},
      {0x1F0, 0x01, false},  // bytes 2-15 of entry 4 must be zero
      {0x1FD, 0x01, false},
      {0x1FE, 0x00, false},  // signature
      {0x1FF, 0x55, false},
  };
  for (const Case& c : cases) {
    Sector s{};
    s[0x1FE] = 0x55;
    s[0x1FF] = 0xAA;
    // This comes after the signature is set, so that the cases at 1FEh and 1FFh can overwrite it.
    s[c.offset] = c.value;
    EXPECT_EQ(is_extended_record(s), c.expected) << std::hex << c.offset;
  }
}

TEST(ChainStep, LinkRules) {
  PartitionSector ebr = empty_sector();
  // The second entry holds the link, and its start is an offset from the extended partition,
  // passed as the second argument below.
  set_entry(ebr, 1, 0, chs(0, 1, 0), 0x05, chs(0, 1, 0), 100, 0x10);
  // E = 1000: next = 1100, whichever EBR links there.
  EXPECT_EQ(next_chain_record(ebr, 1000, 1101).next, 1100u);  // last sector of the disk
  // The third argument is the disk's size in sectors: with 1101 the last sector is 1100 and the
  // link holds, with 1100 the same link lies one past the end.
  EXPECT_EQ(next_chain_record(ebr, 1000, 1100).end, ChainEnd::beyond_disk);
  ebr.entries[1].type_id[0] = 0x0F;
  EXPECT_EQ(next_chain_record(ebr, 1000, 5000).next, 1100u);
  ebr.entries[1].type_id[0] = 0x06;  // only an extended type links
  EXPECT_EQ(next_chain_record(ebr, 1000, 5000).end, ChainEnd::no_link);
  // A sum past 32 bits lies past every disk, even one whose size is unknown (0).
  put_le32(ebr.entries[1].start_lba, 0xFFFFFF00);
  ebr.entries[1].type_id[0] = 0x05;
  // In 32 bits the sum FFFFFF00h + 1000 would wrap to 744, which looks like a valid sector on a
  // disk of 5000; the overflow has to be noticed before the size is compared.
  EXPECT_EQ(next_chain_record(ebr, 1000, 5000).end, ChainEnd::beyond_disk);
  EXPECT_EQ(next_chain_record(ebr, 1000, 0).end, ChainEnd::beyond_disk);
  // FFh brings the sum to exactly FFFFFFFFh, the highest value that fits. A size of 0 sets no
  // limit, so the link is accepted.
  EXPECT_EQ(next_chain_record(ebr, 0xFF, 0).next, 0xFFFFFFFFu);

  PartitionSector logical = empty_sector();
  set_entry(logical, 0, 0, chs(0, 1, 0), 0x06, chs(0, 1, 0), 63, 500);
  // The first entry counts from the EBR that holds it: 2000 + 63 = 2063.
  EXPECT_EQ(logical_partition(logical, 2000), (PartitionSpan{0x06, 2063, 500}));
}

// Walks run against image files mapped as drive 80h.
class ChainWalk : public ::testing::Test {
 protected:
  // The transfer buffer is set before a test reads any sector. It is the same storage that walk()
  // hands over as the work buffer.
  void SetUp() override { set_xfer_buffer(buffer.data()); }
  // The environment and the BIOS layer's state belong to the whole process, so they are cleared
  // here to keep one test's image and faults out of the next.
  void TearDown() override {
    unsetenv("HDD80");
    unsetenv("HDD80_FAULTS");
    bios::reset_all();
  }
  void use_image(const std::string& path, const std::string& faults = "") {
    // The reset comes before the new settings, so a test may call this repeatedly with different
    // images or faults. An empty fault list removes the variable, so that faults set by an earlier
    // call do not carry over.
    bios::reset_all();
    setenv("HDD80", path.c_str(), 1);
    if (faults.empty())
      unsetenv("HDD80_FAULTS");
    else
      setenv("HDD80_FAULTS", faults.c_str(), 1);
  }
  struct Visit {
    std::uint32_t lba;
    PartitionSpan logical;
  };
  // Records each EBR passed to the callback with its logical drive, and returns how the walk
  // ended. Visits are appended, so a caller that reuses the vector clears it first. Without a
  // `screen` argument the walk must print nothing, which makes silence part of each such test.
  ChainEnd walk(std::uint32_t start, std::uint32_t size, std::vector<Visit>* visits,
                std::string* screen = nullptr) {
    ChainEnd end = ChainEnd::no_chain;
    const std::string text = console_output([&] {
      end = walk_extended_chain(0x80, start, size, buffer.data(),
                                [&](std::uint32_t lba, const PartitionSector& record) {
                                  visits->push_back({lba, logical_partition(record, lba)});
                                });
    });
    if (screen)
      *screen = text;
    else
      EXPECT_EQ(text, "");
    return end;
  }
  // An EBR with a logical drive one track in and, when `link` is not 0, a link of type 05h.
  static Sector ebr(std::uint32_t link, std::uint8_t link_type = 0x05) {
    PartitionSector s = empty_sector();
    set_entry(s, 0, 0, chs(1, 1, 0), 0x06, chs(1, 1, 0), 63, 100);
    // The type, not the offset, decides whether there is a link: ebr(0) links to the start of the
    // extended partition itself, while ebr(0, 0) has no link entry and ends the chain.
    if (link_type != 0) set_entry(s, 1, 0, chs(0, 1, 0), link_type, chs(0, 1, 0), link, 200);
    Sector out;
    store_partition_sector(s, out.data());
    return out;
  }
  // FC00h bytes hold 126 sectors of 512 bytes. As a member it lasts as long as the fixture, and
  // resizing it would leave the pointer given to set_xfer_buffer stale.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(0xFC00);
};

TEST_F(ChainWalk, FdiskChainGivesTheLogicalDrivesSfdiskReports) {
  struct Case {
    const char* name;
    ts::DiskPlan plan;
    std::size_t logicals;
  };
  // The second chain holds a link back: its third EBR lies before its second.
  const Case cases[] = {{"forward chain", ts::standard_disk_plan(), 2},
                        {"chain with a backward link", ts::backward_chain_plan(), 4}};
  for (const Case& c : cases) {
    ts::TempDir dir;
    const auto made = reported_disk(dir.file("d.img"), c.plan);
    ASSERT_TRUE(made) << c.name;
    const ts::DiskFixture* disk = &made->disk;
    std::vector<PartitionSpan> expected;
    for (const ts::FixturePartition& p : made->reported) {
      // Numbers 1 to 4 are slots of the MBR; logical drives are numbered from 5 on, whatever
      // primaries exist.
      if (p.number >= 5) expected.push_back({p.type_id, p.start_lba, p.sector_count});
    }
    ASSERT_EQ(expected.size(), c.logicals) << c.name;

    const std::uint32_t start = mbr_extended_start(partition_sector_from(made->mbr));
    use_image(disk->path);
    std::vector<Visit> visits;
    EXPECT_EQ(walk(start, disk->total_sectors, &visits), ChainEnd::no_link) << c.name;
    std::vector<PartitionSpan> logicals;
    for (const Visit& v : visits) logicals.push_back(v.logical);
    EXPECT_EQ(logicals, expected) << c.name;
    ASSERT_EQ(visits.size(), c.logicals) << c.name;
    EXPECT_EQ(visits[0].lba, start) << c.name;
    const auto last = ts::read_image_sector(disk->path, visits.back().lba);
    ASSERT_TRUE(last);
    // The chain ends because the last EBR has no link, so no further sector is read over it and
    // the start of the buffer must still match the image.
    EXPECT_TRUE(std::equal(last->begin(), last->end(), buffer.begin()))
        << c.name << ": the last EBR read is left in the work buffer";
  }
}

TEST_F(ChainWalk, CraftedChainsEndWhereTheRulesSay) {
  ts::TempDir dir;
  const std::string image = dir.file("chain.img");
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, Sector>> sectors;
    std::vector<std::uint32_t> visited;
    ChainEnd end;
  };
  // The walks start at sector 100 on a disk of 1000, and links count from 100. In the backward
  // case the offsets 300, 100 and 200 lead to 400, 200 and 300; in the loop case 200 links to 400
  // again, which was already visited, so it is not reported twice.
  const Case cases[] = {
      {"second links back to the first",
       {{100, ebr(50)}, {150, ebr(0)}},
       {100, 150},
       ChainEnd::revisited},
      {"link 0 points at itself", {{100, ebr(0)}}, {100}, ChainEnd::revisited},
      {"backward links are followed",
       {{100, ebr(300)}, {400, ebr(100)}, {200, ebr(200)}, {300, ebr(0, 0)}},
       {100, 400, 200, 300},
       ChainEnd::no_link},
      {"a loop behind a backward link ends at the EBR seen first",
       {{100, ebr(300)}, {400, ebr(100)}, {200, ebr(300)}},
       {100, 400, 200},
       ChainEnd::revisited},
      {"no link entry", {{100, ebr(0, 0)}}, {100}, ChainEnd::no_link},
      {"link past the last sector", {{100, ebr(900)}}, {100}, ChainEnd::beyond_disk},
      {"link to a sector without the shape", {{100, ebr(20)}}, {100}, ChainEnd::not_extended},
      {"first sector without the shape", {}, {}, ChainEnd::not_extended},
      {"0Fh links like 05h",
       {{100, ebr(30, 0x0F)}, {130, ebr(0, 0)}},
       {100, 130},
       ChainEnd::no_link},
  };
  for (const Case& c : cases) {
    // The image is created anew for each case, so that EBRs written for an earlier case cannot be
    // found by a later one.
    ASSERT_TRUE(ts::create_image(image, 1000));
    for (const auto& [lba, sector] : c.sectors)
      ASSERT_TRUE(ts::write_image_sector(image, lba, sector));
    use_image(image);
    std::vector<Visit> visits;
    EXPECT_EQ(walk(100, 1000, &visits), c.end) << c.name;
    std::vector<std::uint32_t> visited;
    for (const Visit& v : visits) visited.push_back(v.lba);
    EXPECT_EQ(visited, c.visited) << c.name;
  }
  std::vector<Visit> none;
  // A start of 0 means there is no extended partition, so the walk ends before any visit.
  EXPECT_EQ(walk(0, 1000, &none), ChainEnd::no_chain);
  EXPECT_TRUE(none.empty());
}

TEST_F(ChainWalk, ReadFailurePrintsTheErrorLineAndEnds) {
  ts::TempDir dir;
  const std::string image = dir.file("chain.img");
  ASSERT_TRUE(ts::create_image(image, 1000));
  ASSERT_TRUE(ts::write_image_sector(image, 100, ebr(0x2A)));
  ASSERT_TRUE(ts::write_image_sector(image, 0x2A + 100, ebr(0x40)));
  // Sector and status are in hexadecimal. The first link leads to 100 + 2Ah = 142 = 8Eh, so the
  // first EBR is visited and the second, though well formed on disk, fails to read.
  use_image(image, "bad=8E:40");
  std::vector<Visit> visits;
  std::string screen;
  EXPECT_EQ(walk(100, 1000, &visits, &screen), ChainEnd::read_failed);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].lba, 100u);
  EXPECT_EQ(screen, "\n\nエラー発生セクター：8Eh ステータス：40h\n\n");

  use_image(image, "bad=64");  // the first EBR itself, default status 10h
  visits.clear();
  EXPECT_EQ(walk(100, 1000, &visits, &screen), ChainEnd::read_failed);
  EXPECT_TRUE(visits.empty());
  EXPECT_EQ(screen, "\n\nエラー発生セクター：64h ステータス：10h\n\n");
}

TEST_F(ChainWalk, ChainOfTinyForwardStepsStopsAtTheRecordLimit) {
  ts::TempDir dir;
  const std::string image = dir.file("long.img");
  const std::uint32_t first = 10;
  // Five EBRs more than the limit, and one sector behind them for the last link to point at, so
  // neither the end of the chain nor the end of the disk can stop the walk first.
  const std::uint32_t records = max_chain_records + 5;
  ASSERT_TRUE(ts::create_image(image, first + records + 1));
  std::string bytes;
  for (std::uint32_t i = 0; i < records; ++i) {
    // EBR i lies at first + i, and its link i + 1 counts from `first`, so no sector comes up twice
    // and only the limit is left to end the walk.
    const Sector s = ebr(i + 1);  // each EBR links to the very next sector
    bytes.append(reinterpret_cast<const char*>(s.data()), s.size());
  }
  ts::write_file(dir.file("chain.bin"), bytes);
  ASSERT_TRUE(ts::copy_into_image(dir.file("chain.bin"), image, first));
  use_image(image);
  std::vector<Visit> visits;
  EXPECT_EQ(walk(first, first + records + 1, &visits), ChainEnd::record_limit);
  EXPECT_EQ(visits.size(), max_chain_records);
  // The first visit counts towards the limit, so the last one is max_chain_records - 1 sectors
  // after `first`.
  EXPECT_EQ(visits.back().lba, first + max_chain_records - 1);
}

}  // namespace
