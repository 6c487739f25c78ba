// The guarantees that keep a rescue from destroying what it came to save, across the programs: no
// copy onto the drive it reads, no save file over a drive or a device, no disk cut to a small
// size at 32-bit addresses, no log loss or interruption in silence, no output held back while a
// long request runs, and the standard-error lines and options a Linux user expects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;
using ts::LoopDevice;
using ts::read_file;
using ts::RunOptions;
using ts::RunResult;
using ts::TempDir;

const std::string dupdisk_banner = "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n";
const std::string sectget_banner = "\r\nSECTGET Ver 1.1  (C) 2026 diskmend\n\n";
const std::string surfscan_banner = "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n\n";
const std::string create_failed = "\n保存ファイルを作成できません！\n";
const std::string aborted = "\n処理は中断されました！\n";
const std::string capped_notice = "\n※2TiBを超える領域は対象外です。\n";

RunResult run(const std::string& program, std::vector<std::string> args,
              std::map<std::string, std::string> env, const std::string& input,
              const std::string& cwd = {}) {
  RunOptions o;
  o.args = std::move(args);
  o.env = std::move(env);
  o.input = input;
  o.cwd = cwd;
  o.timeout_seconds = 30;
  return ts::run_program(ts::program_path(program), o);
}

TEST(CopySafety, DupdiskRefusesAWorkDriveOnTheMastersMedium) {
  TempDir dir;
  const std::string master = dir.file("master.img");
  const std::string image = ts::write_numbered_image(master, 2048);
  ASSERT_EQ(::link(master.c_str(), dir.file("hardlink.img").c_str()), 0);
  ASSERT_EQ(::symlink(master.c_str(), dir.file("symlink.img").c_str()), 0);
  LoopDevice loop(master, 512);

  std::vector<std::pair<std::string, std::string>> rows = {
      {"the same name", master},
      {"another path to it", dir.path() + "/./master.img"},
      {"a hard link", dir.file("hardlink.img")},
      {"a symbolic link", dir.file("symlink.img")},
  };
  if (!loop.name().empty()) rows.emplace_back("a loop device over it", loop.name());
  for (const auto& [what, work] : rows) {
    // With /z and a bad master sector, a copy onto itself would zero the master's sector.
    const RunResult r = run("dupdisk", {"80-81", "/z"},
                            {{"HDD80", master}, {"HDD80_FAULTS", "bad=10"}, {"HDD81", work}}, "\n");
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.output, dupdisk_banner + "\n複写元と複写先が同じドライブです。\n") << what;
    EXPECT_TRUE(read_file(master) == image) << what;
  }
}

TEST(CopySafety, DupdiskRefusesAPartitionAndItsDisk) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 8192);
  ASSERT_TRUE(ts::tool_output({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", disk}, {},
                              "label: dos\nunit: sectors\nstart=2048, size=4096, type=6\n"));
  LoopDevice loop(disk, 512, /*direct_io=*/false, /*scan_partitions=*/true);
  const std::string partition = loop.name() + "p1";
  for (int i = 0; i < 50 && !loop.name().empty() && !std::filesystem::exists(partition); ++i) {
    ::usleep(20000);
  }
  if (loop.name().empty() || !std::filesystem::exists(partition)) {
    GTEST_SKIP() << "no partitioned loop devices here";
  }
  const std::string image = read_file(disk);
  for (const auto& [master, work] : {std::pair{loop.name(), partition}, {partition, loop.name()}}) {
    const RunResult r = run("dupdisk", {"80-81"}, {{"HDD80", master}, {"HDD81", work}}, "\n");
    EXPECT_EQ(r.status, 1) << master << " -> " << work << r.errors;
    EXPECT_EQ(r.output, dupdisk_banner + "\n複写元と複写先が同じドライブです。\n");
  }
  EXPECT_TRUE(read_file(disk) == image);
}

// SECTGET's dialogue up to the save name, reading one sector at 0.
std::string sectget_to_name() {
  return sectget_banner + "保存する論理セクターアドレスを入力(HexDecimal)：\n" +
         "保存するセクター数を入力(Decimal)：\n読み取り中セクター：0h\n" +
         "\nセクター情報を保存するﾌｧｲﾙ名を入力して下さい:\n";
}

