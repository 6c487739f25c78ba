// PARTMEND starting a boot record generator: a stub generator placed beside a copy of PARTMEND
// records the arguments it got, what reached its standard input and the terminal's mode, and
// ends with the status a test asks for, which PARTMEND's own status has to follow.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "partmend_fixture.h"
#include "support/pipe_runner.h"
#include "support/pty_runner.h"

namespace fs = std::filesystem;

namespace {

using namespace partmend_test;
using ts::ProgramRun;
using ts::RunResult;

// The stub's build path is fixed at compile time; the tests never run it there but copy it under a
// generator's name.
const std::string stub = std::string(DISKMEND_TEST_BIN_DIR) + "/child_stub";
const std::string system_path = "/usr/bin:/bin";

// Each test gets its own directory tree, so what lies beside PARTMEND, along PATH and in the
// working directory can be set separately.
class PartmendDispatch : public PartmendDiskTest {
 protected:
  void SetUp() override {
    PartmendDiskTest::SetUp();
    // A fatal assertion only leaves the function it is in, so a failed base set-up has to be
    // noticed here before the installs go on.
    if (HasFatalFailure()) return;
    partmend_ = install("bin", "partmend", ts::program_path("partmend"));
    install("bin", "bootfx32", stub);
    install("bin", "bootfx16", stub);
    record_ = dir_.file("record.txt");
  }

  // Copies `source` to `dir`/`name` under the test directory; the copy's path.
  std::string install(const std::string& dir, const std::string& name, const std::string& source) {
    fs::create_directories(dir_.file(dir));
    const std::string target = dir_.file(dir + "/" + name);
    // Overwriting lets a test install to the same path again instead of getting an exception.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    chmod(target.c_str(), 0755);
    return target;
  }

  // The copy of PARTMEND at `program` on the disk as drive 80h, with the stubs along PATH and in
  // the test directory.
  ProgramRun partmend(const std::string& program) const {
    // PATH is replaced by the system directories, so a generator can only be found beside PARTMEND
    // unless a test extends it.
    return ProgramRun(program)
        .drive(0x80, disk_.path)
        .env({{"STUB_RECORD", record_}, {"PATH", system_path}})
        .args({"80"})
        .in(dir_.path());
  }

  // Everything up to and including the newline after the number prompt; a test appends what the
  // dispatch itself prints and compares the whole output.
  std::string startup_text(const std::string& drive_line = "指定されたHDD#：80h") const {
    return banner + drive_line + mbr_listing(reported_) + drive_report(disk_.total_sectors) +
           "-----more-----\n\n" + partition_list(reported_) + number_prompt + "\n";
  }

