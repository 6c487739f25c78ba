// The boot record generators' search and derivation as a run makes them: the sectors searched in
// chunks of 126 from the kind's first sector, then the geometry derived from the finds, for
// arbitrary sectors, start and size. What is derived must reproduce the finds it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "boot_rebuild/record_check.h"
#include "boot_rebuild/volume_search.h"
#include "common/disk_steps.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// The search over `count` sectors lying from the kind's first searched sector on, in the
// program's chunks (a partial last chunk is tested as far as it goes, as the bytes end there).
VolumeGeometry search(VolumeKind kind, const std::uint8_t* sectors, unsigned count,
                      std::uint64_t start, std::uint32_t size) {
  VolumeGeometry g;
  g.start = start;
  g.size = size;
  std::uint64_t at = first_searched_sector(kind, start);
  for (unsigned done = 0; done < count && g.dir_count < 2; done += run_sectors) {
    const unsigned n = count - done < run_sectors ? count - done : run_sectors;
    test_landmarks(g, kind, sectors + std::size_t{done} * sector_size, at, n);
    at += run_sectors;
  }
  return g;
}

// The distance of `lba` from the volume's start, modulo 2^32 as the volume's quantities count.
std::uint32_t from_start(const VolumeGeometry& g, std::uint64_t lba) {
  return static_cast<std::uint32_t>(lba - g.start);
}

// The derived layout, checked against the finds modulo 2^32: consistent, and exactly the plain
// derivation's whenever that one is consistent itself.
void check_derivation(VolumeKind kind, VolumeGeometry g) {
  VolumeGeometry plain = g;
  if (kind == VolumeKind::fat32) settle_backup(plain);
  if (!derive_values(g, kind)) return;
  const std::uint32_t cs = g.cluster_size;
  check(cs >= 1 && cs <= 128 && (cs & (cs - 1)) == 0);
  check(from_start(g, g.dir2_sector) - from_start(g, g.dir1_sector) ==
        cs * (g.dir2_cluster - g.dir1_cluster));
  check(from_start(g, g.data_start) + (g.dir1_cluster - 2) * cs == from_start(g, g.dir1_sector));
  check(layout_is_consistent(g, kind));
  check(g.fat_count == 1 || g.fat_count == 2);
  const std::uint32_t root = kind == VolumeKind::fat16 ? g.root_sectors : 0;
  check(g.reserved_area + g.fat_count * g.fat_size + root == from_start(g, g.data_start));
  if (kind == VolumeKind::fat32) check(g.backup_at == 0 || g.backup_at == g.start + 6);
  // A given size is the total, or the FAT's reach when the FAT falls a little short of it; never
  // more than the partition holds.
  if (g.size != size_from_fat) check(g.total == total_for_partition(g, kind) && g.total <= g.size);
  plain.cluster_size = cs;
  derive_layout(plain, kind);
  if (layout_is_consistent(plain, kind)) {
    check(plain.reserved_area == g.reserved_area && plain.fat_size == g.fat_size &&
          plain.fat_count == g.fat_count && plain.root_sectors == g.root_sectors &&
          plain.total == g.total);
  }
}

// The readings' records checked against the same sectors as the volume (the first searched
// sector at the start of the bytes, every other sector read as unreadable): a reading chosen is
// one of those given, and one whose record passed its check.
void check_choice(VolumeKind kind, const VolumeGeometry& g, const std::uint8_t* sectors,
                  unsigned count) {
  VolumeGeometry derived = g;
  if (kind == VolumeKind::fat32) settle_backup(derived);
  const std::optional<std::uint32_t> cluster_size = derived_cluster_size(derived);
  if (!cluster_size) return;
  derived.cluster_size = *cluster_size;
  const std::vector<VolumeGeometry> readings = consistent_readings(derived, kind);
  const std::uint64_t first = first_searched_sector(kind, g.start);
  const VolumeReader read = [=](std::uint64_t lba) -> std::optional<Sector> {
    if (lba - first >= count) return std::nullopt;
    Sector s;
    std::memcpy(s.data(), sectors + std::size_t{lba - first} * sector_size, sector_size);
    return s;
  };
  const BiosGeometry bios{255, 63};
  const ReadingChoice choice = choose_reading(readings, kind, bios, read);
  if (!choice.reading) return;
  check(!choice.ambiguous);
  const Sector record = generated_record(kind, *choice.reading, bios);
  check(check_record(record, kind, *choice.reading, read).fault == RecordFault::none);
}

// The same sectors searched as a volume 2^32 sectors further on, beyond 2 TiB: the same finds
// and the same derived layout, every address 2^32 higher (nothing is cut to 32 bits).
void check_moved(VolumeKind kind, VolumeGeometry g, VolumeGeometry moved) {
  constexpr std::uint64_t beyond = std::uint64_t{1} << 32;
  check(moved.dir_count == g.dir_count && moved.fat_found == g.fat_found);
  check(moved.dir1_sector == g.dir1_sector + beyond && moved.dir2_sector == g.dir2_sector + beyond);
  check(!g.fat_found || moved.fat_at == g.fat_at + beyond);
  const bool derived = derive_values(g, kind);
  check(derive_values(moved, kind) == derived);
  if (!derived) return;
  check(moved.data_start == g.data_start + beyond);
  check(moved.fat_at == (g.fat_at == 0 ? 0 : g.fat_at + beyond));  // FAT16 keeps 0 for none
  check(moved.fat_size == g.fat_size && moved.reserved_area == g.reserved_area &&
        moved.fat_count == g.fat_count && moved.root_sectors == g.root_sectors &&
        moved.total == g.total);
  check(moved.backup_at == (g.backup_at == 0 ? 0 : g.backup_at + beyond));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  // Eight bytes of parameters (start, size), then the sectors searched.
  const std::uint32_t start = get_le32(std::span<const std::uint8_t, 4>(data, 4));
  const std::uint32_t size_arg = get_le32(std::span<const std::uint8_t, 4>(data + 4, 4));
  const auto count = static_cast<unsigned>((size - 8) / sector_size);
  for (VolumeKind kind : {VolumeKind::fat32, VolumeKind::fat16}) {
    const VolumeGeometry g = search(kind, data + 8, count, start, size_arg);
    check(g.dir_count <= 2);
    check(!g.fat_found || g.fat_at - first_searched_sector(kind, start) < count);
    if (g.dir_count == 2) {
      check_derivation(kind, g);
      check_choice(kind, g, data + 8, count);
      check_moved(kind, g,
                  search(kind, data + 8, count, start + (std::uint64_t{1} << 32), size_arg));
    }
  }
  return 0;
}
