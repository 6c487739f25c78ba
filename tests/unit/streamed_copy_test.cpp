// DUPDISK's streamed copy in-process, over image files: when a failure hidden in a window's
// write-back is found (never more than one window later), that an early end still settles
// and compares what was written, and that a failure stops the copy with a report instead of
// ending the process.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/sector_map.h"
#include "image_copy/streamed_copy.h"
#include "platform/bios/bios_disk.h"
#include "platform/console/console.h"
#include "support/fault_file.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;

// Three windows and a bit: 3 x 128 runs of 126 sectors, then 10 runs more.
constexpr std::uint32_t runs_in_copy = 3 * copy_window_runs + 10;
constexpr std::uint32_t sectors = runs_in_copy * 126;

// What the copy printed while `body` ran (standard output redirected to a file meanwhile).
template <typename Body>
std::string printed_by(const ts::TempDir& dir, Body body) {
  con::flush();
  const std::string path = dir.file("stdout.txt");
  const int saved = dup(1);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 1);
  ::close(file);
  body();
  con::flush();
  dup2(saved, 1);
  ::close(saved);
  return ts::read_file(path);
}

class StreamedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_bytes_ = ts::write_numbered_image(master_, sectors, true);
    ts::write_file(work_, std::string(master_bytes_.size(), '\xEE'));
    setenv("HDD80", master_.c_str(), 1);
    setenv("HDD81", work_.c_str(), 1);
    bios::reset_all();
    declare_streaming_writer(0x81);
    set_xfer_buffer(buffer_.data());
    set_verify_buffer(verify_.data());
  }
  void TearDown() override {
    end_streamed_copy(&copy_);
    for (const char* name : {"HDD80", "HDD81", "HDD81_FAULTS"}) unsetenv(name);
    bios::reset_all();
    set_xfer_buffer(nullptr);
    set_verify_buffer(nullptr);
  }
  void work_faults(const char* list) {
    setenv("HDD81_FAULTS", list, 1);
    bios::reset_all();
    declare_streaming_writer(0x81);
  }
  void start(bool verify = true) {
    CopySettings settings;
    settings.verify = verify;
    ASSERT_TRUE(start_streamed_copy(&copy_, settings, buffer_.data(), 0));
  }
  // The number of full runs copied before one returned false (all of them when none did).
  std::uint32_t runs_until_stop(std::uint32_t runs) {
    for (std::uint32_t run = 0; run < runs; ++run) {
      if (!copy_next_run(&copy_, 126, true)) return run + 1;
    }
    return runs;
  }

  ts::TempDir dir_;
  std::string master_ = dir_.file("master.img");
  std::string work_ = dir_.file("work.img");
  std::string master_bytes_;
  std::array<std::uint8_t, 0xFC00> buffer_{};
  std::array<std::uint8_t, 0xFC00> verify_{};
  StreamedCopy copy_;
};

TEST_F(StreamedCopyTest, ACleanCopyIsSettledAtTheEndAndNothingIsLeftOpen) {
  start();
  std::string shown;
  const std::string out = printed_by(dir_, [&] {
    EXPECT_EQ(runs_until_stop(runs_in_copy), runs_in_copy);
    EXPECT_TRUE(finish_streamed_copy(&copy_));
  });
  EXPECT_TRUE(copy_.previous.empty() && copy_.current.empty());
  EXPECT_EQ(copy_.next, sectors);
  for (std::uint32_t run = 0; run < runs_in_copy; ++run) {
    shown += "コピー中セクター：" + ts::hex(run * 126) + "h\r";
  }
  EXPECT_EQ(out, shown);
  EXPECT_TRUE(ts::read_file(work_) == master_bytes_);
}

