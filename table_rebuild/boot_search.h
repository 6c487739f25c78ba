// The search for boot records that begin a track, window by window from sector 0, and the
// partitions derived from them: one partition per window, the next window starting that
// partition's size after the start of the window that held it. The modern search (/M) takes
// records on 1 MiB boundaries too and walks the whole disk, keeping partitions in disk order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/partition.h"

// The file systems whose boot records the search takes.
enum class BootKind { fat16, fat32, ntfs, fat12, exfat };

struct FoundBootRecord {
  BootKind kind = BootKind::fat16;
  PartitionSpan span;  // type 06h, 0Ch, 07h (NTFS and exFAT) or 01h; start = the record's
                       // sector; size as declared
  // A declared size past 32 bits, which no table entry holds (span.sector_count is then 0);
  // 0 for every other record.
  std::uint64_t oversize = 0;
  // The record's sector when it lies past 32 bits, which no table entry holds (span.start_lba
  // is then 0); 0 for every other record.
  std::uint64_t wide_start = 0;
  friend bool operator==(const FoundBootRecord&, const FoundBootRecord&) = default;
};

// The record's sector and the sectors it declares, whatever their width.
std::uint64_t record_start(const FoundBootRecord& record);
std::uint64_t record_sectors(const FoundBootRecord& record);

// The last sector a table entry can reach: an MBR entry's start and count are 32-bit, and a
// volume whose last sector lies beyond this cannot be described by one.
inline constexpr std::uint64_t last_mbr_sector = 0xFFFFFFFFu;
// Whether a record whose size an entry holds ends past that sector.
bool beyond_mbr_reach(const FoundBootRecord& record);

// The kind of boot record in a sector by the first test that matches (FAT16, FAT12, FAT32,
// NTFS, exFAT), each with 55h AAh at 1FEh; nothing for any other sector.
std::optional<BootKind> boot_record_kind(SectorView sector);

// The sectors of 512 bytes a boot record of `kind` declares. FAT: the 32-bit total, or the
// 16-bit one when the 32-bit total is 0 (a volume under 65536 sectors keeps its size only
// there). NTFS: the low 32 bits of the 64-bit total plus the backup boot sector behind the
// volume. exFAT: the volume length in the volume's own sectors (512 to 4096 bytes; 0 when the
// record names no such size), which may pass 32 bits.
std::uint64_t declared_sectors(SectorView sector, BootKind kind);

// The partition a boot record of `kind` at `lba` declares: type 06h, 01h, 0Ch or 07h, the
// declared size, or 0 where that passes 32 bits.
PartitionSpan partition_from_boot_record(SectorView sector, BootKind kind, std::uint32_t lba);

// The boot record at `lba` when the sector holds one of the five kinds and `lba` begins a
// track; nothing otherwise (so the FAT32 backup six sectors in is passed over).
std::optional<FoundBootRecord> accept_boot_record(SectorView sector, std::uint64_t lba,
                                                  unsigned sectors_per_track);

// Where boot records count: on track boundaries only, or (modern alignment, /M) on 2048-sector
// (1 MiB) boundaries as well, the partition starts of today's partitioning tools.
enum class Alignment { tracks, tracks_and_mebibytes };
inline constexpr std::uint32_t mebibyte_sectors = 2048;

// The drive as the search sees it; heads and sectors per track are never 0 here.
struct SearchGeometry {
  unsigned heads = 0;
  unsigned sectors_per_track = 0;
  std::uint64_t disk_size = 0;  // the drive's total, or the number of sectors the user typed
  bool size_known = false;      // disk_size is the drive's own total
  Alignment alignment = Alignment::tracks;
};

// Whether a boot record at `lba` begins a partition under the geometry's alignment.
bool starts_on_boundary(std::uint64_t lba, const SearchGeometry& geometry);

// Why a boot record's partition cannot be one: it declares no sector at all, or, when the
// drive's size is known, it ends past the drive's end; a found record may also declare more
// sectors than a table entry holds, reach past the last sector a table entry can describe
// (a volume beyond 2 TiB), or be an exFAT boot sector in sector 0 (a card formatted
// whole, whose checksummed boot region a table written there would break). A record that is
// none keeps its line in the search output and is passed over.
enum class NoPartition {
  no_size,
  past_disk_end,
  too_large_for_entry,
  exfat_in_sector_0,
  beyond_mbr_reach,
};
std::optional<NoPartition> why_no_partition(const PartitionSpan& span,
                                            const SearchGeometry& geometry);
// The same for a found record, whose declared size may pass what a table entry holds.
std::optional<NoPartition> why_no_partition(const FoundBootRecord& record,
                                            const SearchGeometry& geometry);
inline bool is_partition(const PartitionSpan& span, const SearchGeometry& geometry) {
  return !why_no_partition(span, geometry);
}

