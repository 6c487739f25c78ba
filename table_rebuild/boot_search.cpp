// The boot record search and the partitions derived from it.
#include "table_rebuild/boot_search.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/address_text.h"
#include "base/exfat_layout.h"
#include "base/fat_layout.h"
#include "common/bootrec.h"
#include "common/disk_steps.h"

std::optional<BootKind> boot_record_kind(SectorView sector) {
  if (is_fat16_boot_record(sector)) return BootKind::fat16;
  if (is_fat12_boot_record(sector)) return BootKind::fat12;
  if (is_fat32_boot_record(sector)) return BootKind::fat32;
  if (is_ntfs_boot_record(sector)) return BootKind::ntfs;
  if (is_exfat_boot_sector(sector)) return BootKind::exfat;
  return std::nullopt;
}

namespace {

std::uint32_t ntfs_partition_size(SectorView sector) {
  const NtfsBootRecord record = ntfs_boot_record_from(sector);
  // The volume leaves out the last sector of its partition, which holds the backup record.
  return static_cast<std::uint32_t>(get_le64(record.total_sectors_64)) + 1;
}

}  // namespace

namespace {

// An exFAT volume's length in sectors of 512 bytes: its own sectors are 512 to 4096 bytes.
std::uint64_t exfat_volume_sectors(SectorView sector) {
  const ExfatLayout layout = read_exfat_layout(sector);
  if (layout.bytes_per_sector < sector_size) return 0;  // a sector size out of range
  const std::uint64_t per_sector = layout.bytes_per_sector / sector_size;
  // A length that would pass 64 bits is no size either.
  if (layout.volume_length > UINT64_MAX / per_sector) return 0;
  return layout.volume_length * per_sector;
}

}  // namespace

std::uint64_t declared_sectors(SectorView sector, BootKind kind) {
  switch (kind) {
    // The volume's size as every FAT reader takes it from the record.
    case BootKind::fat16:
    case BootKind::fat12:
    case BootKind::fat32: return read_fat_layout(sector).total_sectors;
    case BootKind::exfat: return exfat_volume_sectors(sector);
    case BootKind::ntfs: break;
  }
  return ntfs_partition_size(sector);
}

PartitionSpan partition_from_boot_record(SectorView sector, BootKind kind, std::uint32_t lba) {
  const std::uint64_t declared = declared_sectors(sector, kind);
  const auto count = declared > UINT32_MAX ? 0u : static_cast<std::uint32_t>(declared);
  switch (kind) {
    case BootKind::fat16: return {partition_fat16, lba, count};
    case BootKind::fat12: return {partition_fat12, lba, count};
    case BootKind::fat32: return {partition_fat32_lba, lba, count};
    case BootKind::ntfs:
    case BootKind::exfat: break;
  }
  return {partition_ntfs, lba, count};
}

namespace {

// The boot record at `lba` when the sector holds one and `lba` is a boundary of the geometry.
std::optional<FoundBootRecord> record_on_boundary(SectorView sector, std::uint64_t lba,
                                                  const SearchGeometry& g) {
  const std::optional<BootKind> kind = boot_record_kind(sector);
  if (!kind || !starts_on_boundary(lba, g)) return std::nullopt;
  const std::uint64_t declared = declared_sectors(sector, *kind);
  const bool wide = lba > UINT32_MAX;
  const auto start32 = wide ? 0u : static_cast<std::uint32_t>(lba);
  return FoundBootRecord{*kind, partition_from_boot_record(sector, *kind, start32),
                         declared > UINT32_MAX ? declared : 0, wide ? lba : 0};
}

std::uint64_t end_of(const PartitionSpan& span) {
  return std::uint64_t{span.start_lba} + span.sector_count;
}

// The sectors of a read at `at`: a whole block, or what is left before the disk's end.
unsigned block_length(std::uint64_t at, std::uint64_t disk_end) {
  return static_cast<unsigned>(std::min<std::uint64_t>(run_sectors, disk_end - at));
}

}  // namespace

std::uint64_t record_start(const FoundBootRecord& r) {
  return r.wide_start != 0 ? r.wide_start : r.span.start_lba;
}

std::uint64_t record_sectors(const FoundBootRecord& r) {
  return r.oversize != 0 ? r.oversize : r.span.sector_count;
}

bool beyond_mbr_reach(const FoundBootRecord& r) {
  if (r.oversize != 0) return false;  // refused for its size before its place
  // The last sector, a size of 0 counting as its start alone.
  const std::uint64_t sectors = record_sectors(r);
  return record_start(r) + (sectors != 0 ? sectors - 1 : 0) > last_mbr_sector;
}

std::optional<FoundBootRecord> accept_boot_record(SectorView sector, std::uint64_t lba,
                                                  unsigned sectors_per_track) {
  if (sectors_per_track == 0) return std::nullopt;
  return record_on_boundary(sector, lba, SearchGeometry{1, sectors_per_track, 0});
}

bool starts_on_boundary(std::uint64_t lba, const SearchGeometry& g) {
  if (g.sectors_per_track != 0 && lba % g.sectors_per_track == 0) return true;
  return g.alignment == Alignment::tracks_and_mebibytes && lba % mebibyte_sectors == 0;
}

