// PARTMEND's list of the partitions of a disk the GPT governs.
#include "partition_repair/gpt_list.h"

#include <algorithm>
#include <cstring>

#include "base/exfat_layout.h"
#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/disk.h"

namespace {

// Where a FAT32 volume keeps the copy of its boot record, counted from its first sector.
constexpr std::uint32_t fat32_backup_offset = 6;

std::uint8_t type_from_first_sector(SectorView sector) {
  if (is_fat32_boot_record(sector)) return partition_fat32_lba;
  if (is_fat16_boot_record(sector)) return partition_fat16;
  if (is_fat12_boot_record(sector)) return partition_fat12;
  if (is_ntfs_boot_record(sector) || names_exfat(sector)) return partition_ntfs;
  return partition_empty;
}

bool beyond_32_bits(const GptPartition& p) {
  // A count of 2^32 (sectors 0 to FFFFFFFFh) does not fit a 32-bit count either.
  return p.last_lba > 0xFFFFFFFFu || p.last_lba - p.first_lba >= 0xFFFFFFFFu;
}

// A partition beyond 2 TiB: its repair found by the same tests, its sectors counted from its
// start. One whose count does not fit 32 bits is left unread.
FarExtent far_extent_of(const GptPartition& p, const WideSectorReader& read) {
  const std::uint64_t count = p.last_lba - p.first_lba + 1;
  FarExtent far{true, p.first_lba, count};
  if (count > 0xFFFFFFFFu) return far;
  const std::uint64_t start = p.first_lba;
  const SectorReader relative = [&read, start](std::uint32_t offset) {
    return read(start + offset);
  };
  const RepairKind kind = repair_kind_of(
      PartitionSpan{partition_empty, 0, static_cast<std::uint32_t>(count)}, relative);
  far.type_id = kind.type_id;
  far.exfat = kind.exfat;
  return far;
}

}  // namespace

WideSectorReader drive_sector_reader(std::uint8_t drive, const std::uint8_t* work) {
  return [drive, work](std::uint64_t lba) -> std::optional<Sector> {
    const int status = ext_read(lba, 1, drive);
    if (status != 0) {
      report_sector_error(lba, status);
      return std::nullopt;
    }
    Sector sector;
    std::memcpy(sector.data(), work, sector_size);
    return sector;
  };
}

std::uint8_t type_from_fat_mark(const PartitionSpan& span, const SectorReader& read) {
  const std::uint32_t end = std::min(span.sector_count, fat_mark_climb_limit);
  for (std::uint32_t i = 1; i < end; ++i) {
    const std::optional<Sector> sector = read(span.start_lba + i);
    if (!sector || is_subdirectory_start(*sector)) return partition_empty;
    switch (fat_mark_of(*sector)) {
      case FatMark::fat32: return partition_fat32_lba;
      case FatMark::fat16: return partition_fat16;
      case FatMark::none: break;
    }
  }
  return partition_empty;
}

RepairKind repair_kind_of(const PartitionSpan& span, const SectorReader& read) {
  if (const std::optional<Sector> first = read(span.start_lba)) {
    const std::uint8_t type_id = type_from_first_sector(*first);
    if (type_id != partition_empty) return {type_id, names_exfat(*first)};
  }
  if (span.sector_count > fat32_backup_offset) {
    const std::optional<Sector> backup = read(span.start_lba + fat32_backup_offset);
    if (backup && is_fat32_boot_record(*backup)) return {partition_fat32_lba, false};
  }
  if (span.sector_count >= 2 * exfat_region_sectors) {
    const std::optional<Sector> backup = read(span.start_lba + exfat_backup_region);
    if (backup && names_exfat(*backup)) return {partition_ntfs, true};
  }
  if (span.sector_count > 1) {
    const std::optional<Sector> last = read(span.start_lba + (span.sector_count - 1));
    if (last && is_ntfs_boot_record(*last)) return {partition_ntfs, false};
  }
  return {type_from_fat_mark(span, read), false};
}

std::uint8_t repair_type_of(const PartitionSpan& span, const SectorReader& read) {
  return repair_kind_of(span, read).type_id;
}

void add_gpt_partition(PartitionList& list, const GptPartition& partition, std::uint64_t disk_size,
                       const WideSectorReader& read) {
  if (list.count == partition_list_capacity) {
    list.left_out = true;
    return;
  }
  const std::uint64_t count = partition.last_lba - partition.first_lba + 1;
  if (beyond_32_bits(partition) && disk_size != 0 && partition.last_lba >= disk_size) {
    add_far_partition(list, FarExtent{true, partition.first_lba, count});
    return;
  }
  if (beyond_32_bits(partition)) {
    add_far_partition(list, far_extent_of(partition, read));
    return;
  }
  PartitionSpan span{partition_empty, static_cast<std::uint32_t>(partition.first_lba),
                     static_cast<std::uint32_t>(count)};
  if (disk_size != 0 && partition.last_lba >= disk_size) {
    add_past_end_partition(list, span.start_lba, span.sector_count);
    return;
  }
  const RepairKind kind = repair_kind_of(span, read);
  span.type_id = kind.type_id;
  if (list.count < partition_list_capacity) list.exfat[list.count] = kind.exfat;
  add_partition(list, span);
}

bool collect_gpt_partitions(PartitionList& list, std::uint8_t drive, const PartitionSector& mbr,
                            std::uint8_t* work) {
  if (!has_protective_entry(mbr) && !gpt_decides(mbr)) return false;
  const GptTable gpt = read_drive_gpt(drive, work);
  if (!gpt_governs(mbr, gpt.source != GptSource::none)) return false;
  for (const GptFailedRead& failed : gpt.failed_reads)
    report_sector_error(failed.lba, failed.status);
  list.gpt_unreadable = gpt.source == GptSource::none;
  list.from_backup_gpt = gpt.source == GptSource::backup;
  list.backup_gpt_lba = gpt.backup_lba;
  const WideSectorReader read = drive_sector_reader(drive, work);
  for (const GptPartition& p : gpt.partitions) add_gpt_partition(list, p, gpt.disk_size, read);
  return true;
}
