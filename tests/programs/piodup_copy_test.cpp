// PIODUP: copies compared with cmp (whole disk, from a start address, over unreadable source
// sectors, onto a smaller destination), the keys before and during the copy, the start address
// refused at or past the source's end, and every start-up failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/pty_runner.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace testsupport;

// Copies one small image to another through the program and checks both the exact console text and
// the resulting bytes. The fixture fills source and destination with different patterns, so a
// sector that was not copied can be told from one that was, and passes the two images to the
// program as devices through environment variables. Faults for either device are set the same way,
// which lets a test fail or slow down chosen sectors. The helpers rebuild the expected screen
// piece by piece: banner, device reports, key help, and one address line per sector.
constexpr std::uint32_t kSectors = 0x800;  // a 1 MiB source
constexpr std::size_t kSector = 512;

const std::string banner = "PIODUP Ver 0.3  (C) 2026 diskmend\n\n";
const std::string key_lines =
    "\n-------------------------------------"
    "\n(Enter):Copy Start ,(ESC):Cancel ,'a':Start address input\n";
const std::string read_error = "\nATA read error !!\n";
const std::string write_error = "\nATA write error !!\n";

// The text must not be longer than the width: the subtraction is unsigned and would wrap to an
// enormous length.
std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

std::string report(const std::string& model, const std::string& serial, std::uint32_t total) {
  char line[40];
  std::snprintf(line, sizeof line, "All Sector Number: %08Xh\n", total);
  return "Model: " + padded(model, 40) + "\r\nS/N: " + padded(serial, 20) +
         "\r\nF/W Rev: " + padded("1.00", 8) + "\r\n" + line;
}

std::string progress(std::uint32_t first, std::uint32_t end) {
  std::string lines;
  // `end` is exclusive and the address is unpadded hex, so progress(0x7F0, 0x800) gives 16 lines,
  // from 7F0h to 7FFh. Each ends in a carriage return alone, so on a terminal the next overwrites
  // it.
  for (std::uint32_t a = first; a < end; ++a) lines += "Copy Address:" + text::hex(a) + "h\r";
  return lines;
}

std::string bytes_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A source partitioned by sfdisk over patterned sectors, and a destination with other contents.
class PioDup : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_.file("source.img");
    destination_ = dir_.file("destination.img");
    write_file(source_, bytes_of(pattern_sectors(0, kSectors)));
    // Runs after the pattern is written, because it puts a partition table into the patterned
    // image. The partition ends with the disk: 64 + 1984 = 2048 sectors.
    ASSERT_TRUE(tool_output({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", source_}, {},
                            "label: dos\nlabel-id: 0x0badcafe\nunit: sectors\n"
                            "start=64, size=1984, type=6\n"));
    // The other seed keeps the destination different from the source; with equal contents a copy
    // that wrote nothing would pass.
    write_file(destination_, bytes_of(pattern_sectors(0, kSectors, 0x33)));
  }

  ProgramRun piodup(const std::string& input) const {
    return ProgramRun("piodup")
        .env("ATA00", source_)
        .env("ATA00_MODEL", "SOURCE DISK")
        .env("ATA00_SERIAL", "SRC-1")
        .env("ATA10", destination_)
        .env("ATA10_MODEL", "TARGET DISK")
        .env("ATA10_SERIAL", "DST-2")
        .input(input)
        .in(dir_.path());
  }

  // The total is a parameter for the run on a smaller destination, where only the second report
  // changes.
  std::string start(std::uint32_t destination_total = kSectors) const {
    return banner + "(Source Device)----------------------\n" +
           report("SOURCE DISK", "SRC-1", kSectors) + "\n(Destination Device)-----------------\n" +
           report("TARGET DISK", "DST-2", destination_total) + key_lines;
  }

  // cmp over the first `bytes` of both images (all of them when 0); true when they are equal.
  bool same(const std::string& a, const std::string& b, std::size_t bytes = 0) const {
    std::vector<std::string> argv = {"cmp"};
    // A length of 0 selects the whole files, so a caller that computes a prefix must make sure it
    // is not 0; it would otherwise ask for full equality.
    if (bytes != 0) argv.push_back("--bytes=" + std::to_string(bytes));
    argv.push_back(a);
    argv.push_back(b);
    const ToolRun r = run_tool(argv);
    // Status 127 is the shell convention for a command that was not found. It is reported by
    // itself because it would otherwise look like a difference between the images.
    EXPECT_NE(r.status, 127) << "cmp is missing";
    return r.status == 0;
  }

  TempDir dir_;
  std::string source_, destination_;
};

