// The surface log of SURFSCAN.
#include "surface_test/surface_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "base/address_text.h"
#include "common/dialogue.h"
#include "platform/console/console.h"
#include "platform/host/save_targets.h"
#include "surface_test/read_timeout.h"

namespace {

constexpr std::size_t log_line_max = log_line_buffer_size - 1;  // room for the closing zero

int log_handle = -1;
bool lines_lost = false;  // a write came up short (full file system, file-size limit)

bool is_shift_jis_lead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Length of the longest prefix of `text` that is at most `limit` bytes and ends on a character
// boundary.
std::size_t whole_characters_within(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t width = is_shift_jis_lead(static_cast<unsigned char>(text[at])) ? 2 : 1;
    if (at + width > limit) break;
    at += width;
  }
  return at;
}

// A short write does not stop the test (the console carries the complete report), but it is
// remembered, so the end of the run can say that the log is incomplete.
void write_line(std::string_view utf8_line) {
  if (log_handle < 0) return;
  const std::string bytes = log_line_bytes(utf8_line);
  const ssize_t written = ::write(log_handle, bytes.data(), bytes.size());
  if (written != static_cast<ssize_t>(bytes.size())) lines_lost = true;
}

std::string format_text(const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

__attribute__((format(printf, 1, 2))) void log_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  write_line(text);
}

void write_header(const SurfaceLogHeader& h) {
  write_line(h.banner);
  std::string date = "現在日時：" + calendar_text(h.start_time);
  lf_to_crlf(&date);
  write_line(date);
  log_printf("指定されたHDD#：%Xh\r\n", h.drive);
  log_printf("拡張INT 13hから見えるパラメータ:%uCYL-%uHED-%uSEC\r\n", h.figures.cylinders,
             h.figures.heads, h.figures.sectors_per_track);
  log_printf("総物理セクター数：%llXh \r\n", lba_arg(h.figures.total_sectors));
  if (h.range) {
    log_printf("指定されたセクター領域：%llXh - %llXh \r\n", lba_arg(h.lower), lba_arg(h.upper));
  }
  write_line("\r\n");
}

void close_with(std::string_view closing_line) {
  if (log_handle < 0) return;
  write_line(closing_line);
  ::close(log_handle);
  log_handle = -1;
}

}  // namespace

void lf_to_crlf(std::string* text) {
  const std::size_t lf = text->find('\n');
  if (lf != std::string::npos) text->insert(lf, 1, '\r');
}

std::string log_line_bytes(std::string_view utf8_line) {
  std::string bytes = con::to_shift_jis(utf8_line);
  if (bytes.size() <= log_line_max) return bytes;
  std::size_t body = bytes.find_last_not_of("\r\n");
  body = body == std::string::npos ? 0 : body + 1;
  const std::string ending = bytes.substr(body, log_line_max);
  const std::string_view text = std::string_view(bytes).substr(0, body);
  const std::size_t kept = whole_characters_within(text, log_line_max - ending.size());
  return bytes.substr(0, kept) + ending;
}

bool log_open(const std::string& host_path, const SurfaceLogHeader& header) {
  // Append mode: every write lands at the end, so earlier entries are never changed. The log is
  // a regular file, and never the medium of a mapped drive.
  const int fd = host::open_save_target(host_path, O_RDWR | O_APPEND | O_CREAT);
  if (fd < 0) return false;
  log_handle = fd;
  write_header(header);
  return true;
}

void log_timeout_settings(double seconds) {
  const TickLimit limit = compute_tick_limit(seconds);
  log_printf("指定されたタイムアウト秒：%f\r\n", seconds);
  log_printf("設定されたタイムアウト秒：%f\r\n\r\n", limit.effective_seconds);
}

void log_range_error(std::uint64_t first, std::uint64_t last, unsigned status) {
  log_printf("エラー発生セクター：%llXh-%llXh ステータス：%Xh\r\n", lba_arg(first), lba_arg(last),
             status);
}

void log_range_timeout(std::uint64_t first, std::uint64_t last) {
  log_printf("エラー発生セクター：%llXh-%llXh ステータス：タイムアウト\r\n", lba_arg(first),
             lba_arg(last));
}

void log_sector_error(std::uint64_t sector, unsigned status) {
  log_printf("エラー発生セクター：%llXh ステータス：%Xh\r\n", lba_arg(sector), status);
}

bool log_lines_lost() { return lines_lost; }

void log_finish() { close_with("\r\nドライブのリードテストは、終了しました。\r\n\r\n\r\n"); }

void log_abort() { close_with("\r\nリードテストは、中断されました。\r\n\r\n\r\n"); }
