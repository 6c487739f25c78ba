// GPT recognition: the CRC32, the header checks, the entry array taken in pieces, the rule of
// which table governs, and the reading of both headers from a disk sfdisk labelled, damaged in
// the ways a disk is found damaged and in the ways a hostile header could be written.
#include "common/gpt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/disk.h"
#include "platform/bios/bios_disk.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace ts = testsupport;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A header sector with the given fields and a header CRC32 that matches (unless `crc_off`).
Sector header(std::uint32_t header_size, std::uint32_t entry_count, std::uint32_t entry_size,
              std::uint64_t entries_lba = 2, std::uint32_t entries_crc = 0) {
  Sector s{};
  std::memcpy(s.data(), "EFI PART", 8);
  put_le32(bytes_at<4>(s.data(), 0x08), 0x00010000);
  put_le32(bytes_at<4>(s.data(), 0x0C), header_size);
  put_le64(bytes_at<8>(s.data(), 0x48), entries_lba);
  put_le32(bytes_at<4>(s.data(), 0x50), entry_count);
  put_le32(bytes_at<4>(s.data(), 0x54), entry_size);
  put_le32(bytes_at<4>(s.data(), 0x58), entries_crc);
  const std::uint32_t covered = header_size <= 512 ? header_size : 512;
  put_le32(bytes_at<4>(s.data(), 0x10),
           gpt_crc32(std::span<const std::uint8_t>(s.data(), covered)));
  return s;
}

PartitionSector table_with(std::vector<std::uint8_t> types) {
  PartitionSector mbr{};
  for (std::size_t i = 0; i < types.size(); ++i) mbr.entries[i].type_id[0] = types[i];
  return mbr;
}

// An entry array of `count` entries of `size` bytes; entry i used when `used[i]` with its
// sectors from 100 x (i + 1) on, `backwards` entries with their last sector before the first.
std::vector<std::uint8_t> entry_array(std::uint32_t count, std::uint32_t size,
                                      const std::vector<bool>& used, std::size_t backwards = 99) {
  std::vector<std::uint8_t> array(std::size_t{count} * size, 0);
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) continue;
    std::uint8_t* e = array.data() + i * size;
    e[0] = 0xA2;  // any nonzero type GUID
    const std::uint64_t first = 100 * (i + 1);
    put_le64(bytes_at<8>(e, 0x20), first);
    put_le64(bytes_at<8>(e, 0x28), i == backwards ? first - 1 : first + 49);
    std::memset(e + 0x38, 'n', size - 0x38);  // the name and whatever a longer entry holds
  }
  return array;
}

}  // namespace

TEST(GptCrc32, GivesTheStandardCheckValueWholeOrInPieces) {
  EXPECT_EQ(gpt_crc32(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(gpt_crc32(bytes_of("")), 0u);
  EXPECT_EQ(gpt_crc32(bytes_of("56789"), gpt_crc32(bytes_of("1234"))), 0xCBF43926u);
}

TEST(GptHeader, TakesOnlyWhatPassesEveryCheck) {
  struct Case {
    const char* name;
    Sector sector;
    bool valid;
  };
  Sector unsigned_header = header(92, 128, 128);
  unsigned_header[7] = 'X';
  Sector wrong_crc = header(92, 128, 128);
  wrong_crc[0x30] ^= 1;  // a field inside the covered bytes
  Sector beyond_covered = header(92, 128, 128);
  beyond_covered[0x100] = 0xFF;  // past header_size: not covered, not examined
  const Case cases[] = {
      {"sfdisk's header", header(92, 128, 128), true},
      {"no signature", unsigned_header, false},
      {"header CRC32 differs", wrong_crc, false},
      {"byte past the header size", beyond_covered, true},
      {"header size 91", header(91, 128, 128), false},
      {"header size 512", header(512, 128, 128), true},
      {"header size 513", header(513, 128, 128), false},
      {"entry size 0", header(92, 128, 0), false},
      {"entry size 64", header(92, 128, 64), false},
      {"entry size 200", header(92, 128, 200), false},
      {"entry size 256", header(92, 128, 256), true},
      {"no entries", header(92, 0, 128), false},
      {"array of exactly 1 MiB", header(92, 8192, 128), true},
      {"array past 1 MiB", header(92, 8193, 128), false},
      {"count x size past 32 bits", header(92, 0xFFFFFFFF, 0xFFFFFF80), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_gpt_header(c.sector).has_value(), c.valid) << c.name;
  }
  const std::optional<GptHeaderFields> h = parse_gpt_header(header(92, 128, 128, 0x1FFDF, 7));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->entries_lba, 0x1FFDFu);
  EXPECT_EQ(h->entries_crc32, 7u);
  EXPECT_EQ(h->array_sectors(), 32u);
  EXPECT_EQ((GptHeaderFields{0, 3, 384, 0}).array_sectors(), 3u);  // 1152 bytes: 2.25 sectors
}

// Entry sizes that do and do not divide a sector, taken in pieces that cut entries anywhere:
// the same entries and the same CRC32 as the array taken whole.
TEST(GptArray, PiecesOfAnyLengthGiveTheSameEntriesAndCrc) {
  for (const std::uint32_t size : {128u, 256u, 640u}) {
    const std::vector<bool> used = {true, false, true, true, false, true};
    const std::vector<std::uint8_t> array = entry_array(7, size, used, 3);
    GptHeaderFields h{2, 7, size, gpt_crc32(array)};
    const std::vector<GptPartition> expected = {{100, 149}, {300, 349}, {600, 649}};
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{77}, std::size_t{512}, array.size()}) {
      GptArrayReader reader(h);
      for (std::size_t at = 0; at < array.size(); at += piece) {
        reader.take(std::span<const std::uint8_t>(array).subspan(at).first(
            std::min(piece, array.size() - at)));
      }
      EXPECT_TRUE(reader.matches()) << size << " in pieces of " << piece;
      EXPECT_EQ(reader.partitions(), expected) << size << " in pieces of " << piece;
    }
  }
}

