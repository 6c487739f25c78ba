// DUPDISK stopped by what stops a real copy, then gone on with from its map: a work file on a
// file system that fills (tmpfs, ext4), a work drive whose writes fail with EIO or are silently
// lost (caught by the read-back), and a terminating signal while a failing run of the master is
// copied sector by sector. Each time the map calls copied only what the work drive holds, and
// the copy that goes on from it leaves the work drive equal to the master. And a master sector
// that fails only once: the copy is whole, and the map leaves nothing to go on with.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_file.h"
#include "support/fixtures.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

using namespace testsupport;

constexpr std::uint32_t sectors = 32768;  // 16 MiB: two windows and a bit
constexpr std::size_t sector_bytes = 512;

const std::string finished = "\n\nドライブのイメージコピーは、終了しました。\n";

// The sectors ddrescuelog lists in a map for the given block types.
std::vector<std::uint32_t> sectors_mapped(const std::string& map, const std::string& types) {
  std::vector<std::uint32_t> found;
  const ToolRun run = run_tool({"ddrescuelog", "-b512", "-l" + types, map});
  EXPECT_EQ(run.status, 0) << run.errors;
  std::istringstream lines(run.output);
  std::uint32_t s = 0;
  while (lines >> s) found.push_back(s);
  return found;
}

// A file system mounted for one test in a directory of its own, unmounted with the object.
class Mount {
 public:
  Mount(const std::string& dir, const std::vector<std::string>& mount_args) : dir_(dir) {
    std::vector<std::string> argv{"mount"};
    argv.insert(argv.end(), mount_args.begin(), mount_args.end());
    argv.push_back(dir);
    const ToolRun run = run_tool(argv);
    mounted_ = run.status == 0;
    why_ = run.errors;
  }
  ~Mount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

class DupdiskResume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_tool("ddrescuelog").empty()) GTEST_SKIP() << "ddrescuelog is not installed";
    master_bytes_ = write_numbered_image(master_, sectors, true);
  }
  ProgramRun dupdisk(const std::string& master, const std::string& work,
                     std::vector<std::string> args = {"80-81"}) const {
    return ProgramRun("dupdisk")
        .drive(0x80, master)
        .drive(0x81, work)
        .args(std::move(args))
        .input("\n")
        .env("DISKMEND_MAPFILE", map_)
        .in(dir_.path())
        .timeout(120);
  }
  // Every sector the map calls copied holds the master's bytes on the work file `work`; the
  // number of them.
  std::size_t expect_map_true(const std::string& work, const std::string& master_bytes) const {
    const std::vector<std::uint32_t> copied = sectors_mapped(map_, "+");
    const std::string held = read_file(work);
    EXPECT_EQ(held.size(), master_bytes.size());
    std::size_t wrong = 0;
    for (const std::uint32_t s : copied) {
      if (held.compare(s * sector_bytes, sector_bytes, master_bytes, s * sector_bytes,
                       sector_bytes) != 0 &&
          wrong++ < 5) {
        ADD_FAILURE() << "sector " << s << " is called copied but the work drive lacks it";
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_LT(copied.size(), std::size_t{sectors}) << "the map calls everything copied";
    return copied.size();
  }
  // The copy goes on from the map onto `work` and leaves it equal to `expected`.
  void expect_resume_completes(const std::string& master, const std::string& work,
                               std::size_t copied, const std::string& expected) const {
    const RunResult r = dupdisk(master, work).run();
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.errors.find("DISKMEND_MAPFILE=" + map_ + ": going on from the map, " +
                            std::to_string(copied) + " sectors already copied\n"),
              std::string::npos)
        << r.errors;
    EXPECT_TRUE(r.output.ends_with(finished)) << r.output;
    EXPECT_TRUE(read_file(work) == expected);
  }

  TempDir dir_;
  std::string master_ = dir_.file("master.img");
  std::string map_ = dir_.file("map.txt");
  std::string master_bytes_;
};

// The work file (sparse, the master's size) on a file system that holds only part of it: the
// copy fails where the file system is full. The map is true; the copy goes on from it once the
// work file's bytes are on a file system with room.
TEST_F(DupdiskResume, AFullWorkFileSystemThenTheCopyGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string ext4_image = dir_.file("ext4.img");
  const std::vector<std::vector<std::string>> mounts = {
      {"-t", "tmpfs", "-o", "size=6m", "tmpfs"},
      {"-t", "ext4", "-o", "loop", ext4_image},
  };
  for (const auto& how : mounts) {
    SCOPED_TRACE(how[1]);
    if (how[1] == "ext4") {
      if (find_tool("mkfs.ext4").empty()) continue;
      ASSERT_TRUE(create_image(ext4_image, 16384));  // 8 MiB
      ASSERT_TRUE(tool_output({"mkfs.ext4", "-q", "-F", ext4_image}));
    }
    const std::string small = dir_.file("small-" + how[1]);
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    std::remove(map_.c_str());
    const std::string work = small + "/work.img";
    const std::string roomy = dir_.file("work-" + how[1] + ".img");
    {
      Mount fs(small, how);
      if (!fs.mounted()) {
        ADD_FAILURE() << "cannot mount " << how[1] << ": " << fs.why();
        continue;
      }
      ASSERT_TRUE(create_image(work, sectors));  // sparse: its blocks come as it is written
      const RunResult r = dupdisk(master_, work).run();
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_EQ(r.output.find(finished), std::string::npos);
      EXPECT_NE(r.output.find("エラー発生ドライブ HDD#:81h"), std::string::npos) << r.output;
      write_file(roomy, read_file(work));
    }
    const std::size_t copied = expect_map_true(roomy, master_bytes_);
    expect_resume_completes(master_, roomy, copied, master_bytes_);
  }
}

