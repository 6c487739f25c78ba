// The dialogue conventions every program shares: banner, start-up, prompts, confirmations,
// progress and error lines, the Escape poll and the file-saving dialogue.
//
// Routines that end the program (a refused count, a failed save, Escape) print their message and
// exit with status 1 through proc::exit; the rest return values the program decides on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/disk.h"

enum class Program {
  surfscan, dupdisk, partmend, sigscan, tblrebld, bootfx32, dirfx32, dirfx16, bootfx16,
  sectput, pioview, piodup, sectget, rungrab, sectview,
};

// Start-up data of one program: banner, buffer sizes, memory failure message.
struct ProgramInfo {
  Program program;
  const char* name;           // upper-case name shown in the banner
  const char* version;
  std::size_t work_size;      // work_buffer bytes
  std::size_t verify_size;    // verify_buffer bytes, 0 = none
  const char* memory_message;
};

const ProgramInfo& program_info(Program program);

// The banner exactly as printed: name, "Ver", version and the maker's notice, with the program's
// own framing (leading "\r\n", trailing empty line, or CR-LF).
std::string banner_text(Program program);
void print_banner(Program program);

struct WorkBuffers {
  std::uint8_t* work = nullptr;
  std::uint8_t* verify = nullptr;
};

// Allocates work_buffer (and verify_buffer where the program has one), registers them with the
// disk layer, and exits with the memory message when an allocation fails. Never freed.
WorkBuffers alloc_work_buffers(Program program);

// The drive number of a drive argument: exactly two characters, the first "8"; the number is
// 80h | (second character & 7). Nothing when the argument is malformed.
std::optional<std::uint8_t> parse_drive_arg(std::string_view arg);

// The drive of a command line whose only argument is the drive; anything else prints `usage`
// and ends the program with status 1.
std::uint8_t only_drive_argument(int argc, char** argv, std::string_view usage);

// Prints `message` and ends the program with status 1.
[[noreturn]] void fail(std::string_view message);

// ext_check on the drive; on -1 prints "拡張INT 13h でサポートされたHDDが見つかりません\n", exits 1.
void require_ext_support(std::uint8_t drive, ExtCheck form);

// Answer conversions. A hexadecimal address is 1 to 8 hex digits, optionally after "0x"; a
// decimal count is an optional sign and digits, held to the signed 16-bit range (a value beyond
// it reads as 32767, so it is refused as too large). Anything else is not a number.
std::optional<std::uint32_t> parse_hex_answer(std::string_view token);
std::optional<std::int16_t> parse_dec_answer(std::string_view token);

// Prints the prompt, reads one answer, prints "\n". An answer that is not a number asks again
// (the prompt is printed again).
std::uint32_t prompt_hex_lba(std::string_view prompt);

// The decision of prompt_sector_count on a typed count.
enum class CountVerdict { ok, zero, too_large };
CountVerdict judge_sector_count(std::int16_t answer);

// Prompts for a count (as prompt_hex_lba does); 0 prints "\nセクター数は１以上を指定して下さい。\n",
// more than 126 (negative answers included) prints `too_large_message`, both exit 1.
std::uint16_t prompt_sector_count(std::string_view prompt, std::string_view too_large_message);

// "読み取り中セクター：%lXh\r"
void show_progress(std::uint32_t lba);
// "\n\nエラー発生セクター：%lXh ステータス：%Xh\n\n"
void report_sector_error(std::uint32_t lba, int status);
// "\n\nエラー発生セクター：%lXh-%lXh ステータス：%Xh\n\n"
void report_range_error(std::uint32_t first, std::uint32_t last, int status);

// Between two units of work: a waiting key is read; Escape runs `before_exit` (when given),
// prints `abort_message` and exits 1. Any other key is thrown away.
void poll_escape(std::string_view abort_message, void (*before_exit)() = nullptr);

// Prints the question (ending "( Y,y / etc):") and reads one key: "Y"/"y" is echoed followed by
// "\n"; any other key prints "\n処理は中断されました！\n" and exits 1.
void confirm_yes(std::string_view question);

// Reads one file name word of at most `buffer_size - 1` characters, after printing `prompt`;
// prints "\n" after the answer when `newline_after`. A longer name asks again.
std::string prompt_file_name(std::string_view prompt, std::size_t buffer_size, bool newline_after);

// The file-saving dialogue: name prompt, existence test with the overwrite question, one write
// of `size` bytes. Exits 1 with "\n保存ファイルを作成できません！\n", "\n処理は中断されました！\n"
// or "\n保存メディアの容量が不足です。\n". Returns the name the data was saved under.
std::string save_buffer_to_file(std::string_view prompt, std::size_t name_buffer_size,
                                const std::uint8_t* data, std::size_t size,
                                bool newline_after = true);

// The existence test and overwrite question alone (the steps a log file uses): creates the file
// when it does not exist; asks `question` when it does and empties it on yes.
void create_or_confirm_overwrite(const std::string& name, std::string_view question);

// Writes `size` bytes to an existing file in one request; false when it comes up short.
bool write_whole_file(const std::string& name, const std::uint8_t* data, std::size_t size);

// Framings of report_drive_geometry.
enum class GeometryFraming { surfscan, dupdisk, partmend, sigscan };

// The parameter and total lines for a usable query, or the fallback line when `figures` is null
// or reports a total of 0. Returns true when the figures were usable.
bool report_drive_geometry(GeometryFraming framing, const DriveFigures* figures);

// The standard calendar text of a time of day, "%a %b %d %H:%M:%S %Y\n" with English day and
// month abbreviations whatever the locale, in local time.
std::string calendar_text(std::time_t when);
