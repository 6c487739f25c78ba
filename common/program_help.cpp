// The help texts of the programs.
#include "common/program_help.h"

#include <string_view>

#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

constexpr const char* bios_drives =
    "Drives: HDD80..HDD87 name a disk image file or a block device; HDD8x_GEOMETRY=heads,sectors\n"
    "(default 255,63) and HDD8x_FAULTS (a simulated fault list) are optional.\n";
constexpr const char* dos_drives =
    "Drives: DOSDRIVE_A..DOSDRIVE_Z name a FAT volume (image, partition device, or a whole-disk\n"
    "image with DOSDRIVE_x_START=first sector in hex) or a host directory; DOSCURDRIVE is the\n"
    "current drive, DOSCURDIR_x its current directory; DOSDRIVE_x_FAULTS is optional.\n";
constexpr const char* ata_drives =
    "Devices: ATA00, ATA01, ATA10, ATA11 name the image files behind the primary and secondary\n"
    "master and slave; ATAxy_MODEL, _SERIAL, _FIRMWARE and _FAULTS are optional.\n";
constexpr const char* status_bytes =
    "Status bytes: 0Ah past the end of the disk, 10h read error, 03h write protected, CCh write\n"
    "fault. Exit status 0 on success, 1 on any failure, refusal or abort.\n";

// The ATA programs report a failed command by its error and status registers, not a BIOS status.
constexpr const char* ata_error_status =
    "Error Status = eessh: the error register ee (10h past the end of the device, 40h read\n"
    "error, 04h command aborted) and the status register ss (01h ERR, 08h clear: no data where\n"
    "data was due, 80h: still busy after 2 s). Exit status 0 on success, 1 on any failure,\n"
    "refusal or abort.\n";

struct HelpEntry {
  Program program;
  const char* usage;
  const char* arguments;
  const char* drives;
  const char* keys;
};

