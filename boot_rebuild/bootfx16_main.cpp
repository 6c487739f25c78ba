// BOOTFX16: rebuilds the boot record of a FAT16 partition whose first sector was destroyed, from
// its second FAT copy and two subdirectories found inside the partition. The partition's first
// sector is saved to a file before anything.
#include <cstdint>

#include "boot_rebuild/generator_steps.h"
#include "boot_rebuild/volume_search.h"
#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/program_help.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr const char* usage = "\nUsage:BOOTFX16 drv-no(80,81,82..) st_adr all_sec\n";

// The generated record, in the work buffer's first sector.
void build_record(const VolumeGeometry& g, const BiosGeometry& bios, std::uint8_t* work) {
  Fat16RecordValues values;
  values.sectors_per_cluster = g.cluster_size;
  values.root_dir_sectors = g.root_sectors;
  values.fat_size = g.fat_size;
  values.total_sectors = g.total;
  values.bios_heads = static_cast<std::uint32_t>(bios.heads);
  values.bios_sectors_per_track = static_cast<std::uint32_t>(bios.sectors_per_track);
  values.hidden_sectors = g.start;
  store_record(build_fat16_boot_record(values), work);
}

}  // namespace

int main(int argc, char** argv) {
  start_program(Program::bootfx16, argc, argv);
  const WorkBuffers buffers = alloc_work_buffers(Program::bootfx16);
  const GeneratorArgs args = generator_args_or_exit(argc, argv, usage);
  declare_drive_writer(args.drive);
  require_ext_support(args.drive, ExtCheck::strict);
  report_drive(args.drive, buffers.work);
  save_first_sector(args.drive, args.start, buffers.work);

  VolumeGeometry g;
  g.start = args.start;
  g.size = args.size;
  search_partition(args.drive, VolumeKind::fat16, g);
  const BiosGeometry bios = bios_geometry(args.drive);
  derive_geometry(VolumeKind::fat16, bios, g);
  build_record(g, bios, buffers.work);

  // FAT16 volumes keep no backup boot record: patch or file only.
  switch (menu_choice(false)) {
    case MenuChoice::patch: patch_first_sector(args.drive, args.start); break;
    case MenuChoice::file: save_record_file(buffers.work); break;
    case MenuChoice::mirror: break;
  }
  proc::exit(0);
}
