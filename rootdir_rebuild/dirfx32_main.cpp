// DIRFX32: rebuilds the first cluster of a FAT32 volume's lost root directory from the
// subdirectories found directly below it, listed as A0001, A0002, ... After saving the old root
// cluster and the new entries to files it writes the cluster once, on confirmation, and reads
// it back for comparison.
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
constexpr const char* not_fat32 = "\nFAT32のBPB識別子を認識できませんでした。\n";

VolumeParams fat32_params_or_exit(const std::uint8_t* boot) {
  std::optional<VolumeParams> params;
  if (has_fat32_name(SectorView(boot, sector_size))) params = fat32_params(boot);
  if (!params) fail(not_fat32);
  refuse_unusable_layout(*params);
  return *params;
}

// A cluster larger than a buffer cannot be read in one piece, nor its size held in 16 bits.
void refuse_large_cluster(std::uint32_t cluster_bytes) {
  if (cluster_bytes > root_buffer_bytes) {
    fail("\nクラスタサイズが大きすぎるため修復できません。\n");
  }
}

// Entries beyond the root's first cluster cannot be written there; both files are saved, the
// root is left as it is, and the run counts as a failure because nothing was repaired.
void refuse_entries_beyond_cluster(std::uint32_t cluster_bytes, unsigned count) {
  if (cluster_bytes / 32 >= count) return;
  con::print("\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰｴﾝﾄﾘｰ数が大きい為、直接Patchできません。\n");
  fail("作者のサポートを受けてください。\n");
}

}  // namespace

int main(int argc, char** argv) {
  const RegenStart start = start_regen(Program::dirfx32, VolService::fat32_7305, argc, argv,
                                       "Usage:DIRFX32 drive-letter \n");
  const char letter = start.letter;
  const LockCommands& commands = start.commands;
  const WorkBuffers& buffers = start.buffers;
  const VolumeParams params = fat32_params_or_exit(buffers.work);
  report_volume(letter, params, VolumeReport::fat32);
  const std::uint32_t cluster_bytes = params.cluster_sectors * params.sector_bytes;
  refuse_large_cluster(cluster_bytes);
  read_root_or_exit(params);
  save_buffer_to_file("\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰを保存するﾌｧｲﾙ名を入力して下さい:", name_buffer_size,
                      buffers.work, cluster_bytes);

  EntryTable table{buffers.verify, 0, params.entry_capacity};
  scan_volume(params, buffers.work, table,
              "\nｴﾝﾄﾘｰﾊﾞｯﾌｧ以上のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが、検出されました。\n"
              "処理を中断します。サポートを申請してください。\n");
  report_found(table.count);
  con::print("この情報を保存します。");
  move_entries_to_read_buffer(buffers.work, buffers.verify);
  save_buffer_to_file("\n復旧したﾃﾞｨﾚｸﾄﾘｰ情報を保存するﾌｧｲﾙ名を入力して下さい:", name_buffer_size,
                      buffers.work, std::size_t{table.count} * 32);
  refuse_entries_beyond_cluster(cluster_bytes, table.count);

  confirm_yes("修復したイメージをPatchしますか？( Y,y / etc):");
  // The whole cluster is compared, zeros included: a sector of it left unwritten would keep
  // stale entries behind the new ones.
  write_root_and_verify(params, &commands, buffers.work, buffers.verify, cluster_bytes);
  finish_repair();
}
