// SIGSCAN end to end on small images with hand-made sectors: the exact console and log of the
// block arithmetic (126 x k, 126 x k + 1, size 0), every failure row through the arguments,
// the input or the fault list, the log file dialogue, Escape, a full log, the data-compare mode,
// and a run at a terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/program_help.h"
#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/pty_runner.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace ts = testsupport;
using ts::ProgramRun;

namespace {

const std::string banner = "SIGSCAN Ver 3.1  (C) 2026 diskmend\n\n";
const std::string usage = "\nUsage:SIGSCAN Drv_No(80,81,..) Log-file_name [/d]\n";
const std::string& no_ext = ts::text::no_ext;
const std::string finished = "\n\nドライブの検索を終了しました。\n";
const std::string aborted = "\nHDDの情報検索は、中断されました。\n";
const std::string& refused = ts::text::aborted;
const std::string& cannot_create = ts::text::cannot_create;
const std::string length_prompt = "比較するバイト数を入力(512以下)：\n";
const std::string name_prompt = "比較するファイル名を入力：\n";

std::string progress(std::uint32_t lba) { return "Search Address：" + ts::hex(lba) + "h\r"; }

// The progress lines of a whole search of `size` sectors and the closing lines.
std::string search_console(std::uint32_t size) {
  std::string out;
  std::uint32_t at = 0;
  for (; size - at >= 126; at += 126) out += progress(at);
  if (at != size) out += progress(at);
  return out + progress(size - 1) + finished;
}

// The console before the search of a disk without partitions whose size function 48h reports.
std::string console_head(std::uint32_t size) {
  return banner + "\n指定されたHDD#：80h" +
         "\n拡張INT 13hから見えるパラメータ:" + std::to_string(size / 16065) +
         "CYL-255HED-63SEC\n" + "総物理セクター数：" + ts::hex(size) + "h\n\n";
}

std::string hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// The log up to the first search line, for such a disk.
std::string log_head(std::uint32_t size) {
  return banner + "**Inquiry Infomation**\nSearch  Unit BIOS # 80h\nDevice Parameter:" +
         std::to_string(size / 16065) + "CYL-255HED-63SEC\nMax Sector address = " + hex8(size - 1) +
         "h\n\n**MBR Infomation**\n**Search Infomation**\n";
}

std::string ex_pt(std::uint32_t lba) { return hex8(lba) + "---EX_PT\n"; }

// A sector with the shape of an extended boot record: zeros and 55h AAh.
Sector ebr_shape() {
  Sector s{};
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Sector text_sector(std::size_t at, const std::string& text) {
  Sector s{};
  std::memcpy(s.data() + at, text.data(), text.size());
  return s;
}

class Sigscan : public ::testing::Test {
 protected:
  // A zero image of `sectors` sectors with the given sectors written into it.
  void make_disk(std::uint32_t sectors, const std::vector<std::pair<std::uint32_t, Sector>>& put) {
    disk_ = dir_.file("disk.img");
    ASSERT_TRUE(ts::create_image(disk_, sectors));
    for (const auto& [lba, sector] : put) ASSERT_TRUE(ts::write_image_sector(disk_, lba, sector));
  }

  // SIGSCAN with the test disk as drive 80h, in the test directory.
  ProgramRun sigscan(std::vector<std::string> args) const {
    return ProgramRun("sigscan").drive(0x80, disk_).args(std::move(args)).in(dir_.path());
  }

  ts::RunResult run(std::vector<std::string> args, const std::string& faults = "",
                    const std::string& input = "") const {
    return sigscan(std::move(args)).faults(0x80, faults).input(input).run();
  }

  std::string log(const std::string& name = "SCAN.LOG") { return ts::read_file(dir_.file(name)); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_.file(name)); }

  ts::TempDir dir_;
  std::string disk_;
};

TEST_F(Sigscan, BlocksOf126AndTheRemainderBlock) {
  struct Case {
    std::uint32_t size;
    std::vector<std::uint32_t> shapes;
  };
  // Shapes at block edges and in the last sector: a block of one sector is read and tested.
  const std::vector<Case> cases = {
      {252, {125, 126, 251}}, {253, {125, 251, 252}}, {126, {0, 125}}, {1, {0}}, {125, {124}}};
  for (const Case& c : cases) {
    std::vector<std::pair<std::uint32_t, Sector>> put;
    std::string lines;
    for (std::uint32_t lba : c.shapes) {
      put.push_back({lba, ebr_shape()});
      lines += ex_pt(lba);
    }
    make_disk(c.size, put);
    ASSERT_FALSE(HasFatalFailure());
    std::filesystem::remove(dir_.file("SCAN.LOG"));
    const ts::RunResult r = run({"80", "SCAN.LOG"});
    EXPECT_EQ(r.status, 0) << c.size;
    EXPECT_EQ(r.output, console_head(c.size) + search_console(c.size)) << c.size;
    EXPECT_EQ(log(), log_head(c.size) + lines + "**END**\n") << c.size;
  }
}

TEST_F(Sigscan, DiskSizeZeroReadsNothingAndStillEnds) {
  // No drive parameters and an empty table: nothing is searched (a read of any block would touch
  // the bad sector 1 and print an error line).
  make_disk(300, {{5, ebr_shape()}});
  const ts::RunResult r = run({"80", "SCAN.LOG"}, "noparams;bad=1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + "\n指定されたHDD#：80h" + "\n" + ts::text::no_total +
                          "MBRパーティーションテーブルに確保されているセクター数を検索します。\n" +
                          "検索するセクター数：0h\n\n" + progress(0xFFFFFFFF) + finished);
  EXPECT_EQ(log(), banner +
                       "**Inquiry Infomation(error)**\nSearch  Unit BIOS # 80h\n"
                       "Device Parameter:??CYL-??HED-??SEC\nMax Sector address = FFFFFFFFh\n\n"
                       "**MBR Infomation**\n**Search Infomation**\n**END**\n");
}

TEST_F(Sigscan, WithoutATotalTheTableSetsTheSizeOfTheSearch) {
  // One FAT16 entry, sectors 3Fh-C7h: the search covers sectors 0 to C7h of the 400.
  Sector mbr{};
  const std::uint8_t entry[16] = {0x80, 0x01, 0x01, 0x00, 0x06, 0x03, 0x0B, 0x00,
                                  0x3F, 0x00, 0x00, 0x00, 0x89, 0x00, 0x00, 0x00};
  std::memcpy(mbr.data() + 0x1BE, entry, sizeof entry);
  mbr[0] = 0xFA;  // boot code, so sector 0 is no extended record
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  make_disk(400, {{0, mbr}, {0xC7, ebr_shape()}, {0xC8, ebr_shape()}});
  const std::string listing =
      "\n物理パーテーション＃1:\n　Boot標識: 80　　ﾊﾟｰﾃｰｼｮﾝ種別: 6 \n"
      "　ｽﾀｰﾄｱﾄﾞﾚｽ: 0CYL-1HED-1SEC　　ｴﾝﾄﾞｱﾄﾞﾚｽ: 0CYL-3HED-11SEC \n"
      "　ｽﾀｰﾄ論理ｱﾄﾞﾚｽ: 3Fh　　総セクター数: 89h \n";
  for (const std::string faults : {"noparams", "nototal"}) {
    std::filesystem::remove(dir_.file("SCAN.LOG"));
    const ts::RunResult r = run({"80", "SCAN.LOG"}, faults);
    EXPECT_EQ(r.status, 0) << faults;
    EXPECT_EQ(r.output,
              banner + "\n指定されたHDD#：80h" + listing + "\n" + ts::text::no_total +
                  "MBRパーティーションテーブルに確保されているセクター数を検索します。\n" +
                  "検索するセクター数：C8h\n\n" + search_console(0xC8))
        << faults;
    EXPECT_EQ(log(), banner +
                         "**Inquiry Infomation(error)**\nSearch  Unit BIOS # 80h\n"
                         "Device Parameter:??CYL-??HED-??SEC\nMax Sector address = 000000C7h\n\n"
                         "**MBR Infomation**\nPartition#1   Boot:80  Id:06 \n"
                         "Start adr:0000CYL-001HED-01SEC    End adr:0000CYL-003HED-11SEC \n"
                         "Logical adr:0000003Fh             All Sectors:00000089h \n"
                         "\n**Search Infomation**\n" +
                         ex_pt(0xC7) + "**END**\n")
        << faults;
  }
}

TEST_F(Sigscan, LogBytesDoNotFollowTheConsoleEncoding) {
  // A FAT16 boot record gives the two lines that end in CR-LF; every other line ends in LF.
  Sector boot = text_sector(0x36, "FAT16   ");
  boot[0] = 0xEB;
  boot[0x0D] = 4;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  make_disk(200, {{0x3F, boot}, {0x80, ebr_shape()}});
  const std::string expected = log_head(200) +
                               "0000003F---BPB(FAT16):00000000\r\n"
                               "------04---00000000---00000000\r\n" +
                               ex_pt(0x80) + "**END**\n";
  const ts::RunResult utf8 = run({"80", "SCAN.LOG"});
  EXPECT_EQ(utf8.status, 0);
  EXPECT_EQ(log(), expected);
  std::filesystem::remove(dir_.file("SCAN.LOG"));
  const ts::RunResult sjis = sigscan({"80", "SCAN.LOG"}).env("LC_ALL", "ja_JP.SJIS").run();
  EXPECT_EQ(sjis.status, 0);
  EXPECT_EQ(sjis.output, ts::iconv("UTF-8", "CP932", utf8.output));
  EXPECT_EQ(log(), expected);
}

TEST_F(Sigscan, ADriveBeyond32BitAddressesIsSearchedToItsLastSector) {
  // 2^32 + 1 sectors: the size is the true one, and the search goes to sector 100000000h.
  disk_ = dir_.file("huge.img");
  ts::write_file(disk_, "");
  if (::truncate(disk_.c_str(), (std::int64_t{1} << 41) + 512) != 0) {
    GTEST_SKIP() << "no 2 TiB sparse file here";
  }
  const std::uint64_t total = (std::uint64_t{1} << 32) + 1;
  const std::string cylinders = std::to_string(static_cast<std::uint16_t>(total / 16065));
  const ts::RunResult r = run({"80", "SCAN.LOG"}, "", "\x1b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            banner + "\n指定されたHDD#：80h" + "\n拡張INT 13hから見えるパラメータ:" + cylinders +
                "CYL-255HED-63SEC\n総物理セクター数：100000001h\n\n" + progress(0) + aborted);
  EXPECT_EQ(log(), banner + "**Inquiry Infomation**\nSearch  Unit BIOS # 80h\nDevice Parameter:" +
                       cylinders + "CYL-255HED-63SEC\nMax Sector address = 100000000h\n\n" +
                       "**MBR Infomation**\n**Search Infomation**\n");
}

TEST_F(Sigscan, UnreadableBlockIsReportedAndSkipped) {
  // Three blocks; sector 82h in the second one cannot be read.
  make_disk(378, {{0x0A, ebr_shape()}, {0x82, ebr_shape()}, {0x104, ebr_shape()}});
  const ts::RunResult r = run({"80", "SCAN.LOG"}, "bad=82:40");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, console_head(378) + progress(0) + progress(0x7E) +
                          ts::text::sector_error(0x7E, "40") + progress(0xFC) + progress(0x179) +
                          finished);
  EXPECT_EQ(log(), log_head(378) + ex_pt(0x0A) + ex_pt(0x104) + "**END**\n");
}

