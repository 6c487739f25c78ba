// DUPDISK's map against what the work drive holds: after every work-drive failure (a failed
// write-back, a lost write, a refused write, a failed read-back, a full work file, a failed
// flush that loses the drive's cache) and every terminating signal, the map calls copied only
// sectors the work drive holds as the master does; a copy that goes on from that map ends with
// the work drive equal to the master outside its unreadable sectors. The maps are read by the rescue tools' own reader (ddrescuelog), and one
// is gone on from by ddrescue itself.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_file.h"
#include "support/fixtures.h"
#include "support/messages.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

using namespace testsupport;

// 40000 sectors: three write-back windows of 128 runs (3F00h sectors each), so a failure in the
// second one leaves the first settled before it.
constexpr std::uint32_t sectors = 40000;
constexpr char work_fill = '\xEE';

const std::string confirmation_line = "<ESC>で中止。\n";
const std::string finished = "\n\nドライブのイメージコピーは、終了しました。\n";

std::string progress(std::uint32_t lba) { return "コピー中セクター：" + hex(lba) + "h\r"; }

// The sectors of the given block types ddrescuelog lists in a mapfile.
std::set<std::uint32_t> listed(const std::string& mapfile, const std::string& types) {
  std::set<std::uint32_t> found;
  const auto out = tool_output({"ddrescuelog", "-b512", "-l" + types, mapfile});
  if (!out) return found;
  std::size_t at = 0;
  while (at < out->size()) {
    const std::size_t end = out->find('\n', at);
    found.insert(static_cast<std::uint32_t>(std::stoul(out->substr(at, end - at))));
    at = end == std::string::npos ? out->size() : end + 1;
  }
  return found;
}

std::string going_on_line(const std::string& map, std::size_t copied) {
  return "DISKMEND_MAPFILE=" + map + ": going on from the map, " + std::to_string(copied) +
         " sectors already copied\n";
}

class DupdiskMap : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(master_, master_bytes_);
    write_file(work_, std::string(master_bytes_.size(), work_fill));
  }

  ProgramRun dupdisk(std::vector<std::string> args = {"80-81"}) const {
    return ProgramRun("dupdisk")
        .drive(0x80, master_)
        .drive(0x81, work_)
        .args(std::move(args))
        .env("DISKMEND_MAPFILE", map_)
        .input("\n")
        .in(dir_.path())
        .masking_dates()
        .timeout(120);
  }

  // The sectors the work drive holds as the master does (a numbered, patterned master: no sector
  // of the fill is equal to one of it).
  std::set<std::uint32_t> copied() const {
    const std::string work = read_file(work_);
    std::set<std::uint32_t> same;
    for (std::uint32_t s = 0; s < sectors && std::size_t{s + 1} * 512 <= work.size(); ++s) {
      if (work.compare(std::size_t{s} * 512, 512, master_bytes_, std::size_t{s} * 512, 512) == 0) {
        same.insert(s);
      }
    }
    return same;
  }

  // The sectors the map calls copied that are not on the work drive.
  std::vector<std::uint32_t> claimed_not_copied() const {
    const std::set<std::uint32_t> on_drive = copied();
    std::vector<std::uint32_t> wrong;
    for (const std::uint32_t s : listed(map_, "+")) {
      if (!on_drive.contains(s)) wrong.push_back(s);
    }
    return wrong;
  }

  // Goes on from the map without the work drive's faults: the copy ends, the work drive equals
  // the master outside `unreadable`, and the map calls everything else copied.
  void expect_resume_completes(const std::string& master_faults,
                               const std::set<std::uint32_t>& unreadable,
                               const std::string& context) {
    const std::size_t claimed = listed(map_, "+").size();
    const RunResult r = dupdisk().faults(0x80, master_faults).run();
    EXPECT_EQ(r.status, 0) << context << r.output << r.errors;
    EXPECT_TRUE(r.errors.ends_with(going_on_line(map_, claimed))) << context << r.errors;
    EXPECT_TRUE(r.output.ends_with(progress(sectors - 1) + finished)) << context;
    const std::set<std::uint32_t> on_drive = copied();
    EXPECT_EQ(on_drive.size(), sectors - unreadable.size()) << context;
    for (const std::uint32_t s : unreadable) EXPECT_FALSE(on_drive.contains(s)) << context;
    EXPECT_EQ(listed(map_, "-"), unreadable) << context;
    EXPECT_EQ(listed(map_, "+").size(), sectors - unreadable.size()) << context;
  }

  TempDir dir_;
  std::string master_ = dir_.file("master.img");
  std::string work_ = dir_.file("work.img");
  std::string map_ = dir_.file("map.txt");
  std::string master_bytes_ = numbered_image_bytes(sectors, true);
};

