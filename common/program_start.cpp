// The start-up of a program whose only argument is the drive.
#include "common/program_start.h"

#include "common/disk_steps.h"
#include "common/program_help.h"
#include "common/prompts.h"
#include "platform/console/console.h"

namespace {

// The steps behind the drive argument: the writer declaration, the extensions check.
void open_drive(const DriveProgram& started, ExtCheck form, DriveUse use) {
  // A writer is declared before the extensions check, and the drives are described only after that
  // check has passed.
  if (use == DriveUse::writer) declare_drive_writer(started.drive);
  require_ext_support(started.drive, form);
  if (use == DriveUse::writer) describe_drives_for_writer();
}

}  // namespace

// The buffers are allocated before the argument is read, so a memory shortage is reported ahead of
// a usage mistake. The drive must be stored before open_drive, which takes it from the record.
DriveProgram start_drive_program(Program program, int argc, char** argv, std::string_view usage,
                                 ExtCheck form, DriveUse use) {
  start_program(program, argc, argv);
  DriveProgram started;
  started.buffers = alloc_work_buffers(program);
  started.drive = only_drive_argument(argc, argv, usage);
  open_drive(started, form, use);
  return started;
}

// Takes the same steps in the same order as start_drive_program, so a change to one sequence
// belongs in the other too.
DriveProgram start_drive_program_with_switch(Program program, int argc, char** argv,
                                             std::string_view usage, ExtCheck form, DriveUse use,
                                             char letter) {
  start_program(program, argc, argv);
  DriveProgram started;
  started.buffers = alloc_work_buffers(program);
  // Drive and switch come from a single parse, so both are known before the drive is opened.
  const DriveAndSwitch args = drive_and_switch_arguments(argc, argv, usage, letter);
  started.drive = args.drive;
  started.switch_given = args.switch_given;
  open_drive(started, form, use);
  return started;
}
