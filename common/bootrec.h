// FAT and NTFS boot records, the FAT32 FSInfo sector, the first sector of a FAT and the 32-byte
// directory entry: their layouts, the recognition tests the searches apply to a sector, and the
// builders of generated FAT boot records. The boot record's fields and the volume arithmetic
// that links them are in base/ (fat_records.h, fat_layout.h), where the DOS layer reads them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/fat_layout.h"
#include "base/fat_records.h"

// FAT32 FSInfo sector; only the two signatures are ever looked at.
struct FsInfoSector {
  std::uint8_t lead_signature[4];    // 000h: "RRaA" (41615252h)
  std::uint8_t reserved[480];        // 004h
  std::uint8_t struct_signature[4];  // 1E4h: "rrAa"
  std::uint8_t free_count[4];        // 1E8h: free clusters, FFFFFFFFh = unknown
  std::uint8_t next_free[4];         // 1ECh: allocation hint
  std::uint8_t reserved2[14];        // 1F0h
  std::uint8_t end_signature[2];     // 1FEh: 55h AAh
};
static_assert(sizeof(FsInfoSector) == sector_size);
static_assert(offsetof(FsInfoSector, struct_signature) == 0x1E4);
static_assert(offsetof(FsInfoSector, free_count) == 0x1E8);
static_assert(offsetof(FsInfoSector, next_free) == 0x1EC);
static_assert(offsetof(FsInfoSector, end_signature) == 0x1FE);

// NTFS boot record, the fields the tools read (they write none; whole sectors are copied).
struct NtfsBootRecord {
  std::uint8_t jump[3];                 // 00h
  std::uint8_t oem_name[8];             // 03h: "NTFS    "
  std::uint8_t bytes_per_sector[2];     // 0Bh
  std::uint8_t sectors_per_cluster[1];  // 0Dh
  std::uint8_t unused[26];              // 0Eh
  std::uint8_t total_sectors_64[8];     // 28h: partition size less the backup sector
  std::uint8_t mft_cluster[8];          // 30h: first cluster of the MFT
  std::uint8_t mft_mirror_cluster[8];   // 38h: first cluster of its mirror
  std::uint8_t boot_code[446];          // 40h
  std::uint8_t end_signature[2];        // 1FEh: 55h AAh
};
static_assert(sizeof(NtfsBootRecord) == sector_size);
static_assert(offsetof(NtfsBootRecord, sectors_per_cluster) == 0x0D);
static_assert(offsetof(NtfsBootRecord, total_sectors_64) == 0x28);
static_assert(offsetof(NtfsBootRecord, mft_cluster) == 0x30);
static_assert(offsetof(NtfsBootRecord, mft_mirror_cluster) == 0x38);
static_assert(offsetof(NtfsBootRecord, end_signature) == 0x1FE);

// Directory entry (32 bytes).
struct DirEntry {
  std::uint8_t dir_name[11];           // 00h: 8.3 name, blank padded
  std::uint8_t attributes[1];          // 0Bh: 10h = directory
  std::uint8_t reserved[8];            // 0Ch: reserved, creation time and date, access date
  std::uint8_t first_cluster_high[2];  // 14h: high 16 bits of the first cluster
  std::uint8_t write_time[2];          // 16h
  std::uint8_t write_date[2];          // 18h
  std::uint8_t first_cluster_low[2];   // 1Ah: low 16 bits of the first cluster
  std::uint8_t file_size[4];           // 1Ch: bytes; 0 for a directory
};
static_assert(sizeof(DirEntry) == 32);
static_assert(offsetof(DirEntry, attributes) == 0x0B);
static_assert(offsetof(DirEntry, first_cluster_high) == 0x14);
static_assert(offsetof(DirEntry, write_time) == 0x16);
static_assert(offsetof(DirEntry, write_date) == 0x18);
static_assert(offsetof(DirEntry, first_cluster_low) == 0x1A);
static_assert(offsetof(DirEntry, file_size) == 0x1C);

inline constexpr std::uint8_t attribute_directory = 0x10;
inline constexpr std::uint16_t end_signature_word = 0xAA55;
inline constexpr char dot_name[] = ".          ";                  // 11 bytes: "." and ten blanks
inline constexpr char dotdot_name[] = "..         ";               // 11 bytes: ".." and nine blanks
inline constexpr char boot_marker[] = "###_VELDRIN_OSKAMERA_###";  // 24 bytes at 1BEh
inline constexpr std::size_t boot_marker_offset = 0x1BE;

