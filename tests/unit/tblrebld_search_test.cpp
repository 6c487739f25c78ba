// The boot record search in-process: which sectors it takes (boot sectors made by mkfs.fat and
// mkntfs), and the windowed walk over a simulated disk: the window pick, the next-window
// arithmetic, skipped blocks, the ends of the search and the too-many stop.
#include "table_rebuild/boot_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/exfat_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace ts = testsupport;

namespace {

constexpr std::uint32_t cylinder = 255 * 63;

Sector sector_of(const std::string& image, std::uint32_t lba) {
  const std::optional<Sector> s = ts::read_image_sector(image, lba);
  if (!s) ADD_FAILURE() << "cannot read " << image;
  return s.value_or(Sector{});
}

// First sectors of volumes made by the real tools, once per test program.
struct MadeRecords {
  Sector fat16_small;   // 32067 sectors: the size only in the 16-bit total
  Sector fat16_large;   // 80262 sectors: the size in the 32-bit total
  Sector fat32;         // 80262 sectors
  Sector fat32_backup;  // volume sector 6
  Sector ntfs;          // 48195-sector partition
  Sector fat12;         // 6237 sectors, by mkfs.fat -F 12
  Sector fat32_small;   // 64197 sectors: the size only in the 16-bit total
  Sector exfat;         // 131072 sectors, by mkfs.exfat
};

const MadeRecords& made_records() {
  static const MadeRecords records = [] {
    ts::TempDir dir;
    MadeRecords r{};
    const std::string v = dir.file("v.img");
    EXPECT_TRUE(ts::make_fat_volume(v, 32067, {ts::FatKind::fat16, 2, 63, 1, "A", 0, 0}));
    r.fat16_small = sector_of(v, 0);
    EXPECT_TRUE(ts::make_fat_volume(v, 80262, {ts::FatKind::fat16, 4, 63, 2, "B", 0, 0}));
    r.fat16_large = sector_of(v, 0);
    EXPECT_TRUE(ts::make_fat_volume(v, 80262, {ts::FatKind::fat32, 1, 63, 3, "C", 0, 0}));
    r.fat32 = sector_of(v, 0);
    r.fat32_backup = sector_of(v, 6);
    EXPECT_TRUE(ts::make_ntfs_volume(v, 48195, 192780));
    r.ntfs = sector_of(v, 0);
    EXPECT_TRUE(ts::make_fat_volume(v, 6237, {ts::FatKind::fat12, 4, 63, 4, "D", 0, 0}));
    r.fat12 = sector_of(v, 0);
    EXPECT_TRUE(ts::make_fat_volume(v, 64197, {ts::FatKind::fat32, 1, 63, 5, "E", 0, 0}));
    r.fat32_small = sector_of(v, 0);
    EXPECT_TRUE(ts::make_exfat_volume(v, 0x20000, {}));
    r.exfat = sector_of(v, 0);
    return r;
  }();
  return records;
}

TEST(TblrebldSearch, TakesEachKindOnTrackBoundariesWithTheSizeItDeclares) {
  const MadeRecords& m = made_records();
  Sector unsigned_fat16 = m.fat16_large;
  unsigned_fat16[0x1FF] = 0;
  Sector both_names = m.fat32;  // "FAT16   " at 36h as well: FAT16 is tested first
  std::memcpy(both_names.data() + 0x36, "FAT16   ", 8);
  // exFAT of 4096-byte sectors: its length counts those; one whose length passes 32 bits.
  Sector exfat_4k = m.exfat;
  exfat_4k[0x6C] = 12;
  put_le64(std::span<std::uint8_t, 8>(exfat_4k.data() + 0x48, 8), 0x4000);
  Sector exfat_long = m.exfat;
  put_le64(std::span<std::uint8_t, 8>(exfat_long.data() + 0x48, 8), 0x100000000);
  Sector no_size = m.fat16_small;
  no_size[0x13] = no_size[0x14] = 0;
  struct Case {
    const char* name;
    const Sector* sector;
    std::uint32_t lba;
    std::optional<FoundBootRecord> expected;
  };
  const Case cases[] = {
      {"FAT32", &m.fat32, 63, FoundBootRecord{BootKind::fat32, {0x0C, 63, 80262}}},
      {"FAT16 of more than 65535 sectors", &m.fat16_large, 80388,
       FoundBootRecord{BootKind::fat16, {0x06, 80388, 80262}}},
      {"FAT16 sized in its 16-bit total", &m.fat16_small, 160713,
       FoundBootRecord{BootKind::fat16, {0x06, 160713, 32067}}},
      {"FAT16 declaring no size at all", &no_size, 126,
       FoundBootRecord{BootKind::fat16, {0x06, 126, 0}}},
      // The backup is a whole FAT32 record, six sectors off the track.
      {"FAT32 backup", &m.fat32_backup, 69, std::nullopt},
      {"FAT32 record off the track", &m.fat32, 64, std::nullopt},
      // The volume leaves out the partition's last sector, the backup record.
      {"NTFS", &m.ntfs, 192780, FoundBootRecord{BootKind::ntfs, {0x07, 192780, 48195}}},
      {"no 55h AAh", &unsigned_fat16, 63, std::nullopt},
      {"both names", &both_names, 0, FoundBootRecord{BootKind::fat16, {0x06, 0, 80262}}},
      {"FAT12 sized in its 16-bit total", &m.fat12, 63,
       FoundBootRecord{BootKind::fat12, {0x01, 63, 6237}}},
      {"FAT32 sized in its 16-bit total", &m.fat32_small, 16128,
       FoundBootRecord{BootKind::fat32, {0x0C, 16128, 64197}}},
      {"exFAT, type 07h", &m.exfat, 2016, FoundBootRecord{BootKind::exfat, {0x07, 2016, 0x20000}}},
      {"exFAT of 4096-byte sectors", &exfat_4k, 63,
       FoundBootRecord{BootKind::exfat, {0x07, 63, 0x20000}}},
      {"exFAT longer than an entry holds", &exfat_long, 63,
       FoundBootRecord{BootKind::exfat, {0x07, 63, 0}, 0x100000000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_boot_record(*c.sector, c.lba, 63), c.expected) << c.name;
  }
  const SearchGeometry g{255, 63, 0xFFFFFFFF, true, Alignment::tracks};
  EXPECT_EQ(why_no_partition(*accept_boot_record(exfat_long, 63, 63), g),
            NoPartition::too_large_for_entry);
  EXPECT_EQ(get_le32(std::span<const std::uint8_t, 4>(m.fat16_small.data() + 0x20, 4)), 0u)
      << "mkfs.fat no longer keeps a small volume's size in the 16-bit total";
}

// A disk of boot records at chosen addresses, zeros elsewhere, read through the search's I/O.
class SimulatedDisk {
 public:
  void put(std::uint64_t lba, const Sector& s) { sectors_[lba] = s; }
  void fail_block(std::uint32_t lba, int status) { failing_[lba] = status; }

  SearchResult search(unsigned heads, unsigned sectors_per_track, std::uint64_t size,
                      bool size_known = false) {
    return search({heads, sectors_per_track, size, size_known, Alignment::tracks});
  }
  SearchResult search(const SearchGeometry& g) {
    const SearchIo io = make_io();
    return g.alignment == Alignment::tracks ? search_boot_records(g, io) : search_whole_disk(g, io);
  }
  SearchIo make_io() {
    SearchIo io;
    io.block = block_.data();
    io.read_block = [this](std::uint64_t lba, unsigned count) { return read(lba, count); };
    io.before_read = [this](std::uint64_t lba) { reads.push_back(lba); };
    io.read_failed = [this](std::uint64_t lba, int status) { failures.push_back({lba, status}); };
    io.record_found = [this](const FoundBootRecord& r) { found.push_back(record_start(r)); };
    io.after_block = [this] { ++polls; };
    return io;
  }

  std::vector<std::uint64_t> reads;
  std::vector<unsigned> lengths;  // the sectors of each read
  std::vector<std::pair<std::uint64_t, int>> failures;
  std::vector<std::uint64_t> found;
  unsigned polls = 0;

 private:
  int read(std::uint64_t lba, unsigned count) {
    lengths.push_back(count);
    if (failing_.count(lba)) return failing_[lba];
    std::fill(block_.begin(), block_.end(), 0);
    for (auto it = sectors_.lower_bound(lba); it != sectors_.end() && it->first < lba + count;
         ++it) {
      std::memcpy(block_.data() + std::size_t{it->first - lba} * 512, it->second.data(), 512);
    }
    return 0;
  }

  std::map<std::uint64_t, Sector> sectors_;
  std::map<std::uint64_t, int> failing_;
  std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(126 * 512);
};

// A FAT16 record that declares `size` sectors.
Sector fat16_of_size(std::uint32_t size) {
  Sector s = made_records().fat16_large;
  put_le32(std::span<std::uint8_t, 4>(s.data() + 0x20, 4), size);
  return s;
}

TEST(TblrebldSearch, OnePartitionPerWindowAndTheNextWindowAfterItsSize) {
  SimulatedDisk disk;
  // Window 0 holds two that overlap: the later one is taken and the next window starts its size
  // after 0.
  disk.put(63, fat16_of_size(20000));
  disk.put(cylinder, fat16_of_size(3 * cylinder));
  // That window, from 3 cylinders, holds only the record at 3 cylinders + 63 + 126.
  disk.put(3 * cylinder + 189, fat16_of_size(cylinder));
  // The next from 4 cylinders: a record beyond two cylinders is out of reach, the search ends.
  disk.put(6 * cylinder + 63, fat16_of_size(cylinder));
  const SearchResult r = disk.search(255, 63, 40 * cylinder);
  EXPECT_EQ(r.end, SearchEnd::empty_window);
  const std::vector<PartitionSpan> expected = {{0x06, cylinder, 3 * cylinder},
                                               {0x06, 3 * cylinder + 189, cylinder}};
  EXPECT_EQ(r.partitions, expected);
  EXPECT_EQ(disk.found, (std::vector<std::uint64_t>{63, cylinder, 3 * cylinder + 189}));
  // Three windows of 255 reads each, every read followed by the Escape poll.
  ASSERT_EQ(disk.reads.size(), 3u * 255);
  EXPECT_EQ(disk.polls, 3u * 255);
  EXPECT_EQ(disk.reads[1], 126u);
  EXPECT_EQ(disk.reads[255], 3 * cylinder);
  EXPECT_EQ(disk.reads[510], 4 * cylinder);
  EXPECT_EQ(disk.reads.back(), 4 * cylinder + 254 * 126);
}

TEST(TblrebldSearch, UnreadableBlockIsSkippedAndTheWindowGoesOn) {
  SimulatedDisk disk;
  disk.put(63 * 4, fat16_of_size(cylinder));        // in block 2 (252-377), which fails
  disk.put(63 * 400, fat16_of_size(2 * cylinder));  // in block 200
  disk.fail_block(252, 0x10);
  const SearchResult r = disk.search(255, 63, 8 * cylinder);
  EXPECT_EQ(disk.failures, (std::vector<std::pair<std::uint64_t, int>>{{252, 0x10}}));
  ASSERT_FALSE(r.partitions.empty());
  EXPECT_EQ(r.partitions[0], (PartitionSpan{0x06, 63 * 400, 2 * cylinder}));
  EXPECT_EQ(disk.polls, disk.reads.size());  // the failed block is polled after as well
}

TEST(TblrebldSearch, EndsOfTheSearch) {
  {  // A size of 0 is no partition: its line is shown, and the window holds nothing else.
    SimulatedDisk disk;
    disk.put(63, fat16_of_size(0));
    const SearchResult r = disk.search(255, 63, 20 * cylinder);
    EXPECT_EQ(r.end, SearchEnd::empty_window);
    EXPECT_EQ(r.ended_at, 0u);
    EXPECT_TRUE(r.partitions.empty());
    EXPECT_EQ(disk.found, std::vector<std::uint64_t>{63});
  }
  {  // No window starts within five cylinders of the end: on a disk of 6 cylinders only one.
    SimulatedDisk disk;
    disk.put(63, fat16_of_size(2 * cylinder));
    const SearchResult r = disk.search(255, 63, 6 * cylinder);
    EXPECT_EQ(r.end, SearchEnd::limit_reached);
    EXPECT_EQ(r.partitions, (std::vector<PartitionSpan>{{0x06, 63, 2 * cylinder}}));
    EXPECT_EQ(disk.reads.size(), 255u);
  }
  {  // On a disk of exactly five cylinders the limit is 0: nothing is searched.
    SimulatedDisk disk;
    const SearchResult r = disk.search(255, 63, 5 * cylinder);
    EXPECT_TRUE(r.partitions.empty());
    EXPECT_TRUE(disk.reads.empty());
  }
  {  // Two cylinders of 16 x 63 are 16 reads; of 1 x 32 (64 sectors), one read rounded up.
    SimulatedDisk small, tiny;
    small.search(16, 63, 100 * 16 * 63);
    EXPECT_EQ(small.reads.size(), 16u);
    const SearchResult r = tiny.search(1, 32, 100000);
    EXPECT_EQ(r.end, SearchEnd::empty_window);
    EXPECT_EQ(tiny.reads, std::vector<std::uint64_t>{0});
  }
}

TEST(TblrebldSearch, RecordsThatAreNoPartitionAndWindowsThatCoverTheirCylinders) {
  {  // Past the disk's end when the drive reports its size; as declared when the user typed it.
    for (const bool known : {true, false}) {
      SimulatedDisk disk;
      disk.put(63, fat16_of_size(30 * cylinder));
      const SearchResult r = disk.search(255, 63, 20 * cylinder, known);
      EXPECT_EQ(r.partitions.empty(), known);
      EXPECT_EQ(disk.found, std::vector<std::uint64_t>{63});
    }
    // An NTFS total of FFFFFFFFh declares a partition of FFFFFFFFh + 1 sectors: 0.
    Sector wrapping = made_records().ntfs;
    put_le32(std::span<std::uint8_t, 4>(wrapping.data() + 0x28, 4), 0xFFFFFFFF);
    SimulatedDisk ntfs;
    ntfs.put(63, wrapping);
    EXPECT_TRUE(ntfs.search(255, 63, 20 * cylinder, false).partitions.empty());
    EXPECT_EQ(ntfs.found, std::vector<std::uint64_t>{63});
    SimulatedDisk exact;  // ending on the disk's last sector is inside it
    exact.put(63, fat16_of_size(20 * cylinder - 63));
    EXPECT_EQ(exact.search(255, 63, 20 * cylinder, true).partitions.size(), 1u);
  }
  {  // Two in one window that do not overlap: the earlier, then from its end the later.
    SimulatedDisk disk;
    disk.put(63, fat16_of_size(5000));
    disk.put(6300, fat16_of_size(cylinder));
    const SearchResult r = disk.search(255, 63, 20 * cylinder, true);
    EXPECT_EQ(r.partitions, (std::vector<PartitionSpan>{{0x06, 63, 5000}, {0x06, 6300, cylinder}}));
    ASSERT_EQ(disk.reads.size(), 3u * 255);
    EXPECT_EQ(disk.reads[255], 5063u);             // behind the earlier partition
    EXPECT_EQ(disk.reads[510], 5063u + cylinder);  // the later's size after that window
    EXPECT_EQ(disk.found, (std::vector<std::uint64_t>{63, 6300, 6300}));
  }
  {  // 3 heads x 32 sectors: two cylinders are 192 sectors, two reads; a record at 160 is found.
    SimulatedDisk disk;
    disk.put(160, fat16_of_size(1000));
    const SearchResult r = disk.search(3, 32, 100 * 96, true);
    ASSERT_FALSE(r.partitions.empty());
    EXPECT_EQ(r.partitions[0], (PartitionSpan{0x06, 160, 1000}));
    EXPECT_EQ((std::vector<std::uint64_t>(disk.reads.begin(), disk.reads.begin() + 2)),
              (std::vector<std::uint64_t>{0, 126}));
  }
  {  // A disk of three cylinders, below the five-cylinder limit: no read reaches past its end.
    SimulatedDisk disk;
    disk.put(63, fat16_of_size(2 * cylinder - 63));
    const std::uint32_t size = 3 * cylinder;
    const SearchResult r = disk.search(255, 63, size, true);
    EXPECT_EQ(r.end, SearchEnd::empty_window);
    EXPECT_EQ(r.ended_at, 2 * cylinder - 63);
    ASSERT_EQ(disk.reads.size(), 255u + (cylinder + 63 + 125) / 126);
    for (std::size_t k = 0; k < disk.reads.size(); ++k) {
      EXPECT_LE(disk.reads[k] + disk.lengths[k], size) << k;
    }
    EXPECT_EQ(disk.reads.back() + disk.lengths.back(), size);
  }
}

TEST(TblrebldSearch, TheWholeDiskSearchKeepsPartitionsInDiskOrderWithoutOverlap) {
  constexpr std::uint32_t mib = 2048;
  SimulatedDisk disk;
  disk.put(mib, fat16_of_size(100 * mib));
  disk.put(63 * 33, fat16_of_size(10));     // inside the first, in its first block
  disk.put(101 * mib, fat16_of_size(0));    // no size: passed over
  disk.put(300 * mib, fat16_of_size(mib));  // far beyond an empty stretch
  disk.put(400 * mib, fat16_of_size(mib));
  disk.put(500 * mib, fat16_of_size(mib));
  disk.put(600 * mib, fat16_of_size(mib));      // the fifth: left out
  disk.put(700 * mib + 1, fat16_of_size(mib));  // on no boundary
  disk.put(63 * 26006, fat16_of_size(mib));     // past the disk's end
  const std::uint32_t size = 800 * mib + 100;
  const SearchResult r = disk.search({255, 63, size, true, Alignment::tracks_and_mebibytes});
  EXPECT_EQ(r.end, SearchEnd::disk_end);
  EXPECT_EQ(r.ended_at, size);
  EXPECT_EQ(r.partitions, (std::vector<PartitionSpan>{{0x06, mib, 100 * mib},
                                                      {0x06, 300 * mib, mib},
                                                      {0x06, 400 * mib, mib},
                                                      {0x06, 500 * mib, mib}}));
  EXPECT_EQ(r.left_out, (std::vector<PartitionSpan>{{0x06, 600 * mib, mib}}));
  EXPECT_EQ(r.left_out_count, 1u);
  EXPECT_EQ(disk.found, (std::vector<std::uint64_t>{mib, 63 * 33, 101 * mib, 300 * mib, 400 * mib,
                                                    500 * mib, 600 * mib, 63 * 26006}));
  // Read from 0, then on behind the first partition's end; never past the disk's end, the last
  // read shorter: from the left-out partition's end the reads are whole up to the last.
  EXPECT_EQ(disk.reads[0], 0u);
  EXPECT_EQ(disk.reads[17], 101 * mib);
  EXPECT_EQ(disk.reads.back() + disk.lengths.back(), size);
  EXPECT_EQ(disk.lengths.back(), (size - 601 * mib) % 126);
  EXPECT_EQ(disk.polls, disk.reads.size());
}

TEST(TblrebldSearch, ASearchThatFindsNothingSaysWhereItEndedAndWhatTheOldTableNamed) {
  PartitionSector old{};
  const auto put_entry = [&old](unsigned k, std::uint8_t type, std::uint32_t start) {
    old.entries[k].type_id[0] = type;
    put_le32(old.entries[k].start_lba, start);
  };
  put_entry(0, 0x0C, 0x800);
  put_entry(1, 0x0F, 0x100000);  // extended: its start holds no boot record
  put_entry(3, 0x07, 0x200000);
  SearchResult window;
  window.end = SearchEnd::empty_window;
  EXPECT_EQ(nothing_found_lines(window, old),
            (std::vector<std::string>{
                "search ended at sector 0h: no boot record in the window after it\n",
                "sector 0's old table names a partition at sector 800h (entry 1, type 0Ch): no "
                "boot record found there\n",
                "sector 0's old table names a partition at sector 200000h (entry 4, type 07h): "
                "no boot record found there\n"}));
  SearchResult whole;
  whole.end = SearchEnd::disk_end;
  whole.ended_at = 0x4E2000;
  EXPECT_EQ(nothing_found_lines(whole, PartitionSector{}),
            std::vector<std::string>{"search ended at sector 4E2000h: the disk's end, no boot "
                                     "record on the disk before it\n"});
}

// Records passed over before any partition is found are kept with the reason, so the lines of
// an empty search say what lies at each start of the old table; the windowed and the whole-disk
// search alike.
TEST(TblrebldSearch, AnEmptySearchNamesTheRecordsItPassedOverAtTheOldTablesStarts) {
  SimulatedDisk disk;
  disk.put(63, fat16_of_size(30 * cylinder));  // past the end of a disk of 20 cylinders
  disk.put(126, fat16_of_size(0));
  PartitionSector old{};
  const std::uint32_t starts[] = {63, 126, 189};
  for (unsigned k = 0; k < 3; ++k) {
    old.entries[k].type_id[0] = 0x06;
    put_le32(old.entries[k].start_lba, starts[k]);
  }
  for (const Alignment alignment : {Alignment::tracks, Alignment::tracks_and_mebibytes}) {
    const SearchResult r = disk.search({255, 63, 20 * cylinder, true, alignment});
    EXPECT_TRUE(r.partitions.empty());
    EXPECT_EQ(r.passed_over,
              (std::vector<PassedOver>{{{0x06, 63, 30 * cylinder}, NoPartition::past_disk_end},
                                       {{0x06, 126, 0}, NoPartition::no_size}}));
    const std::vector<std::string> lines = nothing_found_lines(r, old);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1],
              "sector 0's old table names a partition at sector 3Fh (entry 1, type 06h): a boot "
              "record at 3Fh declares 75A9Eh sectors, past the disk's end\n");
    EXPECT_EQ(lines[2],
              "sector 0's old table names a partition at sector 7Eh (entry 2, type 06h): a boot "
              "record at 7Eh declares no size (0 sectors)\n");
    EXPECT_EQ(lines[3],
              "sector 0's old table names a partition at sector BDh (entry 3, type 06h): no boot "
              "record found there\n");
  }
  // Once a partition is found, nothing more is kept: an empty result is all they explain.
  disk.put(cylinder, fat16_of_size(cylinder));
  disk.put(2 * cylinder + 63, fat16_of_size(0));
  const SearchResult found = disk.search(255, 63, 20 * cylinder, true);
  EXPECT_FALSE(found.partitions.empty());
  EXPECT_EQ(found.passed_over.size(), 2u);
}

