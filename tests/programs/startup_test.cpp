// The start-up every program takes before its own dialogue, one row a program: "--help" and
// "--version" answered with status 0, the usage line for malformed arguments, the refusal of a
// drive without the extended services (or without any backing), and the memory message when a
// buffer cannot be had. Each refusal ends with status 1 after the banner and that one message,
// and every run leaves every drive and the directory as they were.
//
// A new program adds its row to `rows`; EveryProgramHasItsRow fails until it does.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/program_table.h"
#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

using namespace testsupport;

struct StartupRow {
  Program program{};
  std::string name{};              // the program's file name
  std::string banner{};            // the banner, all "--version" prints
  std::string before_refusal{};    // what SURFSCAN prints between its banner and a refusal
  std::string help_usage{};        // the first line "--help" prints
  std::vector<unsigned> drives{};  // BIOS drives the good arguments name, each a numbered image
  // Further variables; a value "@name" is that file of the run's directory (a numbered image is
  // made for it unless `fat_volume` names it), "@" is the directory itself.
  std::map<std::string, std::string> env{};
  std::string fat_volume{};              // a file of the directory made a FAT16 volume by mkfs.fat
  std::vector<std::string> good_args{};  // arguments that pass the argument test
  std::string input{};                   // answers the program would read if it went on
  std::string usage{};
  std::vector<std::vector<std::string>> bad_args{};
  bool strict = false;  // the strict check: a BX other than AA55h is refused too
  std::string (*ext_refusal)(unsigned drive) = nullptr;
  std::vector<int> failing_allocations{};  // 1: work_buffer, 2: verify_buffer
  std::string memory_message{};
};

std::string plain_refusal(unsigned) { return text::no_ext; }

std::string drive_refusal(unsigned drive) {
  return "\n拡張INT 13h でサポートされたHDD#" + text::hex(drive) + "hが見つかりません\n";
}

const std::string drive_only_usage_tail = " Drv_No(80,81,..)\n";
const std::string memory_unavailable = "作業メモリーが取得できません。\n";

// The boot record generators: drive, start and size. A number that is not hexadecimal, or needs
// more than 64 bits, is refused (as 0 the start would aim the patch at the master boot record),
// and so is a size of 0 or 1, which would make the search's chunk count wrap. (A size beyond
// 32 bits is refused with its own reason: bootfx_wide_test.cpp.)
const std::vector<std::vector<std::string>> generator_bad_args = {
    {},
    {"80", "3f"},
    {"80", "3f", "28", "1"},
    {"90", "3f", "28"},
    {"8", "3f", "28"},
    {"801", "3f", "28"},
    {"80", "zz", "28"},
    {"80", "3f", "12g"},
    {"80", "", "28"},
    {"80", "3f", "0"},
    {"80", "3f", "1"},
    {"80", "10000000000000000", "28"}};

// The root directory regenerators: exactly one argument, starting with a drive letter.
const std::vector<std::vector<std::string>> letter_bad_args = {{}, {"e", "f"}, {"1"}, {"-e"}};

