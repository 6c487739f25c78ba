// The dialogue both boot record generators run around the search: their command line, the drive
// report, the save of the partition's first sector, the menu and the three ways of using a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "boot_rebuild/volume_search.h"
#include "common/program_table.h"

struct GeneratorArgs {
  std::uint8_t drive = 0x80;
  std::uint64_t start = 0;  // S, anywhere on a disk beyond 2 TiB as well
  std::uint32_t size = 0;   // T: a FAT boot record counts the volume's sectors in 32 bits
};

// The command line read: the arguments, or why they are refused.
struct GeneratorArgsScan {
  std::optional<GeneratorArgs> args;
  std::uint64_t size_beyond_record = 0;  // a well-formed size that needs more than 32 bits
};

// drv-no st_adr all_sec: the drive as parse_drive_arg takes it, then two hexadecimal numbers
// (1 to 16 digits, optionally after "0x"). No arguments for any other count or form, for a
// number that does not parse (a start of 0 would aim the patch at the master boot record), for
// a size of 0 or 1 (the search's chunk count would wrap to billions), and for a size beyond
// FFFFFFFFh, which no FAT boot record can hold (kept in `size_beyond_record`, never cut).
GeneratorArgsScan parse_generator_args(int argc, const char* const* argv);

// parse_generator_args; a size beyond FFFFFFFFh prints why it is refused, every other refusal
// prints `usage`, and the program ends with status 1.
GeneratorArgs generator_args_or_exit(int argc, char** argv, std::string_view usage);

// Reads the master boot record (or ends the program), prints "\n指定されたHDD#：%Xh" and the drive
// parameters; without them, the fallback lines with the largest end of the table's entries.
// Returns the drive's size in sectors when it reports one, else 0.
std::uint64_t report_drive(std::uint8_t drive, std::uint8_t* work);

// Reads sector S into the work buffer (its failure ends the program after "\n修正するBPB領域を
// 読めません。") and saves those 512 bytes through the save dialogue.
void save_first_sector(std::uint8_t drive, std::uint64_t start, const std::uint8_t* work);

// The BIOS geometry of function 08h.
BiosGeometry bios_geometry(std::uint8_t drive);

enum class MenuChoice { patch, file, mirror };

// Prints the menu (lines 1 and 2 only when `offer_record`, line 3 only when `offer_mirror`),
// reads keys until one of the lines shown or "0" (a bell for each other key), echoes it; "0"
// prints "\n処理は中断されました。\n" and ends with status 1.
MenuChoice menu_choice(bool offer_record, bool offer_mirror);

// Writes the work buffer's first sector at S, reads it back from the medium and compares; any
// failure ends the program with status 1. Prints the patch message on success.
void patch_first_sector(std::uint8_t drive, std::uint64_t start);

// Replaces NEW_BPB.$$$ in the current directory with the 512 bytes at `record`; a file that
// cannot be written in full ends the program with status 1.
void save_record_file(const std::uint8_t* record);

// Reads the backup record at `backup_at` into the work buffer and writes it over S with
// read-back and compare; any failure ends the program with status 1.
void mirror_backup(std::uint8_t drive, std::uint64_t backup_at, std::uint64_t start);

// What a generator holds once the volume is searched: its arguments, its buffers, the volume's
// geometry and the BIOS geometry the record is built for.
struct GeneratorRun {
  GeneratorArgs args;
  WorkBuffers buffers;
  VolumeGeometry volume;
  BiosGeometry bios;
  bool record_holds = false;  // the generated record passed its check on the volume
};

// Both generators' steps up to the record: start-up, command line, drive checks and report, the
// save of sector S, then the search of the partition for `kind`, the derived geometry and the
// check of the record against the volume, which picks among the readings of the FAT marks.
// Every failure on the way ends the program; so does a record that fails its check, after its
// message, unless a FAT32 backup record at S + 6 is there to be offered instead. With a record
// that holds, the work buffer's first sector is that record.
GeneratorRun run_up_to_record(Program program, VolumeKind kind, int argc, char** argv,
                              std::string_view usage);

// The menu's choice carried out: the generated record written at S or saved to NEW_BPB.$$$
// (a start beyond FFFFFFFFh, which its hidden sectors field cannot hold, told on standard error
// first: 0 is written there), or the backup record copied over S as it is.
void carry_out(const GeneratorRun& run, MenuChoice choice);
