// Console output: conversion to the terminal's encoding and one output buffer.
//
// A scan prints one progress line per read, tens of thousands per second, so a write costs no
// system call: the buffer goes out when it is full, before input is read, at exit, and on the
// first write that comes 100 ms or more after the last flush; while a disk request blocks, a
// periodic timer writes it out once it is due (before_blocking_request). On a terminal a progress
// line that would overwrite the buffered one before anybody could see it takes its place instead.
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console/console_internal.h"
#include "platform/process/process.h"
#include "platform/process/process_internal.h"

namespace con {
namespace {

constexpr std::size_t buffer_capacity = 64 * 1024;
constexpr std::int64_t flush_interval_ns = 100'000'000;
constexpr std::size_t no_progress = static_cast<std::size_t>(-1);

// The buffer and its length are read by the signal handlers (write_pending_output_raw), which leave them
// alone while `changing` is set.
char buffer[buffer_capacity];
std::size_t buffered = 0;
volatile sig_atomic_t changing = 0;

struct OutputState {
  Encoding encoding = Encoding::utf8;
  bool to_terminal = false;
  bool closed = false;                       // standard output is a pipe nobody reads any more
  bool at_line_start = true;                 // the output so far ends at column 0
  std::size_t progress_start = no_progress;  // where the buffered tail progress piece begins
  unsigned progress_columns = 0;
  std::int64_t last_flush_ns = 0;
  std::string converted;  // scratch for the Shift-JIS form of a piece
};

OutputState out;

// The abort message in the output encoding, ready for a signal handler that may not convert.
constexpr std::string_view abort_message = "\n処理は中断されました！\n";
char abort_text[64];
std::size_t abort_length = 0;

void prepare_abort_text(Encoding encoding) {
  const std::string text =
      encoding == Encoding::shift_jis ? to_shift_jis(abort_message) : std::string(abort_message);
  abort_length = std::min(text.size(), sizeof abort_text);
  std::memcpy(abort_text, text.data(), abort_length);
}

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void begin_change() {
  changing = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void end_change() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  changing = 0;
}

// Waits until standard output takes more bytes (it may have been left non-blocking by whoever
// shares it).
void wait_writable() {
  pollfd p{1, POLLOUT, 0};
  poll(&p, 1, -1);
}

// Writes all bytes to standard output. A closed pipe ends the program (status 1) once any disk
// write in progress is done; other errors lose this output only.
void write_out(const char* data, std::size_t size) {
  while (size > 0 && !out.closed) {
    const ssize_t n = write(1, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      wait_writable();
    } else if (n < 0 && errno == EPIPE) {
      out.closed = true;
      proc::internal::end_program_soon(1);
    } else {
      return;
    }
  }
}

void flush_buffer() {
  begin_change();
  const std::size_t size = buffered;
  buffered = 0;
  out.progress_start = no_progress;
  write_out(buffer, size);
  end_change();
  out.last_flush_ns = now_ns();
}

// Copies bytes into the buffer (flushing first when they do not fit) and returns the offset they
// landed at; bytes larger than the whole buffer are written straight through (no_progress).
std::size_t append_bytes(std::string_view bytes) {
  if (bytes.size() > buffer_capacity - buffered) flush_buffer();
  if (bytes.size() > buffer_capacity) {
    write_out(bytes.data(), bytes.size());
    return no_progress;
  }
  begin_change();
  const std::size_t at = buffered;
  std::memcpy(buffer + at, bytes.data(), bytes.size());
  buffered = at + bytes.size();
  end_change();
  return at;
}

// Buffers one piece of output in the terminal's encoding.
void emit_encoded(std::string_view bytes) {
  if (bytes.empty() || out.closed) return;
  const bool progress = out.to_terminal && internal::is_progress_piece(bytes);
  const unsigned columns = progress ? internal::display_columns(bytes, out.encoding) : 0;
  if (progress && out.progress_start != no_progress &&
      internal::may_replace_progress(out.progress_columns, columns)) {
    begin_change();
    buffered = out.progress_start;
    end_change();
    out.at_line_start = true;
  }
  const bool started_at_line_start = out.at_line_start;
  const std::size_t at = append_bytes(bytes);
  const bool replaceable = progress && started_at_line_start && at != no_progress;
  out.progress_start = replaceable ? at : no_progress;
  out.progress_columns = columns;
  out.at_line_start = bytes.back() == '\n' || bytes.back() == '\r';
  internal::flush_if_due();
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_shift_jis_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray or invalid byte).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The code point of a well-formed UTF-8 sequence of `length` bytes.
char32_t utf8_code_point(const unsigned char* s, std::size_t length) {
  if (length == 1) return s[0];
  char32_t cp = s[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (s[i] & 0x3F);
  return cp;
}

// Full-width (two-column) characters as East Asian terminals show them.
bool is_wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x1F000;
}

unsigned utf8_char_columns(const unsigned char* s, std::size_t length) {
  if (length == 1) return is_control(s[0]) || s[0] >= 0x80 ? 0 : 1;
  return is_wide(utf8_code_point(s, length)) ? 2 : 1;
}

// The length of the well-formed UTF-8 character at s[0..size), 0 when it is malformed.
std::size_t valid_utf8_length(const unsigned char* s, std::size_t size) {
  const std::size_t length = utf8_length(s[0]);
  if (length > size || (length == 1 && s[0] >= 0x80)) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

iconv_t shift_jis_converter() {
  static const iconv_t converter = iconv_open("CP932", "UTF-8");
  return converter;
}

// Without a converter: ASCII passes, anything else becomes '?'.
void append_ascii_only(std::string& out_text, std::string_view utf8) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = valid_utf8_length(s + i, utf8.size() - i);
    out_text += length == 1 ? static_cast<char>(s[i]) : '?';
    i += length == 0 ? 1 : length;
  }
}

}  // namespace

