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
using ts::RunOptions;
using ts::RunResult;

const std::string stub = std::string(DISKMEND_TEST_BIN_DIR) + "/child_stub";
const std::string system_path = "/usr/bin:/bin";

class PartmendDispatch : public PartmendDiskTest {
 protected:
  void SetUp() override {
    PartmendDiskTest::SetUp();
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
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    chmod(target.c_str(), 0755);
    return target;
  }

  RunResult run(const std::string& program, const std::string& input,
                std::map<std::string, std::string> env = {},
                std::vector<std::string> args = {"80"}) {
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"HDD80", disk_.path}, {"STUB_RECORD", record_}, {"PATH", system_path}};
    for (const auto& [key, value] : env) options.env[key] = value;
    options.input = input;
    options.cwd = dir_.path();
    return ts::run_program(program, options);
  }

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
  const Case cases[] = {
      {{{"STUB_EXIT", "0"}}, 0},   {{{"STUB_EXIT", "1"}}, 1},    {{{"STUB_EXIT", "3"}}, 1},
      {{{"STUB_SIGNAL", "9"}}, 1}, {{{"STUB_SIGNAL", "11"}}, 1},
  };
  for (const Case& c : cases) {
    fs::remove(record_);
    const RunResult r = run(partmend_, "\n1\n", c.env);
    const std::string what = c.env.begin()->first + "=" + c.env.begin()->second;
    EXPECT_EQ(r.output, startup_text() + ">BOOTFX32 80 3f 13986\n") << what;
    EXPECT_EQ(ts::read_file(record_), "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=3f\nargv[3]=13986\n")
        << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

TEST_F(PartmendDispatch, Fat16GetsTheDriveArgumentAsTyped) {
  // 89 names drive 81h by its low three bits, and is passed on as 89.
  const RunResult r = run(partmend_, "\n4\n", {{"HDD81", disk_.path}, {"HDD80", ""}}, {"89"});
  EXPECT_EQ(r.output, startup_text("指定されたHDD#：81h") + ">BOOTFX16 89 178c5 3e82\n");
  EXPECT_EQ(ts::read_file(record_), "argv[0]=BOOTFX16\nargv[1]=89\nargv[2]=178c5\nargv[3]=3e82\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PartmendDispatch,
       GeneratorMissingBesideAndAlongPathIsReportedEvenWhenInTheCurrentDirectory) {
  const std::string lonely = install("lonely", "partmend", ts::program_path("partmend"));
  install(".", "bootfx32", stub);  // in the current directory: never used
  const RunResult r = run(lonely, "\n1\n", {{"PATH", ":.:" + system_path + ":bin"}});
  EXPECT_EQ(r.output, startup_text() +
                          ">BOOTFX32 80 3f 13986\n\n修復プログラム BOOTFX32 を起動できません。\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(record_));

  const RunResult r16 = run(lonely, "\n3\n");
  EXPECT_EQ(
      r16.output,
      startup_text() + ">BOOTFX16 80 13a04 3e82\n\n修復プログラム BOOTFX16 を起動できません。\n");
  EXPECT_EQ(r16.status, 1);
}

TEST_F(PartmendDispatch, GeneratorIsFoundAlongPath) {
  const std::string lonely = install("lonely", "partmend", ts::program_path("partmend"));
  install("tools", "bootfx32", stub);
  const RunResult r =
      run(lonely, "\n1\n", {{"PATH", dir_.file("bin-none") + ":" + dir_.file("tools")}});
  EXPECT_EQ(ts::read_file(record_), "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=3f\nargv[3]=13986\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PartmendDispatch, InputAfterTheNumberReachesTheGeneratorOverAPipe) {
  const RunResult r = run(partmend_, "\n1\nsave.bin\n3\n", {{"STUB_READ", "all"}});
  EXPECT_EQ(r.output, startup_text() + ">BOOTFX32 80 3f 13986\nstub reading\n");
  EXPECT_EQ(ts::read_file(record_),
            "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=3f\nargv[3]=13986\n"
            "stdin=[save.bin\n3\n]\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PartmendDispatch, AtATerminalTheGeneratorGetsTheTerminalInItsOwnModeAndItIsRestoredAfter) {
  ts::PtyRunner pty;
  ASSERT_TRUE(pty.start(partmend_, {"80"},
                        {{"HDD80", disk_.path},
                         {"STUB_RECORD", record_},
                         {"STUB_READ", "line"},
                         {"STUB_EXIT", "1"},
                         {"PATH", system_path},
                         {"LANG", "C.UTF-8"}}))
      << pty.error();
  constexpr int wait_ms = 10000;
  ASSERT_TRUE(pty.expect("-----more-----", wait_ms)) << pty.output();
  pty.send("\r");
  ASSERT_TRUE(pty.expect("(0:ｷｬﾝｾﾙ)：", wait_ms)) << pty.output();
  pty.send("1\r");
  ASSERT_TRUE(pty.expect("stub reading", wait_ms)) << pty.output();
  pty.send("typed for the generator\r");
  EXPECT_EQ(pty.wait_exit(wait_ms), 1) << pty.output();
  EXPECT_EQ(ts::read_file(record_),
            "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=3f\nargv[3]=13986\n"
            "terminal=canonical\nstdin=[typed for the generator\n]\n");
  EXPECT_TRUE(ts::same_mode(pty.before_mode(), pty.after_mode()));
}

}  // namespace