TEST_F(DupdiskMap, AfterEachWorkDriveFailureTheMapClaimsOnlyWhatIsOnTheDrive) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string master_faults, work_faults;
    long size_limit = 0;  // a work file that cannot grow past this many bytes: full
  };
  // Sector 5000h lies in run 4FC8h-5045h, in the copy's second window.
  const std::vector<Case> cases = {
      {"write-back fails", {"80-81"}, "", "wfail=5000"},
      {"write-back fails, no read-back", {"80-81", "/nv"}, "", "wfail=5000"},
      {"write lost", {"80-81"}, "", "lostwrite=5000"},
      {"write refused", {"80-81"}, "", "wbad=5000"},
      {"read-back fails", {"80-81"}, "", "bad=5000:40"},
      {"work file full", {"80-81"}, "", "", 0x5000L * 512},
      {"single write fails", {"80-81"}, "bad=4FF0", "wbad=4FF1"},
      {"single read-back differs", {"80-81", "/z"}, "bad=4FF0", "lostwrite=4FF0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work_, std::string(master_bytes_.size(), work_fill));
    std::remove(map_.c_str());
    ProgramRun run = dupdisk(c.args).faults(0x80, c.master_faults).faults(0x81, c.work_faults);
    if (c.size_limit != 0) run.file_size_limit(c.size_limit);
    const RunResult failed = run.run();
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_EQ(failed.output.find(finished), std::string::npos);
    EXPECT_EQ(claimed_not_copied(), std::vector<std::uint32_t>{});
    // The first window was settled before the failure, the failing run is not claimed.
    const std::set<std::uint32_t> claimed = listed(map_, "+");
    EXPECT_TRUE(claimed.contains(0x3EFF));
    EXPECT_FALSE(claimed.contains(0x5000));
    EXPECT_FALSE(claimed.contains(0x4FF1));

    const std::set<std::uint32_t> unreadable =
        c.master_faults.empty() ? std::set<std::uint32_t>{} : std::set<std::uint32_t>{0x4FF0};
    expect_resume_completes(c.master_faults, unreadable, c.name);
  }
}

// On the way out after a read-back failure, the map is saved once the work drive is flushed.
// Sector 40h of the master is unreadable, so run 0 is copied sector by sector and settled with
// flushes; the windows after it are only waited for, up to the read-back failure at 5000h (run
// 4FBCh-5039h). When the flush on the way out fails as well (at 8000h, in the last window
// written), none of what it would have made durable is called copied; what the earlier flushes
// settled is.
TEST_F(DupdiskMap, AFlushThatFailsOnTheWayOutLeavesTheWaitedWindowsUncopied) {
  std::set<std::uint32_t> run_zero, before_failing_run;
  for (std::uint32_t s = 0; s < 0x4FBC; ++s) {
    if (s == 0x40) continue;
    if (s < 126) run_zero.insert(s);
    before_failing_run.insert(s);
  }
  struct Case {
    std::string work_faults;
    std::set<std::uint32_t> claimed;
  };
  for (const Case& c :
       {Case{"vbad=5000", before_failing_run}, Case{"vbad=5000;wfail=8000", run_zero}}) {
    SCOPED_TRACE(c.work_faults);
    write_file(work_, std::string(master_bytes_.size(), work_fill));
    std::remove(map_.c_str());
    const RunResult failed = dupdisk().faults(0x80, "bad=40").faults(0x81, c.work_faults).run();
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_EQ(listed(map_, "+"), c.claimed);
    EXPECT_EQ(listed(map_, "-"), std::set<std::uint32_t>{0x40});
    EXPECT_EQ(claimed_not_copied(), std::vector<std::uint32_t>{});
    expect_resume_completes("bad=40", {0x40}, c.work_faults);
  }
}