// A write-back that fails in the first window is found when the window after it fills (its
// write-back starts and the first is waited for), never later; the report names its run.
TEST_F(StreamedCopyTest, AFailedWriteBackIsFoundNoLaterThanOneWindowOn) {
  struct Case {
    const char* faults;
    bool verify;
    std::uint32_t failing_run;
  };
  for (const Case c :
       {Case{"wfail=1000", true, 0x1000 / 126}, Case{"wfail=1000", false, 0x1000 / 126},
        Case{"vbad=1000:40", true, 0x1000 / 126}}) {
    SCOPED_TRACE(c.faults);
    work_faults(c.faults);
    start(c.verify);
    std::uint32_t stopped_at = 0;
    const std::string out = printed_by(dir_, [&] { stopped_at = runs_until_stop(runs_in_copy); });
    EXPECT_EQ(stopped_at, 2 * copy_window_runs);
    const std::string first = ts::hex(c.failing_run * 126);
    const std::string last = ts::hex(c.failing_run * 126 + 125);
    const std::string status = std::string(c.faults).starts_with("vbad") ? "40" : "CC";
    EXPECT_TRUE(out.ends_with("コピー中セクター：" + first +
                              "h\r\n\nエラー発生ドライブ HDD#:81h\nエラー発生セクター：" + first +
                              "h-" + last + "h ステータス：" + status + "h\n\n"))
        << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    end_streamed_copy(&copy_);
  }
}

// An early end (Escape) settles what was written: a read-back failure in a run not yet waited
// for is still found and reported.
TEST_F(StreamedCopyTest, SettlingBeforeAnEarlyEndComparesTheOpenWindows) {
  work_faults("vbad=200");
  start();
  bool settled = true;
  const std::string out = printed_by(dir_, [&] {
    EXPECT_EQ(runs_until_stop(10), 10u);  // all in the first window, nothing waited for yet
    settled = settle_streamed_copy(&copy_);
  });
  EXPECT_FALSE(settled);
  EXPECT_TRUE(out.ends_with("エラー発生セクター：1F8h-275h ステータス：10h\n\n")) << out;
}

TEST_F(StreamedCopyTest, WithoutAFailureAnEarlyEndLeavesTheRunsOnTheWorkDrive) {
  start();
  printed_by(dir_, [&] {
    EXPECT_EQ(runs_until_stop(200), 200u);
    EXPECT_TRUE(settle_streamed_copy(&copy_));
  });
  EXPECT_TRUE(copy_.previous.empty() && copy_.current.empty());
  const std::size_t copied = std::size_t{200} * 126 * 512;
  EXPECT_TRUE(ts::read_file(work_).compare(0, copied, master_bytes_, 0, copied) == 0);
  EXPECT_EQ(ts::read_file(work_).substr(copied, 512), std::string(512, '\xEE'));
}

std::uint64_t test_now_ms = 0;
std::uint64_t test_clock() { return test_now_ms; }

// Once the map is due to be saved, the next window is settled with a flush of everything written
// and the map saved then claims exactly the windows settled, all of them on the work drive.
TEST_F(StreamedCopyTest, TheMapSavedWhileCopyingClaimsOnlyTheSettledWindows) {
  const std::string map = dir_.file("map.txt");
  setenv("DISKMEND_MAPFILE", map.c_str(), 1);
  set_run_map_clock(test_clock);
  test_now_ms = 5000;
  start_run_map("DUPDISK", sectors);
  start();
  const std::uint32_t window = copy_window_runs * 126;
  printed_by(dir_, [&] {
    EXPECT_EQ(runs_until_stop(copy_window_runs + 10), copy_window_runs + 10);
    test_now_ms += run_map_save_interval_ms;  // nothing settled yet: nothing saved
    EXPECT_FALSE(std::filesystem::exists(map));
    // The second window fills: the first is flushed, read back and marked, and the map saved.
    EXPECT_EQ(runs_until_stop(copy_window_runs - 10), copy_window_runs - 10);
  });
  SectorMap expected = make_sector_map(sectors);
  mark_sectors(expected, 0, window, MapStatus::read);
  EXPECT_EQ(ts::read_file(map), sector_map_text(expected, "DUPDISK", false));
  const std::string work = ts::read_file(work_);
  EXPECT_TRUE(
      work.compare(0, std::size_t{window} * 512, master_bytes_, 0, std::size_t{window} * 512) == 0);
  // The copy goes on past the mid-copy flush and ends equal to the master.
  printed_by(dir_, [&] {
    EXPECT_EQ(runs_until_stop(runs_in_copy - 2 * copy_window_runs),
              runs_in_copy - 2 * copy_window_runs);
    EXPECT_TRUE(finish_streamed_copy(&copy_));
  });
  EXPECT_TRUE(ts::read_file(work_) == master_bytes_);
  unsetenv("DISKMEND_MAPFILE");
  start_run_map("DUPDISK", 0);  // without the variable: the map is dropped
  set_run_map_clock(nullptr);
}

