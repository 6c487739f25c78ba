// A FAT volume's layout from its boot record.
#include "base/fat_layout.h"

#include <cstring>

#include "base/fat_records.h"

namespace {

// The cluster counts at which FAT16 and FAT32 begin: a volume's FAT type follows from how many
// data clusters it has and where its FAT size is kept, never from the type text of its record.
constexpr std::uint32_t fat16_least_clusters = 4085;
constexpr std::uint32_t fat32_least_clusters = 65525;

bool usable_sector_size(std::uint32_t bytes) {
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

// A record that keeps its FAT size only in the 32-bit field is FAT32 whatever its cluster count:
// formatters make FAT32 volumes of fewer clusters (mkfs.fat on any volume under about 32 MiB),
// fsck.fat checks them as FAT32, and no FAT12 or FAT16 is without a 16-bit FAT size. Otherwise
// the count decides.
FatType type_of(std::uint32_t clusters, bool fat32_sized) {
  if (fat32_sized) return FatType::fat32;
  if (clusters < fat16_least_clusters) return FatType::fat12;
  if (clusters < fat32_least_clusters) return FatType::fat16;
  return FatType::fat32;
}

// The root's entries in whole sectors: a root whose entries end inside a sector owns that
// sector, and cluster 2 lies behind it.
std::uint32_t root_sectors(std::uint32_t entries, std::uint32_t bytes_per_sector) {
  const std::uint32_t per_sector = bytes_per_sector / 32;
  return per_sector == 0 ? 0 : (entries + per_sector - 1) / per_sector;
}

FatLayoutFault fault_of(const FatLayout& layout, std::uint64_t data_start) {
  if (!usable_sector_size(layout.bytes_per_sector)) return FatLayoutFault::odd_sector_size;
  if (layout.fat_count != 1 && layout.fat_count != 2) return FatLayoutFault::fat_count;
  if (data_start >= layout.total_sectors) return FatLayoutFault::past_volume;
  return FatLayoutFault::none;
}

}  // namespace

FatLayout read_fat_layout(SectorView boot) {
  BootRecord32 record;
  std::memcpy(&record, boot.data(), sizeof record);
  const BootRecordCommon& c = record.common;
  FatLayout l;
  l.bytes_per_sector = get_le16(c.bytes_per_sector);
  l.sectors_per_cluster = c.sectors_per_cluster[0];
  l.reserved_sectors = get_le16(c.reserved_sectors);
  l.fat_count = c.fat_count[0];
  l.fat_size =
      get_le16(c.fat_size_16) != 0 ? get_le16(c.fat_size_16) : get_le32(record.fat_size_32);
  l.root_entry_count = get_le16(c.root_entry_count);
  l.total_sectors = get_le32(c.total_sectors_32) != 0 ? get_le32(c.total_sectors_32)
                                                      : get_le16(c.total_sectors_16);
  l.root_cluster = get_le32(record.root_cluster);
  const std::uint64_t root_start = l.reserved_sectors + std::uint64_t{l.fat_count} * l.fat_size;
  l.root_dir_sectors = root_sectors(l.root_entry_count, l.bytes_per_sector);
  const std::uint64_t data_start = root_start + l.root_dir_sectors;
  l.root_dir_start = static_cast<std::uint32_t>(root_start);
  l.data_start = static_cast<std::uint32_t>(data_start);
  if (data_start < l.total_sectors && l.sectors_per_cluster != 0) {
    l.cluster_count =
        static_cast<std::uint32_t>((l.total_sectors - data_start) / l.sectors_per_cluster);
  }
  l.type =
      type_of(l.cluster_count, get_le16(c.fat_size_16) == 0 && get_le32(record.fat_size_32) != 0);
  l.fault = fault_of(l, data_start);
  return l;
}

std::uint32_t fat_copy_sector(const FatLayout& layout, std::uint32_t copy) {
  return layout.reserved_sectors + copy * layout.fat_size;
}

std::uint32_t fat_cluster_sector(const FatLayout& layout, std::uint32_t cluster) {
  return layout.data_start + (cluster - 2) * layout.sectors_per_cluster;
}

bool fat_cluster_exists(const FatLayout& layout, std::uint32_t cluster) {
  return cluster >= 2 && cluster - 2 < layout.cluster_count;
}