std::optional<NoPartition> why_no_partition(const FoundBootRecord& record,
                                            const SearchGeometry& g) {
  if (record.oversize != 0) return NoPartition::too_large_for_entry;
  if (record.kind == BootKind::exfat && record_start(record) == 0) {
    return NoPartition::exfat_in_sector_0;
  }
  // A record past the disk's end says so first: the 2 TiB reach matters only inside the disk.
  if (record.span.sector_count == 0) return NoPartition::no_size;
  if (g.size_known && record_start(record) + record.span.sector_count > g.disk_size) {
    return NoPartition::past_disk_end;
  }
  if (beyond_mbr_reach(record)) return NoPartition::beyond_mbr_reach;
  return std::nullopt;
}

std::optional<NoPartition> why_no_partition(const PartitionSpan& span, const SearchGeometry& g) {
  if (span.sector_count == 0) return NoPartition::no_size;
  if (g.size_known && end_of(span) > g.disk_size) return NoPartition::past_disk_end;
  return std::nullopt;
}

std::uint32_t window_blocks(const SearchGeometry& g) {
  return (2u * g.heads * g.sectors_per_track + run_sectors - 1) / run_sectors;
}

std::uint64_t search_limit(const SearchGeometry& g) {
  const std::uint64_t five_cylinders = std::uint64_t{5} * g.heads * g.sectors_per_track;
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

std::uint64_t next_window_start(std::uint64_t window, const WindowChoice& choice) {
  const PartitionSpan& p = choice.partition;
  // The window after a single pick starts the partition's size after this window's start, not
  // after the partition's own start.
  return choice.earlier_of_two ? end_of(p) : window + p.sector_count;
}

namespace {

// Keeps a record passed over for the diagnosis of an empty search, up to the bound; only while
// no partition is found, since an empty result is all they explain.
void note_passed_over(const PartitionSpan& span, NoPartition why, SearchResult& result) {
  if (!result.partitions.empty() || result.passed_over.size() == max_passed_over) return;
  result.passed_over.push_back({span, why});
}

// A record passed over: a volume beyond a table entry's reach is listed whatever else was found
// (up to the bound), and one that starts below 2^32 is kept for the diagnosis as well.
void pass_over(const FoundBootRecord& record, NoPartition why, SearchResult& result) {
  if (why == NoPartition::beyond_mbr_reach) {
    if (result.beyond_reach.size() < max_passed_over) result.beyond_reach.push_back(record);
    if (record.wide_start != 0) return;
  }
  note_passed_over(record.span, why, result);
}

// Tests the `count` sectors of the block at `base`; false once the window holds one record too
// many. A record that is no partition shows its line and is passed over.
bool collect_boot_records(std::uint64_t base, unsigned count, const SearchGeometry& g,
                          const SearchIo& io, std::vector<PartitionSpan>& found,
                          SearchResult& result) {
  for (unsigned i = 0; i < count; ++i) {
    const std::optional<FoundBootRecord> record =
        record_on_boundary(sector_at(io.block + std::size_t{i} * sector_size), base + i, g);
    if (!record) continue;
    io.record_found(*record);
    if (const std::optional<NoPartition> why = why_no_partition(*record, g)) {
      pass_over(*record, *why, result);
      continue;
    }
    if (record->kind == BootKind::exfat) result.exfat_starts.push_back(record->span.start_lba);
    found.push_back(record->span);
    if (found.size() > max_records_per_window) return false;
  }
  return true;
}

// One block of the search read, its progress shown first; false when the read failed (and
// was reported).
bool read_search_block(std::uint64_t lba, unsigned count, const SearchIo& io) {
  io.before_read(lba);
  const int status = io.read_block(lba, count);
  if (status == 0) return true;
  io.read_failed(lba, status);
  return false;
}

// Reads the window at `start` block by block, never past the disk's end; false once it holds
// one record too many.
bool search_window(std::uint64_t start, const SearchGeometry& g, const SearchIo& io,
                   std::vector<PartitionSpan>& found, SearchResult& result) {
  const std::uint32_t blocks = window_blocks(g);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint64_t at = start + std::uint64_t{b} * run_sectors;
    if (at >= g.disk_size) break;
    const unsigned count = block_length(at, g.disk_size);
    if (read_search_block(at, count, io) &&
        !collect_boot_records(at, count, g, io, found, result)) {
      return false;
    }
    io.after_block();
  }
  return true;
}

SearchResult& ended(SearchEnd end, std::uint64_t at, SearchResult& result) {
  result.end = end;
  result.ended_at = at;
  return result;
}

}  // namespace