TEST_F(Sigscan, FailureRows) {
  make_disk(300, {});
  const std::string mbr_unreadable = ts::text::mbr_unreadable + ts::text::sector_error(0, "10");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string faults, expected;  // console after the banner
    std::string log;               // what the log holds afterwards; "-" for no log at all
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, "", usage, "-"},
      {"drive only", {"80"}, "", usage, "-"},
      {"four arguments", {"80", "SCAN.LOG", "/d", "x"}, "", usage, "-"},
      {"one-character drive", {"8", "SCAN.LOG"}, "", usage, "-"},
      {"three-character drive", {"800", "SCAN.LOG"}, "", usage, "-"},
      {"drive not 8x", {"90", "SCAN.LOG"}, "", usage, "-"},
      {"bad switch, asked nothing", {"80", "SCAN.LOG", "/x"}, "", usage, "-"},
      {"no extensions", {"80", "SCAN.LOG"}, "noext", no_ext, "-"},
      {"BX not AA55h", {"80", "SCAN.LOG"}, "nobx", no_ext, "-"},
      {"drive not mapped", {"81", "SCAN.LOG"}, "", no_ext, "-"},
      // The banner is in the log before sector 0 is read.
      {"sector 0 unreadable", {"80", "SCAN.LOG"}, "bad=0", mbr_unreadable, banner},
      {"log in a missing directory", {"80", "no/SCAN.LOG"}, "", cannot_create, "-"},
      {"log name empty", {"80", ""}, "", cannot_create, "-"},
      {"log name a directory", {"80", "."}, "", cannot_create, "-"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.file("SCAN.LOG"));
    const ts::RunResult r = run(c.args, c.faults);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, banner + c.expected) << c.name;
    if (c.log == "-") {
      EXPECT_FALSE(exists("SCAN.LOG")) << c.name;
    } else {
      EXPECT_EQ(log(), c.log) << c.name;
    }
  }
}

