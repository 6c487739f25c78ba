// DIRFX16: rebuilds the fixed root directory region of a FAT16 (or FAT12) volume from the
// subdirectories found directly below it, listed as A0001, A0002, ... After saving the old
// region to a file it writes the region once, on confirmation, with the volume lock when asked,
// and reads it back for comparison.
#include <cstdint>
#include <optional>

#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/volume.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "rootdir_rebuild/regen_steps.h"
#include "rootdir_rebuild/root_scan.h"

namespace {

constexpr std::size_t name_buffer_size = 66;
constexpr std::uint32_t max_root_entries = 2016;  // 7E0h: the most a buffer holds
constexpr const char* not_fat16 = "\nFAT16のBPB識別子を認識できませんでした。\n";

VolumeParams fat16_params_or_exit(const std::uint8_t* boot) {
  std::optional<VolumeParams> params;
  if (has_fat1x_name(SectorView(boot, sector_size))) params = fat16_params(boot);
  if (!params) fail(not_fat16);
  refuse_unusable_layout(*params);
  if (params->root_entry_count > max_root_entries) {
    fail("\nディレクトリーエントリー数が大きすぎます。\n");
  }
  return *params;
}

// The lock question: any key is an answer, only Y or y meaning yes; the key is echoed.
bool ask_for_lock() {
  con::print("Lock コマンドをかける必要がありますか( Y,y / etc):");
  const std::uint8_t key = con::read_key();
  con::put_char(key);
  con::print("\n");
  return key == 'Y' || key == 'y';
}

}  // namespace

int main(int argc, char** argv) {
  const RegenStart start =
      start_regen(Program::dirfx16, VolService::int25, argc, argv, "Usage:DIRFX16 drive-letter \n");
  const char letter = start.letter;
  const LockCommands& commands = start.commands;
  const WorkBuffers& buffers = start.buffers;
  const VolumeParams params = fat16_params_or_exit(buffers.work);
  report_volume(letter, params, VolumeReport::fat16);
  read_root_or_exit(params);
  const std::size_t root_bytes = std::size_t{params.root_span} * params.sector_bytes;
  save_buffer_to_file("\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰを保存するﾌｧｲﾙ名を入力して下さい:", name_buffer_size,
                      buffers.work, root_bytes);

  EntryTable table{buffers.verify, 0, params.entry_capacity};
  scan_volume(params, buffers.work, table,
              "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰｴﾝﾄﾘｰ以上のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが、検出されました。\n"
              "処理を中断します。\n");
  report_found(table.count);
  confirm_yes("この情報をPatchしますか？( Y,y / etc):");
  const bool lock = ask_for_lock();
  move_entries_to_read_buffer(buffers.work, buffers.verify);
  write_root_and_verify(params, lock ? &commands : nullptr, buffers.work, buffers.verify,
                        root_bytes);
  finish_repair();
}