TEST(GptArray, ACrcMismatchOrAShortArrayFailsAndBytesPastTheArrayAreIgnored) {
  std::vector<std::uint8_t> array = entry_array(4, 128, {true});
  const GptHeaderFields h{2, 4, 128, gpt_crc32(array)};
  GptArrayReader short_reader(h);
  short_reader.take(std::span<const std::uint8_t>(array).first(array.size() - 1));
  EXPECT_FALSE(short_reader.matches());

  std::vector<std::uint8_t> padded = array;
  padded.resize(1024, 0xEE);  // the rest of the last sector read
  GptArrayReader padded_reader(h);
  padded_reader.take(padded);
  EXPECT_TRUE(padded_reader.matches());

  array[200] ^= 1;
  GptArrayReader damaged(h);
  damaged.take(array);
  EXPECT_FALSE(damaged.matches());
}

TEST(GptRule, ProtectiveEntryOrAnEmptyTableWithAValidHeader) {
  struct Case {
    const char* name;
    PartitionSector mbr;
    bool header_valid;
    bool governs;
  };
  const Case cases[] = {
      {"protective entry 1, headers valid", table_with({0xEE}), true, true},
      {"protective entry 1, no valid header", table_with({0xEE}), false, true},
      {"protective entry 3 of a hybrid table", table_with({0x07, 0x0C, 0xEE}), true, true},
      {"empty table, header valid", table_with({}), true, true},
      {"empty table, no header", table_with({}), false, false},
      {"MBR entries over a GPT remnant", table_with({0x0C}), true, false},
      {"MBR entry 4 only, no header", table_with({0, 0, 0, 0x07}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gpt_governs(c.mbr, c.header_valid), c.governs) << c.name;
    EXPECT_EQ(gpt_decides(c.mbr), has_no_entry(c.mbr)) << c.name;
  }
}

TEST(GptRule, BackupLiesInTheDrivesLastSector) {
  DriveFigures f;
  EXPECT_EQ(gpt_backup_lba(nullptr), std::nullopt);
  EXPECT_EQ(gpt_backup_lba(&f), std::nullopt);  // no total reported
  f.total_sectors = 0x1E000;
  EXPECT_EQ(gpt_backup_lba(&f), 0x1DFFFu);
  f.total_sectors = std::uint64_t{3} << 31;  // beyond 2 TiB
  EXPECT_EQ(gpt_backup_lba(&f), 0x17FFFFFFFu);
}

// read_gpt over a disk sfdisk labelled: 4096 sectors, two partitions.
class GptRead : public ::testing::Test {
 protected:
  void SetUp() override {
    set_xfer_buffer(buffer_.data());
    image_ = dir_.file("gpt.img");
    ASSERT_TRUE(ts::create_image(image_, disk_size));
    ASSERT_TRUE(ts::tool_output({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image_}, {},
                                "label: gpt\nfirst-lba: 34\nstart=63, size=1000\n"
                                "start=2048, size=1024\n"));
  }
  void TearDown() override {
    unsetenv("HDD80");
    unsetenv("HDD80_FAULTS");
    bios::reset_all();
  }
  GptTable read(std::optional<std::uint32_t> backup = disk_size - 1,
                const std::string& faults = "") {
    bios::reset_all();
    setenv("HDD80", image_.c_str(), 1);
    if (faults.empty()) {
      unsetenv("HDD80_FAULTS");
    } else {
      setenv("HDD80_FAULTS", faults.c_str(), 1);
    }
    return read_gpt(0x80, backup, disk_size, buffer_.data());
  }
  void put(std::uint32_t lba, const Sector& s) {
    ASSERT_TRUE(ts::write_image_sector(image_, lba, s));
  }
  Sector sector(std::uint32_t lba) { return ts::read_image_sector(image_, lba).value_or(Sector{}); }

  static constexpr std::uint32_t disk_size = 4096;
  const std::vector<GptPartition> expected = {{63, 1062}, {2048, 3071}};
  ts::TempDir dir_;
  std::string image_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(0xFC00);
};

// The header at `lba` with its entry array moved to `entries_lba` (and, for a nonzero
// `entry_count`, that many entries), its header CRC32 made to match again.
Sector rehomed_header(Sector h, std::uint64_t entries_lba, std::uint32_t entry_count = 0) {
  put_le64(bytes_at<8>(h.data(), 0x48), entries_lba);
  if (entry_count != 0) put_le32(bytes_at<4>(h.data(), 0x50), entry_count);
  put_le32(bytes_at<4>(h.data(), 0x10), 0);
  put_le32(bytes_at<4>(h.data(), 0x10), gpt_crc32(std::span<const std::uint8_t>(h.data(), 92)));
  return h;
}

// The header with the 64-bit field at `offset` set to `value`, its header CRC32 made to match.
Sector header_with(Sector h, std::size_t offset, std::uint64_t value) {
  put_le64(bytes_at<8>(h.data(), offset), value);
  put_le32(bytes_at<4>(h.data(), 0x10), 0);
  put_le32(bytes_at<4>(h.data(), 0x10), gpt_crc32(std::span<const std::uint8_t>(h.data(), 92)));
  return h;
}

TEST_F(GptRead, PrimaryFirstThenTheBackupWhenThePrimaryFails) {
  const std::uint32_t last = disk_size - 1;
  const Sector primary = sector(1);
  Sector damaged_header = primary;
  damaged_header[0x38] ^= 1;  // the disk GUID: covered by the header CRC32
  Sector damaged_entries = sector(2);
  damaged_entries[0x40] ^= 1;  // inside the first entry's name: covered by the array CRC32
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, Sector>> writes;
    std::optional<std::uint32_t> backup;
    std::string faults;
    GptSource source;
  };
  const Case cases[] = {
      {"healthy", {}, last, "", GptSource::primary},
      {"primary header zeroed", {{1, Sector{}}}, last, "", GptSource::backup},
      {"primary header CRC32 differs", {{1, damaged_header}}, last, "", GptSource::backup},
      {"primary entries differ from their CRC32",
       {{2, damaged_entries}},
       last,
       "",
       GptSource::backup},
      {"primary header unreadable", {}, last, "bad=1", GptSource::backup},
      {"primary entries unreadable", {}, last, "bad=20", GptSource::backup},
      {"primary zeroed, backup's place unknown",
       {{1, Sector{}}},
       std::nullopt,
       "",
       GptSource::none},
      {"both headers zeroed", {{1, Sector{}}, {last, Sector{}}}, last, "", GptSource::none},
      {"primary array said to lie past the disk",
       {{1, rehomed_header(primary, last)}},
       last,
       "",
       GptSource::backup},
      {"primary array said to lie at the end of 64-bit addresses",
       {{1, rehomed_header(primary, 0xFFFFFFFFFFFFFFF0u)}},
       last,
       "",
       GptSource::backup},
      {"primary header says it lies at sector 2",
       {{1, header_with(primary, 0x18, 2)}},
       last,
       "",
       GptSource::backup},
      {"primary header's usable area ends inside the first partition",
       {{1, header_with(primary, 0x30, 1000)}},
       last,
       "",
       GptSource::backup},
      {"primary header's usable area begins behind the first partition's start",
       {{1, header_with(primary, 0x28, 64)}},
       last,
       "",
       GptSource::backup},
      {"primary zeroed, the backup says it lies at sector 1 (a copy of the primary)",
       {{1, Sector{}}, {last, header_with(sector(last), 0x18, 1)}},
       last,
       "",
       GptSource::none},
      {"primary array of 1 MiB over the disk, CRC32 not matching",
       {{1, rehomed_header(primary, 2, 8192)}},
       last,
       "",
       GptSource::backup},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const auto& [lba, bytes] : c.writes) put(lba, bytes);
    const GptTable t = read(c.backup, c.faults);
    EXPECT_EQ(t.source, c.source) << c.name;
    EXPECT_EQ(t.partitions, c.source == GptSource::none ? std::vector<GptPartition>{} : expected)
        << c.name;
    // Only a fault fails a read: no header sends a read past the disk.
    EXPECT_EQ(t.failed_reads.size(), c.faults.empty() ? 0u : 1u) << c.name;
  }
}

TEST_F(GptRead, FailedReadsAreHandedBackNotPrinted) {
  const GptTable t = read(disk_size - 1, "bad=1;bad=FFF");
  EXPECT_EQ(t.source, GptSource::none);
  ASSERT_EQ(t.failed_reads.size(), 2u);
  EXPECT_EQ(t.failed_reads[0].lba, 1u);
  EXPECT_EQ(t.failed_reads[0].status, 0x10);
  EXPECT_EQ(t.failed_reads[1].lba, disk_size - 1);
}
