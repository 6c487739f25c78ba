// Where a FAT volume keeps its parts, read once from its boot record: the reserved area, the FAT
// copies, the fixed root region of FAT12/16, cluster 2 and the clusters behind it, the volume's
// size and the FAT type its cluster count makes. Every reader of a FAT volume (the DOS layer,
// the programs that read or rebuild a volume) takes its positions from here, so a volume with
// one FAT, a padded reserved area or a root that ends inside a sector is read alike by all.
// All sector numbers are volume-relative, in the record's own sector size.
#pragma once

#include <cstdint>

#include "base/bytes.h"

enum class FatType { fat12, fat16, fat32 };

// Why a layout cannot be used; `none` when it can. Tested in this order.
enum class FatLayoutFault {
  none,
  odd_sector_size,  // bytes_per_sector is not 512, 1024, 2048 or 4096
  fat_count,        // neither one FAT nor two
  past_volume,      // cluster 2 lies at or past the volume's last sector
};

struct FatLayout {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;  // also the first FAT's sector
  std::uint32_t fat_count = 0;
  std::uint32_t fat_size = 0;  // sectors per FAT: fat_size_16, or fat_size_32 when that is 0
  std::uint32_t root_entry_count = 0;
  std::uint32_t root_dir_start = 0;    // behind the last FAT: the FAT12/16 root region
  std::uint32_t root_dir_sectors = 0;  // the root's entries rounded up to whole sectors
  std::uint32_t data_start = 0;        // cluster 2
  std::uint32_t total_sectors = 0;     // total_sectors_32, or total_sectors_16 when that is 0
  std::uint32_t root_cluster = 0;      // FAT32: the root directory's first cluster
  std::uint32_t cluster_count = 0;     // data clusters: 2 .. cluster_count + 1 exist
  FatType type = FatType::fat12;       // FAT32 when the FAT size is kept in fat_size_32 only,
                                       // otherwise from the cluster count
  FatLayoutFault fault = FatLayoutFault::none;
};

// The layout the boot record in `boot` declares. Positions that would pass 2^32 wrap (and make
// the layout `past_volume`); a sector size of fewer than 32 bytes gives a root of 0 sectors.
FatLayout read_fat_layout(SectorView boot);

// The first sector of FAT copy `copy` (0 for the first FAT), modulo 2^32.
std::uint32_t fat_copy_sector(const FatLayout& layout, std::uint32_t copy);

// The first sector of cluster N: data_start + (N - 2) x sectors_per_cluster, modulo 2^32.
std::uint32_t fat_cluster_sector(const FatLayout& layout, std::uint32_t cluster);

// Whether cluster N is one of the volume's data clusters.
bool fat_cluster_exists(const FatLayout& layout, std::uint32_t cluster);