TEST_F(Sigscan, HelpAndVersionAnswerAlone) {
  make_disk(10, {});
  const ts::RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output, help_text(Program::sigscan));
  EXPECT_TRUE(help.output.starts_with("Usage:SIGSCAN Drv_No(80,81,..) Log-file_name [/d]\n"));
  const ts::RunResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, banner);
  // In a longer command line it is a drive argument like any other, and a malformed one.
  const ts::RunResult as_drive = run({"--help", "SCAN.LOG"});
  EXPECT_EQ(as_drive.status, 1);
  EXPECT_EQ(as_drive.output, banner + usage);
}

TEST_F(Sigscan, TheDiskImageIsNeverTakenForTheLog) {
  make_disk(300, {{7, ebr_shape()}});
  const std::string before = ts::read_file(disk_);
  // Even when the user agrees to overwrite it, the drive's image is not a log file.
  for (const std::string& name : {disk_, std::string("disk.img")}) {
    const ts::RunResult r = run({"80", name}, "", "Y");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.output, banner + cannot_create) << name;
  }
  EXPECT_EQ(ts::read_file(disk_), before);
}

TEST_F(Sigscan, OverwriteQuestionIsOneKey) {
  make_disk(10, {});
  const std::string question = "同名のログファイルが存在します。上書きしますか？( Y,y / etc):";
  for (const std::string key : {"n", "\n", "\x1b", "N"}) {
    ts::write_file(dir_.file("SCAN.LOG"), "earlier findings\n");
    const ts::RunResult r = run({"80", "SCAN.LOG"}, "", key);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + question + refused);
    EXPECT_EQ(log(), "earlier findings\n");
  }
  for (const std::string key : {"Y", "y"}) {
    ts::write_file(dir_.file("SCAN.LOG"), std::string(5000, 'x'));
    const ts::RunResult r = run({"80", "SCAN.LOG"}, "", key);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner + question + key + "\n" + console_head(10).substr(banner.size()) +
                            search_console(10));
    EXPECT_EQ(log(), log_head(10) + "**END**\n");
  }
}

