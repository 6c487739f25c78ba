// Dump rows and command keys of the sector dump viewer.
#include "common/sector_dump.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/prompts.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

void append_hex_groups(std::string& row, const std::uint8_t* bytes, unsigned count) {
  // Two hex digits, a blank and the terminating zero fill the four bytes exactly: 0Ah gives "0A ".
  char group[4];
  for (unsigned i = 0; i < count; ++i) {
    std::snprintf(group, sizeof group, "%02X ", bytes[i]);
    row += group;
  }
}

}  // namespace

std::uint8_t dump_char(std::uint8_t byte) {
  return (byte >= 0x20 && byte <= 0x7F) ? byte : static_cast<std::uint8_t>('.');
}

std::string dump_row(const std::uint8_t* sector, unsigned offset) {
  const std::uint8_t* bytes = sector + offset;
  char head[12];
  // The mask keeps the offset to four digits, so the text is always eight characters and the
  // columns after it stay where dump_row_char_column expects them.
  std::snprintf(head, sizeof head, "\n%04X:  ", offset & 0xFFFFu);
  std::string row = head;
  append_hex_groups(row, bytes, 8);
  row += "- ";
  append_hex_groups(row, bytes + 8, 8);
  row += "  ";
  for (unsigned i = 0; i < dump_row_bytes; ++i) row += static_cast<char>(dump_char(bytes[i]));
  return row;
}

void print_dump_half(const std::uint8_t* sector, unsigned first_offset) {
  // Sixteen rows of 16 bytes: from 100h the rows start at 100h, 110h and so on up to 1F0h, so
  // `sector` must hold 512 bytes for the second half.
  for (unsigned offset = first_offset; offset < first_offset + dump_half_bytes;
       offset += dump_row_bytes) {
    const std::string row = dump_row(sector, offset);
    // The first 60 characters are the line break, offset and hex columns; the 16 left over are the
    // sector's own bytes, put out one at a time.
    con::print(std::string_view(row).substr(0, dump_row_char_column));
    for (std::size_t i = dump_row_char_column; i < row.size(); ++i) {
      con::put_char(static_cast<std::uint8_t>(row[i]));
    }
  }
}

ViewCommand view_command(std::uint8_t key) {
  switch (key) {
    case '+': return ViewCommand::next;
    case '-': return ViewCommand::previous;
    case 'a':
    case 'A': return ViewCommand::jump;
    case 0x0D: return ViewCommand::reread;
    case 0x1B: return ViewCommand::leave;
    default: return ViewCommand::bell;
  }
}

std::uint64_t sector_after(ViewCommand command, std::uint64_t current, std::uint64_t last) {
  switch (command) {
    // The test is >= and not ==, so a current sector already above `last` also goes back to 0.
    case ViewCommand::next: return current >= last ? 0 : current + 1;
    case ViewCommand::previous:
      // With `last` = 1FFFFFFFFh, stepping back from 0 lands on FFFFFFFFh; with `last` = 0FFFh it
      // lands on 0FFFh.
      return current != 0 ? current - 1 : std::min<std::uint64_t>(last, 0xFFFFFFFFu);
    default: return current;
  }
}

std::uint64_t next_view_sector(std::uint64_t current, std::string_view address_prompt,
                               std::uint64_t last) {
  for (;;) {
    const std::uint8_t key = con::read_key();
    const ViewCommand command = view_command(key);
    switch (command) {
      case ViewCommand::next:
      case ViewCommand::previous:
        con::put_char(key);
        con::print("\n");
        return sector_after(command, current, last);
      case ViewCommand::jump:
        con::put_char(key);
        con::print("\n\n");
        return ask_hex_once(address_prompt, last).value_or(current);
      case ViewCommand::reread: con::print("\n"); return current;
      case ViewCommand::leave: proc::exit(0);
      // The one command that stays in the loop: the key is not echoed and the next one is awaited.
      case ViewCommand::bell: con::put_char(0x07); break;
    }
  }
}
