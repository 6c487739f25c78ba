// PIOVIEW: whole sessions over a pipe with exact transcripts (identify report, dumps, keys, the
// addresses the 28-bit commands cannot carry), every start-up failure and read error, and the
// keys on a real terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/pty_runner.h"

namespace {

using namespace testsupport;

const std::string banner = "PIOVIEW Ver 1.0  (C) 2026 diskmend\n";
const std::string usage = "\nUsage:PIOVIEW Drv_No(00,01,10,11)\n";
const std::string first_prompt = "\nInput logical sector address(HexDecimal):";
const std::string jump_prompt = "\n\nInput logical sector address(HexDecimal):";
const std::string command_line = "\n\n +,-,a,<Enter>,<ESC>:";
const std::string out_of_range = "\nLBA out of range !\n";
const std::string mode_lines = "\nPIO Mode-4 Support\nPIO Mode-4 Setting\n";

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

std::string identify_report(const std::string& model, const std::string& serial,
                            const std::string& firmware, const std::string& total8) {
  return "Model: " + padded(model, 40) + "\r\nS/N: " + padded(serial, 20) +
         "\r\nF/W Rev: " + padded(firmware, 8) + "\r\nAll Sector Number: " + total8 + "h\n";
}

std::string hex8(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string zero_rows(unsigned from, unsigned to) {
  std::string rows;
  char head[16];
  for (unsigned o = from; o < to; o += 16) {
    std::snprintf(head, sizeof head, "\n%04X:  ", o);
    rows += head + std::string("00 00 00 00 00 00 00 00 - 00 00 00 00 00 00 00 00   ") +
            "................";
  }
  return rows;
}

std::string footer(std::uint32_t lba) { return "\nDump Sector:" + hex8(lba) + "h" + command_line; }

std::string screen(std::uint32_t lba, const std::string& first_half,
                   const std::string& second_half) {
  return "\nDump Sector:" + hex8(lba) + "h" + first_half + "\n----- MORE -----" + second_half +
         footer(lba);
}

std::string zero_screen(std::uint32_t lba) {
  return screen(lba, zero_rows(0, 0x100), zero_rows(0x100, 0x200));
}

// Sector 1 as written by the fixture: bytes across the character column's limits.
std::string probe_screen() {
  const std::string first =
      "\n0000:  41 80 FF 20 7F 1F 7E 30 - 00 00 00 00 00 00 00 00   A.. \x7f.~0........" +
      zero_rows(0x10, 0x100);
  const std::string second = zero_rows(0x100, 0x1F0) +
                             "\n01F0:  82 A0 00 00 00 00 00 00 - 00 00 00 00 00 00 00 00   " +
                             "................";
  return screen(1, first, second);
}

std::string letters_screen() {
  const std::string second =
      "\n0100:  50 49 4F 56 49 45 57 21 - 00 00 00 00 00 00 00 00   PIOVIEW!........" +
      zero_rows(0x110, 0x200);
  return screen(7, zero_rows(0, 0x100), second);
}

// A 4 MiB disk partitioned by sfdisk behind the secondary master, with identify texts of our
// own. Sector 1 carries a probe pattern, sector 7 the word "PIOVIEW!".
class PioView : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("disk.img");
    ASSERT_TRUE(make_viewer_disk(disk_, "PIOVIEW!"));
  }

  ProgramRun pioview(const std::string& input, const std::string& faults = "",
                     std::vector<std::string> args = {"10"}) const {
    ProgramRun run("pioview");
    run.env("ATA10", disk_)
        .env("ATA10_MODEL", "FUJI-LIKE MPG3204AT")
        .env("ATA10_SERIAL", "SN 00421")
        .env("ATA10_FIRMWARE", "E4.2")
        .args(std::move(args))
        .input(input)
        .in(dir_.path());
    if (!faults.empty()) run.env("ATA10_FAULTS", faults);
    return run;
  }

  std::string start() const {
    return banner + identify_report("FUJI-LIKE MPG3204AT", "SN 00421", "E4.2", "00002000") +
           mode_lines;
  }

  TempDir dir_;
  std::string disk_;
};

