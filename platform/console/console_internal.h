// Internals of the console module (output buffer, encodings, line editing), and the decisions
// behind them, exposed here so that the session and tests can use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace con::internal {

// The encoding output is converted to (set by init; UTF-8 until then).
Encoding output_encoding();

// Appends the Shift-JIS form of `utf8` to `out`; unmapped or malformed characters become '?'.
void append_shift_jis(std::string& out, std::string_view utf8);

// Screen columns of text as a terminal shows it: one per ASCII or half-width character, two per
// full-width character. Shift-JIS: one per single byte, two per double-byte character.
unsigned display_columns(std::string_view text, Encoding encoding);

// A progress piece: output with no line feed and no other control byte, ending in one CR, so it
// overwrites itself when printed again.
bool is_progress_piece(std::string_view text);

// Whether a new progress piece may take the place of the buffered one before it: the buffered one
// started at column 0 and the new one covers at least as many columns, so the screen ends the same.
bool may_replace_progress(unsigned previous_columns, unsigned next_columns);

// The byte length of the last character of a typed line (UTF-8 or Shift-JIS aware), and the
// columns it took on the screen; 0 for an empty line.
struct LastChar {
  std::size_t bytes = 0;
  unsigned columns = 0;
};
LastChar last_char(std::string_view line, Encoding encoding);

// The key word key_peek reports for a byte: Escape 011Bh, Enter 1C0Dh, NUL 0300h, others the byte.
std::uint16_t key_word(std::uint8_t byte);

// The key read_key returns for a cursor or function key sequence.
inline constexpr std::uint8_t extended_key = 0xE0;

// Appends bytes that are already in the terminal's encoding (typed text echoed back, a DOS
// character) without conversion.
void emit_raw(std::string_view bytes);

// Flushes when the last flush is 100 ms old or more.
void flush_if_due();

// Around a disk request that may block for long: output already buffered is written by a
// periodic timer once it is due, so nothing printed before the request waits more than 100 ms,
// however long the request takes. A request costs no system call: the timer is armed once, by
// the first request that finds output waiting, and runs for the rest of the program (every wait
// of the platform takes the EINTR it may bring). The calls may nest.
void before_blocking_request();
void after_blocking_request();

// RAII form of the two calls above.
class BlockingRequest {
 public:
  BlockingRequest() { before_blocking_request(); }
  ~BlockingRequest() { after_blocking_request(); }
  BlockingRequest(const BlockingRequest&) = delete;
  BlockingRequest& operator=(const BlockingRequest&) = delete;
};

// Async-signal-safe, for a program that is about to end: writes the buffered output raw unless a
// change to the buffer is under way.
void write_pending_output_raw();

// Async-signal-safe: writes "\n処理は中断されました！\n" in the output encoding, unbuffered.
void write_abort_message_raw();

// Sets the output encoding and whether standard output is a terminal (by init).
void set_output(Encoding encoding, bool to_terminal);

// Sets whether standard input is a terminal in console mode (by init).
void set_input(bool terminal);

}  // namespace con::internal