TEST_F(PioDup, EnterCopiesTheWholeSource) {
  // Keys other than Enter, Escape and "a" are ignored before the copy.
  const RunResult r = piodup("xq\n").run();
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, start() + progress(0, kSectors));
  EXPECT_TRUE(same(source_, destination_));
}

TEST_F(PioDup, StartAddressEnteredWithA) {
  // An answer that is not hexadecimal asks again.
  const std::string before = read_file(destination_);
  // The capital A is accepted like the small one. After the valid answer the copy starts at once,
  // with no further Enter.
  const RunResult r = piodup("Azz\n7F0\n").run();
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output,
            start() + "Input start address:\nInput start address:\n" + progress(0x7F0, kSectors));
  const std::string after = read_file(destination_);
  // Sectors below the start address must keep their old contents. Only the last 16, from byte
  // 0x7F0 * 512 = 1040384 on, come from the source.
  EXPECT_EQ(after.substr(0, 0x7F0 * kSector), before.substr(0, 0x7F0 * kSector));
  EXPECT_EQ(after.substr(0x7F0 * kSector), read_file(source_).substr(0x7F0 * kSector));
}

TEST_F(PioDup, UnreadableSourceSectorsBecomeZeroSectors) {
  // Fault addresses are hexadecimal, so these are sectors 16 and 17. Read errors are reported but
  // do not end the copy, and the exit status stays 0.
  const RunResult r = piodup("\n").env("ATA00_FAULTS", "bad=10-11").run();
  EXPECT_EQ(r.status, 0) << r.errors;
  const std::string failed = read_error + "Error Status = 4051h \n";
  EXPECT_EQ(r.output, start() + progress(0, 0x10) + "Copy Address:10h\r" + failed +
                          "Copy Address:11h\r" + failed + progress(0x12, kSectors));
  // The expected copy: the source with two zero sectors, compared by cmp.
  std::string expected = read_file(source_);
  // The zeros must really be written: had the two sectors been skipped, the destination's old
  // pattern would still be there and cmp would find it.
  expected.replace(0x10 * kSector, 2 * kSector, std::string(2 * kSector, '\0'));
  const std::string expected_path = dir_.file("expected.img");
  write_file(expected_path, expected);
  EXPECT_TRUE(same(expected_path, destination_));
}

TEST_F(PioDup, WriteFailureEndsTheCopy) {
  struct Case {
    const char* name;
    std::uint32_t destination_sectors;
    std::string faults;
    std::uint32_t failing;
    std::string status;
  };
  // In the first case the destination's last sector is 3FFh, so address 400h is the first that
  // cannot be written. The second has full size but refuses one sector in the middle, with a
  // different status.
  const Case cases[] = {
      {"smaller destination", 0x400, "", 0x400, "1051"},
      {"bad destination sector", kSectors, "wbad=123", 0x123, "0451"},
  };
  for (const Case& c : cases) {
    write_file(destination_, bytes_of(pattern_sectors(0, c.destination_sectors, 0x33)));
    ProgramRun run = piodup("\n");
    if (!c.faults.empty()) run.env("ATA10_FAULTS", c.faults);
    const RunResult r = run.run();
    EXPECT_EQ(r.status, 1) << c.name;
    // The address is printed before its sector is written, so the failing address is itself on the
    // screen; hence failing + 1 as the exclusive end.
    EXPECT_EQ(r.output, start(c.destination_sectors) + progress(0, c.failing + 1) + write_error +
                            "Error Status = " + c.status + "h \nUnit #10 Error")
        << c.name;
    // Everything before the failing sector was written and is in the image.
    EXPECT_TRUE(same(source_, destination_, c.failing * kSector)) << c.name;
  }
}

