// The guarantees that keep a rescue from destroying what it came to save, across the programs: no
// copy onto the drive it reads, no save file over a drive or a device, no disk cut to a small
// size at 32-bit addresses, no log loss or interruption in silence, no output held back while a
// long request runs, and the standard-error lines and options a Linux user expects.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/messages.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;
using ts::LoopDevice;
using ts::PipeRunner;
using ts::ProgramRun;
using ts::read_file;
using ts::RunResult;
using ts::TempDir;

const std::string dupdisk_banner = "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n";
// This banner takes part in whole-output comparisons, so its leading "\r\n" and the bare "\n\n" at
// its end must match byte for byte; evening out the line ends here would fail the SECTGET tests.
const std::string sectget_banner = "\r\nSECTGET Ver 1.1  (C) 2026 diskmend\n\n";
const std::string surfscan_banner = "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n\n";
// Searched for in order to show its absence: the size test expects disks past 2 TiB to be handled
// without this notice.
const std::string capped_notice = "\n※2TiBを超える領域は対象外です。\n";

// Every run here is short; one that hangs is killed well before the suite's own time-out.
ProgramRun quick(const std::string& program) { return ProgramRun(program).timeout(30); }

// Gives DUPDISK one medium as both master and work drive, under names that differ as text or lead
// through another node, so a comparison of the two path strings would pass most rows. Each run
// must end with status 1 and leave the master's bytes as they were.
TEST(CopySafety, DupdiskRefusesAWorkDriveOnTheMastersMedium) {
  TempDir dir;
  const std::string master = dir.file("master.img");
  const std::string image = ts::write_numbered_image(master, 2048);
  // A hard link needs both names on one file system, which holds because both lie in the same
  // temporary directory.
  ASSERT_EQ(::link(master.c_str(), dir.file("hardlink.img").c_str()), 0);
  ASSERT_EQ(::symlink(master.c_str(), dir.file("symlink.img").c_str()), 0);
  LoopDevice loop(master, 512);

  std::vector<std::pair<std::string, std::string>> rows = {
      {"the same name", master},
      {"another path to it", dir.path() + "/./master.img"},
      {"a hard link", dir.file("hardlink.img")},
      {"a symbolic link", dir.file("symlink.img")},
  };
  // A loop device is a block node with its own identity, so it can be tied to the image only
  // through its backing file. The row is left out where no loop device could be set up.
  if (!loop.name().empty()) rows.emplace_back("a loop device over it", loop.name());
  // With /z and a bad master sector, a copy onto itself would zero the master's sector.
  const ProgramRun copy =
      quick("dupdisk").drive(0x80, master).faults(0x80, "bad=10").args({"80-81", "/z"});
  for (const auto& [what, work] : rows) {
    // The base run is copied for each row, so one row's work drive does not carry over to the
    // next. The newline is the answer that starts a copy, so if the refusal failed, the copy would
    // really run and the image check would show it.
    const RunResult r = ProgramRun(copy).drive(0x81, work).input("\n").run();
    EXPECT_EQ(r.status, 1) << what;
    // Comparing the whole output also proves that the refusal comes straight after the banner,
    // with no start question before it.
    EXPECT_EQ(r.output, dupdisk_banner + "\n複写元と複写先が同じドライブです。\n") << what;
    EXPECT_TRUE(read_file(master) == image) << what;
  }
}

