// The search for boot records that begin a track, window by window from sector 0, and the
// partitions derived from them: one partition per window, the next window starting that
// partition's size after the start of the window that held it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/partition.h"

// The file systems whose boot records the search takes.
enum class BootKind { fat16, fat32, ntfs };

struct FoundBootRecord {
  BootKind kind = BootKind::fat16;
  PartitionSpan span;  // type 06h, 0Ch or 07h; start = the record's sector; size as declared
  friend bool operator==(const FoundBootRecord&, const FoundBootRecord&) = default;
};

// The kind of boot record in a sector by the first test that matches (FAT16, FAT32, NTFS),
// each with 55h AAh at 1FEh; nothing for any other sector.
std::optional<BootKind> boot_record_kind(SectorView sector);

// The partition a boot record of `kind` at `lba` declares. FAT: the 32-bit total, or the 16-bit
// one when the 32-bit total is 0 (a volume under 65536 sectors keeps its size only there).
// NTFS: the low 32 bits of the 64-bit total plus the backup boot sector behind the volume.
PartitionSpan partition_from_boot_record(SectorView sector, BootKind kind, std::uint32_t lba);

// The boot record at `lba` when the sector holds one of the three kinds and `lba` begins a
// track; nothing otherwise (so the FAT32 backup six sectors in is passed over).
std::optional<FoundBootRecord> accept_boot_record(SectorView sector, std::uint32_t lba,
                                                  unsigned sectors_per_track);

// The drive as the search sees it; heads and sectors per track are never 0 here.
struct SearchGeometry {
  unsigned heads = 0;
  unsigned sectors_per_track = 0;
  std::uint32_t disk_size = 0;
};

// 126-sector reads per window: two cylinders, truncated.
std::uint32_t window_blocks(const SearchGeometry& geometry);
// No window starts at or beyond this: the disk size less five cylinders, wrapping.
std::uint32_t search_limit(const SearchGeometry& geometry);

// At most this many boot records are held per window; one more ends the run.
inline constexpr unsigned max_records_per_window = 9;
inline constexpr unsigned max_new_partitions = 4;

// Which partition a finished window gives: none (the search ends), the only record, the later
// of two, or too many (three or more, which ends the run).
enum class WindowPick { none, partition, too_many };
struct WindowChoice {
  WindowPick pick = WindowPick::none;
  PartitionSpan partition;
};
WindowChoice choose_window_partition(const std::vector<PartitionSpan>& found);

// What the search does to the outside world; the loop itself only decides.
struct SearchIo {
  // Reads 126 sectors at `lba` into `block`; 0 or the status byte.
  std::function<int(std::uint32_t lba)> read_block;
  const std::uint8_t* block = nullptr;
  std::function<void(std::uint32_t lba)> before_read;
  std::function<void(std::uint32_t lba, int status)> read_failed;
  std::function<void(const FoundBootRecord& record)> record_found;
  std::function<void()> after_block;  // the Escape poll
};

enum class SearchEnd {
  four_found,     // new_partitions is full
  empty_window,   // a window held no boot record
  limit_reached,  // the next window would start at or past the search limit
  too_many,       // ten records in one window, or three or more at its end
};

struct SearchResult {
  SearchEnd end = SearchEnd::empty_window;
  std::vector<PartitionSpan> partitions;  // in disk order, at most four
};

// Runs the windowed search from sector 0. Every window is read block by block; a block that
// cannot be read is reported through read_failed and skipped.
SearchResult search_boot_records(const SearchGeometry& geometry, const SearchIo& io);