Encoding encoding_from_locale(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = nullptr;
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    if (candidate != nullptr && *candidate != '\0') {
      name = candidate;
      break;
    }
  }
  if (name == nullptr) return Encoding::utf8;
  const std::string_view locale(name);
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return Encoding::utf8;
  std::string codeset(locale.substr(dot + 1, locale.find('@', dot) - dot - 1));
  for (const char* sjis : {"SJIS", "SHIFT_JIS", "SHIFT-JIS", "CP932", "WINDOWS-31J"}) {
    if (strcasecmp(codeset.c_str(), sjis) == 0) return Encoding::shift_jis;
  }
  return Encoding::utf8;
}

std::string to_shift_jis(std::string_view utf8) {
  std::string result;
  internal::append_shift_jis(result, utf8);
  return result;
}

void print(std::string_view text) {
  proc::internal::ensure_exit_handler();
  if (out.encoding == Encoding::utf8) {
    emit_encoded(text);
    return;
  }
  out.converted.clear();
  internal::append_shift_jis(out.converted, text);
  emit_encoded(out.converted);
}

void printf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof small) {
    print(std::string_view(small, static_cast<std::size_t>(length)));
    return;
  }
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  large.pop_back();
  print(large);
}

void put_char(std::uint8_t ch) {
  const char byte = static_cast<char>(ch);
  internal::emit_raw(std::string_view(&byte, 1));
}

void flush() {
  if (buffered > 0) flush_buffer();
}

namespace internal {

Encoding output_encoding() { return out.encoding; }

void set_output(Encoding encoding, bool to_terminal) {
  prepare_abort_text(encoding);
  out.encoding = encoding;
  out.to_terminal = to_terminal;
}

void append_shift_jis(std::string& out_text, std::string_view utf8) {
  const iconv_t converter = shift_jis_converter();
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    append_ascii_only(out_text, utf8);
    return;
  }
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  while (in_left > 0) {
    const std::size_t start = out_text.size();
    out_text.resize(start + in_left + 8);
    char* dest = out_text.data() + start;
    std::size_t out_left = in_left + 8;
    const std::size_t result = iconv(converter, &in, &in_left, &dest, &out_left);
    out_text.resize(out_text.size() - out_left);
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL) {  // a character cut off at the end
      out_text += '?';
      return;
    }
    // An unmapped or malformed character: one '?' in its place.
    const auto* s = reinterpret_cast<const unsigned char*>(in);
    const std::size_t length = valid_utf8_length(s, in_left);
    const std::size_t skip = length == 0 ? 1 : length;
    out_text += '?';
    in += skip;
    in_left -= skip;
  }
}