// 126-sector reads per window: two cylinders, rounded up to whole reads.
std::uint32_t window_blocks(const SearchGeometry& geometry);
// No window starts at or beyond this: the disk size less five cylinders; on a disk smaller than
// five cylinders, the disk size (the windows then stop at the disk's end).
std::uint64_t search_limit(const SearchGeometry& geometry);

// At most this many boot records are held per window; one more ends the run.
inline constexpr unsigned max_records_per_window = 9;
inline constexpr unsigned max_new_partitions = 4;
// Partitions found after the table is full that the modern search names one by one; the rest
// are only counted.
inline constexpr unsigned max_named_left_out = 60;

// Which partition a finished window gives: none (the search ends), the only record, one of two,
// or too many (three or more, which ends the run). Of two, the earlier when it ends before the
// later starts (the later is found again by the next window), else the later.
enum class WindowPick { none, partition, too_many };
struct WindowChoice {
  WindowPick pick = WindowPick::none;
  PartitionSpan partition;
  bool earlier_of_two = false;  // the next window starts behind this partition's end
};
WindowChoice choose_window_partition(const std::vector<PartitionSpan>& found);

// Where the window after a chosen partition starts: the partition's size after this window's
// start, or, for the earlier of two records, the partition's end.
std::uint64_t next_window_start(std::uint64_t window, const WindowChoice& choice);

// What the search does to the outside world; the loop itself only decides.
struct SearchIo {
  // Reads `count` (at most 126) sectors at `lba` into `block`; 0 or the status byte.
  std::function<int(std::uint64_t lba, unsigned count)> read_block;
  const std::uint8_t* block = nullptr;
  std::function<void(std::uint64_t lba)> before_read;
  std::function<void(std::uint64_t lba, int status)> read_failed;
  std::function<void(const FoundBootRecord& record)> record_found;
  std::function<void()> after_block;  // the Escape poll
};

enum class SearchEnd {
  four_found,     // new_partitions is full
  empty_window,   // a window held no boot record that is a partition
  limit_reached,  // the next window would start at or past the search limit
  too_many,       // ten records in one window, or three or more at its end
  disk_end,       // the modern search reached the disk's end
};

// A boot record the search found and passed over, and why.
struct PassedOver {
  PartitionSpan span;
  NoPartition why = NoPartition::no_size;
  friend bool operator==(const PassedOver&, const PassedOver&) = default;
};
// The records passed over that a search keeps, while it has found no partition, to explain an
// empty result; further ones go unnamed.
inline constexpr unsigned max_passed_over = 4096;

struct SearchResult {
  SearchEnd end = SearchEnd::empty_window;
  std::vector<PartitionSpan> partitions;      // in disk order, at most four
  std::uint64_t ended_at = 0;                 // the empty window's start, or the limit or disk end
  std::vector<PartitionSpan> left_out;        // modern search: found with the table full (named)
  std::uint32_t left_out_count = 0;           // all of those, named or not
  std::vector<PassedOver> passed_over;        // before the first partition, in disk order
  std::vector<std::uint32_t> exfat_starts;    // where the records taken for partitions are exFAT
  std::vector<FoundBootRecord> beyond_reach;  // volumes past the last sector an entry reaches
};

// Whether the partition (type 07h) the search gave is an exFAT volume rather than NTFS.
bool is_exfat_partition(const SearchResult& result, const PartitionSpan& partition);

// Runs the windowed search from sector 0. Every window is read block by block; a block that
// cannot be read is reported through read_failed and skipped.
SearchResult search_boot_records(const SearchGeometry& geometry, const SearchIo& io);

// The modern search (/M): from sector 0 to the disk's end in reads of 126 sectors (the last one
// shorter), whatever lies empty between. Partitions are kept in disk order without overlap: a
// record that starts inside an accepted partition is none, and the reads go on behind the
// partition's end. The first four partitions go into the table; the rest are left out.
SearchResult search_whole_disk(const SearchGeometry& geometry, const SearchIo& io);

// The lines a search that found no partition adds on standard error: where it ended ("search
// ended at sector X: no boot record in the window after it"), then each start that an entry of
// the old table names (extended entries aside, whose start holds no boot record) where no
// partition was found, with what lies there: no boot record, or one passed over and why ("a
// boot record at 3Fh declares A000021h sectors, past the disk's end").
// The line on standard error for a record whose size no table entry holds.
std::string oversize_line(const FoundBootRecord& record);
// The line on standard error for a volume that reaches past the last sector a table entry can
// describe: it is listed and left out of the table, and the disk wants a GPT.
std::string beyond_reach_line(const FoundBootRecord& record);
std::vector<std::string> nothing_found_lines(const SearchResult& result,
                                             const PartitionSector& old_table);