// Checks the overlap of a whole disk and a partition inside it, in both directions: either one as
// work drive would overwrite sectors of the other.
TEST(CopySafety, DupdiskRefusesAPartitionAndItsDisk) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 8192);
  // The partition takes sectors 2048 to 6143 of the 8192, so it lies wholly inside the image.
  ASSERT_TRUE(ts::tool_output({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", disk}, {},
                              "label: dos\nunit: sectors\nstart=2048, size=4096, type=6\n"));
  LoopDevice loop(disk, 512, /*direct_io=*/false, /*scan_partitions=*/true);
  const std::string partition = loop.name() + "p1";
  // Partition nodes can appear some time after the loop device is attached, so this polls up to 50
  // times at 20 ms, about one second. With no loop device it ends at once.
  for (int i = 0; i < 50 && !loop.name().empty() && !std::filesystem::exists(partition); ++i) {
    ::usleep(20000);
  }
  if (loop.name().empty() || !std::filesystem::exists(partition)) {
    GTEST_SKIP() << "no partitioned loop devices here";
  }
  // Read back only now because sfdisk has written its table into sector 0; the bytes from before
  // that step would never match at the end.
  const std::string image = read_file(disk);
  for (const auto& [master, work] : {std::pair{loop.name(), partition}, {partition, loop.name()}}) {
    const RunResult r =
        quick("dupdisk").drive(0x80, master).drive(0x81, work).args({"80-81"}).input("\n").run();
    EXPECT_EQ(r.status, 1) << master << " -> " << work << r.errors;
    EXPECT_EQ(r.output, dupdisk_banner + "\n複写元と複写先が同じドライブです。\n");
  }
  EXPECT_TRUE(read_file(disk) == image);
}

// SECTGET's dialogue up to the save name, reading one sector at 0.
std::string sectget_to_name() {
  // Expected output up to the name prompt. The answers fed in through input() do not appear in it,
  // so the prompts follow one another directly.
  return sectget_banner + "保存する論理セクターアドレスを入力(HexDecimal)：\n" +
         "保存するセクター数を入力(Decimal)：\n" + ts::text::reading(0, "\n") +
         ts::text::save_name_prompt + "\n";
}

// Tries save names that exist but must not be written: two spellings of the drive being read, a
// FIFO, a directory, a character device, and the second drive's image by its own name and through
// a loop device.
TEST(SaveSafety, TheSaveDialogueWritesRegularFilesOnlyAndNeverADrive) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  const std::string image = ts::write_numbered_image(disk, 256);
  const std::string other = dir.file("other.img");
  const std::string other_image = ts::write_numbered_image(other, 64);
  // Opening a FIFO for writing normally blocks until a reader comes, so a program that opened it
  // without looking first would hang here until the 30-second limit of quick().
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir.file("subdir"));
  LoopDevice loop(other, 512);

  std::vector<std::string> names = {"disk.img", "./disk.img", "fifo", "subdir", "/dev/null"};
  if (!loop.name().empty()) names.push_back(loop.name());
  // The medium of another mapped drive is refused as well, by any name.
  names.push_back("other.img");
  for (const std::string& name : names) {
    // The "y" would answer an overwrite question; none may be asked.
    const RunResult r = quick("sectget")
                            .drive(0x80, disk)
                            .drive(0x81, other)
                            .args({"80"})
                            .input("0\n1\n" + name + "\ny\n")
                            .in(dir.path())
                            .run();
    EXPECT_EQ(r.status, 1) << name;
    // The comparison is exact, so an overwrite question between the name prompt and the error
    // would fail it, even if the file were then left alone.
    EXPECT_EQ(r.output, sectget_to_name() + ts::text::cannot_create) << name;
  }
  EXPECT_TRUE(read_file(disk) == image);
  EXPECT_TRUE(read_file(other) == other_image);
}

TEST(SaveSafety, TheSurfaceLogIsNeverADriveOrADevice) {
  TempDir dir;
  // The image and the FIFO have upper-case names because names on drive A are turned to upper
  // case: "/L:disk.img" then reaches DISK.IMG, the scanned drive itself, and not a new file beside
  // it.
  const std::string disk = dir.file("DISK.IMG");
  const std::string image = ts::write_numbered_image(disk, 256);
  ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0644), 0);
  for (const std::string name : {"disk.img", "fifo"}) {
    const RunResult r = quick("surfscan")
                            .drive(0x80, disk)
                            .env("DOSDRIVE_A", dir.path())
                            .args({"80", "/A:0-0", "/L:" + name})
                            .run();
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.output.find("\nログファイルが作成できません。\n"), std::string::npos) << name;
  }
  EXPECT_TRUE(read_file(disk) == image);
}

