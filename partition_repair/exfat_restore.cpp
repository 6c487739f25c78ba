// The exFAT boot region restore.
#include "partition_repair/exfat_restore.h"

#include <cstring>
#include <vector>

#include "base/exfat_layout.h"
#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

// The save file name: 64 characters and the terminator.
constexpr std::size_t name_buffer_size = 65;
// The regions are read in the drive's 512-byte sectors: a volume of larger sectors keeps its
// backup elsewhere, fails both checks here and is never written.
constexpr std::size_t region_bytes = std::size_t{exfat_region_sectors} * sector_size;
// A partition that can hold both regions.
constexpr std::uint32_t both_regions = 2 * exfat_region_sectors;

bool is_valid_exfat_boot_sector(SectorView sector) {
  return names_exfat(sector) && has_end_signature(sector);
}

// The region of 12 sectors at `lba` read into the work buffer and copied out; a failed read
// prints `message` with the error line and ends the program.
std::vector<std::uint8_t> read_region_or_exit(std::uint8_t drive, std::uint64_t lba,
                                              std::string_view message) {
  read_or_exit(lba, exfat_region_sectors, drive, message);
  const std::uint8_t* work = registered_xfer_buffer();
  return std::vector<std::uint8_t>(work, work + region_bytes);
}

void refuse(ExfatRestore decision) {
  switch (decision) {
    case ExfatRestore::main_holds:
      fail("\nexFAT のブート領域(主側)のチェックサムは正常です。修復の必要はありません。\n");
    case ExfatRestore::backup_missing: fail("\nexFAT のバックアップブート領域が在りません。\n");
    case ExfatRestore::backup_checksum:
      fail("\nexFAT のバックアップブート領域のチェックサムが一致しません。\n");
    case ExfatRestore::restore: break;
  }
}

}  // namespace

bool is_exfat_partition(const ListedPartition& partition, const SectorReader& read) {
  const std::optional<Sector> first = read(partition.start_lba);
  if (first && names_exfat(*first)) return true;
  if (first && has_ntfs_name(*first)) return false;
  if (partition.sector_count < both_regions) return false;
  const std::optional<Sector> backup = read(partition.start_lba + exfat_backup_region);
  return backup && names_exfat(*backup);
}

void mark_exfat_partitions(PartitionList& list, const SectorReader& read) {
  for (std::size_t k = 0; k < list.count; ++k) {
    ListedPartition& entry = list.entries[k];
    if (entry.past_end || !is_ntfs_type(entry.type_id)) continue;
    entry.exfat = is_exfat_partition(entry, read);
  }
}

ExfatRestore exfat_restore_decision(std::span<const std::uint8_t> main,
                                    std::span<const std::uint8_t> backup) {
  if (exfat_region_holds(main, sector_size)) return ExfatRestore::main_holds;
  if (backup.size() < sector_size || !is_valid_exfat_boot_sector(sector_at(backup.data()))) {
    return ExfatRestore::backup_missing;
  }
  if (!exfat_region_holds(backup, sector_size)) return ExfatRestore::backup_checksum;
  return ExfatRestore::restore;
}

void restore_exfat_boot(std::uint8_t drive, const ListedPartition& partition) {
  const std::uint64_t main = partition.start_lba;
  const std::uint64_t backup = main + exfat_backup_region;
  declare_drive_writer(drive);
  if (partition.sector_count < both_regions) refuse(ExfatRestore::backup_missing);

  const std::string_view backup_unreadable = "\nexFAT のバックアップブート領域を読めません。";
  const std::vector<std::uint8_t> backup_region =
      read_region_or_exit(drive, backup, backup_unreadable);
  const std::vector<std::uint8_t> main_region =
      read_region_or_exit(drive, main, "\nexFAT のブート領域(主側)を読めません。");
  refuse(exfat_restore_decision(main_region, backup_region));

  describe_drives_for_writer();
  con::print("---- exFATのブート領域をバックアップ領域から修復します。----\n");
  save_buffer_to_file("Patchするｾｸﾀｰ情報を保存するﾌｧｲﾙ名を入力して下さい:", name_buffer_size,
                      main_region.data(), main_region.size());

  // Read again into the work buffer, which the write takes: what is written is checked as read.
  const std::vector<std::uint8_t> written = read_region_or_exit(drive, backup, backup_unreadable);
  if (!exfat_region_holds(written, sector_size)) refuse(ExfatRestore::backup_checksum);
  write_verified_or_exit(main, exfat_region_sectors, drive,
                         "\nPatch処理でVerify Error が、発生しました。\n");
  con::print("\nexFAT のブート領域をバックアップ領域から修復しました。\n");
}
