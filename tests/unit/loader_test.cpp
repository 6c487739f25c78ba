// The program loader: where a program is found (beside this executable, then PATH, never the
// current directory), that it gets exactly its argument vector, and how its end is reported.
#include "platform/process/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Stands in for a started program: the tests steer it through the environment variables
// STUB_RECORD, STUB_EXIT and STUB_SIGNAL, set just before a run and unset right after so that no
// later run inherits them.
const std::string stub = std::string(DISKMEND_TEST_BIN_DIR) + "/child_stub";

class Loader : public ::testing::Test {
 protected:
  // A directory `name` under the temporary one, optionally holding an executable "prog".
  std::string place(const std::string& name, bool with_program, bool executable = true) {
    const std::string dir = tmp_.file(name);
    fs::create_directories(dir);
    if (with_program) {
      testsupport::write_file(dir + "/prog", "#!/bin/false\n");
      // The mode is set outright because a newly written file normally has no execute bit; 0644
      // gives a regular file that must be passed over.
      chmod((dir + "/prog").c_str(), executable ? 0755 : 0644);
    }
    return dir;
  }

  TempDir tmp_;
};

TEST_F(Loader, OwnDirectoryComesFirstThenPathInOrder) {
  const std::string own = place("own", true);
  const std::string first = place("first", true);
  const std::string second = place("second", true);
  // All three directories hold "prog", so only the order of the search decides the answer.
  EXPECT_EQ(loader::find_program("prog", own, first + ":" + second), own + "/prog");
  const std::string empty_own = place("empty", false);
  EXPECT_EQ(loader::find_program("prog", empty_own, first + ":" + second), first + "/prog");
  // An entry with a trailing slash must give "second/prog", not a path with a double slash.
  EXPECT_EQ(loader::find_program("prog", empty_own, empty_own + ":" + second + "/"),
            second + "/prog");
  EXPECT_EQ(loader::find_program("prog", empty_own, empty_own), std::nullopt);
}

TEST_F(Loader, CurrentDirectoryIsNeverSearched) {
  const std::string here = place("here", true);
  const std::string empty_own = place("empty", false);
  // The current directory belongs to the whole process, so it is put back at the end. The loop
  // uses EXPECT, not ASSERT, so that a failure still reaches that step.
  const fs::path before = fs::current_path();
  fs::current_path(here);
  // An empty entry and "." both mean the current directory; relative entries lie below it.
  const std::string paths[] = {"", ":", ".", "./", "../here", ":" + empty_own, empty_own + ":"};
  for (const std::string& path : paths) {
    // "prog" does exist in the current directory, so a search that followed one of these entries
    // would find it. The same holds for an own directory given as "" or ".".
    EXPECT_EQ(loader::find_program("prog", "", path), std::nullopt) << "PATH=" << path;
    EXPECT_EQ(loader::find_program("prog", ".", path), std::nullopt) << "PATH=" << path;
  }
  fs::current_path(before);
}

TEST_F(Loader, OnlyExecutableRegularFilesCount) {
  const std::string plain = place("plain", true, false);
  const std::string dirs = place("dirs", false);
  // A directory with execute bits passes a plain permission test, so the search must also ask for
  // a regular file.
  fs::create_directories(dirs + "/prog");
  chmod((dirs + "/prog").c_str(), 0755);
  const std::string good = place("good", true);
  EXPECT_EQ(loader::find_program("prog", plain, dirs + ":" + good), good + "/prog");
  // A name with a slash is a path, not a program name.
  EXPECT_EQ(loader::find_program("good/prog", tmp_.path(), tmp_.path()), std::nullopt);
}

TEST_F(Loader, OwnDirectoryIsThatOfTheRunningExecutable) {
  EXPECT_EQ(fs::path(loader::own_directory()), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(Loader, ChildGetsItsArgumentVectorUntouchedByAnyShell) {
  const std::string record = tmp_.file("record.txt");
  setenv("STUB_RECORD", record.c_str(), 1);
  // A shell would run the substitution, split at the semicolon and expand the star. The record
  // also shows that argv[0] is the first vector element, not the path of the file.
  const loader::ChildEnd end =
      loader::run_and_wait(stub, {"BOOTFX32", "80", "$(touch x) ; *", "'\"fb03c1"});
  unsetenv("STUB_RECORD");
  EXPECT_TRUE(end.started);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(testsupport::read_file(record),
            "argv[0]=BOOTFX32\nargv[1]=80\nargv[2]=$(touch x) ; *\nargv[3]='\"fb03c1\n");
}

TEST_F(Loader, StatusIsZeroOnlyForAnExitWithZero) {
  struct Case {
    const char* variable;
    const char* value;
    int status;
  };
  // Exit code 7 comes back as 1, and so does death by signal 9: the status only tells success from
  // failure, while `started` stays true.
  const Case cases[] = {
      {"STUB_EXIT", "0", 0},   {"STUB_EXIT", "1", 1},    {"STUB_EXIT", "7", 1},
      {"STUB_SIGNAL", "9", 1}, {"STUB_SIGNAL", "15", 1},
  };
  for (const Case& c : cases) {
    setenv(c.variable, c.value, 1);
    const loader::ChildEnd end = loader::run_and_wait(stub, {"BOOTFX16"});
    unsetenv(c.variable);
    EXPECT_TRUE(end.started) << c.variable << "=" << c.value;
    EXPECT_EQ(end.status, c.status) << c.variable << "=" << c.value;
  }
}

TEST_F(Loader, ProgramThatCannotBeStartedIsReported) {
  const std::string not_executable = place("plain", true, false) + "/prog";
  // Three ways to fail: no such file, a file without execute permission, and a directory. The
  // status is 1 as for a child that failed, so only `started` tells the two apart.
  for (const std::string& file : {tmp_.file("missing"), not_executable, tmp_.path()}) {
    const loader::ChildEnd end = loader::run_and_wait(file, {"BOOTFX32"});
    EXPECT_FALSE(end.started) << file;
    EXPECT_EQ(end.status, 1) << file;
  }
}

}  // namespace
