// Console input: standard input through one buffer shared by answers, keys and key_peek.
//
// On a terminal the console is in non-canonical no-echo mode, so this module is the line editor
// for answers (echo, backspace) and tells cursor-key sequences from a lone Escape.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/console/console_internal.h"
#include "platform/process/process.h"

namespace con {
namespace {

constexpr std::size_t input_capacity = 4096;
// The longest answer kept. Every answer the programs take is far shorter, so a longer line is
// returned with one byte more than this and refused by the caller rather than silently cut.
constexpr std::size_t answer_limit = 4096;
// How long the rest of an escape sequence may take to arrive after its Escape.
constexpr int sequence_wait_ms = 50;
// A sequence longer than this is not one a keyboard sends; the rest is read as keys.
constexpr int sequence_limit = 32;

struct InputState {
  unsigned char bytes[input_capacity];
  std::size_t pos = 0;
  std::size_t len = 0;
  bool end = false;          // end of input seen: read returned 0 or failed
  bool lf_after_cr = false;  // the last byte taken was CR: a LF straight after it is the same Enter
  bool terminal = false;     // standard input is a terminal in console mode
  bool one_byte_reads = false;  // read_no_further_ahead: nothing is taken from the stream early
};

InputState in;

std::size_t available() { return in.len - in.pos; }

void make_room() {
  if (in.pos == in.len) {
    in.pos = in.len = 0;
  } else if (in.len == input_capacity) {
    std::memmove(in.bytes, in.bytes + in.pos, available());
    in.len -= in.pos;
    in.pos = 0;
  }
}

// Waits up to `timeout_ms` (-1: for ever) for input to be readable. False on time-out. A signal
// (the output's flush tick) does not start the wait over: it goes on for what is left of it.
bool wait_readable(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int left_ms = timeout_ms;
  for (;;) {
    pollfd p{0, POLLIN, 0};
    const int ready = poll(&p, 1, left_ms);
    if (ready > 0) return true;  // data, hang-up or error: the read tells which
    if (ready == 0) return false;
    if (errno != EINTR) return true;
    if (timeout_ms < 0) continue;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    left_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
}

// Reads what is there into the buffer, waiting up to `timeout_ms` (-1: for ever; output is flushed
// first so that the prompt is visible). False when nothing came; end of input is remembered.
bool read_more(int timeout_ms) {
  if (in.end) return false;
  if (timeout_ms < 0) flush();
  make_room();
  if (in.len == input_capacity) return false;
  for (;;) {
    if (!wait_readable(timeout_ms)) return false;
    const std::size_t room = in.one_byte_reads ? 1 : input_capacity - in.len;
    const ssize_t n = read(0, in.bytes + in.len, room);
    if (n > 0) {
      in.len += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (timeout_ms < 0) continue;
      return false;
    }
    in.end = true;
    return false;
  }
}

// Drops the LF of a CR LF pair once the byte after the CR is known.
void settle_line_end(int timeout_ms) {
  if (!in.lf_after_cr) return;
  if (available() == 0 && !read_more(timeout_ms)) return;
  in.lf_after_cr = false;
  if (in.bytes[in.pos] == '\n') ++in.pos;
}

// The byte `offset` places ahead, without taking it, waiting up to `timeout_ms`; -1 when none.
int peek_at(std::size_t offset, int timeout_ms) {
  settle_line_end(timeout_ms);
  while (available() <= offset) {
    if (!read_more(timeout_ms)) return -1;
  }
  return in.bytes[in.pos + offset];
}

// Takes the next byte, waiting for it; -1 at end of input.
int take_byte() {
  const int c = peek_at(0, -1);
  if (c >= 0) ++in.pos;
  return c;
}

int take_byte_or_abort() {
  const int c = take_byte();
  if (c < 0) abort_on_end_of_input();
  return c;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool is_line_end(int c) { return c == '\n' || c == '\r'; }

// Takes the bytes after the Escape just taken when they form a CSI or SS3 sequence; true then.
bool take_escape_sequence() {
  const int introducer = peek_at(0, sequence_wait_ms);
  if (introducer != '[' && introducer != 'O') return false;
  ++in.pos;
  for (int i = 0; i < sequence_limit; ++i) {
    const int c = peek_at(0, sequence_wait_ms);
    if (c < 0) break;
    const bool parameter = introducer == '[' && c >= 0x20 && c <= 0x3F;
    const bool final_byte = c >= 0x40 && c <= 0x7E;
    if (!parameter && !final_byte) break;
    ++in.pos;
    if (final_byte) break;
  }
  return true;
}

// Whether an escape sequence follows the buffered Escape already (key_peek does not wait).
bool escape_sequence_waiting() {
  const int next = peek_at(1, 0);
  return next == '[' || next == 'O';
}

// Marks the line as ended by `c` (a CR may still bring its LF).
void end_line(int c) { in.lf_after_cr = c == '\r'; }

std::string read_stream_answer() {
  int c = take_byte_or_abort();
  while (is_blank(c) || is_line_end(c)) c = take_byte_or_abort();
  std::string token;
  while (c >= 0 && !is_blank(c) && !is_line_end(c)) {
    if (token.size() <= answer_limit) token += static_cast<char>(c);
    c = take_byte();
  }
  while (c >= 0 && !is_line_end(c)) c = take_byte();
  end_line(c);
  return token;
}

void erase_last_char(std::string& line) {
  const internal::LastChar last = internal::last_char(line, internal::output_encoding());
  line.resize(line.size() - last.bytes);
  for (unsigned i = 0; i < last.columns; ++i) internal::emit_raw("\b \b");
}

// One line typed on the terminal, echoed as it is typed, until Enter.
std::string edit_line() {
  std::string line;
  for (;;) {
    const int c = take_byte_or_abort();
    if (is_line_end(c)) {
      end_line(c);
      return line;
    }
    if (c == 0x04 && line.empty()) {
      // Ctrl-D on an empty line ends the input, as it does in the terminal's own line mode.
      abort_on_end_of_input();
    }
    if (c == 0x08 || c == 0x7F) {
      erase_last_char(line);
    } else if (c == 0x15) {  // Ctrl-U: the whole line
      while (!line.empty()) erase_last_char(line);
    } else if (c == 0x1B) {
      take_escape_sequence();  // cursor keys do not edit this line
    } else if (c == '\t' || c >= 0x20) {
      if (line.size() >= answer_limit) {
        internal::emit_raw("\a");
        continue;
      }
      const char ch = c == '\t' ? ' ' : static_cast<char>(c);
      line += ch;
      internal::emit_raw(std::string_view(&ch, 1));
    }
  }
}

std::string first_token(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const std::size_t end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Enter after an answer returns the cursor to the start of the line, as the DOS console does;
// the program's own "\n" follows. Enter on an empty line just moves to a new line.
std::string read_terminal_answer() {
  for (;;) {
    std::string token = first_token(edit_line());
    if (!token.empty()) {
      internal::emit_raw("\r");
      return token;
    }
    internal::emit_raw("\n");
  }
}

}  // namespace

namespace internal {

std::uint16_t key_word(std::uint8_t byte) {
  switch (byte) {
    case 0x1B: return 0x011B;
    case 0x0D:
    case 0x0A: return 0x1C0D;
    case 0x00: return 0x0300;
    default: return byte;
  }
}

void set_input(bool terminal) { in.terminal = terminal; }

}  // namespace internal

void read_no_further_ahead() { in.one_byte_reads = true; }

std::string read_answer() {
  flush();
  return in.terminal ? read_terminal_answer() : read_stream_answer();
}

std::uint8_t read_key() {
  flush();
  const int c = take_byte_or_abort();
  if (is_line_end(c)) {
    end_line(c);
    return 0x0D;
  }
  if (c == 0x1B && in.terminal && take_escape_sequence()) return internal::extended_key;
  return static_cast<std::uint8_t>(c);
}

std::uint16_t key_peek() {
  internal::flush_if_due();
  const int c = peek_at(0, 0);
  if (c < 0) return 0;
  if (c == 0x1B && in.terminal && escape_sequence_waiting()) return internal::extended_key;
  return internal::key_word(static_cast<std::uint8_t>(c));
}

[[noreturn]] void abort_on_end_of_input() {
  print("\n処理は中断されました！\n");
  proc::exit(1);
}

}  // namespace con
