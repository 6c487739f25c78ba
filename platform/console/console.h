// The DOS console on a Linux terminal, pipe or file.
//
// Program texts are UTF-8 in the source; output is converted to the terminal's encoding
// (Shift-JIS when the locale names a Shift-JIS codeset, UTF-8 otherwise). Output is buffered and
// flushed before every read of input, at exit, and at least every 100 ms. Input is standard input
// with one buffer shared by answers and single keys. On a terminal the console runs in
// non-canonical, no-echo mode from con_init() to exit, and restores the terminal on every exit
// and on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace con {

enum class Encoding { utf8, shift_jis };

// The encoding the locale variables select: the first set of LC_ALL, LC_CTYPE, LANG.
Encoding encoding_from_locale(const char* lc_all, const char* lc_ctype, const char* lang);

// Converts UTF-8 text to Shift-JIS (code page 932); characters without a mapping become '?'.
std::string to_shift_jis(std::string_view utf8);

// Sets up the console once at program start: encoding, terminal mode, exit and signal handling.
void init();

// Formatted and plain output (UTF-8 text, converted on the way out).
void print(std::string_view text);
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one character as DOS function 06h does (bytes 20h-7Fh, 07h bell, ...).
void put_char(std::uint8_t ch);
void flush();

// Reads one answer: skips leading white space and empty lines, returns the next token (up to a
// blank or the end of the line) and discards the rest of that line. On a terminal the typed line
// is echoed and backspace edits it. At end of input: aborts the program (abort_on_end_of_input).
std::string read_answer();

// Reads one key without echo (DOS function 07h): the next byte; a line feed, or CR LF, is Enter
// (0Dh); on a terminal an escape sequence from a cursor or function key is one key other than
// Escape. At end of input: aborts the program.
std::uint8_t read_key();

// The key word (scan code << 8 | character) of a key that is waiting, without consuming it; 0
// when none is waiting or at end of input.
std::uint16_t key_peek();

// From now on every read of standard input asks for one byte only, so the stream holds whatever
// this program has not taken yet: the rest of the input reaches a program started later on the
// same standard input (a pipe or a terminal). Called before the first read.
void read_no_further_ahead();

// Hands the terminal to a child program: flushes output and puts back the mode the terminal had
// before init(). take_terminal_back() switches to the console mode again. Bytes already read into
// the input buffer stay with this program.
void release_terminal();
void take_terminal_back();

// Prints "\n処理は中断されました！\n" and exits with status 1.
[[noreturn]] void abort_on_end_of_input();

}  // namespace con