TEST(SaveSafety, TheSaveDialogueWritesRegularFilesOnlyAndNeverADrive) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  const std::string image = ts::write_numbered_image(disk, 256);
  const std::string other = dir.file("other.img");
  const std::string other_image = ts::write_numbered_image(other, 64);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir.file("subdir"));
  LoopDevice loop(other, 512);

  std::vector<std::string> names = {"disk.img", "./disk.img", "fifo", "subdir", "/dev/null"};
  if (!loop.name().empty()) names.push_back(loop.name());
  // The medium of another mapped drive is refused as well, by any name.
  names.push_back("other.img");
  for (const std::string& name : names) {
    // The "y" would answer an overwrite question; none may be asked.
    const RunResult r = run("sectget", {"80"}, {{"HDD80", disk}, {"HDD81", other}},
                            "0\n1\n" + name + "\ny\n", dir.path());
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.output, sectget_to_name() + create_failed) << name;
  }
  EXPECT_TRUE(read_file(disk) == image);
  EXPECT_TRUE(read_file(other) == other_image);
}

TEST(SaveSafety, TheSurfaceLogIsNeverADriveOrADevice) {
  TempDir dir;
  const std::string disk = dir.file("DISK.IMG");
  const std::string image = ts::write_numbered_image(disk, 256);
  ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0644), 0);
  for (const std::string name : {"disk.img", "fifo"}) {
    const RunResult r = run("surfscan", {"80", "/A:0-0", "/L:" + name},
                            {{"HDD80", disk}, {"DOSDRIVE_A", dir.path()}}, "");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.output.find("\nログファイルが作成できません。\n"), std::string::npos) << name;
  }
  EXPECT_TRUE(read_file(disk) == image);
}

TEST(SaveSafety, SurfaceLogNamesWithBackslashesAreSubdirectoriesOfDriveA) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 256);
  std::filesystem::create_directories(dir.file("root/LOGS"));
  const std::map<std::string, std::string> env = {{"HDD80", disk},
                                                  {"DOSDRIVE_A", dir.file("root")}};
  const RunResult ok = run("surfscan", {"80", "/A:0-0", "/L:logs\\scan.log"}, env, "");
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_FALSE(read_file(dir.file("root/LOGS/SCAN.LOG")).empty());

  for (const std::string name :
       {"..\\escape.log", "logs\\..\\..\\escape.log", "logs/scan.log", "logs\\\\scan.log"}) {
    const RunResult r = run("surfscan", {"80", "/A:0-0", "/L:" + name}, env, "");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.output.find("\nログファイルが作成できません。\n"), std::string::npos) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("escape.log")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("ESCAPE.LOG")));
}

TEST(SizeSafety, DisksBeyondThirtyTwoBitAddressesCountAsTheWholeAddressSpace) {
  TempDir dir;
  const std::string huge = dir.file("huge.img");
  struct Row {
    const char* what;
    std::uint64_t sectors;
    const char* cylinders;
  };
  // Cylinders are the low 16 bits of total / (255 x 63).
  const Row rows[] = {
      {"2^32 + 5 sectors", (std::uint64_t{1} << 32) + 5, "5205"},
      {"3 TiB", std::uint64_t{3} << 31, "7808"},
  };
  for (const Row& row : rows) {
    if (::truncate(huge.c_str(), 0) != 0) ts::write_file(huge, "");
    if (::truncate(huge.c_str(), static_cast<off_t>(row.sectors * 512)) != 0) {
      GTEST_SKIP() << "no sparse file of " << row.what << " here";
    }
    // Escape typed ahead ends the test after its first run: the size is what matters.
    const RunResult r = run("surfscan", {"80"}, {{"HDD80", huge}}, "\x1b");
    EXPECT_EQ(r.status, 1) << row.what;
    const std::string report = std::string("拡張INT 13hから見えるパラメータ:") + row.cylinders +
                               "CYL-255HED-63SEC\n総物理セクター数：FFFFFFFFh\n" + capped_notice;
    EXPECT_NE(r.output.find(report), std::string::npos) << row.what << "\n" << r.output;
    EXPECT_EQ(r.output.find("終了しました"), std::string::npos) << row.what;
  }
}

TEST(LogSafety, ASurfaceLogThatLostLinesEndsTheTestWithStatusOne) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 256);
  RunOptions o;
  o.args = {"80", "/A:0-FF", "/L:short.log"};
  o.env = {{"HDD80", disk}, {"HDD80_FAULTS", "bad=80"}, {"DOSDRIVE_A", dir.path()}};
  o.file_size_limit = 200;  // the header fits, the error line and the closing line do not
  const RunResult r = ts::run_program(ts::program_path("surfscan"), o);
  EXPECT_EQ(r.status, 1);
  // The console report stays complete; the loss is said at the end.
  const std::string end = "\n\nドライブのリードテストは、終了しました。\n" +
                          std::string("\nログファイルの容量が不足しています。\n");
  ASSERT_GE(r.output.size(), end.size());
  EXPECT_EQ(r.output.substr(r.output.size() - end.size()), end);
  EXPECT_NE(r.output.find("エラー発生セクター：7Eh-FBh"), std::string::npos);
  EXPECT_LE(read_file(dir.file("SHORT.LOG")).size(), 200u);
}

