// BOOTFX32: rebuilds the boot record of a FAT32 partition whose first sector was destroyed, from
// the FATs and two subdirectories found inside the partition, or copies a surviving backup boot
// record over the first sector. The partition's first sector is saved to a file before anything.
#include "boot_rebuild/generator_steps.h"
#include "boot_rebuild/volume_search.h"
#include "platform/process/process.h"

namespace {

constexpr const char* usage = "\nUsage:BOOTFX32 drv-no(80,81,82..) st_adr all_sec\n";

}  // namespace

int main(int argc, char** argv) {
  const GeneratorRun run =
      run_up_to_record(Program::bootfx32, VolumeKind::fat32, argc, argv, usage);
  carry_out(run, menu_choice(run.record_holds, run.volume.backup_at != 0));
  proc::exit(0);
}
