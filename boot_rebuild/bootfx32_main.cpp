// BOOTFX32: rebuilds the boot record of a FAT32 partition whose first sector was destroyed, from
// the FATs and two subdirectories found inside the partition, or copies a surviving backup boot
// record over the first sector. The partition's first sector is saved to a file before anything.
#include <cstdint>

#include "boot_rebuild/generator_steps.h"
#include "boot_rebuild/volume_search.h"
#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/program_help.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

constexpr const char* usage = "\nUsage:BOOTFX32 drv-no(80,81,82..) st_adr all_sec\n";

}  // namespace

int main(int argc, char** argv) {
  const GeneratorRun run =
      run_up_to_record(Program::bootfx32, VolumeKind::fat32, argc, argv, usage);
  const GeneratorArgs& args = run.args;

  switch (menu_choice(run.record_holds, run.volume.backup_at != 0)) {
    case MenuChoice::patch: patch_first_sector(args.drive, args.start); break;
    case MenuChoice::file: save_record_file(run.buffers.work); break;
    case MenuChoice::mirror: mirror_backup(args.drive, run.volume.backup_at, args.start); break;
  }
  proc::exit(0);
}
