// BOOTFX16: rebuilds the boot record of a FAT16 partition whose first sector was destroyed, from
// its second FAT copy and two subdirectories found inside the partition. The partition's first
// sector is saved to a file before anything.
#include "boot_rebuild/generator_steps.h"
#include "boot_rebuild/volume_search.h"
#include "platform/process/process.h"

namespace {

constexpr const char* usage = "\nUsage:BOOTFX16 drv-no(80,81,82..) st_adr all_sec\n";

}  // namespace

int main(int argc, char** argv) {
  const GeneratorRun run =
      run_up_to_record(Program::bootfx16, VolumeKind::fat16, argc, argv, usage);
  // FAT16 volumes keep no backup boot record: patch or file only.
  carry_out(run, menu_choice(true, false));
  proc::exit(0);
}
