// Arguments, prompts, confirmations, progress and error lines.
#include "common/prompts.h"

#include "base/address_text.h"
#include "base/text_scan.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

// Turns command-line words and typed answers into checked values and prints the shared progress
// and error lines. Scanners report a bad answer as an empty optional; the caller here then asks
// again, returns nothing or ends the program. Every refusal that ends the program goes through
// fail, so code after such a call can rely on the value being good.
constexpr const char* aborted_message = "\n処理は中断されました！\n";
constexpr std::uint16_t max_sectors_per_request = 126;

}  // namespace

std::optional<std::uint8_t> parse_drive_arg(std::string_view arg) {
  if (arg.size() != 2 || arg[0] != '8') return std::nullopt;
  // The mask keeps the number within 80h-87h: '1' (31h) gives 81h, and '9' (39h) gives 81h as
  // well.
  return static_cast<std::uint8_t>(0x80 | (static_cast<unsigned char>(arg[1]) & 7));
}

std::uint8_t only_drive_argument(int argc, char** argv, std::string_view usage) {
  std::optional<std::uint8_t> drive;
  if (argc == 2) drive = parse_drive_arg(argv[1]);
  if (!drive) fail(usage);
  return *drive;
}

bool is_switch_argument(std::string_view arg, char letter) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') && lower(arg[1]) == lower(letter);
}

DriveAndSwitch drive_and_switch_arguments(int argc, char** argv, std::string_view usage,
                                          char letter) {
  std::optional<std::uint8_t> drive;
  // argv[2] is read only when argc is 3. A third word that is not the switch leaves `drive` empty,
  // which leads to the usage line.
  const bool switch_given = argc == 3 && is_switch_argument(argv[2], letter);
  if (argc == 2 || switch_given) drive = parse_drive_arg(argv[1]);
  if (!drive) fail(usage);
  return {*drive, switch_given};
}

void fail(std::string_view message) {
  con::print(message);
  proc::exit(1);
}

void require_ext_support(std::uint8_t drive, ExtCheck form) {
  if (ext_check(drive, form) != 0) fail("拡張INT 13h でサポートされたHDDが見つかりません\n");
}

std::uint32_t prompt_hex_lba(std::string_view prompt) {
  for (;;) {
    con::print(prompt);
    std::optional<std::uint32_t> value = scan_hex_answer(con::read_answer());
    con::print("\n");
    if (value) return *value;
  }
}

std::uint64_t prompt_hex_address(std::string_view prompt) {
  for (;;) {
    con::print(prompt);
    std::optional<std::uint64_t> value = scan_hex_address_answer(con::read_answer());
    con::print("\n");
    if (value) return *value;
  }
}

std::optional<std::uint64_t> ask_hex_once(std::string_view prompt, std::uint64_t max) {
  con::print(prompt);
  const std::optional<std::uint64_t> value = scan_hex_address_answer(con::read_answer());
  con::print("\n");
  // The limit itself is accepted: only a value above `max` is dropped.
  if (!value || *value > max) return std::nullopt;
  return value;
}

CountVerdict judge_sector_count(std::int16_t answer) {
  // Read as unsigned, -1 becomes 65535, so one comparison refuses negative and oversized counts
  // alike.
  const auto count = static_cast<std::uint16_t>(answer);
  if (count == 0) return CountVerdict::zero;
  if (count > max_sectors_per_request) return CountVerdict::too_large;
  return CountVerdict::ok;
}

std::uint16_t prompt_sector_count(std::string_view prompt, std::string_view too_large_message) {
  std::optional<std::int16_t> answer;
  while (!answer) {
    con::print(prompt);
    answer = scan_decimal_answer(con::read_answer());
    con::print("\n");
  }
  switch (judge_sector_count(*answer)) {
    // No break is needed after these calls, since fail does not return.
    case CountVerdict::zero: fail("\nセクター数は１以上を指定して下さい。\n");
    case CountVerdict::too_large: fail(too_large_message);
    case CountVerdict::ok: break;
  }
  return static_cast<std::uint16_t>(*answer);
}

// The carriage return lets the next progress line overwrite this one; the error reports start with
// line ends to get clear of it.
void show_progress(std::uint64_t lba) { con::printf("読み取り中セクター：%llXh\r", lba_arg(lba)); }

void report_sector_error(std::uint64_t lba, int status) {
  con::printf("\n\nエラー発生セクター：%llXh ステータス：%Xh\n\n", lba_arg(lba),
              static_cast<unsigned>(status));
}

void report_range_error(std::uint64_t first, std::uint64_t last, int status) {
  con::printf("\n\nエラー発生セクター：%llXh-%llXh ステータス：%Xh\n\n", lba_arg(first),
              lba_arg(last), static_cast<unsigned>(status));
}

// The order matters: a key is read only once key_peek has reported one.
bool escape_waiting() { return key_peek() != 0 && con::read_key() == 0x1B; }

void poll_escape(std::string_view abort_message, void (*before_exit)()) {
  if (!escape_waiting()) return;
  // Has to run before fail, which never comes back.
  if (before_exit != nullptr) before_exit();
  fail(abort_message);
}

void confirm_yes(std::string_view question) {
  con::print(question);
  const std::uint8_t key = con::read_key();
  if (key != 'Y' && key != 'y') fail(aborted_message);
  con::put_char(key);
  con::print("\n");
}
