// Landmark search through a FAT partition and the geometry derived from the landmarks.
#include "boot_rebuild/volume_search.h"

#include <algorithm>
#include <bit>
#include <span>

#include "base/address_text.h"
#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "platform/console/console.h"

namespace {

// Where a FAT32 volume keeps its backup boot record, and where its first FAT is taken to lie
// when no FAT mark was found (the reserved area most FAT32 formatters choose).
constexpr std::uint32_t backup_offset = 6;
constexpr std::uint32_t default_fat32_reserved = 0x20;
// A FAT16 FAT occupies at most 256 sectors; a mark found further away is not the second copy.
constexpr std::uint32_t fat16_second_fat_limit = 0x101;
// The FAT16 fallback sets aside the boot sector and a root directory of 32 sectors.
constexpr std::uint32_t fat16_boot_and_root = 33;
// Clusters fewer than a FAT's entries allowed for when the volume is sized from its FAT.
constexpr std::uint32_t fat_entry_allowance = 11;
// The root directory a FAT16 formatter gives by default: 512 entries in 32 sectors.
constexpr std::uint32_t fat16_default_root = 32;
// FAT entries per FAT sector, and the two entries before cluster 2.
constexpr std::uint32_t fat32_entries_per_sector = 128;
constexpr std::uint32_t fat16_entries_per_sector = 256;
constexpr std::uint64_t reserved_entries = 2;
constexpr std::uint32_t field16_max = 0xFFFF;

constexpr const char* cluster_mismatch = "\nクラスタ当たりのセクター数の計算が不一致です。\n";

// Sector `i` of the sectors read into a buffer.
SectorView nth_sector(const std::uint8_t* sectors, unsigned i) {
  return sector_at(sectors + std::size_t{i} * sector_size);
}

// The distance of `lba` from the volume's start, in the 32 bits a boot record counts sectors in.
std::uint32_t from_start(const VolumeGeometry& g, std::uint64_t lba) {
  return static_cast<std::uint32_t>(lba - g.start);
}

bool has_fat_mark(VolumeKind kind, SectorView sector) {
  return kind == VolumeKind::fat32 ? is_fat32_mark(sector) : is_fat16_mark(sector);
}

void derive_fat32_sizes(VolumeGeometry& g) {
  if (g.fat_at == 0) g.fat_at = g.start + default_fat32_reserved;
  const std::uint32_t before_data = from_start(g, g.data_start);
  const std::uint32_t fat_offset = from_start(g, g.fat_at);
  // Below the middle of the area before cluster 2 the mark is the first FAT's, else the second's.
  g.fat_size =
      fat_offset < before_data / 2 ? (before_data - fat_offset) / 2 : before_data - fat_offset;
  g.reserved_area = before_data - 2 * g.fat_size;
  if (g.size == size_from_fat) {
    g.total = g.reserved_area + 2 * g.fat_size +
              g.cluster_size * (128 * g.fat_size - fat_entry_allowance);
  }
}

void derive_fat16_sizes(VolumeGeometry& g) {
  // The search began behind the first FAT's first sector, so a mark close to the start is the
  // second copy, right behind a first copy that starts at S + 1.
  const std::uint32_t before_data = from_start(g, g.data_start);
  if (g.fat_at != 0 && g.fat_at <= g.start + fat16_second_fat_limit) {
    g.fat_size = from_start(g, g.fat_at) - 1;
  } else {
    g.fat_size = (before_data - fat16_boot_and_root) / 2;
  }
  g.root_sectors = before_data - (2 * g.fat_size + 1);
  g.reserved_area = 1;
  if (g.size == size_from_fat) {
    g.total = 1 + 2 * g.fat_size + g.cluster_size * (256 * g.fat_size - fat_entry_allowance);
  }
}

void report_findings(VolumeKind kind, const VolumeGeometry& g) {
  con::printf("\n\nLogical Drive Start Address:%08llXh\n", lba_arg(g.start));
  if (kind == VolumeKind::fat32) con::printf("Backup BPB Address:%08llXh\n", lba_arg(g.backup_at));
  con::printf("FAT Address:%08llXh\n", lba_arg(g.fat_at));
  con::printf("Cluster Address#1:%08Xh --> %08llXh\n", g.dir1_cluster, lba_arg(g.dir1_sector));
  con::printf("Cluster Address#2:%08Xh --> %08llXh\n", g.dir2_cluster, lba_arg(g.dir2_sector));
}

}  // namespace

