// SECTVIEW: the dump row and key decisions alone, whole sessions over a pipe with exact
// transcripts, every failure row, and the keys on a real terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/pty_runner.h"

namespace {

using namespace testsupport;

const std::string banner = "SECTVIEW Ver 1.0  (C) 2026 diskmend\n\n";
const std::string address_prompt = "ダンプする論理セクターアドレスを入力(HexDecimal)：";
const std::string command_line = "\n\n +,-,a,<Enter>,<ESC>:";
const std::string& aborted = text::aborted;
const std::string zero_groups = "00 00 00 00 00 00 00 00 - 00 00 00 00 00 00 00 00   ";

// A row of sixteen zero bytes as the viewer shows it.
std::string zero_row(unsigned offset) {
  char head[12];
  std::snprintf(head, sizeof head, "\n%04X:  ", offset);
  return head + zero_groups + "................";
}

// ---- whole program ----

// A 4 MiB disk partitioned by sfdisk (one FAT16 entry from sector 2048). Sector 1 carries a
// probe pattern, sector 7 the letters "SECTVIEW"; everything else before the partition is zero.
class SectView : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("disk.img");
    ASSERT_TRUE(testsupport::make_viewer_disk(disk_, "SECTVIEW"));
  }

  // SECTVIEW on drive 80 in the test's directory, answering with `input`.
  ProgramRun sectview(const std::string& input = "") const {
    return ProgramRun("sectview").drive(0x80, disk_).args({"80"}).input(input).in(dir_.path());
  }

  TempDir dir_;
  std::string disk_;
};

std::string sector_line(const std::string& hex8) { return "ダンプ・セクター：" + hex8 + "h"; }

// One whole screen: first half, the MORE wait, second half, the status and command lines.
std::string screen(const std::string& hex8, const std::string& first_half,
                   const std::string& second_half) {
  return sector_line(hex8) + first_half + "\n----- MORE -----" + second_half + "\n" +
         sector_line(hex8) + command_line;
}

std::string zero_rows(unsigned from, unsigned to) {
  std::string rows;
  for (unsigned o = from; o < to; o += 16) rows += zero_row(o);
  return rows;
}

std::string zero_screen(const std::string& hex8) {
  return screen(hex8, zero_rows(0, 0x100), zero_rows(0x100, 0x200));
}

std::string probe_screen() {
  const std::string first =
      "\n0000:  41 80 FF 20 7F 1F 7E 30 - 00 00 00 00 00 00 00 00   A.. \x7f.~0........" +
      zero_rows(0x10, 0x100);
  const std::string second = zero_rows(0x100, 0x1F0) + "\n01F0:  82 A0 00 00 00 00 00 00 - " +
                             "00 00 00 00 00 00 00 00   ................";
  return screen("00000001", first, second);
}

TEST_F(SectView, ExactTranscriptOfASessionOverAPipe) {
  // Start at 1; at MORE an FFh byte is ignored and Escape only continues; "q" rings the bell;
  // "+" to 2; "-" back to 1; "a" with a non-number keeps 1 and shows it again; "a" 2; Enter at
  // MORE; Enter re-shows 2; Escape leaves.
  const std::string input = "1\n\xff\x1bq+ -xazz\n a2\n\n\n \x1b";
  const RunResult r = sectview(input).run();
  EXPECT_EQ(r.status, 0) << r.errors;
  const std::string expected = banner + address_prompt + "\n" + probe_screen() + "\x07" + "+\n" +
                               zero_screen("00000002") + "-\n" + probe_screen() + "a\n\n" +
                               address_prompt + "\n" + probe_screen() + "a\n\n" + address_prompt +
                               "\n" + zero_screen("00000002") + "\n" + zero_screen("00000002");
  EXPECT_EQ(r.output, expected);
}

TEST_F(SectView, MasterBootRecordWrittenBySfdisk) {
  const RunResult r = sectview("0\n \x1b").run();
  EXPECT_EQ(r.status, 0);
  for (const std::string& row : testsupport::viewer_disk_mbr_rows()) {
    EXPECT_NE(r.output.find(row), std::string::npos) << row;
  }
}

