// DUPDISK over disks of several write-back windows: failures that show only when a window is
// waited for, flushed or read back from the medium are reported at their run with the transcript
// of a run-by-run copy, and the end message only follows a copy that is on the medium.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

using namespace testsupport;

// 40000 sectors (9C40h): 317 runs and a rest run of 58 sectors; a window is 128 runs (3F00h
// sectors), so the copy has two full windows and a third one at the end.
constexpr std::uint32_t sectors = 40000;
constexpr std::uint32_t full_runs = sectors / 126;
constexpr std::uint32_t rest_first = full_runs * 126;

const std::string banner = "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n";
const std::string header = banner + "現在日時：<date>\nマスターHDD#：80h\n" +
                           text::geometry_lines(2, 255, 63, sectors) + "\nワークHDD#：81h\n" +
                           text::geometry_lines(2, 255, 63, sectors) +
                           "\nドライブのイメージコピーを実施します。\n準備ができたら、<Enter>"
                           "を押してください。<ESC>で中止。\n\n";
const std::string finished = "\n\nドライブのイメージコピーは、終了しました。\n";
const std::string verify_error = "\n\nVerify エラーが発生しました。\n";

std::string progress(std::uint32_t lba) { return "コピー中セクター：" + hex(lba) + "h\r"; }

// The progress lines of the full runs up to and including the one holding `sector`.
std::string lines_through(std::uint32_t sector) {
  std::string out;
  for (std::uint32_t run = 0; run < full_runs && run * 126 <= sector; ++run) {
    out += progress(run * 126);
  }
  return out;
}

// The lines of the full runs read until a failure of the run holding `sector` was found, at the
// run holding `found_at`: the failing run's line comes again when later lines came after it, so
// its report follows its own line. A window's failure is found when the window after it is full
// (the copy's last window at its end).
std::string lines_until_found(std::uint32_t sector, std::uint32_t found_at) {
  const bool full_run = sector < rest_first;
  const bool later_lines = std::min(found_at, rest_first - 1) / 126 != sector / 126;
  return lines_through(found_at) + (full_run && later_lines ? progress(sector / 126 * 126) : "");
}

// The last sector of the run after which the window of `sector` is settled: the one that fills
// the window after it, or the copy's end.
std::uint32_t settled_after(std::uint32_t sector) {
  const std::uint32_t window = sector / (128 * 126);
  return std::min((window + 2) * 128 * 126 - 1, sectors - 1);
}

// The work drive's error lines for the run holding `sector` (the rest run past the full ones).
std::string run_error(std::uint32_t sector, const std::string& status) {
  const std::uint32_t first = std::min(sector / 126 * 126, rest_first);
  const std::uint32_t last = first == rest_first ? sectors - 1 : first + 125;
  return "\n\nエラー発生ドライブ HDD#:81h\nエラー発生セクター：" + hex(first) + "h-" + hex(last) +
         "h ステータス：" + status + "h\n\n";
}

class DupdiskWindows : public ::testing::Test {
 protected:
  TempDir dir;
  std::string master_path = dir.path() + "/master.img";
  std::string work_path = dir.path() + "/work.img";
  std::string master_bytes = numbered_image_bytes(sectors, true);

  void SetUp() override {
    write_file(master_path, master_bytes);
    write_file(work_path, std::string(master_bytes.size(), '\xEE'));
  }
  ProgramRun dupdisk(const std::string& work, std::vector<std::string> args) const {
    return ProgramRun("dupdisk")
        .drive(0x80, master_path)
        .drive(0x81, work)
        .args(std::move(args))
        .input("\n")
        .in(dir.path())
        .masking_dates()
        .timeout(120);
  }
};

TEST_F(DupdiskWindows, ACleanCopyIsOnTheWorkDriveBeforeTheEndMessage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"80-81"}, {"80-81", "/nv"}}) {
    write_file(work_path, std::string(master_bytes.size(), '\xEE'));
    const RunResult r = dupdisk(work_path, args).run();
    EXPECT_EQ(r.status, 0) << args.size();
    EXPECT_EQ(r.output, header + lines_through(sectors) + progress(sectors - 1) + finished);
    EXPECT_TRUE(read_file(work_path) == master_bytes) << args.size();
  }
}

