// The start-up every program takes before its own dialogue, one row a program: the usage line for
// malformed arguments, the refusal of a drive without the extended services (or without any
// backing), and the memory message when a buffer cannot be had. Each refusal ends with status 1
// after the banner and that one message, and leaves every drive and the directory as they were.
//
// A new program adds its row to `rows`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

using namespace testsupport;

struct StartupRow {
  std::string program;
  std::string banner;
  std::vector<unsigned> drives;        // the drives the good arguments name
  std::vector<std::string> good_args;  // arguments that pass the argument test
  std::string input;                   // answers the program would read if it went on
  std::string usage;
  std::vector<std::vector<std::string>> bad_args;
  bool strict = false;  // the strict check: a BX other than AA55h is refused too
  std::string (*ext_refusal)(unsigned drive) = nullptr;
  std::vector<int> failing_allocations;  // 1: work_buffer, 2: verify_buffer
  std::string memory_message;
};

std::string plain_refusal(unsigned) { return text::no_ext; }

std::string drive_refusal(unsigned drive) {
  return "\n拡張INT 13h でサポートされたHDD#" + text::hex(drive) + "hが見つかりません\n";
}

const std::string drive_only_usage_tail = " Drv_No(80,81,..)\n";

// The boot record generators: drive, start and size. A number that is not hexadecimal is
// refused (as 0 the start would aim the patch at the master boot record), and so is a size of 0
// or 1, which would make the search's chunk count wrap.
const std::vector<std::vector<std::string>> generator_bad_args = {{},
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
                                                                  {"80", "3f", "100000000"}};

const std::vector<StartupRow> rows = {
    {"surfscan",
     "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n\n",
     {0x80},
     {"/L:x.log"},
     "",
     "Usage:SURFSCAN [Drv_No(80,81,..)] [/S] [/A:min adr-max adr] [/L:loging File]\n",
     {{"/L:x.log", "/Q"}, {"/L:" + std::string(125, 'x')}},
     true,
     plain_refusal,
     {1},
     text::memory_short},
    {"sectget",
     "\r\nSECTGET Ver 1.1  (C) 2026 diskmend\n\n",
     {0x80},
     {"80"},
     "0\n1\nx.bin\n",
     "\nUsage:SECTGET" + drive_only_usage_tail,
     {{}, {"80", "81"}, {"8"}, {"800"}, {"90"}},
     false,
     plain_refusal,
     {1, 2},
     text::memory_short},
    {"sectput",
     "\r\nSECTPUT Ver 1.2  (C) 2026 diskmend\n\n",
     {0x80},
     {"80"},
     "0\n1\nb.bin\npatch.bin\n",
     "\nUsage:SECTPUT" + drive_only_usage_tail,
     {{}, {"80", "81"}, {"8"}, {"801"}, {"08"}},
     false,
     plain_refusal,
     {1, 2},
     text::memory_short},
    {"sectview",
     "SECTVIEW Ver 1.0  (C) 2026 diskmend\n\n",
     {0x80},
     {"80"},
     "0\n",
     "\nUsage:SECTVIEW" + drive_only_usage_tail,
     {{}, {"80", "81"}, {"8"}, {"800"}, {"70"}},
     false,
     plain_refusal,
     {1, 2},
     text::memory_short},
    {"dupdisk",
     "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n",
     {0x80, 0x81},
     {"80-81"},
     "\n",
     "\n引数に誤りがあります。\n"
     "Usage:DUPDISK src_unit(8Xh)-dst_unit(8Xh) [/a:st_adr-end_adr] [/z] [/nv]\n",
     {{},
      {"80-88"},
      {"80-81", "/a:100"},
      {"80-81", "/a:200-100"},
      {"8081"},
      {"80-81", "/x"},
      {"80-81", "/z", "/nvx"}},
     true,
     drive_refusal,
     {1, 2},
     text::memory_short},
    {"bootfx32",
     "BOOTFX32 Ver 0.9  (C) 2026 diskmend\n",
     {0x80},
     {"80", "3f", "28"},
     "x.bin\n",
     "\nUsage:BOOTFX32 drv-no(80,81,82..) st_adr all_sec\n",
     generator_bad_args,
     true,
     plain_refusal,
     {1, 2},
     text::memory_short},
    {"bootfx16",
     "BOOTFX16 Ver 0.9  (C) 2026 diskmend\n",
     {0x80},
     {"80", "3f", "28"},
     "x.bin\n",
     "\nUsage:BOOTFX16 drv-no(80,81,82..) st_adr all_sec\n",
     generator_bad_args,
     true,
     plain_refusal,
     {1, 2},
     text::memory_short},
    {"partmend",
     "PARTMEND Ver 0.8  (C) 2026 diskmend\n\n",
     {0x80},
     {"80"},
     "\n0\n",
     "\nUsage:PARTMEND" + drive_only_usage_tail,
     {{}, {"80", "81"}, {"8"}, {"800"}, {"90"}},
     true,
     plain_refusal,
     {1, 2},
     text::memory_short},
    {"tblrebld",
     "TBLREBLD Ver 2.0c  (C) 2026 diskmend\n\n",
     {0x80},
     {"80"},
     "n",
     "\nUsage:TBLREBLD" + drive_only_usage_tail,
     {{}, {"80", "81"}, {"8"}, {"800"}, {"08"}},
     true,
     plain_refusal,
     {1, 2},
     text::memory_short},
};

// One directory per row with a numbered image behind each of its drives; every run is checked to
// leave the images and the directory as they were.
class StartupTable : public ::testing::Test {
 protected:
  void prepare(const StartupRow& row) {
    for (unsigned d : row.drives) {
      const std::string image = dir_.file("drive" + text::hex(d) + ".img");
      images_[d] = testsupport::numbered_image_bytes(64);
      testsupport::write_file(image, images_[d]);
    }
  }

  std::string image_of(unsigned drive) const {
    return dir_.file("drive" + text::hex(drive) + ".img");
  }

  ProgramRun start(const StartupRow& row) const {
    ProgramRun run(row.program);
    for (unsigned d : row.drives) run.drive(d, image_of(d));
    return run.args(row.good_args).input(row.input).in(dir_.path()).env("DOSDRIVE_A", dir_.path());
  }

  void expect_refused(const StartupRow& row, const RunResult& r, const std::string& message,
                      const std::string& context) const {
    EXPECT_EQ(r.status, 1) << context;
    EXPECT_EQ(r.output, row.banner + message) << context;
    for (unsigned d : row.drives) {
      EXPECT_TRUE(testsupport::read_file(image_of(d)) == images_.at(d)) << context;
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      files += entry.path().extension() == ".img" ? 0 : 1;
    }
    EXPECT_EQ(files, 0u) << context << ": a file was created";
  }

  testsupport::TempDir dir_;
  std::map<unsigned, std::string> images_;
};

TEST_F(StartupTable, MalformedArgumentsPrintTheUsageLine) {
  for (const StartupRow& row : rows) {
    prepare(row);
    for (const auto& args : row.bad_args) {
      std::string context = row.program;
      for (const std::string& a : args) context += " " + a;
      expect_refused(row, start(row).args(args).run(), row.usage, context);
    }
  }
}

TEST_F(StartupTable, DrivesWithoutTheExtendedServicesAreRefused) {
  for (const StartupRow& row : rows) {
    prepare(row);
    for (unsigned d : row.drives) {
      const std::string context = row.program + " drive " + text::hex(d);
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
      const std::string context = row.program + " allocation " + std::to_string(nth);
      expect_refused(row, start(row).failing_allocation(nth).run(), row.memory_message, context);
    }
  }
}
#endif

}  // namespace
