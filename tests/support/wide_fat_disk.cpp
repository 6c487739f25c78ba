// The 3 TiB GPT disk with a FAT volume beyond 2 TiB.
#include "support/wide_fat_disk.h"

#include <gtest/gtest.h>

namespace testsupport {

WideFatVolume wide_fat16_volume() {
  WideFatVolume v;
  v.sectors = 40000;
  v.options.kind = FatKind::fat16;
  v.options.sectors_per_cluster = 2;
  v.options.reserved_sectors = 1;
  v.options.unaligned = true;
  return v;
}

bool place_wide_fat_volume(const std::string& disk, const WideFatVolume& volume,
                           const std::string& work_dir) {
  const std::string partition =
      "1:" + std::to_string(volume.start) + ":+" + std::to_string(volume.sectors);
  // Alignment 1: the partition starts exactly where asked, also off a 1 MiB boundary.
  if (!tool_output({"sgdisk", "-a", "1", "-n", partition, "-t", "1:0700", disk})) return false;
  const std::string image = work_dir + "/wide_volume.img";
  if (!make_fat_volume(image, volume.sectors, volume.options)) return false;
  if (!fill_standard_tree(image, 0, work_dir)) {
    ADD_FAILURE() << "mtools could not fill " << image;
    return false;
  }
  if (!copy_into_image(image, disk, volume.start)) {
    ADD_FAILURE() << "cannot copy the volume into " << disk;
    return false;
  }
  return true;
}

}  // namespace testsupport
