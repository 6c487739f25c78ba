// The subdirectory scan shared by DIRFX32 and DIRFX16: the volume figures taken from the boot
// record, the test that recognises the first sector of a subdirectory hanging directly below
// the root, the synthesis of the new root entries A0001, A0002, ..., and the scan of the whole
// volume that collects them. All sector numbers are volume-relative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fat_layout.h"

// The size of each of the two buffers: the read buffer and the entry buffer.
inline constexpr std::size_t root_buffer_bytes = 0xFC00;

struct VolumeParams {
  FatLayout layout;  // what the boot record declares; the figures below are taken from it
  std::uint32_t sector_bytes = 0;
  std::uint32_t cluster_sectors = 0;
  std::uint32_t volume_sectors = 0;
  std::uint32_t fat_sectors = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t root_entry_count = 0;  // FAT16: the boot record's value; FAT32: 0
  std::uint32_t root_start = 0;
  std::uint32_t root_span = 0;  // sectors read and rewritten as the root
  std::uint32_t cluster2_start = 0;
  std::uint32_t chunk = 0;           // sectors per scan read
  std::uint32_t entry_capacity = 0;  // root entries the program can hold
};

// Figures of a FAT32 boot record (512 bytes at `boot`), from its layout: the root at its root
// cluster, cluster 2 behind as many FATs as the record counts; root_span is one cluster, chunk
// F800h / sector_bytes, entry_capacity 1984. Nothing when bytes_per_sector is not 512, 1024,
// 2048 or 4096: no sector of another size can be read, and a size of 0 or one above F800h would
// leave no whole sector per scan read.
std::optional<VolumeParams> fat32_params(const std::uint8_t* boot);

// Figures of a FAT16 (or FAT12) boot record, from its layout: the fixed root region behind as
// many FATs as the record counts, chunk FC00h / sector_bytes.
// root_span is the root's entries rounded up to whole sectors; entry_capacity is the
// root_entry_count, never more entries than the root_span sectors hold, so every entry found is
// written. Nothing for a sector size as above.
std::optional<VolumeParams> fat16_params(const std::uint8_t* boot);

// First sector of cluster N: cluster2_start + (N - 2) x cluster_sectors, modulo 2^32.
std::uint32_t cluster_sector(const VolumeParams& params, std::uint32_t cluster);

// The first cluster of the subdirectory whose first sector is `sector`, found at volume sector
// `address`: "." at byte 0 and ".." at byte 32, ".." naming cluster 0 (the root), and `address`
// the first sector of the cluster "." names. Nothing otherwise.
std::optional<std::uint32_t> first_level_subdir(const VolumeParams& params,
                                                const std::uint8_t* sector, std::uint32_t address);

// The new root entries, packed from the start of a cleared buffer of root_buffer_bytes.
struct EntryTable {
  std::uint8_t* bytes = nullptr;
  std::uint16_t count = 0;
  std::uint32_t capacity = 0;
};

// Root entry number k (1-based): "A" and k as four digits, six blanks, attribute 10h, the
// cluster's high half at 14h and low half at 1Ah; the other bytes zero.
void make_root_entry(std::uint8_t* entry, unsigned k, std::uint32_t cluster);

// Counts one more entry and writes it; false (nothing written) when the count then exceeds
// the capacity.
bool append_root_entry(EntryTable& table, std::uint32_t cluster);

// Applies the subdirectory test to `n` sectors in `buffer` whose first one is volume sector
// `base`, appending an entry for each hit. False as soon as the table overflows.
bool test_subdir_start(const VolumeParams& params, const std::uint8_t* buffer, std::uint32_t base,
                       std::uint32_t n, EntryTable& table);

// The scan's division of the volume: `full` reads of a chunk, then `rest` sectors.
struct ScanPlan {
  std::uint32_t full = 0;
  std::uint32_t rest = 0;
};
ScanPlan plan_scan(std::uint32_t volume_sectors, std::uint32_t chunk);

// The sectors the scan reads: the boot record's total, or the drive's own count when the drive
// reports one that ends before it (a total of FFFFFFFFh, or any total past the drive's end):
// the scan stops at the drive's last sector instead of failing chunk after chunk behind it.
std::uint32_t scan_extent(std::uint32_t volume_sectors, std::uint32_t drive_sectors);

// Reads the whole volume in chunks into `read_buffer` (vol_read, with its progress lines and
// the failed-read message, going on after a failure), polling Escape between chunks, and fills
// the table, up to scan_extent with the drive's count. Escape ends the program; an overflow
// prints `overflow_messages` and ends it, with status 1 both.
void scan_volume(const VolumeParams& params, const std::uint8_t* read_buffer, EntryTable& table,
                 std::string_view overflow_messages);
