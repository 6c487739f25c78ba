// The viewer's dump rows and key decisions on their own.
#include "common/sector_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Sixteen zero bytes as a row prints them, 52 characters with the three closing blanks; the
// address before them and the dots after them are added by the caller.
const std::string zero_groups = "00 00 00 00 00 00 00 00 - 00 00 00 00 00 00 00 00   ";

// A row that is all zeros differs from another only in its offset, so the offset is the one
// parameter. The head takes 8 characters plus the terminator for offsets up to FFFFh.
std::string zero_row(unsigned offset) {
  char head[12];
  std::snprintf(head, sizeof head, "\n%04X:  ", offset);
  return head + zero_groups + "................";
}

TEST(DumpRow, HexGroupsSeparatorAndCharacterColumn) {
  std::uint8_t sector[512] = {};
  const std::uint8_t probe[16] = {0x41, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0x81, 0x9F,
                                  0xA0, 0xE0, 0xFF, 0x00, 0x61, 0x7A, 0x30, 0x2E};
  // 1F0h + 16 = 200h, so the probe fills the sector's last row exactly.
  std::copy(std::begin(probe), std::end(probe), sector + 0x1F0);
  struct Case {
    unsigned offset;
    std::string text;
  };
  const Case cases[] = {
      {0x000, zero_row(0)},
      {0x0F0, "\n00F0:  " + zero_groups + "................"},
      // 20h-7Fh are shown as themselves; 1Fh and 80h-FFh (Shift-JIS lead bytes too) as dots.
      {0x1F0, "\n01F0:  41 1F 20 7E 7F 80 81 9F - A0 E0 FF 00 61 7A 30 2E   A. ~\x7f.......az0."},
  };
  for (const Case& c : cases) {
    const std::string row = dump_row(sector, c.offset);
    EXPECT_EQ(row, c.text) << c.offset;
    // 8 characters of head and 52 of hex groups put the character column at 60, so a row is 76
    // long.
    EXPECT_EQ(row.size(), dump_row_char_column + 16);
    EXPECT_EQ(row.substr(dump_row_char_column - 2, 2), "  ");
  }
}

TEST(ViewKeys, TableOfCommandsAndWrappingSteps) {
  struct Case {
    std::uint8_t key;
    ViewCommand command;
  };
  const Case cases[] = {
      {'+', ViewCommand::next},  {'-', ViewCommand::previous}, {'a', ViewCommand::jump},
      {'A', ViewCommand::jump},  {0x0D, ViewCommand::reread},  {0x1B, ViewCommand::leave},
      {'q', ViewCommand::bell},  {'=', ViewCommand::bell},     {0xE0, ViewCommand::bell},
      {0x0A, ViewCommand::bell}, {0xFF, ViewCommand::bell}};
  // The key is widened to int so that a failure prints its number, not a raw character.
  for (const Case& c : cases) EXPECT_EQ(view_command(c.key), c.command) << int{c.key};
  // A viewer of 32-bit addresses wraps both ways at FFFFFFFFh.
  EXPECT_EQ(sector_after(ViewCommand::previous, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
  // The third argument is the last address itself, not a count: stepping on from it gives 0.
  EXPECT_EQ(sector_after(ViewCommand::next, 0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(sector_after(ViewCommand::next, 0x3Fu, 0xFFFFFFFFu), 0x40u);
  EXPECT_EQ(sector_after(ViewCommand::reread, 0x3Fu, 0xFFFFFFFFu), 0x3Fu);
  // One of 64-bit addresses steps past FFFFFFFFh, and back again.
  EXPECT_EQ(sector_after(ViewCommand::next, 0xFFFFFFFFu, UINT64_MAX), 0x100000000u);
  EXPECT_EQ(sector_after(ViewCommand::previous, 0x100000000u, UINT64_MAX), 0xFFFFFFFFu);
  // Going back from 0 lands on FFFFFFFFh under the 64-bit limit too, not on the limit passed in.
  EXPECT_EQ(sector_after(ViewCommand::previous, 0, UINT64_MAX), 0xFFFFFFFFu);
}

}  // namespace
