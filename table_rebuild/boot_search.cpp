// The boot record search and the partitions derived from it.
#include "table_rebuild/boot_search.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/bootrec.h"
#include "common/disk_steps.h"

std::optional<BootKind> boot_record_kind(SectorView sector) {
  if (is_fat16_boot_record(sector)) return BootKind::fat16;
  if (is_fat32_boot_record(sector)) return BootKind::fat32;
  if (is_ntfs_boot_record(sector)) return BootKind::ntfs;
  return std::nullopt;
}

namespace {

std::uint32_t ntfs_partition_size(SectorView sector) {
  const NtfsBootRecord record = ntfs_boot_record_from(sector);
  // The volume leaves out the last sector of its partition, which holds the backup record.
  return static_cast<std::uint32_t>(get_le64(record.total_sectors_64)) + 1;
}

}  // namespace

PartitionSpan partition_from_boot_record(SectorView sector, BootKind kind, std::uint32_t lba) {
  switch (kind) {
    case BootKind::fat16: return {partition_fat16, lba, fat_volume_sectors(sector)};
    case BootKind::fat32: return {partition_fat32_lba, lba, fat_volume_sectors(sector)};
    case BootKind::ntfs: break;
  }
  return {partition_ntfs, lba, ntfs_partition_size(sector)};
}

namespace {

// The boot record at `lba` when the sector holds one and `lba` is a boundary of the geometry.
std::optional<FoundBootRecord> record_on_boundary(SectorView sector, std::uint32_t lba,
                                                  const SearchGeometry& g) {
  const std::optional<BootKind> kind = boot_record_kind(sector);
  if (!kind || !starts_on_boundary(lba, g)) return std::nullopt;
  return FoundBootRecord{*kind, partition_from_boot_record(sector, *kind, lba)};
}

std::uint64_t end_of(const PartitionSpan& span) {
  return std::uint64_t{span.start_lba} + span.sector_count;
}

// The sectors of a read at `at`: a whole block, or what is left before the disk's end.
unsigned block_length(std::uint64_t at, std::uint64_t disk_end) {
  return static_cast<unsigned>(std::min<std::uint64_t>(run_sectors, disk_end - at));
}

}  // namespace

std::optional<FoundBootRecord> accept_boot_record(SectorView sector, std::uint32_t lba,
                                                  unsigned sectors_per_track) {
  if (sectors_per_track == 0) return std::nullopt;
  return record_on_boundary(sector, lba, SearchGeometry{1, sectors_per_track, 0});
}

bool starts_on_boundary(std::uint32_t lba, const SearchGeometry& g) {
  if (g.sectors_per_track != 0 && lba % g.sectors_per_track == 0) return true;
  return g.alignment == Alignment::tracks_and_mebibytes && lba % mebibyte_sectors == 0;
}

bool is_partition(const PartitionSpan& span, const SearchGeometry& g) {
  if (span.sector_count == 0) return false;
  return !g.size_known || end_of(span) <= g.disk_size;
}

std::uint32_t window_blocks(const SearchGeometry& g) {
  return (2u * g.heads * g.sectors_per_track + run_sectors - 1) / run_sectors;
}

std::uint32_t search_limit(const SearchGeometry& g) {
  const std::uint32_t five_cylinders = 5u * g.heads * g.sectors_per_track;
  return g.disk_size < five_cylinders ? g.disk_size : g.disk_size - five_cylinders;
}

WindowChoice choose_window_partition(const std::vector<PartitionSpan>& found) {
  switch (found.size()) {
    case 0: return {WindowPick::none, {}, false};
    case 1: return {WindowPick::partition, found[0], false};
    case 2:
      // Two that do not overlap are two partitions: the earlier now, the later once more in
      // the window behind it. Two that overlap: the later one on the disk.
      if (end_of(found[0]) <= found[1].start_lba) return {WindowPick::partition, found[0], true};
      return {WindowPick::partition, found[1], false};
    default: return {WindowPick::too_many, {}, false};
  }
}

std::uint32_t next_window_start(std::uint32_t window, const WindowChoice& choice) {
  const PartitionSpan& p = choice.partition;
  // The window after a single pick starts the partition's size after this window's start, not
  // after the partition's own start.
  return choice.earlier_of_two ? p.start_lba + p.sector_count : window + p.sector_count;
}

namespace {

// Tests the `count` sectors of the block at `base`; false once the window holds one record too
// many. A record that is no partition shows its line and is passed over.
bool collect_boot_records(std::uint32_t base, unsigned count, const SearchGeometry& g,
                          const SearchIo& io, std::vector<PartitionSpan>& found) {
  for (unsigned i = 0; i < count; ++i) {
    const std::optional<FoundBootRecord> record =
        record_on_boundary(sector_at(io.block + std::size_t{i} * sector_size), base + i, g);
    if (!record) continue;
    io.record_found(*record);
    if (!is_partition(record->span, g)) continue;
    found.push_back(record->span);
    if (found.size() > max_records_per_window) return false;
  }
  return true;
}

// One block of the search read, its progress shown first; false when the read failed (and
// was reported).
bool read_search_block(std::uint32_t lba, unsigned count, const SearchIo& io) {
  io.before_read(lba);
  const int status = io.read_block(lba, count);
  if (status == 0) return true;
  io.read_failed(lba, status);
  return false;
}

// Reads the window at `start` block by block, never past the disk's end; false once it holds
// one record too many.
bool search_window(std::uint32_t start, const SearchGeometry& g, const SearchIo& io,
                   std::vector<PartitionSpan>& found) {
  const std::uint32_t blocks = window_blocks(g);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint64_t at = std::uint64_t{start} + std::uint64_t{b} * run_sectors;
    if (at >= g.disk_size) break;
    const auto lba = static_cast<std::uint32_t>(at);
    const unsigned count = block_length(at, g.disk_size);
    if (read_search_block(lba, count, io) && !collect_boot_records(lba, count, g, io, found)) {
      return false;
    }
    io.after_block();
  }
  return true;
}

