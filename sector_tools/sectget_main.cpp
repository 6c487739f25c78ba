// SECTGET: saves up to 126 consecutive sectors of a fixed disk to a sector file.
#include <cstdint>
#include <string_view>

#include "common/dialogue.h"
#include "common/disk.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr std::size_t name_buffer_size = 76;

void read_sectors(std::uint32_t start, std::uint16_t count, std::uint8_t drive) {
  con::printf("読み取り中セクター：%Xh\n", start);
  const int status = ext_read(start, count, drive);
  if (status != 0) {
    report_sector_error(start, status);
    proc::exit(1);
  }
}

} // namespace

int main(int argc, char** argv) {
  con::init();
  print_banner(Program::sectget);
  const WorkBuffers buffers = alloc_work_buffers(Program::sectget);
  const std::uint8_t drive =
      only_drive_argument(argc, argv, "\nUsage:SECTGET Drv_No(80,81,..)\n");
  require_ext_support(drive, ExtCheck::lenient);

  const std::uint32_t start = prompt_hex_lba("保存する論理セクターアドレスを入力(HexDecimal)：");
  const std::uint16_t count = prompt_sector_count("保存するセクター数を入力(Decimal)：",
                                                  "\n保存するセクター数が大きすぎます。\n");
  read_sectors(start, count, drive);
  save_buffer_to_file("\nセクター情報を保存するﾌｧｲﾙ名を入力して下さい:", name_buffer_size,
                      buffers.work, std::size_t{count} * sector_size);
  con::print("\n拡張INT 13hを使ってセクターをファイルに保存しました。\n");
  proc::exit(0);
}