// A program on pipes whose output is read as it comes, for what happens while it runs.
class PipedRun {
 public:
  PipedRun(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env) {
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return;
    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd = 3; fd < 64; ++fd) ::close(fd);
      std::vector<std::string> strings{ts::program_path(program)};
      strings.insert(strings.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& s : strings) argv.push_back(s.data());
      argv.push_back(nullptr);
      std::vector<std::string> env_strings{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
      for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
      std::vector<char*> envp;
      for (std::string& s : env_strings) envp.push_back(s.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];  // kept open: the program sees no end of input
  }
  ~PipedRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;

  // Reads until `text` has arrived or `timeout_ms` more have passed; the milliseconds since the
  // start at which it arrived, or -1.
  long wait_for(const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(text) == std::string::npos) {
      if (timeout_ms == 0) return -1;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return -1;
    }
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started_)
                                 .count());
  }

  // Sends `sig`, reads to the end and gives the exit status.
  int stop_with(int sig) {
    ::kill(pid_, sig);
    while (read_some(10000)) {}
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void send(const std::string& bytes) {
    [[maybe_unused]] const ssize_t n = ::write(in_, bytes.data(), bytes.size());
  }

  const std::string& output() const { return output_; }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    output_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::string output_;
};

TEST(OutputTiming, StartUpAndProgressShowWhileASlowReadIsUnderWay) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  const std::string copy = dir.file("copy.img");
  ts::write_numbered_image(disk, 512);
  ts::write_numbered_image(copy, 512);
  const std::map<std::string, std::string> env = {
      {"HDD80", disk}, {"HDD80_FAULTS", "slow=0-7D:4000"}, {"HDD81", copy}};
  // The line printed just before a 4-second read must reach the pipe long before that read ends.
  PipedRun scan("surfscan", {"80"}, env);
  const long scan_shown = scan.wait_for("読み取り中セクター：0h\r", 3500);
  EXPECT_GE(scan_shown, 0) << scan.output();
  EXPECT_LT(scan_shown, 2000) << "the progress line waited for the slow read";
  EXPECT_NE(scan.output().find("総物理セクター数：200h\n"), std::string::npos);

  // DUPDISK's start-up probe repeats a read of sector 0 (slow too); its first run is then slow.
  PipedRun copying("dupdisk", {"80-81", "/nv"}, env);
  ASSERT_GE(copying.wait_for("<ESC>で中止。\n", 12000), 0) << copying.output();
  const long asked = copying.wait_for("<ESC>で中止。\n", 0);
  copying.send("\n");
  const long copy_shown = copying.wait_for("コピー中セクター：0h\r", 3500);
  EXPECT_GE(copy_shown, 0) << copying.output();
  EXPECT_LT(copy_shown - asked, 2000) << "the progress line waited for the slow read";
}

TEST(Interruption, SignalsOnAPipeSayThatTheWorkWasInterrupted) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 512);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    PipedRun scan("surfscan", {"80"}, {{"HDD80", disk}, {"HDD80_FAULTS", "slow=0-1FF:200"}});
    ASSERT_GE(scan.wait_for("読み取り中セクター：0h\r", 5000), 0) << scan.output();
    EXPECT_EQ(scan.stop_with(sig), 1) << sig;
    const std::string& out = scan.output();
    ASSERT_GE(out.size(), aborted.size());
    EXPECT_EQ(out.substr(out.size() - aborted.size()), aborted) << sig;
  }
}

// DUPDISK stopped by a signal while the master is slow to give its third run: the two runs before
// it are on the work drive to their last sector, though the second one ends inside a page.
TEST(Interruption, AnInterruptedCopyKeepsEveryRunItWrote) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  const std::string copy = dir.file("copy.img");
  ts::write_numbered_image(disk, 512);
  testsupport::write_file(copy, std::string(512 * 512, '\0'));
  PipedRun copying("dupdisk", {"80-81", "/nv"},
                   {{"HDD80", disk}, {"HDD80_FAULTS", "slow=FC:3000"}, {"HDD81", copy}});
  ASSERT_GE(copying.wait_for("<ESC>で中止。\n", 12000), 0) << copying.output();
  copying.send("\n");
  ASSERT_GE(copying.wait_for("コピー中セクター：0h\r", 3000), 0) << copying.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(copying.stop_with(SIGINT), 1);
  const std::size_t copied = 0xFC * 512;
  EXPECT_TRUE(testsupport::read_file(copy).compare(0, copied, testsupport::read_file(disk), 0,
                                                   copied) == 0);
}