TEST_F(Sigscan, EscapeEndsTheSearchBetweenBlocks) {
  make_disk(400, {{3, ebr_shape()}, {0x80, ebr_shape()}, {0x100, ebr_shape()}});
  struct Case {
    std::string input;
    int status;
    std::string console, log;  // after the heads
  };
  const std::vector<Case> cases = {
      // Typed ahead: the first poll, after block 0, ends the run; the log keeps block 0.
      {"\x1b", 1, progress(0) + aborted, ex_pt(3)},
      // Another key is swallowed at the first poll; the Escape behind it counts at the second.
      {"x\x1b", 1, progress(0) + progress(0x7E) + aborted, ex_pt(3) + ex_pt(0x80)},
      {"q", 0, search_console(400), ex_pt(3) + ex_pt(0x80) + ex_pt(0x100) + "**END**\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.file("SCAN.LOG"));
    const ts::RunResult r = run({"80", "SCAN.LOG"}, "", c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, console_head(400) + c.console);
    EXPECT_EQ(log(), log_head(400) + c.log);
  }
  // No poll follows the remainder block: on a disk of less than one block Escape does nothing.
  make_disk(125, {{3, ebr_shape()}});
  std::filesystem::remove(dir_.file("SCAN.LOG"));
  const ts::RunResult r = run({"80", "SCAN.LOG"}, "", "\x1b");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), log_head(125) + ex_pt(3) + "**END**\n");
}

