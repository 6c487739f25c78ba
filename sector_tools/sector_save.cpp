// Reading sectors into a sector file.
#include "sector_tools/sector_save.h"

#include "base/address_text.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/save_dialogue.h"
#include "platform/console/console.h"

namespace {

// Reads a run of sectors and hands the filled work buffer to the save dialogue; work must be the
// buffer read_or_exit fills, since that call is given no destination.
constexpr std::size_t name_buffer_size = 76;

}  // namespace

void save_sectors_to_file(std::uint64_t start, std::uint16_t count, std::uint8_t drive,
                          const std::uint8_t* work) {
  con::printf("読み取り中セクター：%llXh\n", lba_arg(start));
  read_or_exit(start, count, drive);
  save_buffer_to_file("\nセクター情報を保存するﾌｧｲﾙ名を入力して下さい:", name_buffer_size, work,
                      std::size_t{count} * sector_size);
  con::print("\n拡張INT 13hを使ってセクターをファイルに保存しました。\n");
}
