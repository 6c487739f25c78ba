// DUPDISK's work drive written with asynchronous direct requests, failing where the host fails
// them: a direct write that comes back short, a failed span found while the writer waits for its
// turn to stage the next window, the final flush failing when every master run was unreadable.
// Each names its run with status 1 and never the end message. And a work device of 4096-byte
// sectors, which refuses the direct writes a copy of 512-byte runs makes, copied whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fault_file.h"
#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

using namespace testsupport;

// 40000 sectors: 317 full runs and a rest run of 58; a window is 128 runs (3F00h sectors).
constexpr std::uint32_t sectors = 40000;
constexpr std::size_t sector_bytes = 512;

const std::string finished = "\n\nドライブのイメージコピーは、終了しました。\n";

std::string progress(std::uint32_t lba) { return "コピー中セクター：" + hex(lba) + "h\r"; }

// The work drive's error lines for the full run holding `sector`.
std::string work_run_error(std::uint32_t sector) {
  const std::uint32_t first = sector / 126 * 126;
  return "\n\nエラー発生ドライブ HDD#:81h\nエラー発生セクター：" + hex(first) + "h-" +
         hex(first + 125) + "h ステータス：CCh\n\n";
}

// The master's error lines for one unreadable sector of a run copied sector by sector (used
// only where the build has the failing-sync preload, which the sanitizer builds leave out).
[[maybe_unused]] std::string master_sector_error(std::uint32_t sector) {
  return "\n\nエラー発生ドライブ HDD#:80h\nエラー発生セクター：" + hex(sector) +
         "h ステータス：10h\n\n";
}

class DupdiskDirectWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    master_bytes_ = write_numbered_image(master_, sectors, true);
    write_file(work_, std::string(master_bytes_.size(), '\xEE'));
  }
  ProgramRun dupdisk(const std::string& work, std::vector<std::string> args) const {
    return ProgramRun("dupdisk")
        .drive(0x80, master_)
        .drive(0x81, work)
        .args(std::move(args))
        .input("\n")
        .in(dir_.path())
        .timeout(120);
  }
  // The work file holds the master's sectors before `sector`.
  void expect_copied_before(std::uint32_t sector) const {
    const std::string work = read_file(work_);
    ASSERT_EQ(work.size(), master_bytes_.size());
    EXPECT_TRUE(work.compare(0, sector * sector_bytes, master_bytes_, 0, sector * sector_bytes) ==
                0);
  }

  TempDir dir_;
  std::string master_ = dir_.file("master.img");
  std::string work_ = dir_.file("work.img");
  std::string master_bytes_;
};

// A file-size limit at sector 9C00h, inside the last direct write of the copy: that write comes
// back short (and no later one is refused outright), and the run holding the limit's sector is
// the one named.
TEST_F(DupdiskDirectWriter, AShortDirectWriteNamesItsRun) {
  constexpr std::uint32_t limit_sector = 0x9C00;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"80-81"}, {"80-81", "/nv"}}) {
    SCOPED_TRACE(args.size());
    write_file(work_, std::string(master_bytes_.size(), '\xEE'));
    const RunResult r =
        dupdisk(work_, args).file_size_limit(long{limit_sector} * sector_bytes).run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.output.ends_with(progress(limit_sector / 126 * 126) + work_run_error(limit_sector)))
        << r.output;
    EXPECT_EQ(r.output.find(finished), std::string::npos);
    expect_copied_before(limit_sector / 126 * 126);
  }
}

// The work file behind a fault file that fails every write touching sector 5000 (run
// 1332h-13AFh, window 0). The direct write of window 0 fails while nobody waits for it; the
// writer finds it when it waits for that span to stage window 2, and the run named is the one
// that fails, not one of the window being staged.
TEST_F(DupdiskDirectWriter, AFailureFoundAtAWindowsTurnNamesTheFailingRun) {
  constexpr std::uint32_t failing = 5000;
  FaultFile disk(work_, "wfail " + std::to_string(failing) + "\n");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"80-81", "/nv"}, {"80-81"}}) {
    SCOPED_TRACE(args.size());
    const RunResult r = dupdisk(disk.path(), args).run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.ends_with(progress(failing / 126 * 126) + work_run_error(failing)))
        << r.output;
    EXPECT_EQ(r.output.find(finished), std::string::npos);
    expect_copied_before(failing / 126 * 126);
    EXPECT_GE(disk.stats().failed_writes, 1u);
  }
}

// Every master sector of a two-run range is unreadable, so nothing is streamed and nothing
// written; the final flush of the work drive fails (every fdatasync does), and the copy names
// the range it made, with status 1 and without the end message.
TEST_F(DupdiskDirectWriter, AFailingFinalFlushAfterNothingWasStreamedNamesTheCopy) {
#ifdef DISKMEND_FAILING_SYNC
  const RunResult r = dupdisk(work_, {"80-81", "/a:0-FB"})
                          .faults(0x80, "bad=0-FB")
                          .env("LD_PRELOAD", DISKMEND_FAILING_SYNC)
                          .run();
  EXPECT_EQ(r.status, 1);
  std::string lines = progress(0);
  for (std::uint32_t s = 0; s < 0x7E; ++s) lines += master_sector_error(s);
  lines += progress(0x7E);
  for (std::uint32_t s = 0x7E; s <= 0xFB; ++s) lines += master_sector_error(s);
  EXPECT_TRUE(r.output.ends_with(
      lines + "\n\nエラー発生ドライブ HDD#:81h\nエラー発生セクター：0h-FBh ステータス：CCh\n\n"))
      << r.output;
  EXPECT_EQ(r.output.find(finished), std::string::npos);
  EXPECT_TRUE(read_file(work_) == std::string(master_bytes_.size(), '\xEE'));
#else
  GTEST_SKIP() << "no preload library in this build";
#endif
}

// A work device of 4096-byte logical sectors: the direct writes that do not start on its sector
// (every window after master sector 80h's run, copied sector by sector, begins at sector FCh)
// and the single sectors are refused there and written through the host's cache; the read-back
// does the same. The whole disk arrives, with each mode's sector 80h.
TEST_F(DupdiskDirectWriter, AWorkDeviceOf4096ByteSectorsIsCopiedWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  struct Case {
    std::vector<std::string> args;
    std::string sector_80;  // what the work drive holds there afterwards
  };
  const std::vector<Case> cases = {
      {{"80-81"}, std::string(sector_bytes, '\xEE')},
      {{"80-81", "/nv"}, std::string(sector_bytes, '\xEE')},
      {{"80-81", "/z"}, std::string(sector_bytes, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    write_file(work_, std::string(master_bytes_.size(), '\xEE'));
    LoopDevice loop(work_, 4096);
    if (loop.name().empty()) GTEST_SKIP() << "no loop device with 4096-byte sectors here";
    const RunResult r = dupdisk(loop.name(), c.args).faults(0x80, "bad=80").run();
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_TRUE(r.output.ends_with(progress(sectors - 1) + finished)) << r.output;
    std::string expected = master_bytes_;
    expected.replace(0x80 * sector_bytes, sector_bytes, c.sector_80);
    EXPECT_TRUE(read_file(work_) == expected);
  }
}

}  // namespace
