// The new partition table and the patch of sector 0.
#include "table_rebuild/new_table.h"

#include <cstdio>
#include <cstring>

#include "common/bootrec.h"

namespace {

// Turns the partitions found by a search into the four-entry table of a master boot record and
// lays it into a sector image in memory. The table builder takes its count from new_table_size, so
// a caller looping over the same list with that count shows just the entries that were filled.
// Nothing here reads or writes the disk: the caller loads the sector, saves a backup of it, and
// only then has the buffer patched and written.
constexpr std::uint8_t boot_flag_active = 0x80;
constexpr std::uint8_t first_fixed_disk = 0x80;
constexpr std::size_t table_offset = 0x1BE;
constexpr std::size_t signature_offset = 0x1FE;

ChsAddress chs_or_zero(std::uint32_t lba, unsigned heads, unsigned sectors_per_track) {
  // The search runs only with a usable geometry, so the address always encodes.
  return chs_from_lba(lba, heads, sectors_per_track).value_or(ChsAddress{});
}

}  // namespace

PartitionEntry new_table_entry(const PartitionSpan& partition, unsigned index, std::uint8_t drive,
                               unsigned heads, unsigned sectors_per_track) {
  PartitionEntry e{};
  e.boot_flag[0] = (index == 0 && drive == first_fixed_disk) ? boot_flag_active : 0;
  e.start_chs = chs_or_zero(partition.start_lba, heads, sectors_per_track);
  e.type_id[0] = partition.type_id;
  // The last sector, wrapping as all sector sums do (a size of 0 gives the sector before).
  e.end_chs =
      chs_or_zero(partition.start_lba + partition.sector_count - 1, heads, sectors_per_track);
  // The table holds its numbers low byte first: a start of 800h is stored as 00 08 00 00.
  put_le32(e.start_lba, partition.start_lba);
  put_le32(e.sector_count, partition.sector_count);
  return e;
}

std::size_t new_table_size(const std::vector<PartitionSpan>& partitions) {
  std::size_t n = 0;
  // The bounds are tested before the element is read. Types 07h, 00h, 06h give 1, as nothing
  // behind an empty type counts.
  while (n < partitions.size() && n < partition_entry_count &&
         partitions[n].type_id != partition_empty) {
    ++n;
  }
  return n;
}

NewTable build_new_table(const std::vector<PartitionSpan>& partitions, std::uint8_t drive,
                         unsigned heads, unsigned sectors_per_track) {
  NewTable table{};
  const std::size_t n = new_table_size(partitions);
  for (std::size_t k = 0; k < n; ++k) {
    table[k] =
        new_table_entry(partitions[k], static_cast<unsigned>(k), drive, heads, sectors_per_track);
  }
  return table;
}

namespace {

// The flag matters only for the type NTFS and exFAT share; a type not tested here is named FAT16.
const char* kind_name(const PartitionSpan& partition, bool exfat) {
  if (partition.type_id == partition_fat32_lba) return "FAT32";
  if (partition.type_id == partition_ntfs) return exfat ? "exFAT" : "NTFS ";
  if (partition.type_id == partition_fat12) return "FAT12";
  return "FAT16";
}

}  // namespace

std::string partition_heading(const PartitionSpan& partition, bool exfat) {
  char text[96];
  std::snprintf(text, sizeof text, "\n%sパーティーション:%Xh ---- %Xh\n",
                kind_name(partition, exfat), partition.start_lba, partition.sector_count);
  return text;
}

std::string left_out_line(const PartitionSpan& partition, bool exfat) {
  char text[128];
  std::snprintf(text, sizeof text, "\nテーブルに入らない%sパーティーション:%Xh ---- %Xh\n",
                kind_name(partition, exfat), partition.start_lba, partition.sector_count);
  return text;
}

std::string entry_bytes_text(const PartitionEntry& entry) {
  std::uint8_t bytes[sizeof entry];
  std::memcpy(bytes, &entry, sizeof entry);
  std::string text;
  for (std::uint8_t b : bytes) {
    char value[8];
    std::snprintf(value, sizeof value, "%02X  ", unsigned{b});
    text += value;
  }
  return text;
}

bool patch_partition_table(std::span<std::uint8_t, sector_size> sector, const NewTable& table) {
  static_assert(sizeof(NewTable) == 64);
  // Four entries of 16 bytes fill 1BEh to 1FDh, so the copy ends just before the signature tested
  // next.
  std::memcpy(sector.data() + table_offset, table.data(), sizeof table);
  // False means the signature was already there, not that the patch failed.
  if (has_end_signature(sector)) return false;
  sector[signature_offset] = 0x55;
  sector[signature_offset + 1] = 0xAA;
  return true;
}

std::string backup_file_name(std::uint8_t drive) {
  std::string name = "MBR_IMG.80";
  // The mask keeps this a single digit, 0 to 7: drive 82h gives MBR_IMG.82.
  name.back() = static_cast<char>('0' + (drive & 7));
  return name;
}
