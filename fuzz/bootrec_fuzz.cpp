// The boot record recognisers and record readers, the volume arithmetic of FAT volumes, the
// boot record search of the partition table rebuild and the landmark search and geometry
// derivation of the boot record generators, over arbitrary sectors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/bytes.h"
#include "boot_rebuild/volume_search.h"
#include "common/bootrec.h"
#include "table_rebuild/boot_search.h"

namespace {

// Feeds arbitrary sectors to the boot record code and aborts when a result breaks a rule that must
// hold for any input. Each whole sector goes through the recognisers, the layout arithmetic and
// the partition search on its own; then the generator search runs once over the entire run of
// sectors. Results that are cast to void are computed just to exercise the reads.
void check(bool holds) {
  if (!holds) std::abort();
}

void recognise(SectorView s) {
  const bool fat32 = is_fat32_boot_record(s);
  const bool fat16 = is_fat16_boot_record(s);
  const bool ntfs = is_ntfs_boot_record(s);
  check(!fat32 || (has_fat32_name(s) && has_end_signature(s)));
  check(!fat16 || (has_fat1x_name(s) && has_end_signature(s)));
  check(!ntfs || has_ntfs_name(s));
  (void)is_fsinfo_sector(s);
  // The two marks never both hold: FAT32's fourth byte is 0Fh, FAT16's FFh.
  check(!(is_fat32_mark(s) && is_fat16_mark(s)));
  (void)is_fat32_mark_or_07(s);
  (void)fat_mark_of(s);
  (void)is_subdirectory_start(s);
}

void volume_arithmetic(SectorView s) {
  const FatLayout l = read_fat_layout(s);
  (void)fat_cluster_sector(l, l.root_cluster);
  (void)fat_copy_sector(l, l.fat_count);
  if (l.fault == FatLayoutFault::none) {
    // A usable layout's parts follow each other in order inside the volume.
    check(l.data_start == l.root_dir_start + l.root_dir_sectors);
    check(l.root_dir_start >= l.reserved_sectors && l.data_start < l.total_sectors);
    check(fat_cluster_exists(l, 2) == (l.cluster_count != 0));
  }
  (void)fsinfo_sector_from(s);
  (void)ntfs_boot_record_from(s);
}

// Whatever the sector holds, a span must start at the address the sector was read from.
void table_rebuild_search(SectorView sector, std::uint32_t lba, unsigned spt) {
  if (const auto kind = boot_record_kind(sector)) {
    const PartitionSpan span = partition_from_boot_record(sector, *kind, lba);
    check(span.start_lba == lba);
  }
  if (const auto found = accept_boot_record(sector, lba, spt)) check(found->span.start_lba == lba);
}

void generator_search(const std::uint8_t* data, unsigned count, std::uint32_t start,
                      std::uint32_t size) {
  // The same sectors are searched as both kinds, each with a fresh geometry so that no landmark
  // carries over.
  for (VolumeKind kind : {VolumeKind::fat32, VolumeKind::fat16}) {
    VolumeGeometry g;
    g.start = start;
    g.size = size;
    test_landmarks(g, kind, data, first_searched_sector(kind, start), count);
    check(g.dir_count <= 2);
    // Values are derived only once two directories have been found; the test order keeps the
    // derivation from running on fewer.
    if (g.dir_count == 2 && derive_values(g, kind)) {
      const std::uint32_t c = g.cluster_size;
      // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4.
      check(c >= 1 && c <= 128 && (c & (c - 1)) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Guarantees the parameters and at least one whole sector, so `count` is never 0.
  if (size < sector_size + 8) return 0;
  // Eight bytes of parameters, then the sectors.
  const std::uint32_t start = get_le32(std::span<const std::uint8_t, 4>(data, 4));
  const std::uint32_t size_arg = get_le32(std::span<const std::uint8_t, 4>(data + 4, 4));
  const std::uint8_t* sectors = data + 8;
  // A partial sector at the end is left out, which keeps every view inside the input.
  const auto count = static_cast<unsigned>((size - 8) / sector_size);
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* at = sectors + std::size_t{i} * sector_size;
    recognise(sector_at(at));
    volume_arithmetic(sector_at(at));
    // The low six bits plus one give 1 to 64 sectors per track, never zero; the address may wrap
    // past 2^32, as unsigned arithmetic allows.
    table_rebuild_search(sector_at(at), start + i, (size_arg & 0x3F) + 1);
  }
  generator_search(sectors, count, start, size_arg);
  return 0;
}