TEST(TblrebldSearch, TooManyBootRecordsInOneWindow) {
  {  // Three at the end of a window: the window is read to its end first.
    SimulatedDisk disk;
    for (std::uint32_t lba : {63u, 6300u, 12600u}) disk.put(lba, fat16_of_size(100));
    const SearchResult r = disk.search(255, 63, 20 * cylinder);
    EXPECT_EQ(r.end, SearchEnd::too_many);
    EXPECT_TRUE(r.partitions.empty());
    EXPECT_EQ(disk.reads.size(), 255u);
  }
  {  // Window 0 yields one partition; in the next, two cylinders on, the tenth record (in its
     // fifth block) ends the run at once: no poll after that block, no further read.
    SimulatedDisk disk;
    disk.put(63, fat16_of_size(2 * cylinder));
    for (std::uint32_t k = 0; k < 12; ++k) disk.put(2 * cylinder + k * 63, fat16_of_size(5));
    const SearchResult r = disk.search(255, 63, 20 * cylinder);
    EXPECT_EQ(r.end, SearchEnd::too_many);
    EXPECT_EQ(r.partitions.size(), 1u);
    EXPECT_EQ(disk.found.size(), 1u + 10u);
    EXPECT_EQ(disk.reads.size(), 255u + 5u);
    EXPECT_EQ(disk.polls, 255u + 4u);
  }
}

}  // namespace

