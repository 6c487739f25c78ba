// SECTPUT: overwrites up to 126 consecutive sectors of a fixed disk with a sector file, after
// saving their current contents to a backup file, and proves the patch by reading it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/address_text.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/file_read.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "sector_tools/sector_save.h"

namespace {

constexpr std::size_t name_buffer_size = 76;

// Loads the first `size` bytes of the image into the work buffer; a missing or short image ends
// the program before the disk is touched.
void load_image(const std::string& name, std::uint8_t* work, std::size_t size) {
  const int fd = open_named_file(name);
  if (fd < 0) fail("\nPatch ｲﾒｰｼﾞﾌｧｲﾙが見つかりません。\n");
  const std::size_t got = read_up_to(fd, work, size);
  ::close(fd);
  if (got < size) fail("\nｲﾒｰｼﾞﾌｧｲﾙの容量が不足です。\n");
}

void write_patch(std::uint64_t start, std::uint16_t count, std::uint8_t drive) {
  con::printf("\n書き込み中セクター：%llXh\r", lba_arg(start));
  write_verified_or_exit(start, count, drive, "\n\nVerify Error !!\n");
}

}  // namespace

int main(int argc, char** argv) {
  const DriveProgram started =
      start_drive_program(Program::sectput, argc, argv, "\nUsage:SECTPUT Drv_No(80,81,..)\n",
                          ExtCheck::lenient, DriveUse::writer);
  const std::uint8_t drive = started.drive;

  // prompt_hex_address asks again until the answer is a number: the write goes only where typed.
  const std::uint64_t start =
      prompt_hex_address("Patchする論理セクターアドレスを入力(HexDecimal)：");
  const std::uint16_t count = prompt_sector_count("Patchするセクター数を入力(Decimal)：",
                                                  "\nPatchするセクター数が大きすぎます。\n");
  save_sectors_to_file(start, count, drive, started.buffers.work);  // the backup
  const std::string image =
      prompt_file_name("\nPatchイメージファイル名を入力して下さい:", name_buffer_size, false);
  load_image(image, started.buffers.work, std::size_t{count} * sector_size);
  write_patch(start, count, drive);
  con::print("\n\n正常にPatch処理を終了しました。\n");
  proc::exit(0);
}
