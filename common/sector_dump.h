// The sector dump screen shared by the two dump viewers: the text of one dump row and the meaning
// of each command key, which can be checked on their own, and the printing of half a screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Bytes shown on one dump row, and the rows that make up one half of the screen.
inline constexpr unsigned dump_row_bytes = 16;
inline constexpr unsigned dump_half_bytes = 256;

// Where the character column starts in a dump_row text: "\n", "%04X:" and two blanks, sixteen
// "%02X " groups with "- " after the eighth, two blanks.
inline constexpr std::size_t dump_row_char_column = 1 + 7 + 24 + 2 + 24 + 2;

// One row for the 16 bytes at `offset` of `sector` (offset a multiple of 10h):
// "\n%04X:  " then bytes 0-7 as "%02X ", "- ", bytes 8-15 as "%02X ", two blanks, and one
// character per byte: the byte itself from 20h to 7Fh, "." otherwise.
std::string dump_row(const std::uint8_t* sector, unsigned offset);

// The character column's glyph for one byte.
std::uint8_t dump_char(std::uint8_t byte);

// Prints the rows of one half screen from `first_offset` (000h or 100h): each row's text up to
// the character column as formatted output, the characters one by one as single console
// characters (DOS function 06h).
void print_dump_half(const std::uint8_t* sector, unsigned first_offset);

// What a key typed at the command prompt asks for.
enum class ViewCommand { next, previous, jump, reread, leave, bell };
ViewCommand view_command(std::uint8_t key);

// The sector a command moves to from `current`: next steps on and wraps to 0 after `last` (the
// highest address the viewer takes), previous steps back and wraps from 0 to FFFFFFFFh (or
// `last` when that is lower); jump is decided by the address prompt, every other command stays
// where it is.
std::uint64_t sector_after(ViewCommand command, std::uint64_t current, std::uint64_t last);

// Waits for a command key at the command prompt and returns the sector to show next: "+" and "-"
// are echoed and step, "a" or "A" is echoed and asks `address_prompt` once after an empty line
// (an answer that is not a number keeps the current sector), Enter shows the sector again, any
// other key rings the bell and waits on. Escape ends the program with status 0. An answer above
// `last` is no number either.
std::uint64_t next_view_sector(std::uint64_t current, std::string_view address_prompt,
                               std::uint64_t last);