// The work drive's cache holds sectors 100h (window 0) and 4000h (window 1) until the next
// flush, which fails and loses them, as a drive whose cache flush fails does. That flush comes
// once both windows were only waited for and read back equal (from the cache): before the run
// holding the master's unreadable sector 9000h (run 8FB8h-9035h, window 2) is copied sector by
// sector, or at the end. Every window written since the flush before is written again, so the
// copy ends whole. Where writing again fails (sector 8000h refuses writes: run 7FF8h-8075h), that
// run is named, the map calls copied only what was written again, and a copy going on from it
// completes the work drive.
TEST_F(DupdiskMap, AFailedFlushHasEveryWindowSinceTheLastGoodFlushWrittenAgain) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string master_faults, layout;
    int status;
  };
  const std::string cached = "wcache 256\nwcache 16384\n";
  const std::vector<Case> cases = {
      {"before a sector-by-sector run", {"80-81"}, "bad=9000", cached, 0},
      {"at the end", {"80-81"}, "", cached, 0},
      {"at the end, no read-back", {"80-81", "/nv"}, "", cached, 0},
      {"writing again fails", {"80-81"}, "bad=9000", cached + "wfail 32768\n", 1},
  };
  const std::string rewrite_failed =
      progress(0x7FF8) +
      "\n\nエラー発生ドライブ HDD#:81h\nエラー発生セクター：7FF8h-8075h ステータス：CCh\n\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work_, std::string(master_bytes_.size(), work_fill));
    std::remove(map_.c_str());
    const std::set<std::uint32_t> unreadable =
        c.master_faults.empty() ? std::set<std::uint32_t>{} : std::set<std::uint32_t>{0x9000};
    {
      FaultFile disk(work_, c.layout);
      if (!disk.mounted()) GTEST_SKIP() << disk.reason();
      const RunResult r =
          dupdisk(c.args).drive(0x81, disk.path()).faults(0x80, c.master_faults).run();
      EXPECT_EQ(r.status, c.status) << r.output;
      EXPECT_TRUE(
          r.output.ends_with(c.status == 0 ? progress(sectors - 1) + finished : rewrite_failed))
          << r.output;
    }
    EXPECT_EQ(claimed_not_copied(), std::vector<std::uint32_t>{});
    const std::set<std::uint32_t> claimed = listed(map_, "+");
    EXPECT_TRUE(claimed.contains(0x100) && claimed.contains(0x4000));
    if (c.status == 0) {
      EXPECT_EQ(copied().size(), sectors - unreadable.size());
      EXPECT_EQ(claimed.size(), sectors - unreadable.size());
    } else {
      EXPECT_FALSE(claimed.contains(0x7FF8));
      expect_resume_completes(c.master_faults, unreadable, c.name);
    }
  }
}

