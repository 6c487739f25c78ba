// SECTVIEW: shows one sector of a fixed disk at a time as a hexadecimal and character dump and
// steps through the disk by single keys. It only ever reads the disk.
#include <cstdint>
#include <optional>

#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "platform/console.h"
#include "platform/process.h"
#include "sector_tools/sector_dump.h"

namespace {

constexpr const char* address_prompt = "ダンプする論理セクターアドレスを入力(HexDecimal)：";
// A byte FFh from the keyboard at the MORE wait is no key press.
constexpr std::uint8_t not_a_key = 0xFF;

void wait_for_more() {
  con::print("\n----- MORE -----");
  while (con::read_key() == not_a_key) {
  }
}

// Reads the sector afresh from the disk every time, so a change made meanwhile shows.
void sector_dump_screen(std::uint32_t sector, std::uint8_t drive, const std::uint8_t* work) {
  con::printf("ダンプ・セクター：%08Xh", sector);
  read_or_exit(sector, 1, drive);
  print_dump_half(work, 0);
  wait_for_more();
  print_dump_half(work, dump_half_bytes);
  con::printf("\nダンプ・セクター：%08Xh", sector);
  con::print("\n\n +,-,a,<Enter>,<ESC>:");
}

// Waits for a command key and returns the sector to show next; Escape ends the program.
std::uint32_t next_sector(std::uint32_t current) {
  for (;;) {
    const std::uint8_t key = con::read_key();
    const ViewCommand command = view_command(key);
    switch (command) {
      case ViewCommand::next:
      case ViewCommand::previous:
        con::put_char(key);
        con::print("\n");
        return sector_after(command, current);
      case ViewCommand::jump:
        // An answer that is not a number keeps the sector on the screen.
        con::put_char(key);
        con::print("\n\n");
        return ask_hex_once(address_prompt).value_or(current);
      case ViewCommand::reread:
        con::print("\n");
        return current;
      case ViewCommand::leave:
        proc::exit(0);
      case ViewCommand::bell:
        con::put_char(0x07);
        break;
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  const DriveProgram started = start_drive_program(
      Program::sectview, argc, argv, "\nUsage:SECTVIEW Drv_No(80,81,..)\n", ExtCheck::lenient);
  const std::uint8_t drive = started.drive;

  std::uint32_t sector = prompt_hex_lba(address_prompt);
  for (;;) {
    sector_dump_screen(sector, drive, started.buffers.work);
    sector = next_sector(sector);
  }
}
