// An exFAT volume's boot region and the layout its boot sector declares: the FAT, the cluster
// heap, the root directory's first cluster, and the boot checksum that guards the region. Kept
// below the platform, so the DOS layer and the programs that recognise, read or restore an exFAT
// volume take its parts in one way. Sector numbers are volume-relative, in the volume's own
// sector size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"

// The exFAT boot sector (the first sector of the boot region; only its first 512 bytes are
// defined, whatever the sector size).
struct ExfatBootSector {
  std::uint8_t jump[3];                       // 00h: EBh 76h 90h
  std::uint8_t fs_name[8];                    // 03h: "EXFAT   "
  std::uint8_t must_be_zero[53];              // 0Bh: where a FAT record keeps its parameters
  std::uint8_t partition_offset[8];           // 40h: the volume's first sector on its disk, or 0
  std::uint8_t volume_length[8];              // 48h: sectors in the volume
  std::uint8_t fat_offset[4];                 // 50h: the first FAT's sector
  std::uint8_t fat_length[4];                 // 54h: sectors per FAT
  std::uint8_t cluster_heap_offset[4];        // 58h: cluster 2's sector
  std::uint8_t cluster_count[4];              // 5Ch: clusters 2 .. count + 1 exist
  std::uint8_t root_cluster[4];               // 60h: the root directory's first cluster
  std::uint8_t serial_number[4];              // 64h
  std::uint8_t revision[2];                   // 68h: 1.00 as 00h 01h
  std::uint8_t volume_flags[2];               // 6Ah: left out of the checksum
  std::uint8_t bytes_per_sector_shift[1];     // 6Ch: 9 to 12
  std::uint8_t sectors_per_cluster_shift[1];  // 6Dh: clusters of at most 32 MiB
  std::uint8_t fat_count[1];                  // 6Eh: 1 or 2
  std::uint8_t drive_select[1];               // 6Fh: 80h
  std::uint8_t percent_in_use[1];             // 70h: left out of the checksum
  std::uint8_t reserved[7];                   // 71h
  std::uint8_t boot_code[390];                // 78h
  std::uint8_t end_signature[2];              // 1FEh: 55h AAh
};
static_assert(sizeof(ExfatBootSector) == 512);
static_assert(offsetof(ExfatBootSector, fs_name) == 0x03);
static_assert(offsetof(ExfatBootSector, partition_offset) == 0x40);
static_assert(offsetof(ExfatBootSector, volume_length) == 0x48);
static_assert(offsetof(ExfatBootSector, fat_offset) == 0x50);
static_assert(offsetof(ExfatBootSector, cluster_heap_offset) == 0x58);
static_assert(offsetof(ExfatBootSector, root_cluster) == 0x60);
static_assert(offsetof(ExfatBootSector, serial_number) == 0x64);
static_assert(offsetof(ExfatBootSector, volume_flags) == 0x6A);
static_assert(offsetof(ExfatBootSector, bytes_per_sector_shift) == 0x6C);
static_assert(offsetof(ExfatBootSector, percent_in_use) == 0x70);
static_assert(offsetof(ExfatBootSector, boot_code) == 0x78);
static_assert(offsetof(ExfatBootSector, end_signature) == 0x1FE);

// A boot region: the boot sector, 8 extended boot sectors, the OEM parameters, a reserved
// sector and the checksum sector; the backup region follows it.
inline constexpr std::uint32_t exfat_region_sectors = 12;
inline constexpr std::uint32_t exfat_checksum_sector = 11;  // within a region
inline constexpr std::uint32_t exfat_backup_region = 12;    // the backup's first sector

// Why a layout cannot be used; `none` when it can. Tested in this order.
enum class ExfatLayoutFault {
  none,
  not_exfat,     // no "EXFAT   " at 03h
  sector_shift,  // a sector shift outside 9 to 12
  cluster_size,  // clusters of more than 32 MiB
  fat,           // no FAT, or neither one nor two of them
  past_volume,   // the cluster heap begins at or past the volume's end, or holds no cluster
};

struct ExfatLayout {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint64_t partition_offset = 0;
  std::uint64_t volume_length = 0;
  std::uint32_t fat_offset = 0;
  std::uint32_t fat_length = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t heap_offset = 0;  // cluster 2
  std::uint32_t cluster_count = 0;
  std::uint32_t root_cluster = 0;
  ExfatLayoutFault fault = ExfatLayoutFault::none;
};

// Whether the sector names exFAT ("EXFAT   " at 03h): what tells an exFAT boot sector from a
// FAT or NTFS one before anything else is read of it.
bool names_exfat(SectorView boot);

// The layout the boot sector declares.
ExfatLayout read_exfat_layout(SectorView boot);

// The first sector of cluster N: heap_offset + (N - 2) x sectors_per_cluster (64 bits, so
// nothing wraps).
std::uint64_t exfat_cluster_sector(const ExfatLayout& layout, std::uint32_t cluster);

// Whether cluster N is one of the volume's clusters.
bool exfat_cluster_exists(const ExfatLayout& layout, std::uint32_t cluster);

// The boot checksum of a region's first 11 sectors (`sectors` holds them, 11 x `sector_bytes`
// bytes, or fewer when the region is cut short): every byte but VolumeFlags and PercentInUse of
// the boot sector, which change while the volume is in use.
std::uint32_t exfat_boot_checksum(std::span<const std::uint8_t> sectors, std::size_t sector_bytes);

// Whether a whole region (12 sectors of `sector_bytes`) is a boot region: its boot sector names
// exFAT and ends in 55h AAh, and every word of its checksum sector is the checksum of the first
// 11 (a zeroed region holds the checksum of its zeros, but is none).
bool exfat_region_holds(std::span<const std::uint8_t> region, std::size_t sector_bytes);
