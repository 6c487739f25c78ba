// The dialogue conventions shared by every program.
#include "common/dialogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr const char* memory_short = "作業用のメモリーが足りません。\n";
constexpr const char* memory_unavailable = "作業メモリーが取得できません。\n";
constexpr const char* piodup_memory = "Can not memory allocation !\n";
constexpr const char* maker_notice = "(C) 2026 diskmend";
constexpr const char* aborted_message = "\n処理は中断されました！\n";
// At 512 bytes a sector, 126 sectors take 64512 bytes, which is 0xFC00, the work buffer size most
// rows of program_table ask for.
constexpr std::uint16_t max_sectors_per_request = 126;

// The two sizes are the bytes of the work buffer and of the verify buffer; a verify size of 0
// means alloc_work_buffers requests no second buffer. The first row doubles as the fallback of
// program_info, so moving it changes what an unlisted program gets.
constexpr ProgramInfo program_table[] = {
    {Program::surfscan, "SURFSCAN", "1.41", 0xFC00, 0, memory_short},
    {Program::dupdisk, "DUPDISK", "1.4c", 0xFC00, 0xFC00, memory_short},
    {Program::partmend, "PARTMEND", "0.8", 0xFC00, 0xFC00, memory_short},
    {Program::sigscan, "SIGSCAN", "3.1", 0xFC00, 0, memory_short},
    {Program::tblrebld, "TBLREBLD", "2.0c", 0xFC00, 0xFC00, memory_short},
    {Program::bootfx32, "BOOTFX32", "0.9", 0xFC00, 0x200, memory_short},
    {Program::dirfx32, "DIRFX32", "1.0", 0xFC00, 0xFC00, memory_unavailable},
    {Program::dirfx16, "DIRFX16", "1.0", 0xFC00, 0xFC00, memory_unavailable},
    {Program::bootfx16, "BOOTFX16", "0.9", 0xFC00, 0x200, memory_short},
    {Program::sectput, "SECTPUT", "1.2", 0xFC00, 0xFC00, memory_short},
    {Program::pioview, "PIOVIEW", "1.0", 0x8000, 0, memory_short},
    {Program::piodup, "PIODUP", "0.3", 0x8000, 0, piodup_memory},
    {Program::sectget, "SECTGET", "1.1", 0xFC00, 0xFC00, memory_short},
    {Program::rungrab, "RUNGRAB", "2.0a", 0x8000, 0, memory_short},
    {Program::sectview, "SECTVIEW", "1.0", 0xFC00, 0xFC00, memory_short},
};

bool banner_starts_with_crlf(Program p) { return p == Program::sectget || p == Program::sectput; }

bool banner_ends_with_empty_line(Program p) {
  switch (p) {
    case Program::sectget: case Program::sectput: case Program::sectview: case Program::dupdisk:
    case Program::partmend: case Program::sigscan: case Program::tblrebld: case Program::piodup:
      return true;
    default:
      return false;
  }
}

// The memory comes zero-filled from calloc. A failed request goes to fail, which ends the program,
// so callers use the result without a null check.
std::uint8_t* allocate_or_fail(std::size_t size, const char* message) {
  auto* buffer = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (buffer == nullptr) fail(message);
  return buffer;
}

// An empty string is refused as well, so a true result promises at least one digit and hex_value
// can be applied to each character.
bool all_hex_digits(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return !s.empty();
}

// Valid only after all_hex_digits has accepted the text: whatever is neither a decimal digit nor a
// lower-case letter is computed as if it were A to F.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The file name word, or nothing when it does not fit the name buffer.
std::optional<std::string> read_file_name(std::size_t buffer_size) {
  std::string name = con::read_answer();
  // The extra 1 leaves room for a terminating null: a buffer size of 13 accepts names of up to 12
  // characters.
  if (name.size() + 1 > buffer_size) return std::nullopt;
  return name;
}

} // namespace

const ProgramInfo& program_info(Program program) {
  for (const ProgramInfo& info : program_table) {
    if (info.program == program) return info;
  }
  return program_table[0];
}

std::string banner_text(Program program) {
  const ProgramInfo& info = program_info(program);
  std::string text = banner_starts_with_crlf(program) ? "\r\n" : "";
  text += std::string(info.name) + " Ver " + info.version + "  " + maker_notice;
  // SURFSCAN is the one banner closed by CR LF; the others end in one or two plain newlines, as
  // banner_ends_with_empty_line decides.
  if (program == Program::surfscan) {
    text += "\r\n";
  } else {
    text += banner_ends_with_empty_line(program) ? "\n\n" : "\n";
  }
  return text;
}

void print_banner(Program program) { con::print(banner_text(program)); }

