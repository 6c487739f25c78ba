// Arguments, prompts, confirmations, progress and error lines, the Escape poll.
//
// Routines that end the program (a refused count, Escape, a refusal) print their message and exit
// with status 1 through proc::exit; the rest return values the program decides on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/disk.h"

// The drive number of a drive argument: exactly two characters, the first "8"; the number is
// 80h | (second character & 7). Nothing when the argument is malformed.
std::optional<std::uint8_t> parse_drive_arg(std::string_view arg);

// The drive of a command line whose only argument is the drive; anything else prints `usage`
// and ends the program with status 1.
std::uint8_t only_drive_argument(int argc, char** argv, std::string_view usage);

// Whether `arg` is the switch of `letter`: "/" or "-" and the letter in either case ("/M", "-m").
bool is_switch_argument(std::string_view arg, char letter);

// The drive, and whether the switch of `letter` follows it, of a command line of the drive
// alone or the drive and that switch; anything else prints `usage` and ends the program with
// status 1.
struct DriveAndSwitch {
  std::uint8_t drive = 0x80;
  bool switch_given = false;
};
DriveAndSwitch drive_and_switch_arguments(int argc, char** argv, std::string_view usage,
                                          char letter);

// Prints `message` and ends the program with status 1.
[[noreturn]] void fail(std::string_view message);

// ext_check on the drive; on -1 prints "拡張INT 13h でサポートされたHDDが見つかりません\n", exits 1.
void require_ext_support(std::uint8_t drive, ExtCheck form);

// Prints the prompt, reads one answer, prints "\n". An answer that is not a hex answer
// (base/text_scan.h) asks again (the prompt is printed again).
std::uint32_t prompt_hex_lba(std::string_view prompt);

// The same for a sector address of a disk whose sectors go beyond 2^32: up to 16 significant
// digits (scan_hex_address_answer).
std::uint64_t prompt_hex_address(std::string_view prompt);

// Prints the prompt, reads one answer, prints "\n"; nothing when the answer is not a number or
// exceeds `max` (for a prompt whose caller keeps its current value then).
std::optional<std::uint64_t> ask_hex_once(std::string_view prompt, std::uint64_t max);

// The decision of prompt_sector_count on a typed count.
enum class CountVerdict { ok, zero, too_large };
CountVerdict judge_sector_count(std::int16_t answer);

// Prompts for a count (as prompt_hex_lba does); 0 prints "\nセクター数は１以上を指定して下さい。\n",
// more than 126 (negative answers included) prints `too_large_message`, both exit 1.
std::uint16_t prompt_sector_count(std::string_view prompt, std::string_view too_large_message);

// "読み取り中セクター：%lXh\r"
void show_progress(std::uint64_t lba);
// "\n\nエラー発生セクター：%lXh ステータス：%Xh\n\n"
void report_sector_error(std::uint64_t lba, int status);
// "\n\nエラー発生セクター：%lXh-%lXh ステータス：%Xh\n\n"
void report_range_error(std::uint64_t first, std::uint64_t last, int status);

// Between two units of work: a waiting key is read; Escape runs `before_exit` (when given),
// prints `abort_message` and exits 1. Any other key is thrown away.
void poll_escape(std::string_view abort_message, void (*before_exit)() = nullptr);

// The test poll_escape makes, for a loop that ends itself: a waiting key is read, and true when
// it was Escape; any other key is thrown away.
bool escape_waiting();

// Prints the question (ending "( Y,y / etc):") and reads one key: "Y"/"y" is echoed followed by
// "\n"; any other key prints "\n処理は中断されました！\n" and exits 1.
void confirm_yes(std::string_view question);