TEST(TblrebldSearch, VolumesPastTheTablesReachAreListedAndNotProposed) {
  constexpr std::uint64_t two_tib = std::uint64_t{1} << 32;
  constexpr std::uint64_t disk_size = std::uint64_t{3} << 31;  // 3 TiB
  // The first volume ends below 2^32 sectors; the next window, from its size, crosses 2^32 and
  // holds one volume that starts below and ends past it and one that starts past it.
  constexpr std::uint32_t first_size = 0xFFFFC000;
  constexpr std::uint64_t straddling = two_tib - 4 - 63;  // 2^32 is 4 past a track boundary
  constexpr std::uint64_t beyond = two_tib - 4 + 63 * 4;
  static_assert(straddling % 63 == 0 && beyond % 63 == 0);
  SimulatedDisk disk;
  disk.put(63, fat16_of_size(first_size));
  disk.put(straddling, fat16_of_size(0x100));
  disk.put(beyond, fat16_of_size(0x800));
  const SearchResult r = disk.search(255, 63, disk_size, true);
  EXPECT_EQ(r.end, SearchEnd::empty_window);
  EXPECT_EQ(r.ended_at, first_size);
  EXPECT_EQ(r.partitions, (std::vector<PartitionSpan>{{0x06, 63, first_size}}));
  EXPECT_EQ(disk.found, (std::vector<std::uint64_t>{63, straddling, beyond}));
  ASSERT_EQ(r.beyond_reach.size(), 2u);
  EXPECT_EQ(record_start(r.beyond_reach[0]), straddling);
  EXPECT_EQ(record_start(r.beyond_reach[1]), beyond);
  EXPECT_EQ(record_sectors(r.beyond_reach[1]), 0x800u);
  // Reads go past 2^32 at their own addresses, never cut to 32 bits.
  EXPECT_EQ(disk.reads.back(), std::uint64_t{first_size} + 254 * 126);
  EXPECT_EQ(beyond_reach_line(r.beyond_reach[1]),
            "a boot record at 1000000F8h declares 800h sectors, a volume reaching past sector "
            "FFFFFFFFh, which a partition table entry cannot describe: listed, not written into "
            "the table (a disk beyond 2 TiB wants a GPT)\n");
  // A volume whose last sector is FFFFFFFFh is still one a table entry describes.
  FoundBootRecord last{BootKind::fat32, {0x0C, 0xFFFFFF00u, 0x100}};
  EXPECT_FALSE(beyond_mbr_reach(last));
  last.span.sector_count = 0x101;
  EXPECT_TRUE(beyond_mbr_reach(last));
  const SearchGeometry wide{255, 63, disk_size, true, Alignment::tracks};
  EXPECT_EQ(why_no_partition(last, wide), NoPartition::beyond_mbr_reach);
  // On a smaller disk the same volume ends past the disk's end, which is what is said of it.
  const SearchGeometry small{255, 63, 0xFFFFF000, true, Alignment::tracks};
  EXPECT_EQ(why_no_partition(last, small), NoPartition::past_disk_end);
  // An exFAT volume past 2^32 is not taken for one formatted over the whole disk from sector 0.
  const FoundBootRecord far_exfat{BootKind::exfat, {0x07, 0, 0x800}, 0, beyond};
  EXPECT_EQ(why_no_partition(far_exfat, wide), NoPartition::beyond_mbr_reach);
  // One whose length passes 32 bits is refused for its size, at its own address.
  const FoundBootRecord far_long{BootKind::exfat, {0x07, 0, 0}, std::uint64_t{1} << 32, beyond};
  EXPECT_EQ(why_no_partition(far_long, wide), NoPartition::too_large_for_entry);
  EXPECT_EQ(oversize_line(far_long),
            "a boot record at 1000000F8h declares 100000000h sectors, more than a table entry "
            "holds: no partition proposed for it\n");
}