std::uint64_t first_searched_sector(VolumeKind kind, std::uint64_t start) {
  return start + (kind == VolumeKind::fat32 ? 1u : 2u);
}

std::uint32_t search_chunk_count(VolumeKind kind, std::uint32_t size) {
  return (size - (kind == VolumeKind::fat32 ? 1u : 2u)) / run_sectors;
}

std::uint32_t searched_chunks(VolumeKind kind, const VolumeGeometry& g) {
  const std::uint32_t chunks = search_chunk_count(kind, g.size);
  if (g.size != size_from_fat || g.drive_size == 0) return chunks;
  const std::uint64_t first = first_searched_sector(kind, g.start);
  if (first >= g.drive_size) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(chunks, (g.drive_size - first) / run_sectors));
}

void find_backup_record(VolumeGeometry& g, const std::uint8_t* sectors, std::uint64_t first,
                        unsigned count) {
  for (unsigned i = 0; i < count && !g.backup_found; ++i) {
    if (!is_fat32_boot_record(nth_sector(sectors, i))) continue;
    g.backup_found = true;
    g.backup_at = first + i;
  }
}

void find_fat_mark(VolumeGeometry& g, VolumeKind kind, const std::uint8_t* sectors,
                   std::uint64_t first, unsigned count) {
  for (unsigned i = 0; i < count && g.later_mark_count < max_later_marks; ++i) {
    if (!has_fat_mark(kind, nth_sector(sectors, i))) continue;
    if (!g.fat_found) {
      g.fat_found = true;
      g.fat_at = first + i;
    } else {
      g.later_marks[g.later_mark_count++] = first + i;
    }
  }
}

void find_dir_starts(VolumeGeometry& g, const std::uint8_t* sectors, std::uint64_t first,
                     unsigned count) {
  for (unsigned i = 0; i < count && g.dir_count < 2; ++i) {
    const SectorView sector = nth_sector(sectors, i);
    if (!is_subdirectory_start(sector)) continue;
    const std::uint32_t cluster = first_cluster(dir_entry_from(sector.data()));
    if (g.dir_count == 0) {
      g.dir1_cluster = cluster;
      g.dir1_sector = first + i;
    } else {
      g.dir2_cluster = cluster;
      g.dir2_sector = first + i;
    }
    ++g.dir_count;
  }
}

void test_landmarks(VolumeGeometry& g, VolumeKind kind, const std::uint8_t* sectors,
                    std::uint64_t first, unsigned count) {
  if (kind == VolumeKind::fat32) find_backup_record(g, sectors, first, count);
  find_fat_mark(g, kind, sectors, first, count);
  find_dir_starts(g, sectors, first, count);
}

void settle_backup(VolumeGeometry& g) {
  const std::uint64_t expected = g.start + backup_offset;
  g.backup_at = g.backup_found && g.backup_at == expected ? expected : 0;
}

std::optional<std::uint32_t> derived_cluster_size(const VolumeGeometry& g) {
  const std::uint32_t clusters = g.dir2_cluster - g.dir1_cluster;
  const auto sectors = static_cast<std::uint32_t>(g.dir2_sector - g.dir1_sector);
  if (clusters == 0 || sectors % clusters != 0) return std::nullopt;
  const std::uint32_t quotient = sectors / clusters;
  // A boot record holds the cluster size in 8 bits: only 1, 2, 4, ... 128 describe a volume.
  if (quotient > 0x80 || !std::has_single_bit(quotient)) return std::nullopt;
  return quotient;
}