// Besides allocating, this registers the buffers with the disk layer. It has to run before
// ext_read, ext_write or ext_get_params, which work through the registered transfer buffer, and
// before ext_read_verify where a verify buffer is used.
WorkBuffers alloc_work_buffers(Program program) {
  const ProgramInfo& info = program_info(program);
  WorkBuffers buffers;
  buffers.work = allocate_or_fail(info.work_size, info.memory_message);
  set_xfer_buffer(buffers.work);
  if (info.verify_size != 0) {
    buffers.verify = allocate_or_fail(info.verify_size, info.memory_message);
    set_verify_buffer(buffers.verify);
  }
  return buffers;
}

// Accepts exactly two characters, the first being '8'. The low three bits of the second become the
// unit number, so "81" gives 0x80 | 1 = 0x81 and the result stays within 0x80 to 0x87.
std::optional<std::uint8_t> parse_drive_arg(std::string_view arg) {
  if (arg.size() != 2 || arg[0] != '8') return std::nullopt;
  return static_cast<std::uint8_t>(0x80 | (static_cast<unsigned char>(arg[1]) & 7));
}

std::uint8_t only_drive_argument(int argc, char** argv, std::string_view usage) {
  std::optional<std::uint8_t> drive;
  // argc counts the program name too, so 2 means exactly one argument. With more or fewer, drive
  // stays empty and the usage text ends the program.
  if (argc == 2) drive = parse_drive_arg(argv[1]);
  if (!drive) fail(usage);
  return *drive;
}

// Callers count on this not returning: only_drive_argument, for one, dereferences its optional
// right after the check. The exit status is 1 whatever the message.
void fail(std::string_view message) {
  con::print(message);
  proc::exit(1);
}

void require_ext_support(std::uint8_t drive, ExtCheck form) {
  if (ext_check(drive, form) != 0) fail("拡張INT 13h でサポートされたHDDが見つかりません\n");
}

std::optional<std::uint32_t> parse_hex_answer(std::string_view token) {
  // The prefix is removed only when something follows it. A bare "0x" keeps its x and is then
  // refused by the digit test.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    token.remove_prefix(2);
  }
  // Eight digits fill 32 bits exactly, so the loop below cannot shift digits out. Leading zeros
  // count towards the limit: "000000001" is refused although its value is small.
  if (!all_hex_digits(token) || token.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : token) value = (value << 4) | static_cast<std::uint32_t>(hex_value(c));
  return value;
}

std::optional<std::int16_t> parse_dec_answer(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) {
    negative = token[0] == '-';
    token.remove_prefix(1);
  }
  if (token.empty()) return std::nullopt;
  long value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    // Accumulation stops once the value has passed 32767, so it never exceeds 327679 and cannot
    // overflow a long. The loop still runs on, because a later non-digit must reject the whole
    // answer.
    if (value <= 32767) value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  // Out-of-range values of either sign become 32767: "-40000" accumulates to 40000, is negated,
  // falls below -32768 and comes back as 32767. judge_sector_count then finds it too large.
  if (value > 32767 || value < -32768) return static_cast<std::int16_t>(32767);
  return static_cast<std::int16_t>(value);
}

// Asks again until the answer parses, so the caller receives a valid number. The newline is
// printed after refused answers too.
std::uint32_t prompt_hex_lba(std::string_view prompt) {
  for (;;) {
    con::print(prompt);
    std::optional<std::uint32_t> value = parse_hex_answer(con::read_answer());
    con::print("\n");
    if (value) return *value;
  }
}

// The answer is judged as unsigned, which puts negative numbers with the large ones: -1 becomes
// 65535 and is too_large, not zero.
CountVerdict judge_sector_count(std::int16_t answer) {
  const auto count = static_cast<std::uint16_t>(answer);
  if (count == 0) return CountVerdict::zero;
  if (count > max_sectors_per_request) return CountVerdict::too_large;
  return CountVerdict::ok;
}

// Text that is not a number brings the prompt back, but a number outside 1 to 126 ends the program
// through fail.
std::uint16_t prompt_sector_count(std::string_view prompt, std::string_view too_large_message) {
  std::optional<std::int16_t> answer;
  while (!answer) {
    con::print(prompt);
    answer = parse_dec_answer(con::read_answer());
    con::print("\n");
  }
  switch (judge_sector_count(*answer)) {
    // No break is needed after this case or the next, since fail does not come back.
    case CountVerdict::zero: fail("\nセクター数は１以上を指定して下さい。\n");
    case CountVerdict::too_large: fail(too_large_message);
    case CountVerdict::ok: break;
  }
  return static_cast<std::uint16_t>(*answer);
}