// With /z an unreadable master sector is written as zeros: the work drive then holds something
// there, but not the master's sector, so the map keeps it unreadable ('-'), never copied, in
// every mode; its readable neighbours in the same run are copied.
TEST_F(DupdiskMap, ZerosWrittenForUnreadableSectorsAreNeverCalledCopied) {
  const std::set<std::uint32_t> unreadable = {0x4FF0, 0x4FF1, 0x7000};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"80-81", "/z"}, std::vector<std::string>{"80-81", "/z", "/nv"}}) {
    SCOPED_TRACE(args.back());
    write_file(work_, std::string(master_bytes_.size(), work_fill));
    std::remove(map_.c_str());
    const RunResult r = dupdisk(args).faults(0x80, "bad=4FF0-4FF1;bad=7000").run();
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    const std::string work = read_file(work_);
    for (const std::uint32_t s : unreadable) {
      EXPECT_EQ(work.substr(std::size_t{s} * 512, 512), std::string(512, '\0')) << hex(s);
    }
    EXPECT_EQ(listed(map_, "-"), unreadable);
    EXPECT_EQ(listed(map_, "+"), copied());
    EXPECT_EQ(copied().size(), sectors - unreadable.size());
  }
}

TEST_F(DupdiskMap, RescueToolsGoOnFromTheMapOfAFailedCopy) {
  if (find_tool("ddrescue").empty()) GTEST_SKIP() << "ddrescue is not installed";
  const RunResult failed = dupdisk().faults(0x81, "wfail=6000").run();
  ASSERT_EQ(failed.status, 1);
  EXPECT_FALSE(listed(map_, "?").empty());
  const ToolRun rescue = run_tool({"ddrescue", "-q", master_, work_, map_});
  ASSERT_EQ(rescue.status, 0) << rescue.output << rescue.errors;
  EXPECT_TRUE(read_file(work_) == master_bytes_);
}

// A terminating signal in the sector-by-sector pass (the master's run 0 holds an unreadable
// sector and slow ones) or while windows are streamed: the map calls copied exactly what the
// work drive holds, and a copy going on from it completes the work drive.
TEST_F(DupdiskMap, AfterASignalTheMapIsWhatTheWorkDriveHolds) {
  struct Case {
    int sig;
    std::string master_faults, line;  // the line after which the signal comes
    int delay_ms;
  };
  const std::string sector_pass = "bad=10;slow=11-7D:20";
  const std::string streamed = "slow=9000:1500";
  const std::vector<Case> cases = {
      {SIGTERM, sector_pass, "エラー発生セクター：10h ステータス：10h\n\n", 100},
      {SIGINT, sector_pass, "エラー発生セクター：10h ステータス：10h\n\n", 700},
      {SIGHUP, sector_pass, "エラー発生セクター：10h ステータス：10h\n\n", 1300},
      {SIGTERM, streamed, progress(0x8FB8), 200},
      {SIGHUP, streamed, progress(0x8FB8), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + " " + c.master_faults);
    write_file(work_, std::string(master_bytes_.size(), work_fill));
    std::remove(map_.c_str());
    PipeRunner runner;
    ASSERT_TRUE(dupdisk().faults(0x80, c.master_faults).start_on(runner)) << runner.error();
    ASSERT_TRUE(runner.expect(confirmation_line, 20000)) << runner.output();
    runner.send("\n");
    ASSERT_TRUE(runner.expect(c.line, 20000)) << runner.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
    ASSERT_TRUE(runner.send_signal(c.sig));
    EXPECT_EQ(runner.wait_exit(20000), 1) << runner.output();
    EXPECT_TRUE(runner.output().ends_with(text::aborted)) << runner.output();
    const std::set<std::uint32_t> claimed = listed(map_, "+");
    EXPECT_EQ(claimed, copied());
    EXPECT_FALSE(claimed.empty());
    EXPECT_FALSE(listed(map_, "?").empty());
    const bool sector_by_sector = c.master_faults == sector_pass;
    expect_resume_completes(
        c.master_faults,
        sector_by_sector ? std::set<std::uint32_t>{0x10} : std::set<std::uint32_t>{},
        c.master_faults);
  }
}