void derive_layout(VolumeGeometry& g, VolumeKind kind) {
  // Cluster 2 lies the clusters before the first find's below it; finds naming clusters that do
  // not fit there put it before S, which the check of the layout refuses.
  g.data_start = g.dir1_sector - std::uint32_t{(g.dir1_cluster - 2) * g.cluster_size};
  g.fat_count = 2;
  if (kind == VolumeKind::fat32) {
    derive_fat32_sizes(g);
  } else {
    derive_fat16_sizes(g);
  }
  if (g.size != size_from_fat) g.total = total_for_partition(g, kind);
}

namespace {

std::uint64_t fat_entries(VolumeKind kind, std::uint32_t fat_size) {
  const std::uint64_t per_sector =
      kind == VolumeKind::fat32 ? fat32_entries_per_sector : fat16_entries_per_sector;
  return per_sector * fat_size;
}

// The clusters behind cluster 2's sector up to the volume's end; the total must lie beyond it.
std::uint64_t volume_clusters(const VolumeGeometry& g) {
  return (g.total - (g.data_start - g.start)) / g.cluster_size;
}

}  // namespace

std::uint32_t total_for_partition(const VolumeGeometry& g, VolumeKind kind) {
  if (g.data_start < g.start || g.cluster_size == 0) return g.size;
  const std::uint64_t before_data = g.data_start - g.start;
  if (before_data >= g.size) return g.size;
  const std::uint64_t per_sector =
      kind == VolumeKind::fat32 ? fat32_entries_per_sector : fat16_entries_per_sector;
  const std::uint64_t entries = fat_entries(kind, g.fat_size);
  const std::uint64_t held = entries > reserved_entries ? entries - reserved_entries : 0;
  const std::uint64_t wanted = (g.size - before_data) / g.cluster_size;
  if (wanted <= held || wanted - held >= per_sector) return g.size;
  // Fewer clusters than T gives, so the reach lies below T and fits its 32 bits.
  return static_cast<std::uint32_t>(before_data + held * g.cluster_size);
}

bool total_cut_to_fat(const VolumeGeometry& g) {
  return g.size != size_from_fat && g.total < g.size;
}

bool layout_is_consistent(const VolumeGeometry& g, VolumeKind kind) {
  if (g.data_start < g.start || g.dir2_sector < g.start) return false;
  const std::uint64_t before_data = g.data_start - g.start;
  const std::uint64_t root = kind == VolumeKind::fat16 ? g.root_sectors : 0;
  // The reserved area holds the boot sector and ends where the first FAT begins; the FATs and
  // the root directory fill the rest up to cluster 2, without wrapping.
  if (g.reserved_area == 0 || g.reserved_area > field16_max || g.fat_size == 0) return false;
  if (g.reserved_area + std::uint64_t{g.fat_count} * g.fat_size + root != before_data) return false;
  if (kind == VolumeKind::fat16) {
    if (root == 0 || root * 16 > field16_max || g.fat_size > field16_max) return false;
  }
  // The volume holds the area before cluster 2 and both subdirectories found.
  if (g.total <= before_data || g.dir2_sector - g.start >= g.total) return false;
  return fat_entries(kind, g.fat_size) >= volume_clusters(g) + reserved_entries;
}

