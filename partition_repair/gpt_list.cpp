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

// partition_empty here means that no test matched, and repair_kind_of takes it as the cue to go on
// to the backups. NTFS and exFAT give the same byte, so the caller has to ask names_exfat itself
// to tell them apart.
std::uint8_t type_from_first_sector(SectorView sector) {
  if (is_fat32_boot_record(sector)) return partition_fat32_lba;
  if (is_fat16_boot_record(sector)) return partition_fat16;
  if (is_fat12_boot_record(sector)) return partition_fat12;
  if (is_ntfs_boot_record(sector) || names_exfat(sector)) return partition_ntfs;
  return partition_empty;
}

}  // namespace

// ext_read is not told where to put the sector, so `work` must be the transfer buffer it fills,
// and must outlive the reader. Each call overwrites that buffer; the sector is returned as a copy
// so that it survives the next read.
SectorReader drive_sector_reader(std::uint8_t drive, const std::uint8_t* work) {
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

std::uint8_t type_from_fat_mark(const ListedPartition& partition, const SectorReader& read) {
  // `end` is exclusive: a partition of 100 sectors is climbed from offset 1 to 99, and one of 0 or
  // 1 sectors is not read at all.
  const std::uint64_t end = std::min<std::uint64_t>(partition.sector_count, fat_mark_climb_limit);
  for (std::uint64_t i = 1; i < end; ++i) {
    const std::optional<Sector> sector = read(partition.start_lba + i);
    if (!sector || is_subdirectory_start(*sector)) return partition_empty;
    switch (fat_mark_of(*sector)) {
      case FatMark::fat32: return partition_fat32_lba;
      case FatMark::fat16: return partition_fat16;
      // Leaves only the switch; the climb goes on with the next sector.
      case FatMark::none: break;
    }
  }
  return partition_empty;
}

RepairKind repair_kind_of(const ListedPartition& partition, const SectorReader& read) {
  const std::uint64_t start = partition.start_lba;
  const std::uint64_t count = partition.sector_count;
  if (const std::optional<Sector> first = read(start)) {
    const std::uint8_t type_id = type_from_first_sector(*first);
    if (type_id != partition_empty) return {type_id, names_exfat(*first)};
  }
  // Offset 6 lies inside the partition only from 7 sectors on; a smaller one would have a
  // neighbour's sector read here.
  if (count > fat32_backup_offset) {
    const std::optional<Sector> backup = read(start + fat32_backup_offset);
    if (backup && is_fat32_boot_record(*backup)) return {partition_fat32_lba, false};
  }
  if (count >= 2 * exfat_region_sectors) {
    const std::optional<Sector> backup = read(start + exfat_backup_region);
    if (backup && names_exfat(*backup)) return {partition_ntfs, true};
  }
  // In a one-sector partition the last sector is the first, already looked at; the test also keeps
  // count - 1 from wrapping at 0.
  if (count > 1) {
    const std::optional<Sector> last = read(start + (count - 1));
    if (last && is_ntfs_boot_record(*last)) return {partition_ntfs, false};
  }
  // Comes last because it may read up to 65535 sectors, where the tests above read at most four.
  return {type_from_fat_mark(partition, read), false};
}

std::uint8_t repair_type_of(const ListedPartition& partition, const SectorReader& read) {
  return repair_kind_of(partition, read).type_id;
}

void add_gpt_partition(PartitionList& list, const GptPartition& partition, std::uint64_t disk_size,
                       const SectorReader& read) {
  if (list.count == partition_list_capacity) {
    list.left_out = true;
    return;
  }
  // last_lba is inclusive, hence the + 1: sectors 2048 to 4095 make 2048.
  ListedPartition listed{partition_empty, partition.first_lba,
                         partition.last_lba - partition.first_lba + 1};
  // On a disk of 1000 sectors the last address is 999, so a last_lba of 1000 already runs past the
  // end. Such an entry keeps partition_empty.
  listed.past_end = disk_size != 0 && partition.last_lba >= disk_size;
  if (!listed.past_end) {
    const RepairKind kind = repair_kind_of(listed, read);
    listed.type_id = kind.type_id;
    listed.exfat = kind.exfat;
  }
  add_partition(list, listed);
}
bool collect_gpt_partitions(PartitionList& list, std::uint8_t drive, const PartitionSector& mbr,
                            std::uint8_t* work) {
  if (!has_protective_entry(mbr) && !gpt_decides(mbr)) return false;
  const GptTable gpt = read_drive_gpt(drive, work);
  if (!gpt_governs(mbr, gpt.source != GptSource::none)) return false;
  // Printed only once the GPT is known to govern, since a false return must leave the screen
  // untouched.
  for (const GptFailedRead& failed : gpt.failed_reads)
    report_sector_error(failed.lba, failed.status);
  list.gpt_unreadable = gpt.source == GptSource::none;
  list.from_backup_gpt = gpt.source == GptSource::backup;
  list.backup_gpt_lba = gpt.backup_lba;
  const SectorReader read = drive_sector_reader(drive, work);
  for (const GptPartition& p : gpt.partitions) add_gpt_partition(list, p, gpt.disk_size, read);
  return true;
}