TEST_F(SectView, FailureRowsEndWithTheirMessage) {
  struct Case {
    std::string name, input, faults, expected_tail;
  };
  const std::string start = address_prompt + "\n";
  const std::vector<Case> cases = {
      {"first sector unreadable", "5\n", "bad=5:40",
       start + sector_line("00000005") + text::sector_error(5, "40")},
      {"plus into a bad sector", "6\n +", "bad=7",
       start + zero_screen("00000006") + "+\n" + sector_line("00000007") +
           text::sector_error(7, "10")},
      {"end of input at MORE", "2\n", "",
       start + sector_line("00000002") + zero_rows(0, 0x100) + "\n----- MORE -----" + aborted},
      {"end of input at the command", "2\n ", "", start + zero_screen("00000002") + aborted},
      {"end of input at the a prompt", "2\n a", "",
       start + zero_screen("00000002") + "a\n\n" + address_prompt + aborted},
  };
  for (const Case& c : cases) {
    const RunResult r = sectview(c.input).faults(0x80, c.faults).run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, banner + c.expected_tail) << c.name;
  }
  // "-" at 0 wraps to FFFFFFFFh, beyond this disk's end (sector 0 is the MBR, so only the start
  // and the end of this transcript are fixed texts).
  const RunResult minus = sectview("0\n -").run();
  EXPECT_EQ(minus.status, 1);
  const std::string tail =
      command_line + "-\n" + sector_line("FFFFFFFF") + text::sector_error(0xFFFFFFFF, "A");
  ASSERT_GE(minus.output.size(), tail.size());
  EXPECT_EQ(minus.output.substr(minus.output.size() - tail.size()), tail);
  EXPECT_EQ(minus.output.find(banner + start + sector_line("00000000")), 0u);
}

TEST_F(SectView, LooksOnlyAndTakesEveryKeyAsItComes) {
  const std::string before = testsupport::read_file(disk_);
  // Upper-case A jumps too; lost writes or a read-only fault make no difference to a viewer.
  const RunResult r = sectview("1\n A7\n \x1b").faults(0x80, "readonly;lostwrite=0-FFFF").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("A\n\n" + address_prompt + "\n" + sector_line("00000007")),
            std::string::npos);
  EXPECT_NE(r.output.find("\n0100:  53 45 43 54 56 49 45 57 - 00 00 00 00 00 00 00 00   "
                          "SECTVIEW........"),
            std::string::npos);
  EXPECT_EQ(testsupport::read_file(disk_), before);
}

TEST(SectViewWrap, PlusAtTheLastAddressGoesToSectorZero) {
  // A sparse disk of exactly 2^32 sectors, so that FFFFFFFFh is its last sector.
  TempDir dir;
  const std::string disk = dir.file("huge.img");
  const int fd = ::open(disk.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const off_t size = off_t{1} << 41;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::pwrite(fd, "LAST", 4, size - 512), 4);
  ASSERT_EQ(::pwrite(fd, "ZERO", 4, 0), 4);
  ::close(fd);
  const RunResult r =
      ProgramRun("sectview").drive(0x80, disk).args({"80"}).input("FFFFFFFF\n +\n\x1b").run();
  EXPECT_EQ(r.status, 0);
  const std::string last =
      sector_line("FFFFFFFF") + "\n0000:  4C 41 53 54 00 00 00 00 - 00 00 00 00 00 00 00 00   LAST";
  const std::string zero = "+\n" + sector_line("00000000") +
                           "\n0000:  5A 45 52 4F 00 00 00 00 - 00 00 00 00 00 00 00 00   ZERO";
  const std::size_t at_last = r.output.find(last);
  EXPECT_NE(at_last, std::string::npos) << r.output.substr(0, 400);
  EXPECT_NE(r.output.find(zero, at_last), std::string::npos);
}

// ---- on a terminal ----

constexpr int wait_ms = 10'000;