namespace {

// A reading of the marks: the sizes it gives and the total with them (from the FAT when the size
// is to come from it, else the partition's, cut to the FAT's reach). Kept when consistent.
bool try_reading(VolumeGeometry& g, VolumeKind kind, std::uint32_t reserved, std::uint32_t fat_size,
                 std::uint32_t fat_count, std::uint32_t root) {
  g.reserved_area = reserved;
  g.fat_size = fat_size;
  g.fat_count = fat_count;
  g.root_sectors = root;
  if (g.size == size_from_fat) {
    const std::uint32_t per_sector =
        kind == VolumeKind::fat32 ? fat32_entries_per_sector : fat16_entries_per_sector;
    g.total = from_start(g, g.data_start) +
              g.cluster_size * (per_sector * fat_size - fat_entry_allowance);
  } else {
    g.total = total_for_partition(g, kind);
  }
  return layout_is_consistent(g, kind);
}

bool has_later_mark_at(const VolumeGeometry& g, std::uint64_t lba) {
  const auto marks = std::span(g.later_marks).first(g.later_mark_count);
  return std::find(marks.begin(), marks.end(), lba) != marks.end();
}

bool has_later_mark_before(const VolumeGeometry& g, std::uint64_t lba) {
  const auto marks = std::span(g.later_marks).first(g.later_mark_count);
  return std::any_of(marks.begin(), marks.end(), [lba](std::uint64_t m) { return m < lba; });
}

bool same_layout(const VolumeGeometry& a, const VolumeGeometry& b) {
  return a.reserved_area == b.reserved_area && a.fat_size == b.fat_size &&
         a.fat_count == b.fat_count && a.root_sectors == b.root_sectors && a.total == b.total;
}

// Keeps `g` read with these sizes when the reading is consistent and not one kept already.
void keep_reading(std::vector<VolumeGeometry>& readings, VolumeGeometry g, VolumeKind kind,
                  std::uint32_t reserved, std::uint32_t fat_size, std::uint32_t fat_count,
                  std::uint32_t root) {
  if (!try_reading(g, kind, reserved, fat_size, fat_count, root)) return;
  for (const VolumeGeometry& kept : readings) {
    if (same_layout(kept, g)) return;
  }
  readings.push_back(g);
}

// A single FAT is read only where half of it could not hold the volume's clusters: a volume
// whose second FAT lost its mark is not taken for one of a single FAT twice the size it needs.
void keep_single_fat(std::vector<VolumeGeometry>& readings, VolumeGeometry g, VolumeKind kind,
                     std::uint32_t reserved, std::uint32_t fat_size, std::uint32_t root) {
  if (!try_reading(g, kind, reserved, fat_size, 1, root)) return;
  if (fat_entries(kind, fat_size / 2) >= volume_clusters(g) + reserved_entries) return;
  keep_reading(readings, g, kind, reserved, fat_size, 1, root);
}

// FAT32, the first mark taken as the first FAT: two FATs when the second one's mark lies half
// way to cluster 2, else one FAT up to cluster 2.
void keep_first_mark_fat32(std::vector<VolumeGeometry>& readings, const VolumeGeometry& g) {
  const std::uint32_t reserved = from_start(g, g.fat_at);
  const auto span = static_cast<std::uint32_t>(g.data_start - g.fat_at);
  if (span % 2 == 0 && has_later_mark_at(g, g.fat_at + span / 2)) {
    keep_reading(readings, g, VolumeKind::fat32, reserved, span / 2, 2, 0);
  } else {
    keep_single_fat(readings, g, VolumeKind::fat32, reserved, span, 0);
  }
}

// FAT16, the first mark taken as the first FAT: two FATs with the second at a later mark (the
// root directory what is left before cluster 2), or, with no later mark before cluster 2, one
// FAT and a root directory of the default 32 sectors. Then the first mark taken as the second
// of two FATs behind a root of the default size, the first one's mark lost.
void keep_marks_fat16(std::vector<VolumeGeometry>& readings, const VolumeGeometry& g) {
  const std::uint32_t reserved = from_start(g, g.fat_at);
  for (unsigned k = 0; k < g.later_mark_count; ++k) {
    const auto fat_size = static_cast<std::uint32_t>(g.later_marks[k] - g.fat_at);
    const auto root = static_cast<std::uint32_t>(g.data_start - g.later_marks[k] - fat_size);
    keep_reading(readings, g, VolumeKind::fat16, reserved, fat_size, 2, root);
  }
  const auto fat_size = static_cast<std::uint32_t>(g.data_start - g.fat_at - fat16_default_root);
  if (!has_later_mark_before(g, g.data_start)) {
    keep_single_fat(readings, g, VolumeKind::fat16, reserved, fat_size, fat16_default_root);
  }
  if (fat_size < reserved) {
    keep_reading(readings, g, VolumeKind::fat16, reserved - fat_size, fat_size, 2,
                 fat16_default_root);
  }
}

}  // namespace