// Copies a sector (32 bytes at `bytes` for a directory entry) into a record, and back.
BootRecordCommon boot_record_common_from(SectorView sector);
BootRecord32 boot_record32_from(SectorView sector);
BootRecord16 boot_record16_from(SectorView sector);
FsInfoSector fsinfo_sector_from(SectorView sector);
NtfsBootRecord ntfs_boot_record_from(SectorView sector);
DirEntry dir_entry_from(const std::uint8_t* bytes);
void store_record(const BootRecord32& record, std::uint8_t* bytes);
void store_record(const BootRecord16& record, std::uint8_t* bytes);

// The sectors a FAT boot record declares: total_sectors_32, or total_sectors_16 when that is 0
// (a volume of fewer than 65536 sectors may keep its size only there); the layout's total.
std::uint32_t fat_volume_sectors(SectorView sector);

// What a program that reads or rebuilds a FAT volume prints when the layout its boot record
// declares cannot be used, before it asks or writes anything; empty for a usable layout.
std::string fat_layout_refusal(const FatLayout& layout);

inline std::uint32_t first_cluster(const DirEntry& e) {
  return (static_cast<std::uint32_t>(get_le16(e.first_cluster_high)) << 16) |
         get_le16(e.first_cluster_low);
}

// Recognition tests over one sector.
bool has_end_signature(SectorView sector);      // the word at 1FEh is AA55h
bool is_fat32_boot_record(SectorView sector);   // signature and "FAT32   " at 52h
bool has_fat32_name(SectorView sector);         // "FAT32" at 52h only
bool is_fat16_boot_record(SectorView sector);   // signature and "FAT16   " at 36h
bool is_fat12_boot_record(SectorView sector);   // signature and "FAT12   " at 36h
bool has_fat1x_name(SectorView sector);         // "FAT1" at 36h only (FAT12 too)
bool has_ntfs_name(SectorView sector);          // "NTFS    " at 3
bool is_ntfs_boot_record(SectorView sector);    // the name and the signature
bool is_exfat_boot_sector(SectorView sector);   // "EXFAT   " at 3 and the signature
bool is_fsinfo_sector(SectorView sector);       // "RRaA" at 0 and the signature
bool is_fat32_mark(SectorView sector);          // F8 FF FF 0F, FAT[1] xFFFFFFFh
bool is_fat32_mark_or_07(SectorView sector);    // also F8 FF FF 0F FF FF FF 07
bool is_fat16_mark(SectorView sector);          // F8 FF FF FF
bool is_subdirectory_start(SectorView sector);  // "." at 0 and ".." at 32

// The FAT whose first sector `sector` is, by its mark: FAT32 first (its mark opens with the
// FAT16 one's first three bytes, never its fourth), then FAT16.
enum class FatMark { none, fat16, fat32 };
FatMark fat_mark_of(SectorView sector);

// The derived values a generated FAT32 record is built from; only the low bits the record holds
// are used (8 bits of the cluster size, 16 of the reserved area and of the BIOS figures).
struct Fat32RecordValues {
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_size = 0;
  std::uint32_t total_sectors = 0;
  std::uint32_t bios_heads = 0;
  std::uint32_t bios_sectors_per_track = 0;
  std::uint32_t hidden_sectors = 0;  // the partition's first sector
  std::uint32_t fat_count = 2;       // 1 for a volume that keeps a single FAT
};

struct Fat16RecordValues {
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t root_dir_sectors = 0;  // root_entry_count = 16 x this, in 16 bits
  std::uint32_t fat_size = 0;          // low 16 bits stored
  std::uint32_t total_sectors = 0;
  std::uint32_t bios_heads = 0;
  std::uint32_t bios_sectors_per_track = 0;
  std::uint32_t hidden_sectors = 0;    // the partition's first sector
  std::uint32_t reserved_sectors = 1;  // more where a formatter padded the area before the FAT
  std::uint32_t fat_count = 2;         // 1 for a volume that keeps a single FAT
};

// Generated records: the constants of a fresh FAT boot record, the derived values, the marker,
// and zero everywhere else. hidden_sectors is the partition's start, as every formatter writes
// it (the track size would be right only for a partition at sector 63).
BootRecord32 build_fat32_boot_record(const Fat32RecordValues& values);
BootRecord16 build_fat16_boot_record(const Fat16RecordValues& values);