TEST_F(PioDup, FlushThatFailsAtTheEndIsAWriteError) {
#ifdef DISKMEND_FAILING_SYNC
  const RunResult r = piodup("\n").env("LD_PRELOAD", DISKMEND_FAILING_SYNC).run();
  EXPECT_EQ(r.status, 1);
  // Every address appears first: the single writes succeed and the error shows only when the data
  // is flushed after the last sector. The copy must then still count as failed.
  EXPECT_EQ(r.output, start() + progress(0, kSectors) + write_error +
                          "Error Status = 0451h \nUnit #10 Error");
  EXPECT_NE(r.errors.find("ATA10=" + destination_ + ": written data could not be saved"),
            std::string::npos)
      << r.errors;
#else
  GTEST_SKIP() << "no fdatasync failure preload in this build";
#endif
}

TEST_F(PioDup, EscapeBeforeTheCopyWritesNothing) {
  const std::string before = read_file(destination_);
  // The line feed after Escape would start the copy if Escape were ignored like the x before it.
  const RunResult r = piodup("x\x1b\n").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, start());
  EXPECT_EQ(read_file(destination_), before);
  // End of input while a key is awaited ends the same way, with the console's message.
  const RunResult ended = piodup("").run();
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.output, start() + text::aborted);
  EXPECT_EQ(read_file(destination_), before);
}

TEST_F(PioDup, EscapeDuringTheCopyStopsItAfterOtherKeysAreSwallowed) {
  // A slow source keeps the copy going long enough for the keys to arrive during it.
  const RunResult r = piodup("\n")
                          .env("ATA00_FAULTS", "slow=0-7FF:4")
                          .reply("Copy Address:1h\r", "x")
                          .reply("Copy Address:40h\r", "\x1b")
                          .run();
  EXPECT_EQ(r.status, 1);
  const std::string abort = "\n\nProcessing was abort! \n";
  ASSERT_GE(r.output.size(), abort.size());
  EXPECT_EQ(r.output.substr(r.output.size() - abort.size()), abort);
  EXPECT_EQ(r.output.find("Copy Address:7FFh"), std::string::npos);
  // The sectors copied until then are in the destination.
  const std::size_t last = r.output.rfind("Copy Address:");
  // The digits begin 13 characters on, after "Copy Address:", and run to the next h. The sector
  // shown last has been copied too, hence the + 1: a last line of 41h means 42h sectors.
  const std::uint32_t copied = static_cast<std::uint32_t>(
      std::stoul(r.output.substr(last + 13, r.output.find('h', last) - last - 13), nullptr, 16) +
      1);
  EXPECT_GT(copied, 0x40u);
  EXPECT_TRUE(same(source_, destination_, copied * kSector));
  // The rest must still differ, which shows that the copy really stopped early.
  EXPECT_FALSE(same(source_, destination_));
}