TEST_F(Sigscan, AFullLogEndsTheRun) {
  make_disk(200, {{1, ebr_shape()}, {2, ebr_shape()}, {3, ebr_shape()}});
  // Room for the header and two EX_PT lines, and five bytes of the third.
  const long room = static_cast<long>(log_head(200).size() + 2 * ex_pt(1).size() + 5);
  const ts::RunResult r = sigscan({"80", "SCAN.LOG"}).file_size_limit(room).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, console_head(200) + progress(0) + "\nログファイルの容量が不足しています。\n");
  EXPECT_EQ(log(), log_head(200) + ex_pt(1) + ex_pt(2) + ex_pt(3).substr(0, 5));

  // A log that fills up in its header.
  std::filesystem::remove(dir_.file("SCAN.LOG"));
  const ts::RunResult early = sigscan({"80", "SCAN.LOG"}).file_size_limit(10).run();
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.output, banner + "\nログファイルの容量が不足しています。\n");
  EXPECT_EQ(log(), banner.substr(0, 10));
}

#ifdef DISKMEND_FAILING_ALLOC
TEST_F(Sigscan, MemoryMessagesForEitherBuffer) {
  make_disk(10, {});
  const ts::RunResult work = sigscan({"80", "SCAN.LOG"}).failing_allocation(1).run();
  EXPECT_EQ(work.status, 1);
  EXPECT_EQ(work.output, banner + ts::text::memory_short);
  // The 80h-byte line buffer.
  const ts::RunResult line = sigscan({"80", "SCAN.LOG"})
                                 .env("LD_PRELOAD", DISKMEND_FAILING_ALLOC)
                                 .env("DISKMEND_FAIL_ALLOC_SIZE", "128")
                                 .run();
  EXPECT_EQ(line.status, 1);
  EXPECT_EQ(line.output, banner + "作業メモリーが取得できません。\n");
  EXPECT_FALSE(exists("SCAN.LOG"));
}
#endif

// ---- data-compare mode ----

TEST_F(Sigscan, CompareQuestionsComeBeforeTheDriveIsLookedAt) {
  make_disk(10, {});
  ts::write_file(dir_.file("pat.bin"), "0123456789abcdef");
  // 0 and text that is not a number ask again; then a bad drive argument is a usage error.
  const ts::RunResult bad_drive = run({"8", "SCAN.LOG", "/d"}, "", "0\nabc\n16\npat.bin\n");
  EXPECT_EQ(bad_drive.status, 1);
  EXPECT_EQ(bad_drive.output,
            banner + length_prompt + length_prompt + length_prompt + name_prompt + usage);
  // A name longer than 127 characters asks again.
  const ts::RunResult long_name =
      run({"80", "SCAN.LOG", "-D"}, "noext", "16\n" + std::string(128, 'p') + "\npat.bin\n");
  EXPECT_EQ(long_name.status, 1);
  EXPECT_EQ(long_name.output, banner + length_prompt + name_prompt + name_prompt + no_ext);
  EXPECT_FALSE(exists("SCAN.LOG"));
}

TEST_F(Sigscan, CompareFileProblemsEndTheRunBeforeTheDiskIsOpened) {
  ts::write_file(dir_.file("short.bin"), std::string(15, 'a'));
  // A FIFO nobody writes reads as empty instead of waiting for ever; a directory is no file.
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir_.file("folder"));
  struct Case {
    std::string input, message;
  };
  const std::vector<Case> cases = {
      {"16\nshort.bin\n", "\nデータファイルの容量が不足です。\n"},
      {"-3\nshort.bin\n", "\nデータファイルの容量が不足です。\n"},  // 512 bytes wanted
      {"16\nmissing.bin\n", "\nデータファイルが見つかりません。\n"},
      {"16\nfifo\n", "\nデータファイルの容量が不足です。\n"},
      {"16\nfolder\n", "\nデータファイルが見つかりません。\n"},
  };
  // No drive is mapped: had the disk been reached, its message would show.
  for (const Case& c : cases) {
    const ts::RunResult r = sigscan({"80", "SCAN.LOG", "/d"}).drive(0x80, "").input(c.input).run();
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.output, banner + length_prompt + name_prompt + c.message) << c.input;
    EXPECT_FALSE(exists("SCAN.LOG"));
  }
  // End of input while a compare answer is awaited.
  const ts::RunResult eof = run({"80", "SCAN.LOG", "/d"}, "", "16\n");
  EXPECT_EQ(eof.status, 1);
  EXPECT_EQ(eof.output, banner + length_prompt + "比較するファイル名を入力：" + refused);
}