TEST(SaveSafety, SurfaceLogNamesWithBackslashesAreSubdirectoriesOfDriveA) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 256);
  // Drive A is a subdirectory of the temporary directory, so a name that climbs one level out of
  // it would land in that directory, where the checks at the end of the test look.
  std::filesystem::create_directories(dir.file("root/LOGS"));
  const std::map<std::string, std::string> env = {{"HDD80", disk},
                                                  {"DOSDRIVE_A", dir.file("root")}};
  const RunResult ok = quick("surfscan").env(env).args({"80", "/A:0-0", "/L:logs\\scan.log"}).run();
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_FALSE(read_file(dir.file("root/LOGS/SCAN.LOG")).empty());

  // The first name climbs out directly; the second goes down one level and up two, which also ends
  // above the root. The third uses "/" as separator, and the fourth has an empty component between
  // two backslashes.
  for (const std::string name :
       {"..\\escape.log", "logs\\..\\..\\escape.log", "logs/scan.log", "logs\\\\scan.log"}) {
    const RunResult r = quick("surfscan").env(env).args({"80", "/A:0-0", "/L:" + name}).run();
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.output.find("\nログファイルが作成できません。\n"), std::string::npos) << name;
  }
  // Both spellings are looked for, since an escaped file could have been created before or after
  // the change to upper case.
  EXPECT_FALSE(std::filesystem::exists(dir.file("escape.log")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("ESCAPE.LOG")));
}

// Uses sizes that lose their high bits when held in 32: 2^32 + 5 sectors would shrink to 5. For
// that row, 4294967301 / 16065 gives 267349 cylinders, and 267349 - 4 x 65536 = 5205, the figure
// expected on the console.
TEST(SizeSafety, DisksBeyondThirtyTwoBitAddressesReportTheirTrueSize) {
  TempDir dir;
  const std::string huge = dir.file("huge.img");
  struct Row {
    const char* what;
    std::uint64_t sectors;
    const char* cylinders;
    const char* total;
  };
  // Cylinders are the low 16 bits of total / (255 x 63).
  const Row rows[] = {
      {"2^32 + 5 sectors", (std::uint64_t{1} << 32) + 5, "5205", "100000005"},
      {"3 TiB", std::uint64_t{3} << 31, "7808", "180000000"},
  };
  for (const Row& row : rows) {
    // truncate() does not create a file, so in the first row it fails and write_file makes an
    // empty one. In the second row it empties the file left by the first.
    if (::truncate(huge.c_str(), 0) != 0) ts::write_file(huge, "");
    if (::truncate(huge.c_str(), static_cast<off_t>(row.sectors * 512)) != 0) {
      GTEST_SKIP() << "no sparse file of " << row.what << " here";
    }
    // Escape typed ahead ends the test after its first run: the size is what matters.
    const RunResult r = quick("surfscan").drive(0x80, huge).args({"80"}).input("\x1b").run();
    EXPECT_EQ(r.status, 1) << row.what;
    const std::string report = std::string("拡張INT 13hから見えるパラメータ:") + row.cylinders +
                               "CYL-255HED-63SEC\n総物理セクター数：" + row.total + "h\n";
    EXPECT_NE(r.output.find(report), std::string::npos) << row.what << "\n" << r.output;
    EXPECT_EQ(r.output.find(capped_notice), std::string::npos) << row.what;
    EXPECT_EQ(r.output.find("終了しました"), std::string::npos) << row.what;
  }
}

