// The start-up of a program whose only argument is the drive, in the order every such program
// takes it: console, banner, work buffers, the drive argument (usage line on a mistake), the
// writer declaration for a program that writes the drive, the extensions check.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/disk.h"
#include "common/program_table.h"

enum class DriveUse { reader, writer };

struct DriveProgram {
  WorkBuffers buffers;
  std::uint8_t drive = 0;
  bool switch_given = false;  // the one switch a program may take after its drive
};

// Ends the program with status 1 (and its message) at the first step that fails.
DriveProgram start_drive_program(Program program, int argc, char** argv, std::string_view usage,
                                 ExtCheck form, DriveUse use = DriveUse::reader);

// The same for a program whose drive may be followed by the switch of `letter` ("/M"); the
// switch is taken where the drive argument is.
DriveProgram start_drive_program_with_switch(Program program, int argc, char** argv,
                                             std::string_view usage, ExtCheck form, DriveUse use,
                                             char letter);
