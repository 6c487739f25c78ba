// FAT and NTFS boot records, the FAT32 FSInfo sector, the first sector of a FAT and the 32-byte
// directory entry: their layouts, the recognition tests the searches apply to a sector, the
// volume arithmetic that links them, and the builders of generated FAT boot records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

// The BIOS parameter block shared by FAT16 and FAT32 boot records (00h-23h).
struct BootRecordCommon {
  std::uint8_t jump[3];                 // 00h: jump instruction
  std::uint8_t oem_name[8];             // 03h: "MSWIN4.1" when generated
  std::uint8_t bytes_per_sector[2];     // 0Bh: 512
  std::uint8_t sectors_per_cluster[1];  // 0Dh: power of two 1..128
  std::uint8_t reserved_sectors[2];     // 0Eh: sectors before the first FAT
  std::uint8_t fat_count[1];            // 10h: 2 (never read: two FATs are assumed)
  std::uint8_t root_entry_count[2];     // 11h: FAT16 root directory entries; FAT32 0
  std::uint8_t total_sectors_16[2];     // 13h: 0 when generated
  std::uint8_t media[1];                // 15h: F8h
  std::uint8_t fat_size_16[2];          // 16h: FAT16 sectors per FAT; FAT32 0
  std::uint8_t sectors_per_track[2];    // 18h: BIOS sectors per track
  std::uint8_t head_count[2];           // 1Ah: BIOS heads
  std::uint8_t hidden_sectors[4];       // 1Ch: sectors before the volume; generated: its start
  std::uint8_t total_sectors_32[4];     // 20h: sectors in the volume
};
static_assert(sizeof(BootRecordCommon) == 0x24);
static_assert(offsetof(BootRecordCommon, oem_name) == 0x03);
static_assert(offsetof(BootRecordCommon, bytes_per_sector) == 0x0B);
static_assert(offsetof(BootRecordCommon, sectors_per_cluster) == 0x0D);
static_assert(offsetof(BootRecordCommon, reserved_sectors) == 0x0E);
static_assert(offsetof(BootRecordCommon, fat_count) == 0x10);
static_assert(offsetof(BootRecordCommon, root_entry_count) == 0x11);
static_assert(offsetof(BootRecordCommon, total_sectors_16) == 0x13);
static_assert(offsetof(BootRecordCommon, media) == 0x15);
static_assert(offsetof(BootRecordCommon, fat_size_16) == 0x16);
static_assert(offsetof(BootRecordCommon, sectors_per_track) == 0x18);
static_assert(offsetof(BootRecordCommon, head_count) == 0x1A);
static_assert(offsetof(BootRecordCommon, hidden_sectors) == 0x1C);
static_assert(offsetof(BootRecordCommon, total_sectors_32) == 0x20);

// FAT32 boot record (one sector).
struct BootRecord32 {
  BootRecordCommon common;             // 00h
  std::uint8_t fat_size_32[4];         // 24h: sectors per FAT
  std::uint8_t ext_flags[2];           // 28h: 0
  std::uint8_t fs_version[2];          // 2Ah: 0
  std::uint8_t root_cluster[4];        // 2Ch: 2
  std::uint8_t fsinfo_sector[2];       // 30h: 1
  std::uint8_t backup_boot_sector[2];  // 32h: 6
  std::uint8_t reserved[12];           // 34h: 0
  std::uint8_t drive_number[1];        // 40h: 80h
  std::uint8_t reserved1[1];           // 41h: 0
  std::uint8_t boot_signature[1];      // 42h: 29h
  std::uint8_t volume_id[4];           // 43h: 0 when generated
  std::uint8_t volume_label[11];       // 47h: "NO NAME    "
  std::uint8_t fs_type[8];             // 52h: "FAT32   "
  std::uint8_t boot_code[420];         // 5Ah: zero when generated, except the marker at 1BEh
  std::uint8_t end_signature[2];       // 1FEh: 55h AAh
};
static_assert(sizeof(BootRecord32) == sector_size);
static_assert(offsetof(BootRecord32, fat_size_32) == 0x24);
static_assert(offsetof(BootRecord32, ext_flags) == 0x28);
static_assert(offsetof(BootRecord32, fs_version) == 0x2A);
static_assert(offsetof(BootRecord32, root_cluster) == 0x2C);
static_assert(offsetof(BootRecord32, fsinfo_sector) == 0x30);
static_assert(offsetof(BootRecord32, backup_boot_sector) == 0x32);
static_assert(offsetof(BootRecord32, reserved) == 0x34);
static_assert(offsetof(BootRecord32, drive_number) == 0x40);
static_assert(offsetof(BootRecord32, boot_signature) == 0x42);
static_assert(offsetof(BootRecord32, volume_id) == 0x43);
static_assert(offsetof(BootRecord32, volume_label) == 0x47);
static_assert(offsetof(BootRecord32, fs_type) == 0x52);
static_assert(offsetof(BootRecord32, boot_code) == 0x5A);
static_assert(offsetof(BootRecord32, end_signature) == 0x1FE);

