// SECTGET: saves up to 126 consecutive sectors of a fixed disk to a sector file.
#include <cstdint>

#include "common/dialogue.h"
#include "platform/process/process.h"
#include "sector_tools/sector_save.h"

int main(int argc, char** argv) {
  const DriveProgram started = start_drive_program(
      Program::sectget, argc, argv, "\nUsage:SECTGET Drv_No(80,81,..)\n", ExtCheck::lenient);
  const std::uint64_t start =
      prompt_hex_address("保存する論理セクターアドレスを入力(HexDecimal)：");
  const std::uint16_t count = prompt_sector_count("保存するセクター数を入力(Decimal)：",
                                                  "\n保存するセクター数が大きすぎます。\n");
  save_sectors_to_file(start, count, started.drive, started.buffers.work);
  proc::exit(0);
}
