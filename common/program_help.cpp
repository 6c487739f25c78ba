// The help text every program prints from its record, and the start every program takes.
#include "common/program_help.h"

#include <string_view>

#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

// Each paragraph ends its own last line, so help_text adds one more line end to leave an empty
// line after it.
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

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a family is added.
const char* drives_paragraph(DriveFamily family) {
  switch (family) {
    case DriveFamily::bios: return bios_drives;
    case DriveFamily::dos: return dos_drives;
    case DriveFamily::ata: return ata_drives;
  }
  // Reached only for a value outside the three enumerators; it keeps the result a valid string,
  // because help_text appends it without a test.
  return bios_drives;
}

}  // namespace

// Joins the program's own texts from its table record with the two paragraphs that depend on its
// drive family. The record's arguments and keys texts end in a line end, so each added "\n" makes
// an empty line; the usage text has none, hence the two after it.
std::string help_text(Program program) {
  const ProgramInfo& info = program_info(program);
  const HelpText& help = info.help;
  // The dos family shares the BIOS status paragraph; only ata differs.
  const char* statuses = info.drives == DriveFamily::ata ? ata_error_status : status_bytes;
  // The first operand has to be a std::string, since two plain character pointers cannot be added.
  return std::string("Usage:") + help.usage + "\n\n" + help.arguments + "\n" +
         drives_paragraph(info.drives) + "\n" + help.keys + "\n" + statuses;
}

// Exactly one argument counts: "SURFSCAN --help 80" has argc 3, gives nothing here and goes on to
// the program's ordinary argument handling.
std::optional<std::string> help_or_version_answer(Program program, int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  // The view makes the comparisons below test characters; comparing the raw pointers would test
  // addresses.
  const std::string_view arg = argv[1];
  if (arg == "--help") return help_text(program);
  if (arg == "--version") return banner_text(program);
  return std::nullopt;
}

// The console is set up first because both the answer and the banner are printed through it. The
// --version answer is the banner itself, so the exit must come before print_banner or the text
// would appear twice.
void start_program(Program program, int argc, char** argv) {
  con::init();
  if (const std::optional<std::string> answer = help_or_version_answer(program, argc, argv)) {
    con::print(*answer);
    proc::exit(0);
  }
  print_banner(program);
}
