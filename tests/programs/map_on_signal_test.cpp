// The bad-sector map when a terminating signal ends SURFSCAN or DUPDISK: the read in progress
// finishes, the program ends with the interrupt message and status 1, and the map holds what
// was read so far as it stands, the rest not tried and the current status '?', as ddrescuelog
// reads it.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/fixtures.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;
using ts::PipeRunner;
using ts::ProgramRun;
using ts::read_file;

const std::string interrupted = "\n処理は中断されました！\n";

// The sectors of the given block types ddrescuelog finds in a mapfile, one number a line.
std::string sectors_listed(const std::string& mapfile, const std::string& types) {
  const auto listed = ts::tool_output({"ddrescuelog", "-b512", "-l" + types, mapfile});
  return listed ? *listed : "(ddrescuelog failed)";
}

std::string numbers(unsigned first, unsigned last) {
  std::string list;
  for (unsigned n = first; n <= last; ++n) list += std::to_string(n) + "\n";
  return list;
}

class MapOnSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_bytes_ = ts::write_numbered_image(disk_, 512, true);
    ts::write_file(work_, std::string(master_bytes_.size(), '\xEE'));
  }
  // Starts the run (answering `prompt` with Enter when given), waits for the line printed before
  // the slow read of run FCh-179h and sends `sig` meanwhile; the program's exit status.
  int interrupt_at_the_slow_run(ProgramRun run, const std::string& line, int sig,
                                const std::string& prompt = "") {
    PipeRunner runner;
    EXPECT_TRUE(run.env("DISKMEND_MAPFILE", map_).start_on(runner)) << runner.error();
    if (!prompt.empty()) {
      EXPECT_TRUE(runner.expect(prompt, 20000)) << runner.output();
      runner.send("\n");
    }
    EXPECT_TRUE(runner.expect(line, 20000)) << runner.output();
    EXPECT_TRUE(runner.send_signal(sig));
    const int status = runner.wait_exit(20000);
    output_ = runner.output();
    return status;
  }

  ts::TempDir dir_;
  std::string disk_ = dir_.file("disk.img");
  std::string work_ = dir_.file("work.img");
  std::string map_ = dir_.file("map.txt");
  std::string master_bytes_;
  std::string output_;
};

// Run 0-7Dh fails (not re-read without /S), 7Eh-FBh reads, FCh-179h is slow and read when the
// signal comes: it finishes and counts as read.
TEST_F(MapOnSignal, SurfscanMapsWhatWasReadWhenASignalEndsIt) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const ProgramRun scan =
        ProgramRun("surfscan").drive(0x80, disk_).faults(0x80, "bad=10;slow=100:2500").args({"80"});
    EXPECT_EQ(interrupt_at_the_slow_run(scan, "読み取り中セクター：FCh\r", sig), 1);
    EXPECT_TRUE(output_.ends_with("読み取り中セクター：FCh\r" + interrupted)) << output_;
    EXPECT_EQ(read_file(map_),
              "# Mapfile. Created by diskmend SURFSCAN\n"
              "# current_pos  current_status  current_pass\n"
              "0x0002F400     ?               1\n"
              "#      pos        size  status\n"
              "0x00000000  0x0000FC00  *\n"
              "0x0000FC00  0x0001F800  +\n"
              "0x0002F400  0x00010C00  ?\n");
    EXPECT_EQ(sectors_listed(map_, "*"), numbers(0, 0x7D));
    EXPECT_EQ(sectors_listed(map_, "?"), numbers(0x17A, 0x1FF));
  }
}

// DUPDISK copies run 0 sector by sector (10h unreadable), then 7Eh-FBh; the signal comes during
// the slow master read of FCh-179h, which is still written before the program ends.
TEST_F(MapOnSignal, DupdiskMapsTheMasterAndKeepsWhatItWroteWhenASignalEndsIt) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ts::write_file(work_, std::string(master_bytes_.size(), '\xEE'));
    std::remove(map_.c_str());  // the copy would go on from the map of the run before
    const ProgramRun copy = ProgramRun("dupdisk")
                                .drive(0x80, disk_)
                                .faults(0x80, "bad=10;slow=100:2500")
                                .drive(0x81, work_)
                                .args({"80-81"});
    EXPECT_EQ(interrupt_at_the_slow_run(copy, "コピー中セクター：FCh\r", sig, "<ESC>で中止。\n"),
              1);
    EXPECT_TRUE(output_.ends_with("コピー中セクター：FCh\r" + interrupted)) << output_;
    EXPECT_EQ(sectors_listed(map_, "-"), numbers(0x10, 0x10));
    EXPECT_EQ(sectors_listed(map_, "?"), numbers(0x17A, 0x1FF));
    EXPECT_NE(read_file(map_).find("0x0002F400     ?               1\n"), std::string::npos);
    // Every sector the master gave is on the work drive; sector 10h and the rest kept theirs.
    std::string expected = std::string(master_bytes_.size(), '\xEE');
    expected.replace(0, 0x17A * 512, master_bytes_, 0, 0x17A * 512);
    expected.replace(0x10 * 512, 512, 512, '\xEE');
    EXPECT_TRUE(read_file(work_) == expected);
  }
}

}  // namespace