TEST_F(DupdiskWindows, AWriteBackFailureIsReportedAtItsRunWithoutTheEndMessage) {
  struct Case {
    std::string name, faults;
    std::uint32_t sector;    // the failing sector
    std::uint32_t found_at;  // the sector whose run was the last read before it showed
    std::string status;
  };
  const std::vector<Case> cases = {
      {"found at a window wait", "wfail=1000", 0x1000, settled_after(0x1000), "CC"},
      {"found at a window wait, its status", "wfail=4100-4200:31", 0x4100, settled_after(0x4100),
       "31"},
      {"found at the final flush", "wfail=9858", 0x9858, sectors - 1, "CC"},
      {"in the rest run", "wfail=9C3F", 0x9C3F, sectors - 1, "CC"},
      {"a write refused in a later window", "wbad=5000", 0x5000, 0x5000, "CC"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"80-81"}, {"80-81", "/nv"}}) {
      const std::string context = c.name + (args.size() > 1 ? " /nv" : "");
      write_file(work_path, std::string(master_bytes.size(), '\xEE'));
      const RunResult r = dupdisk(work_path, args).faults(0x81, c.faults).run();
      EXPECT_EQ(r.status, 1) << context;
      EXPECT_EQ(r.output,
                header + lines_until_found(c.sector, c.found_at) + run_error(c.sector, c.status))
          << context;
      // The runs before the failing one are on the work drive.
      const std::size_t before = std::size_t{std::min(c.sector / 126 * 126, rest_first)} * 512;
      EXPECT_TRUE(read_file(work_path).compare(0, before, master_bytes, 0, before) == 0) << context;
    }
  }
}

TEST_F(DupdiskWindows, TheReadBackCatchesWhatDidNotReachTheMedium) {
  struct Case {
    std::string name, faults;
    std::uint32_t sector;
    std::string tail_after_lines;
    bool only_last_byte_differs = false;  // the work drive holds the master but for one byte
  };
  const std::vector<Case> cases = {
      {"a lost write on a run's last sector", "lostwrite=103D", 0x103D,
       verify_error + run_error(0x103D, "0")},
      {"a difference in a run's last byte", "lostwrite=103D", 0x103D,
       verify_error + run_error(0x103D, "0"), true},
      {"a lost write in the rest run", "lostwrite=9C3F", 0x9C3F,
       verify_error + run_error(0x9C3F, "0")},
      {"a read-back that fails in the second window", "vbad=4100:40", 0x4100,
       run_error(0x4100, "40")},
  };

  for (const Case& c : cases) {
    std::string work = std::string(master_bytes.size(), '\xEE');
    if (c.only_last_byte_differs) {
      work = master_bytes;
      work[std::size_t{c.sector} * 512 + 511] ^= 0x01;
    }
    write_file(work_path, work);
    const RunResult r = dupdisk(work_path, {"80-81"}).faults(0x81, c.faults).run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output,
              header + lines_until_found(c.sector, settled_after(c.sector)) + c.tail_after_lines)
        << c.name;
  }
}

// The last byte of run 130 (sectors 3FFCh-4079h, in the second window) is changed on the device,
// through the loop device's file, after the run went into the device's cache: while the master
// is slow to give the first run of the third window, the second window's write-back has ended
// and it waits to be read back. Its pages in the device's cache still hold what was written.
TEST_F(DupdiskWindows, ADifferenceOnTheDeviceBehindItsCacheIsCaught) {
  LoopDevice loop(work_path, 512, true);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device with direct I/O here";
  std::thread change([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int fd = ::open(work_path.c_str(), O_WRONLY);
    const std::size_t at = std::size_t{0x4079} * 512 + 511;
    const char flipped = static_cast<char>(master_bytes[at] ^ 0x40);
    [[maybe_unused]] const ssize_t n = pwrite(fd, &flipped, 1, static_cast<off_t>(at));
    ::fsync(fd);
    ::close(fd);
  });
  const RunResult r = dupdisk(loop.name(), {"80-81"}).faults(0x80, "slow=7E00:5000").run();
  change.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header + lines_until_found(0x4079, settled_after(0x4079)) + verify_error +
                          run_error(0x4079, "0"));
}

}  // namespace