TEST_F(Sigscan, DataMatchesFollowTheOtherTests) {
  // "AAA" occurs three times, overlapping, in sector 5; at the end of sector 6 it is cut by the
  // sector boundary.
  const Sector five = text_sector(0x100, "AAAAA");
  const Sector six = text_sector(509, "xAA");
  const Sector seven = text_sector(0, "A");
  make_disk(
      130,
      {{5, five}, {6, six}, {7, seven}, {0x7F, text_sector(0x1FD, "AAA")}, {0x7E, ebr_shape()}});
  ts::write_file(dir_.file("pat.bin"), "AAAB");
  const ts::RunResult r = run({"80", "SCAN.LOG", "/d"}, "", "3\npat.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + length_prompt + name_prompt +
                          console_head(130).substr(banner.size()) + search_console(130));
  EXPECT_EQ(log(), log_head(130) +
                       "00000005---DATA:100\n00000005---DATA:101\n"
                       "00000005---DATA:102\n" +
                       ex_pt(0x7E) + "0000007F---DATA:1FD\n**END**\n");
}

TEST_F(Sigscan, CompareLengthAbove512IsTheWholeSector) {
  Sector target{};
  for (std::size_t i = 0; i < target.size(); ++i) target[i] = static_cast<std::uint8_t>(i * 7 + 1);
  Sector almost = target;
  almost[511] ^= 1;
  make_disk(20, {{9, target}, {10, almost}});
  ts::write_file(dir_.file("pat.bin"), std::string(target.begin(), target.end()) + "extra");
  for (const std::string length : {"600", "-1", "512"}) {
    std::filesystem::remove(dir_.file("SCAN.LOG"));
    const ts::RunResult r = run({"80", "SCAN.LOG", "/d"}, "", length + "\npat.bin\n");
    EXPECT_EQ(r.status, 0) << length;
    EXPECT_EQ(log(), log_head(20) + "00000009---DATA:000\n**END**\n") << length;
  }
}

// ---- at a terminal ----

TEST_F(Sigscan, AtATerminalProgressIsCoalescedAndEscapeRestoresTheMode) {
  // 40960 sectors are 326 blocks; the terminal sees far fewer progress lines than that.
  make_disk(40960, {});
  {
    ts::PtyRunner pty;
    ASSERT_TRUE(sigscan({"80", dir_.file("A.LOG")}).start_on(pty)) << pty.error();
    EXPECT_EQ(pty.wait_exit(20000), 0);
    const std::string& out = pty.output();
    std::size_t lines = 0;
    for (std::size_t at = out.find("Search Address"); at != std::string::npos;
         at = out.find("Search Address", at + 1)) {
      ++lines;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_LT(lines, 100u);
    EXPECT_NE(out.find(progress(40959) + "\r\n\r\nドライブの検索を終了しました。"),
              std::string::npos)
        << out;
    EXPECT_TRUE(ts::same_mode(pty.before_mode(), pty.after_mode()));
  }
  ts::PtyRunner pty;
  ASSERT_TRUE(sigscan({"80", dir_.file("B.LOG")}).faults(0x80, "slow=0-9FFF:100").start_on(pty))
      << pty.error();
  ASSERT_TRUE(pty.expect("Search Address：", 10000)) << pty.output();
  ASSERT_TRUE(pty.send("\x1b"));
  EXPECT_TRUE(pty.expect("HDDの情報検索は、中断されました。", 10000)) << pty.output();
  EXPECT_EQ(pty.wait_exit(10000), 1);
  EXPECT_TRUE(ts::same_mode(pty.before_mode(), pty.after_mode()));
  const std::string partial = log("B.LOG");
  EXPECT_EQ(partial, log_head(40960));  // nothing found, and no end line
}

}  // namespace