TEST_F(PioDup, InterruptEndsTheCopyPromptlyWithTheCopiedSectorsKept) {
  constexpr int wait_ms = 10'000;
  PtyRunner pty;
  ASSERT_TRUE(piodup("").env("ATA00_FAULTS", "slow=0-7FF:4").env("LANG", "C.UTF-8").start_on(pty))
      << pty.error();
  ASSERT_TRUE(pty.expect("'a':Start address input", wait_ms)) << pty.output();
  // A terminal's Enter key sends a carriage return, not the line feed that the scripted input
  // uses.
  ASSERT_TRUE(pty.send("\r"));
  ASSERT_TRUE(pty.expect("Copy Address:", wait_ms)) << pty.output();
  // Lets some sectors go through, so that the signal arrives in the middle of the copy and not at
  // its start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pty.send_signal(SIGINT);
  EXPECT_EQ(pty.wait_exit(2'000), 1) << pty.output();  // long before the 8 s the copy needs
  const std::string& out = pty.output();
  EXPECT_NE(out.find("処理は中断されました！"), std::string::npos) << out;
  // The terminal must get back the mode it had before the program started, even when a signal ends
  // the run.
  EXPECT_TRUE(same_mode(pty.before_mode(), pty.after_mode()));
  // Every sector before the last address shown was written before the program ended.
  const std::size_t last = out.rfind("Copy Address:");
  ASSERT_NE(last, std::string::npos);
  // Conversion stops at the h, so taking up to 8 characters is enough. No 1 is added here, because
  // the signal may arrive after the address is shown and before its sector is written. The check
  // for more than 0 also keeps same() from comparing the whole images.
  const std::uint32_t shown =
      static_cast<std::uint32_t>(std::stoul(out.substr(last + 13, 8), nullptr, 16));
  EXPECT_GT(shown, 0u);
  EXPECT_TRUE(same(source_, destination_, shown * kSector));
  EXPECT_FALSE(same(source_, destination_));
}

TEST_F(PioDup, StartAddressAtOrPastTheEndIsRefused) {
  const std::string before = read_file(destination_);
  // 800h equals the number of sectors, so it is the first address past the last one, 7FFh; the
  // other is the largest 32-bit value. Both are valid hexadecimal, so they end the run instead of
  // bringing the question back.
  for (const char* answer : {"800", "FFFFFFFF"}) {
    const RunResult r = piodup(std::string("a") + answer + "\n").run();
    EXPECT_EQ(r.status, 1) << answer;
    EXPECT_EQ(r.output, start() + "Input start address:\n" + "\nStart address is out of range !\n");
    EXPECT_EQ(read_file(destination_), before);
  }
}

TEST_F(PioDup, HelpAndVersionCopyNothing) {
  const std::string before = read_file(destination_);
  const RunResult version = piodup("\n").args({"--version"}).run();
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, banner);
  const RunResult help = piodup("\n").args({"--help"}).run();
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // help begins with the usage line.
  EXPECT_EQ(help.output.rfind("Usage:PIODUP\n", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("Error Status = eessh"), std::string::npos);
  EXPECT_EQ(read_file(destination_), before);
  // Any other arguments are not examined: the copy runs.
  const RunResult other = piodup("\n").args({"x", "y"}).run();
  EXPECT_EQ(other.status, 0);
  EXPECT_TRUE(same(source_, destination_));
}

TEST_F(PioDup, StartUpFailures) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const std::string source_part =
      banner + "(Source Device)----------------------\n" + report("SOURCE DISK", "SRC-1", kSectors);
  const std::string identify_error = "\nIdentify Command Error!!\n";
  // The expected texts fix the order of the checks. The source must identify itself before its
  // report is printed; then come the PIO flag, mode 4 and setting the mode, and only after these
  // is the destination identified. Moving a check changes which reports appear before the message.
  const std::vector<Case> cases = {
      {"no source", {{"ATA00", ""}}, banner + identify_error},
      {"source identify refused", {{"ATA00_FAULTS", "identfail"}}, banner + identify_error},
      {"no PIO flag", {{"ATA00_FAULTS", "nopioflag"}}, source_part + "\nPIO flag error!\n"},
      {"no PIO mode 4", {{"ATA00_FAULTS", "nopio4"}}, source_part + "\nPIO Mode-4 Not Support!\n"},
      {"mode not set",
       {{"ATA00_FAULTS", "nosetfeatures"}},
       source_part + "\nMode-4 can not setting!!\n"},
      {"no destination", {{"ATA10", ""}}, source_part + identify_error},
      {"destination identify refused",
       {{"ATA10_FAULTS", "identfail"}},
       source_part + identify_error},
  };
  const std::string before = read_file(destination_);
  for (const Case& c : cases) {
    const RunResult r = piodup("\n").env(c.env).run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, c.expected) << c.name;
    EXPECT_EQ(read_file(destination_), before) << c.name;
  }
  // The destination gets neither the capability tests nor SET FEATURES.
  const RunResult r = piodup("\n").env("ATA10_FAULTS", "nopioflag;nopio4;nosetfeatures").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same(source_, destination_));
#ifdef DISKMEND_FAILING_ALLOC
  // The message follows the banner directly, so the failed allocation is noticed before either
  // device is reported.
  const RunResult memory = piodup("\n").failing_allocation(1).run();
  EXPECT_EQ(memory.status, 1);
  EXPECT_EQ(memory.output, banner + "Can not memory allocation !\n");
#endif
}

}  // namespace