std::vector<VolumeGeometry> consistent_readings(const VolumeGeometry& g, VolumeKind kind) {
  std::vector<VolumeGeometry> readings;
  VolumeGeometry plain = g;
  derive_layout(plain, kind);
  if (layout_is_consistent(plain, kind)) readings.push_back(plain);
  if (g.fat_found && g.fat_at > g.start && g.fat_at < plain.data_start) {
    if (kind == VolumeKind::fat32) {
      keep_first_mark_fat32(readings, plain);
    } else {
      keep_marks_fat16(readings, plain);
    }
  }
  return readings;
}

bool derive_consistent_layout(VolumeGeometry& g, VolumeKind kind) {
  const std::vector<VolumeGeometry> readings = consistent_readings(g, kind);
  if (readings.empty()) {
    derive_layout(g, kind);
    return false;
  }
  g = readings.front();
  return true;
}

bool derive_values(VolumeGeometry& g, VolumeKind kind) {
  if (kind == VolumeKind::fat32) settle_backup(g);
  const std::optional<std::uint32_t> cluster_size = derived_cluster_size(g);
  if (!cluster_size) return false;
  g.cluster_size = *cluster_size;
  return derive_consistent_layout(g, kind);
}

void search_partition(std::uint8_t drive, VolumeKind kind, VolumeGeometry& g) {
  const std::uint8_t* work = registered_xfer_buffer();
  const std::uint32_t chunks = searched_chunks(kind, g);
  std::uint64_t at = first_searched_sector(kind, g.start);
  for (std::uint32_t chunk = 0; chunk < chunks; ++chunk) {
    con::printf("Search Address：%llXh\r", lba_arg(at));
    const int status = ext_read(at, run_sectors, drive);
    if (status != 0) {
      report_sector_error(at, status);
    } else {
      test_landmarks(g, kind, work, at, run_sectors);
    }
    at += run_sectors;
    poll_escape("\n検索は中断されました。\n");
    if (g.dir_count >= 2) return;
  }
  fail("\nサブディレクトリーが２つ見つかりませんでした。\n");
}

std::vector<VolumeGeometry> report_and_derive(VolumeKind kind, const BiosGeometry& bios,
                                              VolumeGeometry& g) {
  if (kind == VolumeKind::fat32) settle_backup(g);
  report_findings(kind, g);
  con::printf("INT 13h BIOS Head   数:%d\n", bios.heads);
  con::printf("INT 13h BIOS Sector 数:%d\n", bios.sectors_per_track);
  const std::optional<std::uint32_t> cluster_size = derived_cluster_size(g);
  if (!cluster_size) fail(cluster_mismatch);
  g.cluster_size = *cluster_size;
  // A layout that contradicts itself would be written as a repair: no reading of the marks
  // makes one that holds, so nothing is built.
  std::vector<VolumeGeometry> readings = consistent_readings(g, kind);
  if (readings.empty()) fail(cluster_mismatch);
  return readings;
}

void report_derived(VolumeKind kind, const VolumeGeometry& g) {
  con::printf("\nSectors/Cluster:%08Xh\n", g.cluster_size);
  con::printf("0002h Cluster address:%08llXh\n", lba_arg(g.data_start));
  con::printf("FAT Sector 数:%08Xh\n", g.fat_size);
  if (kind == VolumeKind::fat16) con::printf("Root Directory Sector数:%08Xh\n", g.root_sectors);
  con::printf("Boot 予約 Sector 数:%08Xh\n", g.reserved_area);
  con::printf("総 Sector 数:%08Xh\n", g.total);
}