TEST_F(PioView, ExactTranscriptOfASessionOverAPipe) {
  // The first answer "zz" asks again; at MORE any key continues, Escape too; "q" rings the
  // bell; "+" to 2; "-" back to 1; "a" with text that is not hexadecimal shows 1 again; "A" 7;
  // Enter shows 7 again; Escape leaves with status 0.
  const std::string before = read_file(disk_);
  const RunResult r = pioview("zz\n1\n\x1bq+ -xazz\n A7\n \n \x1b").run();
  EXPECT_EQ(r.status, 0) << r.errors;
  const std::string expected = start() + first_prompt + first_prompt + probe_screen() + "\x07" +
                               "+\n" + zero_screen(2) + "-\n" + probe_screen() + "a" + jump_prompt +
                               "\n" + probe_screen() + "A" + jump_prompt + "\n" + letters_screen() +
                               "\n" + letters_screen();
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(read_file(disk_), before);  // a viewer never writes
}

TEST_F(PioView, MasterBootRecordWrittenBySfdisk) {
  const RunResult r = pioview("0\n \x1b").run();
  EXPECT_EQ(r.status, 0);
  for (const std::string& row : viewer_disk_mbr_rows()) {
    EXPECT_NE(r.output.find(row), std::string::npos) << row;
  }
}

TEST_F(PioView, AddressesBeyondTwentyEightBitsKeepTheCurrentSector) {
  // A first address the commands cannot carry asks again; "a" 10000000h keeps sector 2, while
  // 0FFFFFFFh can be sent and is answered by the device as beyond its end.
  const RunResult r = pioview("FFFFFFFF\n2\n a10000000\n+ a0FFFFFFF\n").run();
  EXPECT_EQ(r.status, 1);
  const std::string expected = start() + first_prompt + out_of_range + first_prompt +
                               zero_screen(2) + "a" + jump_prompt + "\n" + out_of_range +
                               footer(2) + "+\n" + zero_screen(3) + "a" + jump_prompt + "\n" +
                               "\nATA read error !!\nError Status = 1051h \n";
  EXPECT_EQ(r.output, expected);

  // "-" at 0 would be FFFFFFFFh: sector 0 stays current, and Escape still leaves with 0.
  const RunResult minus = pioview("0\n -\x1b").run();
  EXPECT_EQ(minus.status, 0);
  const std::string wrapped = command_line + "-\n" + out_of_range + footer(0);
  ASSERT_GE(minus.output.size(), wrapped.size());
  EXPECT_EQ(minus.output.substr(minus.output.size() - wrapped.size()), wrapped);
}

TEST_F(PioView, SelectorTakesTheLowestBitOfEachCharacter) {
  // "1x": an even second character is device 0, so the secondary master is shown.
  const RunResult r = pioview("7\n \x1b", "", {"1x"}).run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, start() + first_prompt + letters_screen());
  // "qa": both codes odd, the secondary slave, which this run does not have.
  const RunResult slave = pioview("0\n", "", {"qa"}).run();
  EXPECT_EQ(slave.status, 1);
  EXPECT_EQ(slave.output, banner + "\nIdentify Command Error!!\n");
}

TEST_F(PioView, FailuresEndWithTheirMessage) {
  struct Case {
    std::string name, input, faults;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string report = identify_report("FUJI-LIKE MPG3204AT", "SN 00421", "E4.2", "00002000");
  const std::string read_error = "\nATA read error !!\n";
  const std::vector<Case> cases = {
      {"no argument", "0\n", "", {}, banner + usage},
      {"two arguments", "0\n", "", {"10", "11"}, banner + usage},
      {"one character", "0\n", "", {"1"}, banner + usage},
      {"three characters", "0\n", "", {"100"}, banner + usage},
      {"absent device", "0\n", "", {"00"}, banner + "\nIdentify Command Error!!\n"},
      {"identify refused", "0\n", "identfail", {"10"}, banner + "\nIdentify Command Error!!\n"},
      {"no PIO flag", "0\n", "nopioflag", {"10"}, banner + report + "\nPIO flag error!\n"},
      {"no PIO mode 4", "0\n", "nopio4", {"10"}, banner + report + "\nPIO Mode-4 Not Support!\n"},
      {"mode not set",
       "0\n",
       "nosetfeatures",
       {"10"},
       banner + report + "\nPIO Mode-4 Support\n" + "\nMode-4 can not setting!!\n"},
      {"bad first sector",
       "5\n",
       "bad=5",
       {"10"},
       start() + first_prompt + read_error + "Error Status = 4051h \n"},
      {"plus into a bad sector",
       "6\n +",
       "bad=7:01",
       {"10"},
       start() + first_prompt + zero_screen(6) + "+\n" + read_error + "Error Status = 0151h \n"},
      {"past the end",
       "2000\n",
       "",
       {"10"},
       start() + first_prompt + read_error + "Error Status = 1051h \n"},
      {"end of input at MORE",
       "2\n",
       "",
       {"10"},
       start() + first_prompt + "\nDump Sector:00000002h" + zero_rows(0, 0x100) +
           "\n----- MORE -----" + text::aborted},
  };
  for (const Case& c : cases) {
    const RunResult r = pioview(c.input, c.faults, c.args).run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, c.expected) << c.name;
  }
}

