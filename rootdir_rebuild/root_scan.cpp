// The subdirectory scan and the synthesis of the new root entries.
#include "rootdir_rebuild/root_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/fat_layout.h"
#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/volume.h"
#include "platform/console/console.h"

namespace {

// Derives a volume's layout from its boot record, then reads the volume chunk by chunk and turns
// each first-level subdirectory into a root entry. The result of fat32_params or fat16_params
// steers scan_volume, which sends every chunk through scan_part to test_subdir_start; hits reach
// the table by append_root_entry. One table serves the whole scan, so entries are numbered in
// ascending sector order. The read_buffer passed in has to be the one registered with the volume
// layer, because vol_read takes no buffer argument.
constexpr std::uint32_t fat32_read_bytes = 0xF800;
constexpr std::uint32_t fat32_entry_capacity = fat32_read_bytes / sizeof(DirEntry);  // 1984
constexpr const char* scan_aborted = "\nサブディレクトリー検索は中断されました。\n";
constexpr const char* read_failed = "\n\nセクターを読み取れませんでした。\n\n";

// The figures both file systems take alike from the volume's layout.
VolumeParams common_params(const std::uint8_t* boot) {
  VolumeParams p;
  p.layout = read_fat_layout(sector_at(boot));
  p.sector_bytes = p.layout.bytes_per_sector;
  p.cluster_sectors = p.layout.sectors_per_cluster;
  p.reserved_sectors = p.layout.reserved_sectors;
  p.volume_sectors = p.layout.total_sectors;
  p.fat_sectors = p.layout.fat_size;
  p.cluster2_start = p.layout.data_start;
  return p;
}

// One chunk (or the last part) read and tested; a failed read is reported and tested all the
// same, since the address check rejects whatever the buffer still holds from before.
void scan_part(const VolumeParams& params, const std::uint8_t* buffer, std::uint32_t base,
               std::uint32_t n, EntryTable& table, std::string_view overflow_messages) {
  show_progress(base);
  if (vol_read(base, n) != 0) con::print(read_failed);
  if (!test_subdir_start(params, buffer, base, n, table)) fail(overflow_messages);
}

}  // namespace

std::optional<VolumeParams> fat32_params(const std::uint8_t* boot) {
  VolumeParams p = common_params(boot);
  if (p.layout.fault == FatLayoutFault::odd_sector_size) return std::nullopt;
  p.root_start = fat_cluster_sector(p.layout, p.layout.root_cluster);
  p.root_span = p.cluster_sectors;
  p.chunk = fat32_read_bytes / p.sector_bytes;
  p.entry_capacity = fat32_entry_capacity;
  return p;
}

std::optional<VolumeParams> fat16_params(const std::uint8_t* boot) {
  VolumeParams p = common_params(boot);
  if (p.layout.fault == FatLayoutFault::odd_sector_size) return std::nullopt;
  p.root_entry_count = p.layout.root_entry_count;
  p.root_start = p.layout.root_dir_start;
  p.root_span = p.layout.root_dir_sectors;
  p.chunk = static_cast<std::uint32_t>(root_buffer_bytes) / p.sector_bytes;
  const std::uint32_t entries_per_sector =
      static_cast<std::uint32_t>(p.sector_bytes / sizeof(DirEntry));
  p.entry_capacity = std::min(p.root_entry_count, p.root_span * entries_per_sector);
  return p;
}

std::uint32_t cluster_sector(const VolumeParams& params, std::uint32_t cluster) {
  return params.cluster2_start + (cluster - 2) * params.cluster_sectors;
}