// Output on the terminal, where every "\n" reaches the screen as "\r\n".
std::string on_terminal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(SectView, KeysOnATerminal) {
  testsupport::PtyRunner pty;
  ASSERT_TRUE(sectview().env("TERM", "xterm").start_on(pty)) << pty.error();
  ASSERT_TRUE(pty.expect(address_prompt, wait_ms)) << pty.error();
  // The answer is echoed by the console's line editor, Enter as a carriage return.
  ASSERT_TRUE(pty.send("6\r"));
  ASSERT_TRUE(pty.expect("6\r\r\n" + sector_line("00000006"), wait_ms)) << pty.output();
  ASSERT_TRUE(pty.expect("----- MORE -----", wait_ms));
  ASSERT_TRUE(pty.send(" "));  // no Enter needed
  ASSERT_TRUE(pty.expect(on_terminal(command_line), wait_ms)) << pty.output();

  // A key outside the table rings the bell and is not echoed.
  ASSERT_TRUE(pty.send("q"));
  ASSERT_TRUE(pty.expect("\x07", wait_ms));
  ASSERT_TRUE(pty.send("+"));
  ASSERT_TRUE(pty.expect("+\r\n" + sector_line("00000007"), wait_ms)) << pty.output();
  ASSERT_TRUE(pty.send(" "));
  ASSERT_TRUE(pty.expect("SECTVIEW", wait_ms));
  ASSERT_TRUE(pty.expect(command_line.substr(2), wait_ms));

  // Another process changes sector 7; Enter reads it again from the disk.
  Sector changed{};
  const std::string word = "CHANGED!";
  std::copy(word.begin(), word.end(), changed.begin() + 0x100);
  ASSERT_TRUE(testsupport::write_image_sector(disk_, 7, changed));
  ASSERT_TRUE(pty.send("\r"));
  ASSERT_TRUE(pty.expect("\r\n" + sector_line("00000007"), wait_ms)) << pty.output();
  ASSERT_TRUE(pty.expect("----- MORE -----", wait_ms));
  ASSERT_TRUE(pty.send("#"));
  ASSERT_TRUE(pty.expect("43 48 41 4E 47 45 44 21 - 00 00 00 00 00 00 00 00   CHANGED!", wait_ms))
      << pty.output();
  ASSERT_TRUE(pty.expect(command_line.substr(2), wait_ms));

  ASSERT_TRUE(pty.send("-"));
  ASSERT_TRUE(pty.expect("-\r\n" + sector_line("00000006"), wait_ms)) << pty.output();
  ASSERT_TRUE(pty.send("\x1b"));  // Escape at MORE only continues
  ASSERT_TRUE(pty.expect(command_line.substr(2), wait_ms));
  ASSERT_TRUE(pty.send("a"));
  ASSERT_TRUE(pty.expect("a\r\n\r\n" + address_prompt, wait_ms)) << pty.output();
  ASSERT_TRUE(pty.send("1\r"));
  ASSERT_TRUE(pty.expect("1\r\r\n" + sector_line("00000001"), wait_ms)) << pty.output();
  ASSERT_TRUE(pty.send(" "));
  ASSERT_TRUE(pty.expect(command_line.substr(2), wait_ms));
  ASSERT_TRUE(pty.send("\x1b"));
  EXPECT_EQ(pty.wait_exit(wait_ms), 0) << pty.output();

  // None of the typed keys came back except those the key table writes itself.
  const std::string& out = pty.output();
  EXPECT_EQ(out.find('q'), std::string::npos);
  EXPECT_EQ(out.find('#'), std::string::npos);
  EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
}

TEST_F(SectView, TerminalIsRestoredAfterAReadError) {
  testsupport::PtyRunner pty;
  ASSERT_TRUE(sectview().env("TERM", "xterm").start_on(pty)) << pty.error();
  ASSERT_TRUE(pty.expect(address_prompt, wait_ms)) << pty.error();
  ASSERT_TRUE(pty.send("0\r"));
  ASSERT_TRUE(pty.expect("----- MORE -----", wait_ms));
  ASSERT_TRUE(pty.send(" "));
  ASSERT_TRUE(pty.expect(command_line.substr(2), wait_ms));
  ASSERT_TRUE(pty.send("-"));
  ASSERT_TRUE(pty.expect(on_terminal(text::sector_error(0xFFFFFFFF, "A")), wait_ms))
      << pty.output();
  EXPECT_EQ(pty.wait_exit(wait_ms), 1);
  EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
}

}  // namespace
