// The boot record search and the partitions derived from it.
#include "table_rebuild/boot_search.h"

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

std::optional<FoundBootRecord> accept_boot_record(SectorView sector, std::uint32_t lba,
                                                  unsigned sectors_per_track) {
  const std::optional<BootKind> kind = boot_record_kind(sector);
  if (!kind || sectors_per_track == 0 || lba % sectors_per_track != 0) return std::nullopt;
  return FoundBootRecord{*kind, partition_from_boot_record(sector, *kind, lba)};
}

std::uint32_t window_blocks(const SearchGeometry& g) {
  return (2u * g.heads * g.sectors_per_track) / run_sectors;
}

std::uint32_t search_limit(const SearchGeometry& g) {
  return g.disk_size - 5u * g.heads * g.sectors_per_track;
}

WindowChoice choose_window_partition(const std::vector<PartitionSpan>& found) {
  switch (found.size()) {
    case 0: return {WindowPick::none, {}};
    case 1: return {WindowPick::partition, found[0]};
    // Two: the later one on the disk.
    case 2: return {WindowPick::partition, found[1]};
    default: return {WindowPick::too_many, {}};
  }
}

namespace {

// Tests the 126 sectors of the block at `base`; false once the window holds one record too
// many.
bool collect_boot_records(std::uint32_t base, const SearchGeometry& g, const SearchIo& io,
                          std::vector<PartitionSpan>& found) {
  for (unsigned i = 0; i < run_sectors; ++i) {
    const std::optional<FoundBootRecord> record = accept_boot_record(
        sector_at(io.block + std::size_t{i} * sector_size), base + i, g.sectors_per_track);
    if (!record) continue;
    io.record_found(*record);
    found.push_back(record->span);
    if (found.size() > max_records_per_window) return false;
  }
  return true;
}

// Reads the window at `start` block by block; false once it holds one record too many.
bool search_window(std::uint32_t start, const SearchGeometry& g, const SearchIo& io,
                   std::vector<PartitionSpan>& found) {
  const std::uint32_t blocks = window_blocks(g);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint32_t at = start + b * run_sectors;
    io.before_read(at);
    const int status = io.read_block(at);
    if (status != 0) {
      io.read_failed(at, status);
    } else if (!collect_boot_records(at, g, io, found)) {
      return false;
    }
    io.after_block();
  }
  return true;
}

}  // namespace

SearchResult search_boot_records(const SearchGeometry& g, const SearchIo& io) {
  SearchResult result;
  const std::uint32_t limit = search_limit(g);
  // Bounded by the four partitions: every pass either ends the search or adds one.
  for (std::uint32_t window = 0; window < limit;) {
    std::vector<PartitionSpan> found;
    if (!search_window(window, g, io, found)) return {SearchEnd::too_many, result.partitions};
    const WindowChoice choice = choose_window_partition(found);
    if (choice.pick == WindowPick::none) return {SearchEnd::empty_window, result.partitions};
    if (choice.pick == WindowPick::too_many) return {SearchEnd::too_many, result.partitions};
    result.partitions.push_back(choice.partition);
    // The next window starts the partition's size after this window's start, not after the
    // partition's own start.
    window += choice.partition.sector_count;
    if (result.partitions.size() == max_new_partitions) {
      result.end = SearchEnd::four_found;
      return result;
    }
  }
  result.end = SearchEnd::limit_reached;
  return result;
}
