// Internals shared by the console, terminal and process modules of the platform layer, and the
// decisions behind them, exposed here so that tests can check them alone.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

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

// Async-signal-safe, for a program that is about to end: writes the buffered output raw unless a
// change to the buffer is under way.
void write_pending_output_raw();

// Sets the output encoding and whether standard output is a terminal (by init).
void set_output(Encoding encoding, bool to_terminal);

// Sets whether standard input is a terminal in console mode (by init).
void set_input(bool terminal);

} // namespace con::internal

namespace term {

// The console mode derived from the terminal's own settings: non-canonical, no echo, reads return
// after one byte, signals from the keyboard still on; everything else unchanged.
termios console_mode(const termios& original);

// Saves the mode of terminal `fd` and switches it to the console mode. False when `fd` is not a
// terminal or its mode cannot be set.
bool enter_console_mode(int fd);

// Async-signal-safe: puts the saved mode back (nothing when no mode was saved).
void restore();

// Async-signal-safe: switches the terminal to the console mode again after restore().
void reenter();

// Whether the console mode is in force.
bool active();

} // namespace term

namespace proc::internal {

// Ends the program with `status` through proc::exit, or, while a WriteSection is open, when it
// closes. Nothing when the program is already exiting.
void end_program_soon(int status);

// Makes sure output is flushed and the terminal restored however the program ends (registered
// with the C runtime's atexit on first use).
void ensure_exit_handler();

} // namespace proc::internal