SearchResult ended(SearchEnd end, std::uint32_t at, std::vector<PartitionSpan> partitions) {
  SearchResult result;
  result.end = end;
  result.ended_at = at;
  result.partitions = std::move(partitions);
  return result;
}

}  // namespace

SearchResult search_boot_records(const SearchGeometry& g, const SearchIo& io) {
  std::vector<PartitionSpan> partitions;
  const std::uint32_t limit = search_limit(g);
  std::uint32_t window = 0;
  // Bounded by the four partitions: every pass either ends the search or adds one.
  while (window < limit) {
    std::vector<PartitionSpan> found;
    if (!search_window(window, g, io, found)) return ended(SearchEnd::too_many, window, partitions);
    const WindowChoice choice = choose_window_partition(found);
    if (choice.pick == WindowPick::none) return ended(SearchEnd::empty_window, window, partitions);
    if (choice.pick == WindowPick::too_many) return ended(SearchEnd::too_many, window, partitions);
    partitions.push_back(choice.partition);
    window = next_window_start(window, choice);
    if (partitions.size() == max_new_partitions) {
      return ended(SearchEnd::four_found, window, partitions);
    }
  }
  return ended(SearchEnd::limit_reached, window, partitions);
}

namespace {

// Keeps a partition found by the modern search: in the table while it has room, else left out.
void keep_partition(const PartitionSpan& span, SearchResult& result) {
  if (result.partitions.size() < max_new_partitions) {
    result.partitions.push_back(span);
    return;
  }
  ++result.left_out_count;
  if (result.left_out.size() < max_named_left_out) result.left_out.push_back(span);
}

// Tests the `count` sectors of the block at `base` for the modern search; `accepted_end` is the
// end of the last partition kept, inside which no record is a partition.
void collect_in_disk_order(std::uint32_t base, unsigned count, const SearchGeometry& g,
                           const SearchIo& io, std::uint64_t& accepted_end, SearchResult& result) {
  for (unsigned i = 0; i < count; ++i) {
    const std::uint32_t lba = base + i;
    const std::optional<FoundBootRecord> record =
        record_on_boundary(sector_at(io.block + std::size_t{i} * sector_size), lba, g);
    if (!record) continue;
    io.record_found(*record);
    if (lba < accepted_end || !is_partition(record->span, g)) continue;
    keep_partition(record->span, result);
    accepted_end = end_of(record->span);
  }
}

}  // namespace

SearchResult search_whole_disk(const SearchGeometry& g, const SearchIo& io) {
  SearchResult result;
  std::uint64_t accepted_end = 0;
  std::uint64_t at = 0;
  // Every pass moves `at` on by at least one sector, so the walk ends at the disk's end.
  while (at < g.disk_size) {
    const auto lba = static_cast<std::uint32_t>(at);
    const unsigned count = block_length(at, g.disk_size);
    if (read_search_block(lba, count, io)) {
      collect_in_disk_order(lba, count, g, io, accepted_end, result);
    }
    io.after_block();
    // Nothing inside a kept partition can be one: the reads go on behind its end.
    at = std::max(at + count, accepted_end);
  }
  result.end = SearchEnd::disk_end;
  result.ended_at = g.disk_size;
  return result;
}

namespace {

std::string search_end_line(const SearchResult& result) {
  char text[160];
  const char* why = "no boot record in the window after it";
  if (result.end == SearchEnd::limit_reached) {
    why = "no window starts before the search limit, five cylinders before the disk's end";
  } else if (result.end == SearchEnd::disk_end) {
    why = "the disk's end, no boot record on the disk before it";
  }
  std::snprintf(text, sizeof text, "search ended at sector %Xh: %s\n", result.ended_at, why);
  return text;
}

}  // namespace

std::vector<std::string> nothing_found_lines(const SearchResult& result,
                                             const PartitionSector& old_table) {
  std::vector<std::string> lines{search_end_line(result)};
  for (unsigned k = 0; k < partition_entry_count; ++k) {
    const PartitionEntry& e = old_table.entries[k];
    const std::uint8_t type = e.type_id[0];
    if (type == 0 || is_extended_type(type)) continue;
    char text[160];
    std::snprintf(text, sizeof text,
                  "sector 0's old table names a partition at sector %Xh (entry %u, type %02Xh): "
                  "no boot record found there\n",
                  get_le32(e.start_lba), k + 1, unsigned{type});
    lines.emplace_back(text);
  }
  return lines;
}