TEST(UserView, AnUnusableDriveVariableIsNamedOnStandardError) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 64);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  const std::string missing = dir.file("missing.img");
  struct Row {
    std::map<std::string, std::string> env;
    std::string line;
  };
  const Row rows[] = {
      {{{"HDD80", missing}}, "HDD80=" + missing + ": No such file or directory\n"},
      {{{"HDD80", dir.path()}}, "HDD80=" + dir.path() + ": not a regular file or block device\n"},
      {{{"HDD80", dir.file("fifo")}},
       "HDD80=" + dir.file("fifo") + ": not a regular file or block device\n"},
      {{{"HDD80", disk}, {"HDD80_GEOMETRY", "16"}},
       "HDD80_GEOMETRY=16: not heads,sectors (heads 1-256, sectors 1-63)\n"},
      {{{"HDD80", disk}, {"HDD80_FAULTS", "bad=zz"}},
       "HDD80_FAULTS=bad=zz: malformed fault list\n"},
  };
  for (const Row& row : rows) {
    const RunResult r = run("sectget", {"80"}, row.env, "");
    EXPECT_EQ(r.status, 1);
    // Standard output is the program's own message, unchanged.
    EXPECT_EQ(r.output, sectget_banner + "拡張INT 13h でサポートされたHDDが見つかりません\n");
    EXPECT_EQ(r.errors, row.line);
  }
}

TEST(UserView, AWriterListsItsDrivesBeforeItsFirstQuestion) {
  TempDir dir;
  const std::string master = dir.file("master.img");
  const std::string work = dir.file("work.img");
  ts::write_numbered_image(master, 300);
  ts::write_numbered_image(work, 400);
  const RunResult copy = run("dupdisk", {"80-81"}, {{"HDD80", master}, {"HDD81", work}}, "\x1b");
  EXPECT_EQ(copy.status, 1);
  EXPECT_EQ(copy.errors, "HDD80=" + master + ": 300 sectors, read only\n" + "HDD81=" + work +
                             ": 400 sectors, will be written\n");

  const RunResult patch = run("sectput", {"80"}, {{"HDD80", work}}, "");
  EXPECT_EQ(patch.errors, "HDD80=" + work + ": 400 sectors, will be written\n");
  // A program that only reads says nothing.
  const RunResult view = run("sectget", {"80"}, {{"HDD80", work}}, "");
  EXPECT_EQ(view.errors, "");
}

TEST(UserView, HelpAndVersionAreAnsweredWithStatusZero) {
  struct Row {
    const char* program;
    std::string banner;
    std::string usage;
  };
  const Row rows[] = {
      {"surfscan", "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n",
       "Usage:SURFSCAN [Drv_No(80,81,..)] [/S] [/A:min adr-max adr] [/L:loging File]\n"},
      {"sectget", sectget_banner, "Usage:SECTGET Drv_No(80,81,..)\n"},
      {"sectput", "\r\nSECTPUT Ver 1.2  (C) 2026 diskmend\n\n", "Usage:SECTPUT Drv_No(80,81,..)\n"},
      {"sectview", "SECTVIEW Ver 1.0  (C) 2026 diskmend\n\n", "Usage:SECTVIEW Drv_No(80,81,..)\n"},
      {"dupdisk", dupdisk_banner,
       "Usage:DUPDISK src_unit(8Xh)-dst_unit(8Xh) [/a:st_adr-end_adr] [/z] [/nv]\n"},
      {"bootfx32", "BOOTFX32 Ver 0.9  (C) 2026 diskmend\n",
       "Usage:BOOTFX32 drv-no(80,81,82..) st_adr all_sec\n"},
      {"bootfx16", "BOOTFX16 Ver 0.9  (C) 2026 diskmend\n",
       "Usage:BOOTFX16 drv-no(80,81,82..) st_adr all_sec\n"},
  };
  for (const Row& row : rows) {
    const RunResult version = run(row.program, {"--version"}, {}, "");
    EXPECT_EQ(version.status, 0) << row.program;
    EXPECT_EQ(version.output, row.banner) << row.program;
    const RunResult help = run(row.program, {"--help"}, {}, "");
    EXPECT_EQ(help.status, 0) << row.program;
    EXPECT_EQ(help.output.substr(0, row.usage.size()), row.usage) << row.program;
    for (const char* part : {"HDD80", "Keys:", "Status bytes:", "0Ah", "CCh"}) {
      EXPECT_NE(help.output.find(part), std::string::npos) << row.program << " " << part;
    }
  }
}

}  // namespace
