// What DUPDISK tells the user beyond its run-by-run transcript: a run's progress line while the
// master is still reading it, the line on standard error for a work drive smaller than the
// master (and the map that leaves its sectors untried), and the failure of the final flush.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

using namespace testsupport;

const std::string confirmation_end = "<ESC>で中止。\n";

std::string numbers(unsigned first, unsigned last) {
  std::string list;
  for (unsigned n = first; n <= last; ++n) list += std::to_string(n) + "\n";
  return list;
}

std::string progress(std::uint32_t lba) { return "コピー中セクター：" + hex(lba) + "h\r"; }

class DupdiskReports : public ::testing::Test {
 protected:
  void SetUp() override {
    master_bytes_ = write_numbered_image(master_, 1000, true);
    write_file(work_, std::string(master_bytes_.size(), '\xEE'));
  }
  ProgramRun dupdisk() const {
    return ProgramRun("dupdisk")
        .drive(0x80, master_)
        .drive(0x81, work_)
        .args({"80-81"})
        .in(dir_.path())
        .masking_dates();
  }

  TempDir dir_;
  std::string master_ = dir_.file("master.img");
  std::string work_ = dir_.file("work.img");
  std::string map_ = dir_.file("map.txt");
  std::string master_bytes_;
};

// The master takes 2.5 s longer for run 7Eh-FBh: its line is on the screen while that read
// lasts, not once it has ended (the bound is loose, the machines being noisy).
TEST_F(DupdiskReports, ARunsLineArrivesBeforeItsSlowMasterRead) {
  PipeRunner runner;
  ASSERT_TRUE(dupdisk().faults(0x80, "slow=7E:2500").start_on(runner)) << runner.error();
  ASSERT_TRUE(runner.expect(confirmation_end, 20000)) << runner.output();
  runner.send("\n");
  ASSERT_TRUE(runner.expect(progress(0), 20000)) << runner.output();
  const long first_line = runner.matched_at_ms();
  ASSERT_TRUE(runner.expect(progress(0x7E), 20000)) << runner.output();
  const long slow_runs_line = runner.matched_at_ms();
  ASSERT_TRUE(runner.expect(progress(0xFC), 20000)) << runner.output();
  const long next_line = runner.matched_at_ms();
  EXPECT_EQ(runner.wait_exit(20000), 0);
  EXPECT_LT(slow_runs_line - first_line, 2000);
  EXPECT_GT(next_line - slow_runs_line, 1000);  // the slow read came between the two lines
}

// Without /a the copy stops at the end of a smaller work drive; standard error says so before
// the question, in the drive lines' decimal sector counts, and the map leaves the master's
// sectors from there on untried.
TEST_F(DupdiskReports, ASmallerWorkDriveIsNamedOnStandardErrorAndItsRestStaysUntried) {
  write_file(work_, std::string(std::size_t{600} * 512, '\xEE'));
  const RunResult r = dupdisk().env("DISKMEND_MAPFILE", map_).input("\n").run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.errors, "HDD80=" + master_ + ": 1000 sectors, read only\nHDD81=" + work_ +
                          ": 600 sectors, will be written\nHDD81=" + work_ +
                          ": 600 sectors, smaller than HDD80 (1000 sectors): sectors from 600 on "
                          "are not copied\n");
  EXPECT_TRUE(
      r.output.ends_with(progress(600 - 1) + "\n\nドライブのイメージコピーは、終了しました。\n"));
  EXPECT_EQ(tool_output({"ddrescuelog", "-b512", "-l?", map_}).value_or("(failed)"),
            numbers(600, 999));
  EXPECT_EQ(tool_output({"ddrescuelog", "-b512", "-l+", map_}).value_or("(failed)"),
            numbers(0, 599));

  // A work drive as large as the master, or a range, gives no such line.
  write_file(work_, master_bytes_);
  const RunResult same = dupdisk().input("\n").run();
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.errors.find("smaller than"), std::string::npos) << same.errors;
}

// Every fdatasync fails: the copy's writes cannot be made durable. The final flush fails, the
// window is written again run by run on the medium, and its first run is the one reported; the
// end message never comes.
TEST_F(DupdiskReports, AFailingFinalFlushIsReportedAndEndsTheCopyWithStatusOne) {
#ifdef DISKMEND_FAILING_SYNC
  const RunResult r = dupdisk().env("LD_PRELOAD", DISKMEND_FAILING_SYNC).input("\n").run();
  EXPECT_EQ(r.status, 1);
  std::string lines;
  for (std::uint32_t run = 0; run < 1000 / 126; ++run) lines += progress(run * 126);
  EXPECT_TRUE(r.output.ends_with(confirmation_end + "\n" + lines + progress(0) +
                                 "\n\nエラー発生ドライブ HDD#:81h\nエラー発生セクター：0h-7Dh "
                                 "ステータス：CCh\n\n"))
      << r.output;
  EXPECT_EQ(r.output.find("終了しました"), std::string::npos);
#else
  GTEST_SKIP() << "no preload library in this build";
#endif
}

}  // namespace