SearchResult search_boot_records(const SearchGeometry& g, const SearchIo& io) {
  SearchResult result;
  const std::uint64_t limit = search_limit(g);
  std::uint64_t window = 0;
  // Bounded by the four partitions: every pass either ends the search or adds one.
  while (window < limit) {
    std::vector<PartitionSpan> found;
    const bool held = search_window(window, g, io, found, result);
    const WindowChoice choice = choose_window_partition(found);
    if (!held || choice.pick == WindowPick::too_many) {
      return ended(SearchEnd::too_many, window, result);
    }
    if (choice.pick == WindowPick::none) return ended(SearchEnd::empty_window, window, result);
    result.partitions.push_back(choice.partition);
    window = next_window_start(window, choice);
    if (result.partitions.size() == max_new_partitions) {
      return ended(SearchEnd::four_found, window, result);
    }
  }
  return ended(SearchEnd::limit_reached, window, result);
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
void collect_in_disk_order(std::uint64_t base, unsigned count, const SearchGeometry& g,
                           const SearchIo& io, std::uint64_t& accepted_end, SearchResult& result) {
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t lba = base + i;
    const std::optional<FoundBootRecord> record =
        record_on_boundary(sector_at(io.block + std::size_t{i} * sector_size), lba, g);
    if (!record) continue;
    io.record_found(*record);
    if (lba < accepted_end) continue;
    if (const std::optional<NoPartition> why = why_no_partition(*record, g)) {
      pass_over(*record, *why, result);
      // Nothing inside a volume formatted over the whole disk is a partition either.
      if (*why == NoPartition::exfat_in_sector_0) accepted_end = end_of(record->span);
      continue;
    }
    if (record->kind == BootKind::exfat) result.exfat_starts.push_back(record->span.start_lba);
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
    const unsigned count = block_length(at, g.disk_size);
    if (read_search_block(at, count, io)) {
      collect_in_disk_order(at, count, g, io, accepted_end, result);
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
  std::snprintf(text, sizeof text, "search ended at sector %llXh: %s\n", lba_arg(result.ended_at),
                why);
  return text;
}

}  // namespace

namespace {

// What lies at a start of the old table where no partition was found.
std::string what_lies_at(std::uint32_t start, const std::vector<PassedOver>& passed_over) {
  char text[96];
  for (const PassedOver& p : passed_over) {
    if (p.span.start_lba != start) continue;
    if (p.why == NoPartition::no_size) {
      std::snprintf(text, sizeof text, "a boot record at %Xh declares no size (0 sectors)", start);
    } else if (p.why == NoPartition::exfat_in_sector_0) {
      std::snprintf(text, sizeof text,
                    "the exFAT boot sector at 0h begins a volume without a table");
    } else if (p.why == NoPartition::beyond_mbr_reach) {
      std::snprintf(text, sizeof text,
                    "a boot record at %Xh declares a volume past sector FFFFFFFFh", start);
    } else if (p.why == NoPartition::too_large_for_entry) {
      std::snprintf(text, sizeof text,
                    "a boot record at %Xh declares more sectors than a table entry holds", start);
    } else {
      std::snprintf(text, sizeof text,
                    "a boot record at %Xh declares %Xh sectors, past the disk's end", start,
                    p.span.sector_count);
    }
    return text;
  }
  return "no boot record found there";
}

}  // namespace

std::vector<std::string> nothing_found_lines(const SearchResult& result,
                                             const PartitionSector& old_table) {
  std::vector<std::string> lines{search_end_line(result)};
  for (const PassedOver& p : result.passed_over) {
    if (p.why != NoPartition::exfat_in_sector_0) continue;
    lines.emplace_back(
        "sector 0 holds an exFAT boot sector: the disk is one exFAT volume without a partition "
        "table, and no table is written over its boot region\n");
  }
  for (unsigned k = 0; k < partition_entry_count; ++k) {
    const PartitionEntry& e = old_table.entries[k];
    const std::uint8_t type = entry_type(e);
    if (type == 0 || is_extended_type(type)) continue;
    char text[224];
    std::snprintf(text, sizeof text,
                  "sector 0's old table names a partition at sector %Xh (entry %u, type %02Xh): "
                  "%s\n",
                  entry_start(e), k + 1, unsigned{type},
                  what_lies_at(entry_start(e), result.passed_over).c_str());
    lines.emplace_back(text);
  }
  return lines;
}

bool is_exfat_partition(const SearchResult& result, const PartitionSpan& partition) {
  return partition.type_id == partition_ntfs &&
         std::find(result.exfat_starts.begin(), result.exfat_starts.end(), partition.start_lba) !=
             result.exfat_starts.end();
}

std::string oversize_line(const FoundBootRecord& record) {
  char text[160];
  std::snprintf(text, sizeof text,
                "a boot record at %llXh declares %llXh sectors, more than a table entry holds: "
                "no partition proposed for it\n",
                lba_arg(record_start(record)), lba_arg(record.oversize));
  return text;
}

std::string beyond_reach_line(const FoundBootRecord& record) {
  char text[320];
  std::snprintf(text, sizeof text,
                "a boot record at %llXh declares %llXh sectors, a volume reaching past sector "
                "FFFFFFFFh, which a partition table entry cannot describe: listed, not written "
                "into the table (a disk beyond 2 TiB wants a GPT)\n",
                lba_arg(record_start(record)), lba_arg(record_sectors(record)));
  return text;
}
