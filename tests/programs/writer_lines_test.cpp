// Every program that writes names what it will write on standard error before its first
// question: the boot record generators and PARTMEND's NTFS restore their BIOS drive, the root
// directory regenerators their DOS volume, RUNGRAB the directory it copies into. Run on a
// terminal, where standard error and the dialogue share one screen, the line must come first.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/pty_runner.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;
using ts::hex;

const std::string generator_prompt = "セクター情報を保存するﾌｧｲﾙ名を入力して下さい:";
const std::string root_prompt = "ﾙｰﾄﾃﾞｨﾚｸﾄﾘｰを保存するﾌｧｲﾙ名を入力して下さい:";
const std::string ntfs_prompt = "Patchするｾｸﾀｰ情報を保存するﾌｧｲﾙ名を入力して下さい:";

// The standard disk (FAT16, FAT32, a logical FAT16 and NTFS), built once.
struct Disk {
  ts::TempDir dir;
  ts::DiskFixture disk;
};
Disk* shared = nullptr;

class WriterLines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared = new Disk;
    const auto disk = ts::make_standard_disk(shared->dir.path());
    if (disk) shared->disk = *disk;
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(shared->disk.path.empty()); }

  static const ts::FixturePartition& partition(unsigned number) {
    return *shared->disk.find(number);
  }
  // "HDD80=<disk>: N sectors, will be written" for the whole disk.
  static std::string bios_line() {
    const auto sectors = std::filesystem::file_size(shared->disk.path) / 512;
    return "HDD80=" + shared->disk.path + ": " + std::to_string(sectors) +
           " sectors, will be written\r\n";
  }
  // The DOS drive line of partition `number` mapped as drive E.
  static std::string volume_line(unsigned number, const std::string& what) {
    const ts::FixturePartition& p = partition(number);
    return "DOSDRIVE_E=" + shared->disk.path + ": from sector " + hex(p.start_lba) + "h, " +
           std::to_string(p.sector_count) + " sectors, " + what + "\r\n";
  }
  static std::map<std::string, std::string> volume_env(unsigned number) {
    return {{"DOSDRIVE_E", shared->disk.path},
            {"DOSDRIVE_E_START", hex(partition(number).start_lba)}};
  }

  ts::TempDir dir_;
};

std::string lower_hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

struct Case {
  std::string name;
  std::function<ts::ProgramRun(const ts::TempDir&)> run;
  std::vector<std::pair<std::string, std::string>> replies;  // typed once the text has appeared
  std::function<std::string()> line;
  std::string prompt;
};

TEST_F(WriterLines, EachWriterNamesItsDriveBeforeItsFirstQuestion) {
  auto generator = [](const std::string& program, unsigned number) {
    return [program, number](const ts::TempDir& dir) {
      const ts::FixturePartition& p = partition(number);
      return ts::ProgramRun(program)
          .drive(0x80, shared->disk.path)
          .args({"80", lower_hex(p.start_lba), lower_hex(p.sector_count)})
          .in(dir.path());
    };
  };
  auto regenerator = [](const std::string& program, unsigned number) {
    return [program, number](const ts::TempDir& dir) {
      return ts::ProgramRun(program).env(volume_env(number)).args({"E"}).in(dir.path());
    };
  };
  const std::vector<Case> cases = {
      {"bootfx16", generator("bootfx16", 1), {}, bios_line, generator_prompt},
      {"bootfx32", generator("bootfx32", 2), {}, bios_line, generator_prompt},
      {"dirfx16",
       regenerator("dirfx16", 1),
       {},
       [] { return volume_line(1, "will be written"); },
       root_prompt},
      {"dirfx32",
       regenerator("dirfx32", 2),
       {},
       [] { return volume_line(2, "will be written"); },
       root_prompt},
      {"partmend ntfs",
       [](const ts::TempDir& dir) {
         return ts::ProgramRun("partmend")
             .drive(0x80, shared->disk.path)
             .args({"80"})
             .in(dir.path());
       },
       {{"-----more-----", "\r"}, {"(0:ｷｬﾝｾﾙ)：", "4\r"}},
       bios_line,
       ntfs_prompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::PtyRunner pty;
    ASSERT_TRUE(c.run(dir_).start_on(pty)) << pty.error();
    for (const auto& [after, keys] : c.replies) {
      ASSERT_TRUE(pty.expect(after, 20000)) << pty.output();
      pty.send(keys);
    }
    // The line, then the question: expect searches on after its previous match.
    EXPECT_TRUE(pty.expect(c.line(), 20000)) << pty.output();
    EXPECT_TRUE(pty.expect(c.prompt, 20000)) << pty.output();
    // Nothing was written yet, and the drive is named once.
    const std::string& out = pty.output();
    EXPECT_EQ(out.find(c.line()), out.rfind(c.line()));
  }
}

TEST_F(WriterLines, RungrabNamesTheDirectoryItWritesAndTheVolumeItReads) {
  const std::string out = dir_.file("out");
  std::filesystem::create_directory(out);
  const ts::RunResult r = ts::ProgramRun("rungrab")
                              .env(volume_env(1))
                              .env({{"DOSCURDRIVE", "E"}, {"DOSDRIVE_G", out}})
                              .args({"README.TXT", "g:"})
                              .in(dir_.path())
                              .run();
  EXPECT_EQ(r.status, 0) << r.output;
  const ts::FixturePartition& p = partition(1);
  EXPECT_EQ(r.errors, "DOSDRIVE_E=" + shared->disk.path + ": from sector " + hex(p.start_lba) +
                          "h, " + std::to_string(p.sector_count) +
                          " sectors, read only\nDOSDRIVE_G=" + out +
                          ": directory, will be written\n");
  EXPECT_TRUE(std::filesystem::exists(out + "/README.TXT"));
}

}  // namespace
