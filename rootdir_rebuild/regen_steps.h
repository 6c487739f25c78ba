// The steps DIRFX32 and DIRFX16 take alike: the drive letter argument, the refusal of the
// current drive, the lock commands, the boot record and root reads, the volume report and the
// hand-over of the new entries to the read buffer. Each step that fails prints its message and
// ends the program with status 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/program_table.h"
#include "common/volume.h"
#include "rootdir_rebuild/root_scan.h"

// The drive index of an argument: exactly one argument whose first character is a letter A-Z
// or a-z (the rest ignored); nothing otherwise.
std::optional<std::uint8_t> drive_letter_index(int argc, char** argv);

// drive_letter_index, printing `usage` and ending the program when there is none.
std::uint8_t drive_letter_or_exit(int argc, char** argv, std::string_view usage);

// Ends the program with "\nカレント装置のディレクトリー修復はできません。\n" when `index` is the
// default drive.
void refuse_current_drive(std::uint8_t index);

// "LOCK Z:" and "UNLOCK Z:" with the letter as typed in place of Z.
struct LockCommands {
  std::string lock;
  std::string unlock;
};
LockCommands lock_commands(char letter);

// Sector 0 into the read buffer, or "\nBPBセクターを読み取れませんでした。\n".
void read_boot_or_exit();

// Ends the program with the layout's refusal when the boot record counts neither one FAT nor two
// or lays the volume's parts past its end: the root would be looked for, saved and rewritten
// where the volume does not keep it.
void refuse_unusable_layout(const VolumeParams& params);

// Which of the two reports: DIRFX16 adds the root directory's sector count.
enum class VolumeReport { fat32, fat16 };

// The drive letter and the volume figures, in the order and framing of the reports.
void report_volume(char letter, const VolumeParams& params, VolumeReport form);

// The root (its first cluster, or the FAT16 region) into the read buffer, or
// "\nルートディレクトリーを読み取れませんでした。\n".
void read_root_or_exit(const VolumeParams& params);

// "\n\nルート直下のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが %d つ検出されました。\n"
void report_found(unsigned count);

// Copies all root_buffer_bytes of the entry buffer into the read buffer and clears the entry
// buffer: the read buffer then holds the new root image, the entry buffer is free for the
// read-back.
void move_entries_to_read_buffer(std::uint8_t* read_buffer, std::uint8_t* entry_buffer);

// The one write of the new root from the read buffer, with the read-back into the entry buffer
// and the comparison of the first `compared_bytes`; `lock` and `unlock` (when given) run around
// the write. Ends the program with the write, read-back or Verify message on failure.
void write_root_and_verify(const VolumeParams& params, const LockCommands* commands,
                           const std::uint8_t* read_buffer, const std::uint8_t* entry_buffer,
                           std::size_t compared_bytes);

// The closing line, then exit 0.
[[noreturn]] void finish_repair();

// What a regenerator holds once its volume's boot record is in the work buffer.
struct RegenStart {
  char letter = 'A';
  LockCommands commands;
  WorkBuffers buffers;
};

// Both regenerators' start: start_program (the console, "--help" and "--version", the banner),
// the drive letter (or `usage`), the drive through `service`, the refusal of the current drive,
// the lock commands, the writer declaration, the buffers and the boot record read. Every failure
// on the way ends the program.
RegenStart start_regen(Program program, VolService service, int argc, char** argv,
                       std::string_view usage);
