// A disk beyond 2 TiB with a FAT volume past sector FFFFFFFFh: a sparse 3 TiB file
// (make_sparse_disk) labelled by sgdisk, whose one partition holds a volume made by mkfs.fat and
// filled with the standard tree by mtools, so a test of the volume reads only its few megabytes.
#pragma once

#include <cstdint>
#include <string>

#include "support/fixtures.h"
#include "support/sparse_disk.h"

namespace testsupport {

// The volume and where its partition lies.
struct WideFatVolume {
  std::uint64_t start = sector_2tib + 0x800;  // a 1 MiB boundary, as partitioning tools align
  // Whole tracks of 63, which mkfs.fat takes whole, and enough clusters of one sector for FAT32.
  std::uint32_t sectors = 81900;
  FatVolumeOptions options = fat32_options();

  // FAT32 as mkfs.fat chooses it, without hidden sectors (a start beyond FFFFFFFFh does not fit
  // the field).
  static FatVolumeOptions fat32_options() {
    FatVolumeOptions o;
    o.kind = FatKind::fat32;
    return o;
  }
};

// A FAT16 volume laid out as DOS did: one reserved sector, the FATs right behind it, two
// sectors a cluster.
WideFatVolume wide_fat16_volume();

// Labels `disk`, a sparse disk of three_tib_sectors from make_sparse_disk, with a GPT by sgdisk
// whose partition 1 (type 0700h, basic data) is `volume`: mkfs.fat makes the volume with its
// options in a file of `work_dir`, mtools puts the standard tree on it, and it is copied in at
// its start. False, with
// the failing tool's output as a test failure, when a step fails.
bool place_wide_fat_volume(const std::string& disk, const WideFatVolume& volume,
                           const std::string& work_dir);

}  // namespace testsupport
