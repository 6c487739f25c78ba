// The FAT boot record as it lies in a volume's first sector: the BIOS parameter block shared by
// FAT12, FAT16 and FAT32 (00h-23h) and the two extensions behind it. Kept below the platform, so
// the DOS layer and the programs read the same named fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

// The BIOS parameter block shared by FAT16 and FAT32 boot records (00h-23h).
struct BootRecordCommon {
  std::uint8_t jump[3];                 // 00h: jump instruction
  std::uint8_t oem_name[8];             // 03h: "MSWIN4.1" when generated
  std::uint8_t bytes_per_sector[2];     // 0Bh: 512
  std::uint8_t sectors_per_cluster[1];  // 0Dh: power of two 1..128
  std::uint8_t reserved_sectors[2];     // 0Eh: sectors before the first FAT
  std::uint8_t fat_count[1];            // 10h: FAT copies, 1 or 2; 2 when generated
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