// A work drive behind the fault file: writes touching 20000 fail with EIO, or writes touching
// 9000-9007 report success and change nothing (the read-back finds it). The copy stops at the
// failing run, the map is true, and the copy goes on from it onto the same file once the fault
// has gone.
TEST_F(DupdiskResume, FailingOrLostWritesThenTheCopyGoesOn) {
  struct Case {
    std::string layout;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"wfail 20000\n", {"80-81"}}, Case{"wfail 20000\n", {"80-81", "/nv"}},
                        Case{"wdrop 9000-9007\n", {"80-81"}}}) {
    SCOPED_TRACE(c.layout + c.args.back());
    std::remove(map_.c_str());
    const std::string work = dir_.file("work.img");
    write_file(work, std::string(master_bytes_.size(), '\xEE'));
    {
      FaultFile disk(work, c.layout);
      if (!disk.mounted()) GTEST_SKIP() << disk.reason();
      const RunResult r = dupdisk(master_, disk.path(), c.args).run();
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_EQ(r.output.find(finished), std::string::npos);
    }
    const std::size_t copied = expect_map_true(work, master_bytes_);
    expect_resume_completes(master_, work, copied, master_bytes_);
  }
}

// The master behind the fault file: run FCh-179h holds bad sector 100h and 40 slow sectors
// after it (150 ms each), so it is copied sector by sector, slowly. A terminating signal while that goes on ends the
// copy within a read or two; the map is true; the copy goes on from it and leaves the work drive equal to the master
// but for sector 100h.
TEST_F(DupdiskResume, ASignalDuringTheSectorBySectorCopyThenTheCopyGoesOn) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::remove(map_.c_str());
    const std::string work = dir_.file("work.img");
    write_file(work, std::string(master_bytes_.size(), '\xEE'));
    FaultFile disk(master_, "bad 256\nslow 257-296 150\n");
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    PipeRunner runner;
    ASSERT_TRUE(dupdisk(disk.path(), work).start_on(runner)) << runner.error();
    ASSERT_TRUE(runner.expect("<ESC>で中止。\n", 20000)) << runner.output();
    runner.send("\n");
    ASSERT_TRUE(runner.expect("コピー中セクター：FCh\r", 20000)) << runner.output();
    // The run's read fails at once; its sectors take 6 s from here, the signal comes 0.6 s to
    // 1.4 s into them.
    usleep(1000 * static_cast<useconds_t>(600 + 400 * (sig % 3)));
    ASSERT_TRUE(runner.send_signal(sig));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.wait_exit(20000), 1) << runner.output();
    // Within a read or two of the signal, not once the run's slow sectors are all read (4.6 s
    // and more later); the bound is loose for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2500));
    EXPECT_EQ(runner.output().find(finished), std::string::npos);

    std::string expected = master_bytes_;
    expected.replace(256 * sector_bytes, sector_bytes, sector_bytes, '\xEE');
    const std::size_t copied = expect_map_true(work, master_bytes_);
    expect_resume_completes(disk.path(), work, copied, expected);
  }
}

// A master sector that fails its first read and reads at the next, as a marginal one does: the
// run holding it fails, its sectors are read one by one, and the copy is whole, with nothing
// left for a copy going on from the map.
TEST_F(DupdiskResume, AMasterSectorThatFailsOnceIsCopied) {
  const std::string work = dir_.file("work.img");
  write_file(work, std::string(master_bytes_.size(), '\xEE'));
  FaultFile disk(master_, "weak 300\n");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const RunResult r = dupdisk(disk.path(), work).run();
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output.find("エラー発生セクター"), std::string::npos) << r.output;
  EXPECT_TRUE(read_file(work) == master_bytes_);
  EXPECT_TRUE(sectors_mapped(map_, "?*/-").empty());
  const FaultStats reads = disk.stats();
  EXPECT_EQ(reads.failed_reads, 1u);
  for (std::uint32_t s = 252; s < 378; ++s) EXPECT_LE(reads.reads_of(s), 2u) << s;
}

}  // namespace