// The test reads in runs of 126 (7Eh) sectors, so the bad sector 80h falls in the second run, 7Eh
// to FBh, and that whole run is what the console reports.
TEST(LogSafety, ASurfaceLogThatLostLinesEndsTheTestWithStatusOne) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 256);
  const RunResult r = ProgramRun("surfscan")
                          .drive(0x80, disk)
                          .faults(0x80, "bad=80")
                          .env("DOSDRIVE_A", dir.path())
                          .args({"80", "/A:0-FF", "/L:short.log"})
                          // the header fits, the error line and the closing line do not
                          .file_size_limit(200)
                          .run();
  EXPECT_EQ(r.status, 1);
  // The console report stays complete; the loss is said at the end.
  const std::string end = "\n\nドライブのリードテストは、終了しました。\n" +
                          std::string("\nログファイルの容量が不足しています。\n");
  // Guards the subtraction in the next check: with output shorter than the expected end, the
  // unsigned difference would wrap and substr would throw.
  ASSERT_GE(r.output.size(), end.size());
  EXPECT_EQ(r.output.substr(r.output.size() - end.size()), end);
  EXPECT_NE(r.output.find("エラー発生セクター：7Eh-FBh"), std::string::npos);
  EXPECT_LE(read_file(dir.file("SHORT.LOG")).size(), 200u);
}

// Sectors 0 to 7Dh, the whole first run, take 4000 ms to read. A progress line seen in under 2000
// ms must therefore have been sent on before the read returned.
TEST(OutputTiming, StartUpAndProgressShowWhileASlowReadIsUnderWay) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  const std::string copy = dir.file("copy.img");
  ts::write_numbered_image(disk, 512);
  ts::write_numbered_image(copy, 512);
  const std::map<std::string, std::string> env = {
      {"HDD80", disk}, {"HDD80_FAULTS", "slow=0-7D:4000"}, {"HDD81", copy}};
  // The line printed just before a 4-second read must reach the pipe long before that read ends.
  PipeRunner scan;
  ASSERT_TRUE(ProgramRun("surfscan").env(env).args({"80"}).start_on(scan)) << scan.error();
  // The line ends in "\r" with no newline, so line buffering alone would not push it out; the
  // program has to flush it. The 3500 ms wait is shorter than the slow read.
  EXPECT_TRUE(scan.expect(ts::text::reading(0, "\r"), 3500)) << scan.output();
  EXPECT_GE(scan.matched_at_ms(), 0) << scan.output();
  EXPECT_LT(scan.matched_at_ms(), 2000) << "the progress line waited for the slow read";
  EXPECT_NE(scan.output().find("総物理セクター数：200h\n"), std::string::npos);

  // DUPDISK's start-up probe repeats a read of sector 0 (slow too); its first run is then slow.
  PipeRunner copying;
  ASSERT_TRUE(ProgramRun("dupdisk").env(env).args({"80-81", "/nv"}).start_on(copying))
      << copying.error();
  // The long limit leaves room for the 4-second reads of sector 0 that come before this prompt.
  ASSERT_TRUE(copying.expect("<ESC>で中止。\n", 12000)) << copying.output();
  // The delay is counted from the moment the prompt was seen, so the slow start-up is not charged
  // to the progress line.
  const long asked = copying.matched_at_ms();
  copying.send("\n");
  EXPECT_TRUE(copying.expect("コピー中セクター：0h\r", 3500)) << copying.output();
  EXPECT_GE(copying.matched_at_ms(), asked) << copying.output();
  EXPECT_LT(copying.matched_at_ms() - asked, 2000) << "the progress line waited for the slow read";
}

// All 512 sectors are slow, so the signal, sent once the first progress line is seen, arrives
// while the scan still has runs to read. Status 1 with the abort message last shows that the
// program handled the signal and was not simply killed by it.
TEST(Interruption, SignalsOnAPipeSayThatTheWorkWasInterrupted) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  ts::write_numbered_image(disk, 512);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    PipeRunner scan;
    ASSERT_TRUE(ProgramRun("surfscan")
                    .drive(0x80, disk)
                    .faults(0x80, "slow=0-1FF:200")
                    .args({"80"})
                    .start_on(scan))
        << scan.error();
    ASSERT_TRUE(scan.expect(ts::text::reading(0, "\r"), 5000)) << scan.output();
    ASSERT_TRUE(scan.send_signal(sig)) << sig;
    EXPECT_EQ(scan.wait_exit(10000), 1) << sig;
    const std::string& out = scan.output();
    ASSERT_GE(out.size(), ts::text::aborted.size());
    EXPECT_EQ(out.substr(out.size() - ts::text::aborted.size()), ts::text::aborted) << sig;
  }
}

