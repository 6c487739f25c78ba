// An exFAT volume's layout and boot checksum.
#include "base/exfat_layout.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t least_sector_shift = 9;   // 512 bytes
constexpr std::uint32_t most_sector_shift = 12;   // 4096 bytes
constexpr std::uint32_t most_cluster_shift = 25;  // 32 MiB, in bytes
constexpr std::size_t volume_flags_at = 0x6A;
constexpr std::size_t percent_in_use_at = 0x70;

// Tests the raw shifts of `b`, because `l` has no sector or cluster size yet when
// read_exfat_layout calls this.
ExfatLayoutFault fault_of(const ExfatBootSector& b, const ExfatLayout& l) {
  const std::uint32_t sector_shift = b.bytes_per_sector_shift[0];
  if (sector_shift < least_sector_shift || sector_shift > most_sector_shift) {
    return ExfatLayoutFault::sector_shift;
  }
  // The shifts add up to the cluster's size in bytes as a power of two: 9 + 3 = 12 is 4096 bytes,
  // 12 + 13 = 25 just reaches the limit.
  if (sector_shift + b.sectors_per_cluster_shift[0] > most_cluster_shift) {
    return ExfatLayoutFault::cluster_size;
  }
  if (l.fat_length == 0 || (l.fat_count != 1 && l.fat_count != 2)) return ExfatLayoutFault::fat;
  if (l.heap_offset >= l.volume_length || l.cluster_count == 0) {
    return ExfatLayoutFault::past_volume;
  }
  return ExfatLayoutFault::none;
}

}  // namespace

bool names_exfat(SectorView boot) { return std::memcmp(boot.data() + 3, "EXFAT   ", 8) == 0; }

ExfatLayout read_exfat_layout(SectorView boot) {
  ExfatBootSector b;
  std::memcpy(&b, boot.data(), sizeof b);
  ExfatLayout l;
  if (!names_exfat(boot)) {
    l.fault = ExfatLayoutFault::not_exfat;
    return l;
  }
  l.partition_offset = get_le64(b.partition_offset);
  l.volume_length = get_le64(b.volume_length);
  l.fat_offset = get_le32(b.fat_offset);
  l.fat_length = get_le32(b.fat_length);
  l.fat_count = b.fat_count[0];
  l.heap_offset = get_le32(b.cluster_heap_offset);
  l.cluster_count = get_le32(b.cluster_count);
  l.root_cluster = get_le32(b.root_cluster);
  l.fault = fault_of(b, l);
  // After these two faults both sizes stay 0, since a shift of 32 or more would be undefined. The
  // later faults still get their sizes, both shifts having passed by then.
  if (l.fault != ExfatLayoutFault::sector_shift && l.fault != ExfatLayoutFault::cluster_size) {
    l.bytes_per_sector = 1u << b.bytes_per_sector_shift[0];
    l.sectors_per_cluster = 1u << b.sectors_per_cluster_shift[0];
  }
  return l;
}

std::uint64_t exfat_cluster_sector(const ExfatLayout& l, std::uint32_t cluster) {
  return l.heap_offset + (std::uint64_t{cluster} - 2) * l.sectors_per_cluster;
}

bool exfat_cluster_exists(const ExfatLayout& l, std::uint32_t cluster) {
  // The first test keeps the subtraction from wrapping; comparing with cluster_count + 2 instead
  // could wrap for a huge count.
  return cluster >= 2 && cluster - 2 < l.cluster_count;
}

std::uint32_t exfat_boot_checksum(std::span<const std::uint8_t> sectors, std::size_t sector_bytes) {
  const std::size_t end = std::min(sectors.size(), exfat_checksum_sector * sector_bytes);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < end; ++i) {
    // A skipped byte takes no part in the rotation either, so the sum is as if it were not there.
    if (i == volume_flags_at || i == volume_flags_at + 1 || i == percent_in_use_at) continue;
    // Rotates the sum right by one bit, then adds the byte modulo 2^32: 00000003h and byte 10h
    // give 80000011h.
    sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + sectors[i];
  }
  return sum;
}

bool exfat_region_holds(std::span<const std::uint8_t> region, std::size_t sector_bytes) {
  // Both sizes are checked before any read: sector_at needs 512 bytes, and the checksum sector is
  // the region's last.
  if (sector_bytes < sector_size || region.size() < exfat_region_sectors * sector_bytes) {
    return false;
  }
  const SectorView boot = sector_at(region.data());
  if (!names_exfat(boot) || boot[0x1FE] != 0x55 || boot[0x1FF] != 0xAA) return false;
  const std::uint32_t sum = exfat_boot_checksum(region, sector_bytes);
  const std::uint8_t* checksum = region.data() + exfat_checksum_sector * sector_bytes;
  // Goes word by word, 128 of them in a 512-byte sector, so sector_bytes has to be a multiple of
  // 4.
  for (std::size_t at = 0; at < sector_bytes; at += 4) {
    if (le32_at(checksum, at) != sum) return false;
  }
  return true;
}