constexpr HelpEntry help_table[] = {
    {Program::surfscan, "SURFSCAN [Drv_No(80,81,..)] [/S] [/A:min adr-max adr] [/L:loging File]",
     "Reads the whole disk (default 80) or the range /A in runs of 126 sectors and reports every\n"
     "unreadable run; /S re-reads a failing run sector by sector; /T:seconds reports slow runs;\n"
     "/L appends the report to a log file in drive A's directory. With DISKMEND_MAPFILE set,\n"
     "the sectors tried are also written to that file as a bad-sector map.\n",
     bios_drives, "Keys: Esc between two runs ends the test.\n"},
    {Program::dupdisk, "DUPDISK src_unit(8Xh)-dst_unit(8Xh) [/a:st_adr-end_adr] [/z] [/nv]",
     "Copies the master drive onto the work drive (all of it, or the range /a in hexadecimal);\n"
     "/z writes zeros for unreadable sectors, /nv leaves out the read-back comparison. With\n"
     "DISKMEND_MAPFILE set, the master's sectors read also go there as a bad-sector map.\n",
     bios_drives, "Keys: Enter starts the copy, Esc ends it (before or between runs).\n"},
    {Program::partmend, "PARTMEND Drv_No(80,81,..)",
     "Lists the primary and logical partitions and repairs the chosen one's boot record:\n"
     "FAT16 through BOOTFX16, FAT32 through BOOTFX32, NTFS from its backup boot sector.\n",
     bios_drives, "Keys: Enter at -----more-----; the partition number is typed in decimal.\n"},
    {Program::sigscan, "SIGSCAN Drv_No(80,81,..) Log-file_name [/d]",
     "Reads the whole disk and logs every partition record, boot record and file-system landmark\n"
     "it recognises; /d also logs every place where the bytes of a compare file occur.\n",
     bios_drives, "Keys: Esc between two blocks ends the search.\n"},
    {Program::tblrebld, "TBLREBLD Drv_No(80,81,..)",
     "Finds the boot records on track boundaries and writes a new partition table into sector 0,\n"
     "after saving the old sector 0 to MBR_IMG.8n in the current directory.\n",
     bios_drives, "Keys: Esc ends the search; Y or y confirms the patch.\n"},
    {Program::bootfx32, "BOOTFX32 drv-no(80,81,82..) st_adr all_sec",
     "Rebuilds the boot record of the FAT32 volume at st_adr (hexadecimal) of all_sec sectors\n"
     "from the positions of its FATs and two subdirectories, or copies its backup boot record.\n",
     bios_drives, "Keys: Esc ends the search; the menu number chooses the repair.\n"},
    {Program::dirfx32, "DIRFX32 drive-letter",
     "Rebuilds the lost root directory of a FAT32 volume from the subdirectories directly below\n"
     "it, named A0001, A0002, ...; the old root and the new entries are saved to files first.\n",
     dos_drives, "Keys: Y or y confirms the write.\n"},
    {Program::dirfx16, "DIRFX16 drive-letter",
     "Rebuilds the lost root directory of a FAT16 volume from the subdirectories directly below\n"
     "it, named A0001, A0002, ...; the old root and the new entries are saved to files first.\n",
     dos_drives, "Keys: Y or y confirms the write and the drive lock.\n"},
    {Program::bootfx16, "BOOTFX16 drv-no(80,81,82..) st_adr all_sec",
     "Rebuilds the boot record of the FAT16 volume at st_adr (hexadecimal) of all_sec sectors\n"
     "from the positions of its FATs and two subdirectories.\n",
     bios_drives, "Keys: Esc ends the search; the menu number chooses the repair.\n"},
    {Program::sectput, "SECTPUT Drv_No(80,81,..)",
     "Saves up to 126 sectors at a hexadecimal address to a backup file, then writes a sector\n"
     "file over them and reads them back to compare.\n",
     bios_drives, "Keys: Y or y confirms overwriting an existing file.\n"},
    {Program::pioview, "PIOVIEW Drv_No(00,01,10,11)",
     "Shows the sectors of an ATA device through the controller's ports, one at a time.\n",
     ata_drives, "Keys: + next, - previous, a address, Enter again, Esc end.\n"},
    {Program::piodup, "PIODUP",
     "Copies the primary master onto the secondary master through the controller's ports,\n"
     "sector by sector, writing zeros for sectors that cannot be read.\n",
     ata_drives, "Keys: Enter starts the copy, a sets the start address, Esc ends it.\n"},
    {Program::sectget, "SECTGET Drv_No(80,81,..)",
     "Saves up to 126 sectors at a hexadecimal address to a file.\n", bios_drives,
     "Keys: Y or y confirms overwriting an existing file.\n"},
    {Program::rungrab, "RUNGRAB  File-name  Drive.",
     "Copies the files of the current directory of the current drive that match File-name (? and\n"
     "* wildcards) to Drive, each read as one run of sectors from its first cluster.\n",
     dos_drives, "Keys: none.\n"},
    {Program::sectview, "SECTVIEW Drv_No(80,81,..)",
     "Shows one sector at a time as a hexadecimal and character dump; it never writes.\n",
     bios_drives, "Keys: + next, - previous, a address, Enter read again, Esc end.\n"},
};

const HelpEntry* help_entry(Program program) {
  for (const HelpEntry& entry : help_table) {
    if (entry.program == program) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string help_text(Program program) {
  const HelpEntry* entry = help_entry(program);
  if (entry == nullptr) return {};
  const char* statuses = entry->drives == ata_drives ? ata_error_status : status_bytes;
  return std::string("Usage:") + entry->usage + "\n\n" + entry->arguments + "\n" + entry->drives +
         "\n" + entry->keys + "\n" + statuses;
}

std::optional<std::string> help_or_version_answer(Program program, int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--help") return help_text(program);
  if (arg == "--version") return banner_text(program);
  return std::nullopt;
}

void start_program(Program program, int argc, char** argv) {
  con::init();
  if (const std::optional<std::string> answer = help_or_version_answer(program, argc, argv)) {
    con::print(*answer);
    proc::exit(0);
  }
  print_banner(program);
}