  std::string partmend_;
  std::string record_;
};

TEST_F(PartmendDispatch, Fat32RunsTheGeneratorWithTheListedArgumentsAndTakesItsStatus) {
  struct Case {
    std::map<std::string, std::string> env;
    int status;
  };
  // Only a generator status of 0 gives 0: 3 is reduced to 1 rather than passed through, and death
  // by signal 9 or 11 also gives 1.
  const Case cases[] = {
      {{{"STUB_EXIT", "0"}}, 0},   {{{"STUB_EXIT", "1"}}, 1},    {{{"STUB_EXIT", "3"}}, 1},
      {{{"STUB_SIGNAL", "9"}}, 1}, {{{"STUB_SIGNAL", "11"}}, 1},
  };
  for (const Case& c : cases) {
    // Without this, the record of the previous case could satisfy the comparison although the stub
    // never ran.
    fs::remove(record_);
    // The first newline answers the more prompt, and 1 then picks the partition.
    const RunResult r = partmend(partmend_).env(c.env).input("\n1\n").run();
    const std::string what = c.env.begin()->first + "=" + c.env.begin()->second;
    EXPECT_EQ(r.output, startup_text() + ">BOOTFX32 80 3f 13986\n") << what;
    // Start and size are passed in hex without a suffix: 3f is sector 63 and 13986 is 80262
    // sectors, which ends the partition at sector 80325, five cylinders of 16065.
    EXPECT_EQ(ts::read_file(record_), "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=3f\nargv[3]=13986\n")
        << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

TEST_F(PartmendDispatch, Fat16GetsTheDriveArgumentAsTyped) {
  // 89 names drive 81h by its low three bits, and is passed on as 89.
  const RunResult r = partmend(partmend_)
                          .env({{"HDD81", disk_.path}, {"HDD80", ""}})
                          .args({"89"})
                          .input("\n4\n")
                          .run();
  EXPECT_EQ(r.output, startup_text("指定されたHDD#：81h") + ">BOOTFX16 89 178c5 3e82\n");
  EXPECT_EQ(ts::read_file(record_), "argv[0]=BOOTFX16\nargv[1]=89\nargv[2]=178c5\nargv[3]=3e82\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PartmendDispatch,
       GeneratorMissingBesideAndAlongPathIsReportedEvenWhenInTheCurrentDirectory) {
  // This directory holds PARTMEND alone, so the search beside the program finds nothing.
  const std::string lonely = install("lonely", "partmend", ts::program_path("partmend"));
  install(".", "bootfx32", stub);  // in the current directory: never used
  // The empty element and "." both mean the working directory, where a stub lies, and the relative
  // "bin" leads to the one from SetUp. All three have to be passed over.
  const RunResult r =
      partmend(lonely).env("PATH", ":.:" + system_path + ":bin").input("\n1\n").run();
  EXPECT_EQ(r.output, startup_text() +
                          ">BOOTFX32 80 3f 13986\n\n修復プログラム BOOTFX32 を起動できません。\n");
  EXPECT_EQ(r.status, 1);
  // No record means that none of the reachable stubs was started.
  EXPECT_FALSE(fs::exists(record_));

  const RunResult r16 = partmend(lonely).input("\n3\n").run();
  EXPECT_EQ(
      r16.output,
      startup_text() + ">BOOTFX16 80 13a04 3e82\n\n修復プログラム BOOTFX16 を起動できません。\n");
  EXPECT_EQ(r16.status, 1);
}

TEST_F(PartmendDispatch, GeneratorIsFoundAlongPath) {
  const std::string lonely = install("lonely", "partmend", ts::program_path("partmend"));
  install("tools", "bootfx32", stub);
  // The first directory does not exist, so the search has to go on to the second.
  const RunResult r = partmend(lonely)
                          .env("PATH", dir_.file("bin-none") + ":" + dir_.file("tools"))
                          .input("\n1\n")
                          .run();
  EXPECT_EQ(ts::read_file(record_), "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=3f\nargv[3]=13986\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PartmendDispatch, InputAfterTheNumberReachesTheGeneratorOverAPipe) {
  // PARTMEND may consume no more than the line with the number: anything it read ahead into a
  // buffer would be missing from the stub's record.
  const RunResult r = partmend(partmend_).env("STUB_READ", "all").input("\n1\nsave.bin\n3\n").run();
  EXPECT_EQ(r.output, startup_text() + ">BOOTFX32 80 3f 13986\nstub reading\n");
  EXPECT_EQ(ts::read_file(record_),
            "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=3f\nargv[3]=13986\n"
            "stdin=[save.bin\n3\n]\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PartmendDispatch, AtATerminalTheGeneratorGetsTheTerminalInItsOwnModeAndItIsRestoredAfter) {
  ts::PtyRunner pty;
  ASSERT_TRUE(partmend(partmend_).env({{"STUB_READ", "line"}, {"STUB_EXIT", "1"}}).start_on(pty))
      << pty.error();
  constexpr int wait_ms = 10000;
  ASSERT_TRUE(pty.expect("-----more-----", wait_ms)) << pty.output();
  pty.send("\r");
  ASSERT_TRUE(pty.expect("(0:ｷｬﾝｾﾙ)：", wait_ms)) << pty.output();
  pty.send("1\r");
  // Waiting for the stub's own line ensures that the next text is typed to the generator and not
  // taken by PARTMEND.
  ASSERT_TRUE(pty.expect("stub reading", wait_ms)) << pty.output();
  pty.send("typed for the generator\r");
  EXPECT_EQ(pty.wait_exit(wait_ms), 1) << pty.output();
  // The carriage return sent arrives as a newline because the terminal translates it in the mode
  // the stub finds.
  EXPECT_EQ(ts::read_file(record_),
            "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=3f\nargv[3]=13986\n"
            "terminal=canonical\nstdin=[typed for the generator\n]\n");
  EXPECT_TRUE(ts::same_mode(pty.before_mode(), pty.after_mode()));
}

}  // namespace