// A copy going on from a map copies only what the map does not call copied, in disk order,
// with the dialogue of a copy of each stretch: full runs with their lines, a rest run without.
TEST_F(DupdiskMap, GoingOnCopiesOnlyWhatTheMapDoesNotCallCopied) {
  // Not copied: 100h-2FFh (four full runs and a rest of 8 sectors), the unreadable 3E0h, and
  // 9000h-9C3Fh (the disk's end: 24 runs and a rest of 112).
  write_file(map_,
             "# current_pos  current_status  current_pass\n"
             "0x00000000     ?               1\n"
             "0x00000000  0x00020000  +\n"
             "0x00020000  0x00040000  ?\n"
             "0x00060000  0x0001C000  +\n"
             "0x0007C000  0x00000200  -\n"
             "0x0007C200  0x01183E00  +\n"
             "0x01200000  0x00188000  *\n");
  const RunResult r = dupdisk().run();
  EXPECT_EQ(r.status, 0) << r.errors;
  const std::uint32_t left = 0x200 + 1 + 0xC40;
  EXPECT_TRUE(r.errors.ends_with(going_on_line(map_, sectors - left))) << r.errors;
  std::string lines = progress(0x100) + progress(0x17E) + progress(0x1FC) + progress(0x27A);
  for (std::uint32_t at = 0x9000; at + 126 <= sectors; at += 126) lines += progress(at);
  const std::size_t copy_start = r.output.rfind(confirmation_line);
  ASSERT_NE(copy_start, std::string::npos);
  EXPECT_EQ(r.output.substr(copy_start + confirmation_line.size()),
            "\n" + lines + progress(sectors - 1) + finished);
  std::set<std::uint32_t> expected;
  for (std::uint32_t s = 0x100; s < 0x300; ++s) expected.insert(s);
  expected.insert(0x3E0);
  for (std::uint32_t s = 0x9000; s < sectors; ++s) expected.insert(s);
  EXPECT_EQ(copied(), expected);  // nothing else was written: the rest keeps its fill
  EXPECT_EQ(listed(map_, "+").size(), sectors);
  // Nothing left to copy: the same dialogue, the work drive not written.
  write_file(work_, std::string(master_bytes_.size(), work_fill));
  const RunResult again = dupdisk().run();
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.errors.ends_with(going_on_line(map_, sectors))) << again.errors;
  EXPECT_TRUE(again.output.ends_with(confirmation_line + "\n" + progress(sectors - 1) + finished));
  EXPECT_TRUE(copied().empty());
}

TEST_F(DupdiskMap, AMapThatIsNotOfTheMasterIsRefusedBeforeAnythingIsWritten) {
  const std::filesystem::path directory = dir_.file("a-directory");
  std::filesystem::create_directory(directory);
  struct Case {
    std::string map, text, why;
  };
  const std::vector<Case> cases = {
      {map_, "0x00000000     +               1\n0x00000000  0x00040000  +\n",
       "a map of 512 sectors, not the 40000 of HDD80"},
      {map_, "0x00000000     +               1\n0x00000000  0x00000100  +\n",
       "not in whole sectors (line 2)"},
      {map_, "copy of the disk\n", "not a map (line 1)"},
      {map_,
       "# Mapfile. Created by diskmend SURFSCAN\n0x00000000     +               1\n"
       "0x00000000  0x01388000  +\n",
       "the map of a surface test (SURFSCAN), not of a copy"},
      {directory.string(), "", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.map == map_) write_file(map_, c.text);
    const RunResult r = dupdisk().env("DISKMEND_MAPFILE", c.map).run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.errors.ends_with("DISKMEND_MAPFILE=" + c.map + ": " + c.why + "\n")) << r.errors;
    EXPECT_EQ(r.output.find(confirmation_line), std::string::npos) << r.output;
    EXPECT_TRUE(copied().empty());
    if (c.map == map_) {
      EXPECT_EQ(read_file(map_), c.text);
    }
  }
}

}  // namespace