const std::vector<StartupRow> rows = {
    {.program = Program::surfscan,
     .name = "surfscan",
     .banner = "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n",
     .before_refusal = "\n",
     .help_usage = "Usage:SURFSCAN [Drv_No(80,81,..)] [/S] [/A:min adr-max adr] [/L:loging File]\n",
     .drives = {0x80},
     .good_args = {"/L:x.log"},
     .usage = "Usage:SURFSCAN [Drv_No(80,81,..)] [/S] [/A:min adr-max adr] [/L:loging File]\n",
     .bad_args = {{"/L:x.log", "/Q"}, {"/L:" + std::string(125, 'x')}},
     .strict = true,
     .ext_refusal = plain_refusal,
     .failing_allocations = {1},
     .memory_message = text::memory_short},
    {.program = Program::sectget,
     .name = "sectget",
     .banner = "\r\nSECTGET Ver 1.1  (C) 2026 diskmend\n\n",
     .help_usage = "Usage:SECTGET Drv_No(80,81,..)\n",
     .drives = {0x80},
     .good_args = {"80"},
     .input = "0\n1\nx.bin\n",
     .usage = "\nUsage:SECTGET" + drive_only_usage_tail,
     .bad_args = {{}, {"80", "81"}, {"8"}, {"800"}, {"90"}},
     .ext_refusal = plain_refusal,
     .failing_allocations = {1, 2},
     .memory_message = text::memory_short},
    {.program = Program::sectput,
     .name = "sectput",
     .banner = "\r\nSECTPUT Ver 1.2  (C) 2026 diskmend\n\n",
     .help_usage = "Usage:SECTPUT Drv_No(80,81,..)\n",
     .drives = {0x80},
     .good_args = {"80"},
     .input = "0\n1\nb.bin\npatch.bin\n",
     .usage = "\nUsage:SECTPUT" + drive_only_usage_tail,
     .bad_args = {{}, {"80", "81"}, {"8"}, {"801"}, {"08"}},
     .ext_refusal = plain_refusal,
     .failing_allocations = {1, 2},
     .memory_message = text::memory_short},
    {.program = Program::sectview,
     .name = "sectview",
     .banner = "SECTVIEW Ver 1.0  (C) 2026 diskmend\n\n",
     .help_usage = "Usage:SECTVIEW Drv_No(80,81,..)\n",
     .drives = {0x80},
     .good_args = {"80"},
     .input = "0\n",
     .usage = "\nUsage:SECTVIEW" + drive_only_usage_tail,
     .bad_args = {{}, {"80", "81"}, {"8"}, {"800"}, {"70"}},
     .ext_refusal = plain_refusal,
     .failing_allocations = {1, 2},
     .memory_message = text::memory_short},
    {.program = Program::dupdisk,
     .name = "dupdisk",
     .banner = "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n",
     .help_usage = "Usage:DUPDISK src_unit(8Xh)-dst_unit(8Xh) [/a:st_adr-end_adr] [/z] [/nv]\n",
     .drives = {0x80, 0x81},
     .good_args = {"80-81"},
     .input = "\n",
     .usage = "\n引数に誤りがあります。\n"
              "Usage:DUPDISK src_unit(8Xh)-dst_unit(8Xh) [/a:st_adr-end_adr] [/z] [/nv]\n",
     .bad_args = {{},
                  {"80-88"},
                  {"80-81", "/a:100"},
                  {"80-81", "/a:200-100"},
                  {"8081"},
                  {"80-81", "/x"},
                  {"80-81", "/z", "/nvx"}},
     .strict = true,
     .ext_refusal = drive_refusal,
     .failing_allocations = {1, 2},
     .memory_message = text::memory_short},
    {.program = Program::bootfx32,
     .name = "bootfx32",
     .banner = "BOOTFX32 Ver 0.9  (C) 2026 diskmend\n",
     .help_usage = "Usage:BOOTFX32 drv-no(80,81,82..) st_adr all_sec\n",
     .drives = {0x80},
     .good_args = {"80", "3f", "28"},
     .input = "x.bin\n",
     .usage = "\nUsage:BOOTFX32 drv-no(80,81,82..) st_adr all_sec\n",
     .bad_args = generator_bad_args,
     .strict = true,
     .ext_refusal = plain_refusal,
     .failing_allocations = {1, 2},
     .memory_message = text::memory_short},
    {.program = Program::bootfx16,
     .name = "bootfx16",
     .banner = "BOOTFX16 Ver 0.9  (C) 2026 diskmend\n",
     .help_usage = "Usage:BOOTFX16 drv-no(80,81,82..) st_adr all_sec\n",
     .drives = {0x80},
     .good_args = {"80", "3f", "28"},
     .input = "x.bin\n",
     .usage = "\nUsage:BOOTFX16 drv-no(80,81,82..) st_adr all_sec\n",
     .bad_args = generator_bad_args,
     .strict = true,
     .ext_refusal = plain_refusal,
     .failing_allocations = {1, 2},
     .memory_message = text::memory_short},
    {.program = Program::partmend,
     .name = "partmend",
     .banner = "PARTMEND Ver 0.8  (C) 2026 diskmend\n\n",
     .help_usage = "Usage:PARTMEND Drv_No(80,81,..)\n",
     .drives = {0x80},
     .good_args = {"80"},
     .input = "\n0\n",
     .usage = "\nUsage:PARTMEND" + drive_only_usage_tail,
     .bad_args = {{}, {"80", "81"}, {"8"}, {"800"}, {"90"}},
     .strict = true,
     .ext_refusal = plain_refusal,
     .failing_allocations = {1, 2},
     .memory_message = text::memory_short},
    {.program = Program::tblrebld,
     .name = "tblrebld",
     .banner = "TBLREBLD Ver 2.0c  (C) 2026 diskmend\n\n",
     .help_usage = "Usage:TBLREBLD Drv_No(80,81,..) [/M]\n",
     .drives = {0x80},
     .good_args = {"80"},
     .input = "n",
     .usage = "\nUsage:TBLREBLD Drv_No(80,81,..) [/M]\n",
     .bad_args =
         {{}, {"80", "81"}, {"8"}, {"800"}, {"08"}, {"80", "/X"}, {"80", "/M", "/M"}, {"/M", "80"}},
     .strict = true,
     .ext_refusal = plain_refusal,
     .failing_allocations = {1, 2},
     .memory_message = text::memory_short},
    // SIGSCAN takes the compare switch before the drive: a fourth argument other than /d is the
    // usage line too.
    {.program = Program::sigscan,
     .name = "sigscan",
     .banner = "SIGSCAN Ver 3.1  (C) 2026 diskmend\n\n",
     .help_usage = "Usage:SIGSCAN Drv_No(80,81,..) Log-file_name [/d]\n",
     .drives = {0x80},
     .good_args = {"80", "x.log"},
     .usage = "\nUsage:SIGSCAN Drv_No(80,81,..) Log-file_name [/d]\n",
     .bad_args = {{}, {"80"}, {"8", "x.log"}, {"90", "x.log"}, {"80", "x.log", "/x"}},
     .strict = true,
     .ext_refusal = plain_refusal,
     .failing_allocations = {1},
     .memory_message = text::memory_short},
    {.program = Program::dirfx32,
     .name = "dirfx32",
     .banner = "DIRFX32 Ver 1.0  (C) 2026 diskmend\n",
     .help_usage = "Usage:DIRFX32 drive-letter\n",
     .env = {{"DOSDRIVE_E", "@volume.img"}},
     .good_args = {"e"},
     .usage = "Usage:DIRFX32 drive-letter \n",
     .bad_args = letter_bad_args,
     .failing_allocations = {1, 2},
     .memory_message = memory_unavailable},
    {.program = Program::dirfx16,
     .name = "dirfx16",
     .banner = "DIRFX16 Ver 1.0  (C) 2026 diskmend\n",
     .help_usage = "Usage:DIRFX16 drive-letter\n",
     .env = {{"DOSDRIVE_E", "@volume.img"}},
     .good_args = {"e"},
     .usage = "Usage:DIRFX16 drive-letter \n",
     .bad_args = letter_bad_args,
     .failing_allocations = {1, 2},
     .memory_message = memory_unavailable},
    {.program = Program::rungrab,
     .name = "rungrab",
     .banner = "RUNGRAB Ver 2.0a  (C) 2026 diskmend\n",
     .help_usage = "Usage:RUNGRAB  File-name  Drive.\n",
     .env = {{"DOSDRIVE_E", "@volume.img"}, {"DOSCURDRIVE", "E"}, {"DOSDRIVE_G", "@"}},
     .fat_volume = "volume.img",
     .good_args = {"*.*", "g:"},
     .usage = "usage:RUNGRAB  File-name  Drive.\n",
     .bad_args = {{}, {"*.*"}, {"*.*", "g:", "x"}},
     .failing_allocations = {1},
     .memory_message = text::memory_short},
    {.program = Program::pioview,
     .name = "pioview",
     .banner = "PIOVIEW Ver 1.0  (C) 2026 diskmend\n",
     .help_usage = "Usage:PIOVIEW Drv_No(00,01,10,11)\n",
     .env = {{"ATA00", "@ata00.img"}},
     .good_args = {"00"},
     .input = "0\n",
     .usage = "\nUsage:PIOVIEW Drv_No(00,01,10,11)\n",
     .bad_args = {{}, {"00", "01"}, {"0"}, {"000"}},
     .failing_allocations = {1},
     .memory_message = text::memory_short},
    // PIODUP takes no arguments and examines none: it has no usage line to refuse with.
    {.program = Program::piodup,
     .name = "piodup",
     .banner = "PIODUP Ver 0.3  (C) 2026 diskmend\n\n",
     .help_usage = "Usage:PIODUP\n",
     .env = {{"ATA00", "@ata00.img"}, {"ATA10", "@ata10.img"}},
     .input = "\n",
     .failing_allocations = {1},
     .memory_message = "Can not memory allocation !\n"},
};