std::optional<std::uint32_t> first_level_subdir(const VolumeParams& params,
                                                const std::uint8_t* sector, std::uint32_t address) {
  if (!is_subdirectory_start(SectorView(sector, sector_size))) return std::nullopt;
  const std::uint32_t self = first_cluster(dir_entry_from(sector));
  const std::uint32_t parent = first_cluster(dir_entry_from(sector + sizeof(DirEntry)));
  if (parent != 0) return std::nullopt;
  // A directory sector copied elsewhere, or left in the buffer by an earlier read, normally fails
  // here. With cluster 2 at sector 2032 and 8 sectors per cluster, a "." naming cluster 10 is
  // accepted only at sector 2096.
  if (cluster_sector(params, self) != address) return std::nullopt;
  return self;
}

void make_root_entry(std::uint8_t* entry, unsigned k, std::uint32_t cluster) {
  std::memset(entry, 0, sizeof(DirEntry));
  char name[12];
  // The remainder keeps the number to four digits, so the text fits: k = 12 gives "A0012" and six
  // blanks, 11 bytes plus the NUL that fills the array. Entry 10000 would be named A0000.
  std::snprintf(name, sizeof name, "A%04u      ", k % 10000);
  std::memcpy(entry, name, 11);
  entry[offsetof(DirEntry, attributes)] = attribute_directory;
  // The cluster is split over two fields: 12345h is stored as 0001h here and 2345h below.
  put_le16(std::span<std::uint8_t, 2>(entry + offsetof(DirEntry, first_cluster_high), 2),
           static_cast<std::uint16_t>(cluster >> 16));
  put_le16(std::span<std::uint8_t, 2>(entry + offsetof(DirEntry, first_cluster_low), 2),
           static_cast<std::uint16_t>(cluster));
}

bool append_root_entry(EntryTable& table, std::uint32_t cluster) {
  // Counting comes first because the new count is also the entry's 1-based number, its slot being
  // one lower. After an overflow the count stands one above the capacity: with room for 512, the
  // 513th hit makes it 513 and returns false.
  ++table.count;
  if (table.count > table.capacity) return false;
  make_root_entry(table.bytes + std::size_t{table.count - 1u} * sizeof(DirEntry), table.count,
                  cluster);
  return true;
}

bool test_subdir_start(const VolumeParams& params, const std::uint8_t* buffer, std::uint32_t base,
                       std::uint32_t n, EntryTable& table) {
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint8_t* sector = buffer + std::size_t{j} * params.sector_bytes;
    if (std::optional<std::uint32_t> self = first_level_subdir(params, sector, base + j)) {
      if (!append_root_entry(table, *self)) return false;
    }
  }
  return true;
}

ScanPlan plan_scan(std::uint32_t volume_sectors, std::uint32_t chunk) {
  ScanPlan plan;
  // 1000 sectors in chunks of 124 make 8 full reads and a rest of 8. The chunk must not be zero,
  // which the sector size check in both parameter functions ensures.
  plan.full = volume_sectors / chunk;
  plan.rest = volume_sectors - plan.full * chunk;
  return plan;
}

std::uint32_t scan_extent(std::uint32_t volume_sectors, std::uint32_t drive_sectors) {
  // A drive count of 0 is taken as no count, leaving the boot record's total in force.
  return drive_sectors != 0 && drive_sectors < volume_sectors ? drive_sectors : volume_sectors;
}

void scan_volume(const VolumeParams& params, const std::uint8_t* read_buffer, EntryTable& table,
                 std::string_view overflow_messages) {
  const std::uint32_t extent = scan_extent(params.volume_sectors, vol_drive_sectors());
  const ScanPlan plan = plan_scan(extent, params.chunk);
  for (std::uint32_t i = 0; i < plan.full; ++i) {
    scan_part(params, read_buffer, i * params.chunk, params.chunk, table, overflow_messages);
    poll_escape(scan_aborted);
  }
  if (plan.rest != 0) {
    scan_part(params, read_buffer, plan.full * params.chunk, plan.rest, table, overflow_messages);
  }
  // The earlier progress calls show the first sector of each part, so this one brings the display
  // to the last sector: 992, then 999 for 1000 sectors in chunks of 124.
  show_progress(extent - 1);
}