// DUPDISK stopped by a signal while the master is slow to give its third run: the two runs before
// it are on the work drive to their last sector, though the second one ends inside a page.
TEST(Interruption, AnInterruptedCopyKeepsEveryRunItWrote) {
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  const std::string copy = dir.file("copy.img");
  ts::write_numbered_image(disk, 512);
  // The work drive starts as zeros, so data found there later can only have come from the copy.
  testsupport::write_file(copy, std::string(512 * 512, '\0'));
  PipeRunner copying;
  ASSERT_TRUE(ProgramRun("dupdisk")
                  .drive(0x80, disk)
                  .faults(0x80, "slow=FC:3000")
                  .drive(0x81, copy)
                  .args({"80-81", "/nv"})
                  .start_on(copying))
      << copying.error();
  ASSERT_TRUE(copying.expect("<ESC>で中止。\n", 12000)) << copying.output();
  copying.send("\n");
  ASSERT_TRUE(copying.expect("コピー中セクター：0h\r", 3000)) << copying.output();
  // Gives the two fast runs time to be written, yet ends well inside the 3000 ms read at sector
  // FCh, so the signal arrives during the third run.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(copying.send_signal(SIGINT));
  EXPECT_EQ(copying.wait_exit(10000), 1);
  // The first two runs cover sectors 0 to FBh, 252 x 512 = 129024 bytes. That is 31.5 pages of
  // 4096 bytes, so the tail of the second run fills only half a page. Nothing is claimed about
  // bytes beyond it.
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
  // Each row has a single fault. The last two name a usable image, so the complaint must be about
  // the geometry or fault variable and not about the drive.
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
    const RunResult r = quick("sectget").env(row.env).args({"80"}).run();
    EXPECT_EQ(r.status, 1);
    // Standard output is the program's own message, unchanged.
    EXPECT_EQ(r.output, sectget_banner + ts::text::no_ext);
    // Equality, not a search: the one line naming the variable, its value and the reason is all
    // that standard error may hold.
    EXPECT_EQ(r.errors, row.line);
  }
}

// The two images differ in size, 300 and 400 sectors, so swapped lines or roles would show.
TEST(UserView, AWriterListsItsDrivesBeforeItsFirstQuestion) {
  TempDir dir;
  const std::string master = dir.file("master.img");
  const std::string work = dir.file("work.img");
  ts::write_numbered_image(master, 300);
  ts::write_numbered_image(work, 400);
  const RunResult copy =
      quick("dupdisk").drive(0x80, master).drive(0x81, work).args({"80-81"}).input("\x1b").run();
  EXPECT_EQ(copy.status, 1);
  // Escape turns down the copy at the start question, so these lines must have been printed
  // although nothing was copied.
  EXPECT_EQ(copy.errors, "HDD80=" + master + ": 300 sectors, read only\n" + "HDD81=" + work +
                             ": 400 sectors, will be written\n");

  const RunResult patch = quick("sectput").drive(0x80, work).args({"80"}).run();
  EXPECT_EQ(patch.errors, "HDD80=" + work + ": 400 sectors, will be written\n");
  // A program that only reads says nothing.
  const RunResult view = quick("sectget").drive(0x80, work).args({"80"}).run();
  // The same image under a reading program must leave standard error empty, which ties the listing
  // to the intent to write and not to the drive being mapped.
  EXPECT_EQ(view.errors, "");
}

}  // namespace