// One directory for all rows, with a numbered image behind each drive a row names (and the FAT16
// volume one names); every run is checked to leave the images and the directory as they were.
class StartupTable : public ::testing::Test {
 protected:
  void prepare(const StartupRow& row) {
    for (unsigned d : row.drives) make_image(image_name(d), false);
    for (const auto& [name, value] : row.env) {
      if (value.size() > 1 && value[0] == '@')
        make_image(value.substr(1), value == "@" + row.fat_volume);
    }
  }

  static std::string image_name(unsigned drive) { return "drive" + text::hex(drive) + ".img"; }

  std::string resolved(const std::string& value) const {
    if (value == "@") return dir_.path();
    return value.starts_with('@') ? dir_.file(value.substr(1)) : value;
  }

  ProgramRun start(const StartupRow& row) const {
    ProgramRun run(row.name);
    for (unsigned d : row.drives) run.drive(d, dir_.file(image_name(d)));
    for (const auto& [name, value] : row.env) run.env(name, resolved(value));
    return run.args(row.good_args).input(row.input).in(dir_.path()).env("DOSDRIVE_A", dir_.path());
  }

  void expect_untouched(const std::string& context) const {
    for (const auto& [name, bytes] : images_) {
      EXPECT_TRUE(testsupport::read_file(dir_.file(name)) == bytes) << context << ": " << name;
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      files += entry.path().extension() == ".img" ? 0 : 1;
    }
    EXPECT_EQ(files, 0u) << context << ": a file was created";
  }

