// The shared steps of the two root directory regenerators.
#include "rootdir_rebuild/regen_steps.h"

#include <cstring>

#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/volume.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

// Carries a root directory repair from the command line to the final comparison. start_regen runs
// the opening steps and leaves the boot record in the work buffer; the caller then works out the
// volume's figures and calls the later steps in turn. Two buffers are shared throughout: the work
// buffer holds the boot record, then the old root, then the new one, while the other collects
// entries and later takes the read-back. Each read replaces what was there, so the figures must be
// taken from the boot record before the root is read.
std::optional<std::uint8_t> drive_letter_index(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const char letter = argv[1][0];
  if (letter >= 'A' && letter <= 'Z') return static_cast<std::uint8_t>(letter - 'A');
  if (letter >= 'a' && letter <= 'z') return static_cast<std::uint8_t>(letter - 'a');
  return std::nullopt;
}

std::uint8_t drive_letter_or_exit(int argc, char** argv, std::string_view usage) {
  const std::optional<std::uint8_t> index = drive_letter_index(argc, argv);
  if (!index) fail(usage);
  return *index;
}

void refuse_current_drive(std::uint8_t index) {
  if (current_drive() == index) fail("\nカレント装置のディレクトリー修復はできません。\n");
}

LockCommands lock_commands(char letter) {
  return {std::string("LOCK ") + letter + ":", std::string("UNLOCK ") + letter + ":"};
}

void read_boot_or_exit() {
  if (vol_read(0, 1) != 0) fail("\nBPBセクターを読み取れませんでした。\n");
}

void refuse_unusable_layout(const VolumeParams& params) {
  if (params.layout.fault != FatLayoutFault::none) fail(fat_layout_refusal(params.layout));
}

void report_volume(char letter, const VolumeParams& p, VolumeReport form) {
  // Keeps the low 16 bits, so 12345h is shown as 2345h; the volume total and the sector size are
  // printed whole.
  auto low16 = [](std::uint32_t v) { return v & 0xFFFFu; };
  con::print("\n指定されたドライブレター：");
  con::printf("%c", letter);
  con::printf("\nボリュームの総セクター数：%Xh", p.volume_sectors);
  con::printf("\nセクターサイズ：%u", p.sector_bytes);
  con::printf("\nFATセクター数:%Xh", low16(p.fat_sectors));
  con::printf("\nセクター/クラスタ数：%Xh", low16(p.cluster_sectors));
  con::printf("\nBootセクター数:%Xh", low16(p.reserved_sectors));
  if (form == VolumeReport::fat16) {
    con::printf("\nルートディレクトリーセクター数：%Xh", low16(p.root_span));
  }
  con::printf("\nルートディレクトリー開始セクター：%Xh", low16(p.root_start));
  con::printf("\nデータ開始セクター：%Xh\n", low16(p.cluster2_start));
}

void read_root_or_exit(const VolumeParams& params) {
  if (vol_read(params.root_start, params.root_span) != 0) {
    fail("\nルートディレクトリーを読み取れませんでした。\n");
  }
}

void report_found(unsigned count) {
  con::printf("\n\nルート直下のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが %u つ検出されました。\n", count);
}

void move_entries_to_read_buffer(std::uint8_t* read_buffer, std::uint8_t* entry_buffer) {
  std::memcpy(read_buffer, entry_buffer, root_buffer_bytes);
  // Until this clear both buffers hold the same bytes, and a read-back that stored nothing would
  // still compare equal.
  std::memset(entry_buffer, 0, root_buffer_bytes);
}

// The volume calls take no pointer and use the buffers registered with vol_set_buffers, so the two
// passed here must be those same ones.
void write_root_and_verify(const VolumeParams& params, const LockCommands* commands,
                           const std::uint8_t* read_buffer, const std::uint8_t* entry_buffer,
                           std::size_t compared_bytes) {
  if (commands != nullptr) run_dos_command(commands->lock);
  if (vol_write(params.root_start, params.root_span) != 0) {
    fail("\nルートディレクトリーの書き込みエラーです。\n");
  }
  if (commands != nullptr) run_dos_command(commands->unlock);
  if (vol_read_verify(params.root_start, params.root_span) != 0) {
    fail("\nルートディレクトリーの読み込みエラーです。\n");
  }
  if (std::memcmp(entry_buffer, read_buffer, compared_bytes) != 0) {
    fail("\nVerify エラーが発生しました。\n");
  }
}

void finish_repair() {
  con::print("\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰの復旧処理は完了しました。\n");
  proc::exit(0);
}

RegenStart start_regen(Program program, VolService service, int argc, char** argv,
                       std::string_view usage) {
  start_program(program, argc, argv);
  const std::uint8_t index = drive_letter_or_exit(argc, argv, usage);
  RegenStart start;
  // Reading argv[1] relies on the check above, which ends the program unless there is exactly one
  // argument. The letter keeps its case: "c:" gives index 2 but "LOCK c:".
  start.letter = argv[1][0];
  vol_set_drive(index, service);
  refuse_current_drive(index);
  start.commands = lock_commands(start.letter);
  vol_declare_writer(index);
  start.buffers = alloc_work_buffers(program);
  // Must precede the boot record read, which has no other way to know its destination.
  vol_set_buffers(start.buffers.work, start.buffers.verify);
  read_boot_or_exit();
  vol_describe_drives_for_writer();
  return start;
}