// The first two windows are only waited for; the flush of the third (the map being due) fails,
// as the write-back of sector BE00h in the fourth does. What the drive kept since the last good
// flush is then unknown, so the waited windows are written again from their first run, and the
// map saved meanwhile (at the first run written again) claims only what has been written again.
TEST_F(StreamedCopyTest, AfterAFailedFlushTheMapClaimsOnlyTheRunsWrittenAgain) {
  const std::string map = dir_.file("map.txt");
  setenv("DISKMEND_MAPFILE", map.c_str(), 1);
  set_run_map_clock(test_clock);
  test_now_ms = 5000;
  start_run_map("DUPDISK", sectors);
  work_faults("wfail=BE00");
  start();
  bool finished = true;
  const std::string out = printed_by(dir_, [&] {
    EXPECT_EQ(runs_until_stop(3 * copy_window_runs), 3 * copy_window_runs);
    test_now_ms += run_map_save_interval_ms;
    EXPECT_EQ(runs_until_stop(10), 10u);
    finished = finish_streamed_copy(&copy_);
  });
  EXPECT_FALSE(finished);
  EXPECT_TRUE(
      out.ends_with("コピー中セクター：BDFCh\r\n\nエラー発生ドライブ HDD#:81h\n"
                    "エラー発生セクター：BDFCh-BE79h ステータス：CCh\n\n"))
      << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  SectorMap expected = make_sector_map(sectors);
  mark_sectors(expected, 0, 126, MapStatus::read);
  EXPECT_EQ(ts::read_file(map), sector_map_text(expected, "DUPDISK", false));
  unsetenv("DISKMEND_MAPFILE");
  start_run_map("DUPDISK", 0);
  set_run_map_clock(nullptr);
}

// The copy's sectors read equally often, one after the other: {first, count, reads}.
std::vector<std::array<std::uint64_t, 3>> read_stretches(const ts::FaultStats& stats) {
  std::vector<std::array<std::uint64_t, 3>> out;
  for (std::uint64_t s = 0; s < sectors; ++s) {
    const std::uint64_t reads = stats.reads_of(s);
    if (!out.empty() && out.back()[2] == reads) {
      ++out.back()[1];
    } else {
      out.push_back({s, 1, reads});
    }
  }
  return out;
}

// Without a map the windows only waited for are flushed once they reach the copy's bound (two
// windows here), so when the last flush fails (the drive's cache losing a sector of the last
// window) only the window waited for since the bound's flush is written again, with the last
// one. Each window is read back once as it is settled, and a run written again once more; the
// last window, flushed rather than waited for, is read back only as it is written again.
TEST_F(StreamedCopyTest, AFailedLastFlushWritesAgainNoMoreThanTheBoundOfWaitedWindows) {
  const std::uint32_t window = copy_window_runs * 126;
  const ts::FaultFile disk(work_, "wcache " + std::to_string(3 * window + 300) + "\n");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  setenv("HDD81", disk.path().c_str(), 1);
  bios::reset_all();
  declare_streaming_writer(0x81);
  CopySettings settings;
  settings.waited_bound = 2 * window;
  ASSERT_TRUE(start_streamed_copy(&copy_, settings, buffer_.data(), 0));
  bool finished = false;
  const std::string out = printed_by(dir_, [&] {
    EXPECT_EQ(runs_until_stop(runs_in_copy), runs_in_copy);
    finished = finish_streamed_copy(&copy_);
  });
  bios::reset_all();  // the work drive closed before the fault file is unmounted
  EXPECT_TRUE(finished) << out;
  const ts::FaultStats stats = disk.stats();
  ASSERT_TRUE(stats.read);
  const std::vector<std::array<std::uint64_t, 3>> expected = {
      {0, 2 * window, 1}, {2 * window, window, 2}, {3 * window, sectors - 3 * window, 1}};
  EXPECT_EQ(read_stretches(stats), expected);
  EXPECT_TRUE(ts::read_file(work_) == master_bytes_);
}

}  // namespace