// The key's echo goes out while the read it asked for waits 1.5 s on a slow sector: the console
// is flushed during the command's wait as during any disk request.
TEST_F(PioView, EchoShowsWhileASlowReadWaits) {
  PipeRunner view;
  ASSERT_TRUE(pioview("", "slow=2:1500").start_on(view)) << view.error();
  ASSERT_TRUE(view.expect(first_prompt, 5000)) << view.output();
  view.send("1\n");
  ASSERT_TRUE(view.expect("\n----- MORE -----", 5000)) << view.output();
  view.send(" ");
  ASSERT_TRUE(view.expect(footer(1), 5000)) << view.output();
  const long asked = view.matched_at_ms();
  view.send("+");
  ASSERT_TRUE(view.expect("+\n", 5000)) << view.output();
  const long echoed = view.matched_at_ms();
  ASSERT_TRUE(view.expect("\nDump Sector:" + hex8(2) + "h", 5000)) << view.output();
  const long shown = view.matched_at_ms();
  EXPECT_LT(echoed - asked, 1000) << "the echo waited for the slow read";
  EXPECT_GE(shown - echoed, 1000) << "the read was not slow: the test shows nothing";
  view.send(" \x1b");  // past MORE, then leave
  EXPECT_EQ(view.wait_exit(5000), 0) << view.errors();
}

TEST_F(PioView, HelpAndVersion) {
  const RunResult version = pioview("", "", {"--version"}).run();
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, banner);
  const RunResult help = pioview("", "", {"--help"}).run();
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage:PIOVIEW Drv_No(00,01,10,11)\n", 0), 0u) << help.output;
  for (const char* part : {"ATA00", "ATA11", "Keys:", "Error Status = eessh", "40h"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
}

TEST_F(PioView, MemoryFailure) {
#ifdef DISKMEND_FAILING_ALLOC
  const RunResult r = pioview("0\n").failing_allocation(1).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + text::memory_short);
#else
  GTEST_SKIP() << "no allocation failure preload in this build";
#endif
}

TEST_F(PioView, KeysOnATerminal) {
  constexpr int wait_ms = 10'000;
  PtyRunner pty;
  ASSERT_TRUE(pioview("").env("LANG", "C.UTF-8").env("TERM", "xterm").start_on(pty)) << pty.error();
  ASSERT_TRUE(pty.expect("(HexDecimal):", wait_ms)) << pty.output();
  ASSERT_TRUE(pty.send("7\r"));
  ASSERT_TRUE(pty.expect("----- MORE -----", wait_ms)) << pty.output();
  ASSERT_TRUE(pty.send("\x1b[A"));  // a cursor key is one key: it only continues
  ASSERT_TRUE(pty.expect("PIOVIEW!", wait_ms)) << pty.output();
  ASSERT_TRUE(pty.expect("+,-,a,<Enter>,<ESC>:", wait_ms));
  ASSERT_TRUE(pty.send("q"));
  ASSERT_TRUE(pty.expect("\x07", wait_ms));
  ASSERT_TRUE(pty.send("-"));
  ASSERT_TRUE(pty.expect("-\r\n\r\nDump Sector:00000006h", wait_ms)) << pty.output();
  ASSERT_TRUE(pty.send(" "));
  ASSERT_TRUE(pty.expect("+,-,a,<Enter>,<ESC>:", wait_ms));
  ASSERT_TRUE(pty.send("\x1b"));
  EXPECT_EQ(pty.wait_exit(wait_ms), 0) << pty.output();
  EXPECT_EQ(pty.output().find('q'), std::string::npos);
  EXPECT_TRUE(same_mode(pty.before_mode(), pty.after_mode()));
}

}  // namespace
