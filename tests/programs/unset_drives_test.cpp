// A drive variable a program needs and finds unset or empty is named on standard error, one line
// beside the console's own message: BIOS drives (HDD8x), DOS drive letters (DOSDRIVE_x and the
// default drive, DOSCURDRIVE) and ATA devices (ATAxy). A value that cannot be used keeps its own
// line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;

struct Case {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // "@" stands for a 2048-sector image
  std::string errors;
};

TEST(UnsetDrives, EachNeededVariableThatIsUnsetOrEmptyGetsOneLine) {
  ts::TempDir dir;
  const std::string image = dir.file("disk.img");
  ts::write_numbered_image(image, 2048);
  const std::string missing = dir.file("missing.img");
  const std::vector<Case> cases = {
      {"bios drive unset", "sectget", {"80"}, {}, "HDD80: not set\n"},
      {"bios drive empty", "sectget", {"81"}, {{"HDD81", ""}}, "HDD81: not set\n"},
      {"second bios drive", "dupdisk", {"80-81"}, {{"HDD80", "@"}}, "HDD81: not set\n"},
      {"unusable path keeps its own line",
       "sectget",
       {"80"},
       {{"HDD80", missing}},
       "HDD80=" + missing + ": "},
      {"dos drive", "dirfx16", {"E"}, {}, "DOSDRIVE_E: not set\n"},
      {"default drive",
       "rungrab",
       {"A.TXT", "G:"},
       {{"DOSDRIVE_G", dir.path()}},
       "DOSCURDRIVE: not set\n"},
      {"default drive's volume",
       "rungrab",
       {"A.TXT", "G:"},
       {{"DOSCURDRIVE", "E"}, {"DOSDRIVE_G", dir.path()}},
       "DOSDRIVE_E: not set\n"},
      {"ata device", "piodup", {}, {{"ATA00", "@"}}, "ATA10: not set\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.env;
    for (auto& [name, value] : env) {
      if (value == "@") value = image;
    }
    const ts::RunResult r =
        ts::ProgramRun(c.program).args(c.args).env(env).input("\n").in(dir.path()).run();
    EXPECT_EQ(r.status, 1) << r.output;
    // The line comes once; an unusable value is named with its own reason instead.
    EXPECT_EQ(r.errors.substr(0, c.errors.size()), c.errors) << r.errors;
    EXPECT_EQ(r.errors.find(": not set"), r.errors.rfind(": not set")) << r.errors;
    if (c.errors.back() != '\n') {
      EXPECT_EQ(r.errors.find("not set"), std::string::npos);
    }
  }
}

}  // namespace