// FAT16 boot record (one sector).
struct BootRecord16 {
  BootRecordCommon common;         // 00h
  std::uint8_t drive_number[1];    // 24h: 80h
  std::uint8_t reserved1[1];       // 25h: 0
  std::uint8_t boot_signature[1];  // 26h: 29h
  std::uint8_t volume_id[4];       // 27h: 0 when generated
  std::uint8_t volume_label[11];   // 2Bh: "NO NAME    "
  std::uint8_t fs_type[8];         // 36h: "FAT16   "
  std::uint8_t boot_code[448];     // 3Eh: zero when generated, except the marker at 1BEh
  std::uint8_t end_signature[2];   // 1FEh: 55h AAh
};
static_assert(sizeof(BootRecord16) == sector_size);
static_assert(offsetof(BootRecord16, drive_number) == 0x24);
static_assert(offsetof(BootRecord16, boot_signature) == 0x26);
static_assert(offsetof(BootRecord16, volume_id) == 0x27);
static_assert(offsetof(BootRecord16, volume_label) == 0x2B);
static_assert(offsetof(BootRecord16, fs_type) == 0x36);
static_assert(offsetof(BootRecord16, boot_code) == 0x3E);
static_assert(offsetof(BootRecord16, end_signature) == 0x1FE);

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
// (a volume of fewer than 65536 sectors may keep its size only there).
std::uint32_t fat_volume_sectors(SectorView sector);

inline std::uint32_t first_cluster(const DirEntry& e) {
  return (static_cast<std::uint32_t>(get_le16(e.first_cluster_high)) << 16) |
         get_le16(e.first_cluster_low);
}

// Recognition tests over one sector.
bool has_end_signature(SectorView sector);      // the word at 1FEh is AA55h
bool is_fat32_boot_record(SectorView sector);   // signature and "FAT32   " at 52h
bool has_fat32_name(SectorView sector);         // "FAT32" at 52h only
bool is_fat16_boot_record(SectorView sector);   // signature and "FAT16   " at 36h
bool has_fat1x_name(SectorView sector);         // "FAT1" at 36h only (FAT12 too)
bool has_ntfs_name(SectorView sector);          // "NTFS    " at 3
bool is_ntfs_boot_record(SectorView sector);    // the name and the signature
bool is_fsinfo_sector(SectorView sector);       // "RRaA" at 0 and the signature
bool is_fat32_mark(SectorView sector);          // F8 FF FF 0F FF FF FF 0F
bool is_fat32_mark_or_07(SectorView sector);    // also F8 FF FF 0F FF FF FF 07
bool is_fat16_mark(SectorView sector);          // F8 FF FF FF
bool is_subdirectory_start(SectorView sector);  // "." at 0 and ".." at 32

// Volume-relative sector positions of a FAT volume.
struct FatVolumeLayout {
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t fat_size = 0;  // sectors per FAT
  std::uint32_t first_fat = 0;
  std::uint32_t second_fat = 0;
  std::uint32_t root_dir = 0;
  std::uint32_t root_dir_sectors = 0;  // FAT32: the one cluster that is read and rewritten
  std::uint32_t data_area = 0;         // cluster 2
};

FatVolumeLayout fat32_layout(const BootRecord32& record);
// Nothing when bytes_per_sector is below 32, where the root directory size cannot be computed.
std::optional<FatVolumeLayout> fat16_layout(const BootRecord16& record);
// data area + (N - 2) x sectors per cluster, wrapping modulo 2^32.
std::uint32_t cluster_first_sector(const FatVolumeLayout& layout, std::uint32_t cluster);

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
