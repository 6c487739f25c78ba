// SECTVIEW: shows one sector of a fixed disk at a time as a hexadecimal and character dump and
// steps through the disk by single keys. It only ever reads the disk.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/address_text.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/sector_dump.h"
#include "platform/console/console.h"

namespace {

constexpr const char* address_prompt = "ダンプする論理セクターアドレスを入力(HexDecimal)：";
// A byte FFh from the keyboard at the MORE wait is no key press.
constexpr std::uint8_t not_a_key = 0xFF;

void wait_for_more() {
  con::print("\n----- MORE -----");
  while (con::read_key() == not_a_key) {}
}

// Reads the sector afresh from the disk every time, so a change made meanwhile shows.
void sector_dump_screen(std::uint64_t sector, std::uint8_t drive, const std::uint8_t* work) {
  con::printf("ダンプ・セクター：%08llXh", lba_arg(sector));
  read_or_exit(sector, 1, drive);
  print_dump_half(work, 0);
  wait_for_more();
  print_dump_half(work, dump_half_bytes);
  con::printf("\nダンプ・セクター：%08llXh", lba_arg(sector));
  con::print("\n\n +,-,a,<Enter>,<ESC>:");
}

// The highest address "+" and "a" go to: the drive's last sector on a drive beyond 2^32
// sectors, FFFFFFFFh otherwise (where "+" wraps to sector 0 as it always has).
std::uint64_t last_view_address(std::uint8_t drive, std::uint8_t* work) {
  std::memset(work, 0, params_clear_size);
  const std::uint64_t total = ext_get_params(drive) == 0 ? drive_figures(work).total_sectors : 0;
  return std::max<std::uint64_t>(total != 0 ? total - 1 : 0, 0xFFFFFFFFu);
}

}  // namespace

int main(int argc, char** argv) {
  const DriveProgram started = start_drive_program(
      Program::sectview, argc, argv, "\nUsage:SECTVIEW Drv_No(80,81,..)\n", ExtCheck::lenient);
  const std::uint8_t drive = started.drive;

  const std::uint64_t last = last_view_address(drive, started.buffers.work);
  std::uint64_t sector = prompt_hex_address(address_prompt);
  for (;;) {
    sector_dump_screen(sector, drive, started.buffers.work);
    sector = next_view_sector(sector, address_prompt, last);
  }
}