unsigned display_columns(std::string_view text, Encoding encoding) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  unsigned columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (encoding == Encoding::shift_jis) {
      const bool pair = is_shift_jis_lead(s[i]) && i + 1 < text.size();
      columns += pair ? 2 : (is_control(s[i]) ? 0 : 1);
      i += pair ? 2 : 1;
      continue;
    }
    const std::size_t length = valid_utf8_length(s + i, text.size() - i);
    columns += length == 0 ? 1 : utf8_char_columns(s + i, length);
    i += length == 0 ? 1 : length;
  }
  return columns;
}

bool is_progress_piece(std::string_view text) {
  if (text.empty() || text.back() != '\r') return false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (is_control(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool may_replace_progress(unsigned previous_columns, unsigned next_columns) {
  return next_columns >= previous_columns;
}

LastChar last_char(std::string_view line, Encoding encoding) {
  if (line.empty()) return {};
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t start = 0;
  if (encoding == Encoding::shift_jis) {
    // A trail byte can look like ASCII, so the characters are counted from the start.
    for (std::size_t i = 0; i < line.size(); i += (is_shift_jis_lead(s[i]) ? 2 : 1)) start = i;
  } else {
    start = line.size() - 1;
    while (start > 0 && line.size() - start < 4 && (s[start] & 0xC0) == 0x80) --start;
  }
  const std::string_view ch = line.substr(start);
  return {ch.size(), display_columns(ch, encoding)};
}

void emit_raw(std::string_view bytes) {
  proc::internal::ensure_exit_handler();
  emit_encoded(bytes);
}

void flush_if_due() {
  if (buffered > 0 && now_ns() - out.last_flush_ns >= flush_interval_ns) flush_buffer();
}

void write_abort_message_raw() {
  if (out.closed) return;
  if (abort_length == 0) prepare_abort_text(Encoding::utf8);  // before init: never converted
  std::size_t done = 0;
  while (done < abort_length) {
    const ssize_t n = write(1, abort_text + done, abort_length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

namespace {

// The flush tick: once armed, SIGALRM comes every tick_ns for the rest of the program. Its handler
// writes the buffer out only while a blocking request is in progress (the main thread is inside
// a system call then, never halfway through a change of the buffer), and only when the oldest
// buffered output would reach 100 ms before the next tick. So a request costs a counter, not a
// system call, and output still waits at most 100 ms however long one request takes.
constexpr std::int64_t tick_ns = 25'000'000;

volatile sig_atomic_t requests_in_progress = 0;
bool tick_armed = false;

bool flush_due_before_next_tick() {
  return now_ns() - out.last_flush_ns >= flush_interval_ns - tick_ns;
}

void on_flush_tick(int) {
  const int saved_errno = errno;
  if (requests_in_progress > 0 && !changing && buffered > 0 && !out.closed &&
      flush_due_before_next_tick()) {
    std::size_t done = 0;
    while (done < buffered) {
      const ssize_t n = write(1, buffer + done, buffered - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // What the output did not take (a non-blocking pipe that is full) stays for the next flush.
    std::memmove(buffer, buffer + done, buffered - done);
    buffered -= done;
    out.progress_start = no_progress;
    out.last_flush_ns = now_ns();
  }
  errno = saved_errno;
}

// Arms the tick once, on the first request that finds output waiting: a program that never
// holds output across a request never gets the signal.
void arm_flush_tick() {
  tick_armed = true;
  struct sigaction action {};
  action.sa_handler = on_flush_tick;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_interval.tv_usec = static_cast<suseconds_t>(tick_ns / 1000);
  timer.it_value = timer.it_interval;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

void before_blocking_request() {
  if (!tick_armed && buffered > 0 && !out.closed) arm_flush_tick();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  requests_in_progress = requests_in_progress + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void after_blocking_request() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  requests_in_progress = requests_in_progress - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void write_pending_output_raw() {
  if (changing || out.closed) return;
  std::size_t done = 0;
  while (done < buffered) {
    const ssize_t n = write(1, buffer + done, buffered - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace internal
}  // namespace con