  void expect_refused(const StartupRow& row, const RunResult& r, const std::string& message,
                      const std::string& context) const {
    EXPECT_EQ(r.status, 1) << context;
    EXPECT_EQ(r.output, row.banner + row.before_refusal + message) << context;
    expect_untouched(context);
  }

  testsupport::TempDir dir_;
  std::map<std::string, std::string> images_;  // file name in dir_ -> its bytes

 private:
  void make_image(const std::string& name, bool fat_volume) {
    if (images_.contains(name)) return;
    const std::string path = dir_.file(name);
    if (fat_volume) {
      ASSERT_TRUE(make_fat_volume(path, 0x2000, {.kind = FatKind::fat16}));
      images_[name] = testsupport::read_file(path);
    } else {
      images_[name] = testsupport::write_numbered_image(path, 64);
    }
  }
};

TEST_F(StartupTable, EveryProgramHasItsRow) {
  std::set<Program> programs;
  for (const StartupRow& row : rows) {
    EXPECT_TRUE(programs.insert(row.program).second) << row.name << " has two rows";
  }
  EXPECT_EQ(programs.size(), program_count);
}

// "--help" and "--version" as the only argument answer with status 0 before anything else: no
// drive is examined, nothing is created. The help text names the program's drives and the keys.
TEST_F(StartupTable, HelpAndVersionAreAnsweredAlone) {
  for (const StartupRow& row : rows) {
    prepare(row);
    const RunResult version = start(row).args({"--version"}).run();
    EXPECT_EQ(version.status, 0) << row.name;
    EXPECT_EQ(version.output, row.banner) << row.name;
    const RunResult help = start(row).args({"--help"}).run();
    EXPECT_EQ(help.status, 0) << row.name;
    EXPECT_TRUE(help.output.starts_with(row.help_usage)) << row.name << ":\n" << help.output;
    const bool ata = row.env.contains("ATA00");
    const bool dos = !ata && row.drives.empty();
    const char* drives = ata   ? "ATA00, ATA01, ATA10, ATA11"
                         : dos ? "DOSDRIVE_A..DOSDRIVE_Z"
                               : "HDD80..HDD87";
    const char* statuses = ata ? "Error Status = eessh" : "Status bytes: 0Ah";
    for (const char* part : {drives, "\nKeys:", statuses, "refusal or abort.\n"}) {
      EXPECT_NE(help.output.find(part), std::string::npos) << row.name << ": " << part;
    }
    expect_untouched(row.name + " --help");
  }
}

TEST_F(StartupTable, MalformedArgumentsPrintTheUsageLine) {
  for (const StartupRow& row : rows) {
    prepare(row);
    for (const auto& args : row.bad_args) {
      std::string context = row.name;
      for (const std::string& a : args) context += " " + a;
      expect_refused(row, start(row).args(args).run(), row.usage, context);
    }
  }
}

TEST_F(StartupTable, DrivesWithoutTheExtendedServicesAreRefused) {
  for (const StartupRow& row : rows) {
    prepare(row);
    for (unsigned d : row.drives) {
      const std::string context = row.name + " drive " + text::hex(d);
      const std::string refusal = row.ext_refusal(d);
      expect_refused(row, start(row).faults(d, "noext").run(), refusal, context + " noext");
      expect_refused(row, start(row).drive(d, dir_.file("missing.img")).run(), refusal,
                     context + " missing backing");
      if (row.strict) {
        expect_refused(row, start(row).faults(d, "nobx").run(), refusal, context + " nobx");
      }
    }
  }
}

#ifdef DISKMEND_FAILING_ALLOC
TEST_F(StartupTable, AMissingBufferEndsWithTheMemoryMessage) {
  for (const StartupRow& row : rows) {
    prepare(row);
    for (int nth : row.failing_allocations) {
      const std::string context = row.name + " allocation " + std::to_string(nth);
      expect_refused(row, start(row).failing_allocation(nth).run(), row.memory_message, context);
    }
  }
}
#endif

}  // namespace