// The closing carriage return leaves the cursor at the start of the line, so the next progress
// report overwrites this one.
void show_progress(std::uint32_t lba) { con::printf("読み取り中セクター：%Xh\r", lba); }

void report_sector_error(std::uint32_t lba, int status) {
  con::printf("\n\nエラー発生セクター：%Xh ステータス：%Xh\n\n", lba, static_cast<unsigned>(status));
}

void report_range_error(std::uint32_t first, std::uint32_t last, int status) {
  con::printf("\n\nエラー発生セクター：%Xh-%Xh ステータス：%Xh\n\n", first, last,
              static_cast<unsigned>(status));
}

// Meant to be called repeatedly during long work: it peeks first and reads a key only when the
// peek is nonzero. A key other than Esc (0x1B) is consumed and dropped. before_exit may be null;
// it runs ahead of fail because nothing runs in the caller afterwards.
void poll_escape(std::string_view abort_message, void (*before_exit)()) {
  if (key_peek() == 0) return;
  if (con::read_key() != 0x1B) return;
  if (before_exit != nullptr) before_exit();
  fail(abort_message);
}

// Returning means yes. Any key but Y or y ends the program, so callers need no branch for a
// refusal.
void confirm_yes(std::string_view question) {
  con::print(question);
  const std::uint8_t key = con::read_key();
  if (key != 'Y' && key != 'y') fail(aborted_message);
  con::put_char(key);
  con::print("\n");
}

// A name too long for the buffer brings the prompt back instead of being cut short.
std::string prompt_file_name(std::string_view prompt, std::size_t buffer_size,
                             bool newline_after) {
  for (;;) {
    con::print(prompt);
    std::optional<std::string> name = read_file_name(buffer_size);
    if (newline_after) con::print("\n");
    if (name) return *name;
  }
}

void create_or_confirm_overwrite(const std::string& name, std::string_view question) {
  // O_EXCL makes the existence test and the creation one step, so an existing file is never
  // emptied without the question, even one that cannot be opened for reading.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  // Only EEXIST leads to the question; any other error means the file could not be created. errno
  // is tested before another call can change it.
  if (errno != EEXIST) fail("\n保存ファイルを作成できません！\n");
  confirm_yes(question);
  fd = ::open(name.c_str(), O_WRONLY | O_TRUNC);
  if (fd >= 0) ::close(fd);
}

// Opens without O_CREAT, so create_or_confirm_overwrite must have made or emptied the file first.
// A single write is issued, and a short count is treated as failure.
bool write_whole_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(name.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, data, size);
  // A saved file is often the only copy of sectors about to be overwritten: it must be on the
  // medium before the program goes on.
  const bool stored = written == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when the write or
  // the fsync failed; an error from close itself also makes the result false.
  return ::close(fd) == 0 && stored;
}

std::string save_buffer_to_file(std::string_view prompt, std::size_t name_buffer_size,
                                const std::uint8_t* data, std::size_t size, bool newline_after) {
  const std::string name = prompt_file_name(prompt, name_buffer_size, newline_after);
  create_or_confirm_overwrite(name, "既に同名のﾌｧｲﾙが存在しますが上書きしますか？( Y,y / etc):");
  if (!write_whole_file(name, data, size)) fail("\n保存メディアの容量が不足です。\n");
  return name;
}

// The framing changes only the line breaks around the text. Null figures or a total of 0 sectors
// print the failure line and return false, so the caller can stop.
bool report_drive_geometry(GeometryFraming framing, const DriveFigures* figures) {
  const bool leading_break = framing == GeometryFraming::partmend ||
                             framing == GeometryFraming::sigscan;
  if (figures == nullptr || figures->total_sectors == 0) {
    con::print(leading_break ? "\n拡張INT 13hで総セクター数を取得できません。\n"
                             : "拡張INT 13hで総セクター数を取得できません。\n");
    return false;
  }
  con::printf("%s拡張INT 13hから見えるパラメータ:%uCYL-%uHED-%uSEC\n", leading_break ? "\n" : "",
              figures->cylinders, figures->heads, figures->sectors_per_track);
  con::printf("総物理セクター数：%Xh\n%s", figures->total_sectors,
              framing == GeometryFraming::sigscan ? "\n" : "");
  return true;
}

std::string calendar_text(std::time_t when) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  localtime_r(&when, &t);
  char text[64];
  // tm_wday and tm_mon count from 0, matching the tables, while tm_year counts from 1900: 126
  // prints as 2026. The text is in local time and ends with a newline.
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d\n", days[t.tm_wday % 7],
                months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_year + 1900);
  return text;
}
