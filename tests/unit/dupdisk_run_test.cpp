// DUPDISK end to end on small disks whose partition table sfdisk wrote: exact console
// transcripts, the work drive sector by sector afterwards, every failure row through the fault
// list, the keys at the confirmation and during the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/pty_runner.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

using testsupport::read_file;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::hex;
using testsupport::mask_dates;

const std::string banner = "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n";
const std::string usage =
    "\n引数に誤りがあります。\n"
    "Usage:DUPDISK src_unit(8Xh)-dst_unit(8Xh) [/a:st_adr-end_adr] [/z] [/nv]\n";
const std::string confirmation =
    "\nドライブのイメージコピーを実施します。\n準備ができたら、<Enter>を押してください。<ESC>で中止。\n";
const std::string finished = "\n\nドライブのイメージコピーは、終了しました。\n";
const std::string escaped = "\n\n処理が、強制中断されました。\n";
const std::string run_verify_error = "\n\nVerify エラーが発生しました。\n";
const std::string sector_verify_error = "\n\nVerify Error !!\n";

// The master: 1000 (3E8h) sectors, 8 heads x 25 sectors (5 cylinders); sfdisk's table holds one
// partition at 63 of 700 sectors, so the table claims 2FBh sectors. The work drive: 16 x 25.
constexpr std::uint32_t master_sectors = 1000;
constexpr std::uint32_t table_extent = 0x2FB;
constexpr unsigned char work_fill = 0xEE;

std::string progress(std::uint32_t lba) { return "コピー中セクター：" + hex(lba) + "h\r"; }

// The progress lines of the full runs of a copy of `count` sectors from `first`.
std::string run_lines(std::uint32_t first, std::uint32_t count) {
  std::string out;
  for (std::uint32_t at = first; count - (at - first) >= 126; at += 126) out += progress(at);
  return out;
}

// The whole copy phase of a clean copy: Enter's line break, the runs and the end.
std::string clean_copy(std::uint32_t first, std::uint32_t count) {
  return "\n" + run_lines(first, count) + progress(first + count - 1) + finished;
}

std::string drive_line(const std::string& drive) {
  return "\n\nエラー発生ドライブ HDD#:" + drive + "h\n";
}
std::string run_error(const std::string& drive, std::uint32_t first, std::uint32_t last,
                      const std::string& status) {
  return drive_line(drive) + "エラー発生セクター：" + hex(first) + "h-" + hex(last) +
         "h ステータス：" + status + "h\n\n";
}
std::string sector_error(const std::string& drive, std::uint32_t lba, const std::string& status) {
  return drive_line(drive) + "エラー発生セクター：" + hex(lba) + "h ステータス：" + status +
         "h\n\n";
}

std::string geometry(unsigned cylinders, unsigned heads, unsigned sectors, std::uint32_t total) {
  return "拡張INT 13hから見えるパラメータ:" + std::to_string(cylinders) + "CYL-" +
         std::to_string(heads) + "HED-" + std::to_string(sectors) + "SEC\n総物理セクター数：" +
         hex(total) + "h\n";
}

const std::string master_report =
    "現在日時：<date>\nマスターHDD#：80h\n" + geometry(5, 8, 25, master_sectors);
const std::string master_from_table =
    "拡張INT 13hで総セクター数を取得できません。\n"
    "MBRパーティーションテーブルに確保されているセクター数を対象とします。\n"
    "現在日時：<date>\nマスターHDD#：80h\nコピー対象にするセクター数：2FBh\n\n";
std::string work_report(std::uint32_t total = master_sectors) {
  return "\nワークHDD#：81h\n" + geometry(total / 400, 16, 25, total);
}
std::string work_from_master(std::uint32_t count) {
  return "\n拡張INT 13hで総セクター数を取得できません。\n"
         "マスターディスクで取得されたセクター数をコピー対象セクターとします。\n"
         "ワークHDD#：81h\nコピー対象にするセクター数：" + hex(count) + "h\n\n";
}
const std::string header = banner + master_report + work_report();

std::string range_line(std::uint32_t start, std::uint32_t end) {
  return "\n指定されたセクター領域：" + hex(start) + "h - " + hex(end) + "h \n";
}

std::string sector_bytes(std::uint32_t lba) {
  std::string s(512, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<char>((lba * 131 + i * 7 + (lba >> 8)) & 0xFF);
  }
  for (int b = 0; b < 4; ++b) s[b] = static_cast<char>(lba >> (8 * b));
  return s;
}

class Dupdisk : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = dir_.file("master.img");
    work_ = dir_.file("work.img");
    std::string bytes;
    for (std::uint32_t s = 0; s < master_sectors; ++s) bytes += sector_bytes(s);
    testsupport::write_file(master_, bytes);
    ASSERT_TRUE(testsupport::tool_output(
        {"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", master_}, {},
        "label: dos\nlabel-id: 0x0DD15C00\nunit: sectors\nstart=63, size=700, type=6\n"));
    master_image_ = read_file(master_);
    ASSERT_EQ(master_image_.size(), master_sectors * 512u);
    make_work(master_sectors);
  }

  void make_work(std::uint32_t sectors) {
    work_image_ = std::string(std::size_t{sectors} * 512, static_cast<char>(work_fill));
    testsupport::write_file(work_, work_image_);
  }

  RunResult run(std::vector<std::string> args, const std::string& input = "\n",
                const std::string& master_faults = "", const std::string& work_faults = "",
                std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.env = {{"HDD80", master_}, {"HDD81", work_}, {"HDD80_GEOMETRY", "8,25"},
             {"HDD81_GEOMETRY", "16,25"}, {"HDD80_FAULTS", master_faults},
             {"HDD81_FAULTS", work_faults}};
    for (const auto& [key, value] : env) o.env[key] = value;
    o.input = input;
    o.cwd = dir_.path();
    RunResult r = testsupport::run_program(testsupport::program_path("dupdisk"), o);
    r.output = mask_dates(r.output);
    return r;
  }

  std::string master(std::uint32_t lba, std::uint32_t count = 1) const {
    return master_image_.substr(std::size_t{lba} * 512, std::size_t{count} * 512);
  }

  // The work drive as it should be after copying [first, first + count) of the master over its
  // original contents, with `fills` sectors replaced by `fill` bytes instead.
  std::string expected_work(std::uint32_t first, std::uint32_t count,
                            const std::map<std::uint32_t, char>& fills = {}) const {
    std::string image = work_image_;
    image.replace(std::size_t{first} * 512, std::size_t{count} * 512, master(first, count));
    for (const auto& [lba, fill] : fills) image.replace(std::size_t{lba} * 512, 512, 512, fill);
    return image;
  }

  // Compared as booleans: a mismatch would otherwise print half a megabyte.
  void expect_work(const std::string& expected, const std::string& context) const {
    const std::string now = read_file(work_);
    ASSERT_EQ(now.size(), expected.size()) << context;
    for (std::size_t s = 0; s < now.size() / 512; ++s) {
      if (now.compare(s * 512, 512, expected, s * 512, 512) != 0) {
        ADD_FAILURE() << context << ": work sector " << hex(static_cast<std::uint32_t>(s))
                      << "h differs";
        return;
      }
    }
  }

  void expect_work_untouched(const std::string& context) const {
    expect_work(work_image_, context);
  }

  TempDir dir_;
  std::string master_, work_;
  std::string master_image_, work_image_;
};

TEST_F(Dupdisk, CopiesTheWholeDiskWithEveryOptionSet) {
  // 1000 sectors: seven full runs and a rest run of 118 from 372h.
  const std::vector<std::vector<std::string>> option_sets = {
      {"80-81"}, {"80-81", "/nv"}, {"80-81", "/z"}, {"80-81", "-Z", "-NV"}, {"80-8A"}};
  for (const auto& args : option_sets) {
    make_work(master_sectors);
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << args.back() << r.errors;
    EXPECT_EQ(r.output, header + confirmation + clean_copy(0, master_sectors)) << args.back();
    expect_work(master_image_, args.back());
  }
  RunOptions cmp_options;
  cmp_options.args = {master_, work_};
  const RunResult cmp = testsupport::run_program("/usr/bin/cmp", cmp_options);
  EXPECT_EQ(cmp.status, 0) << cmp.output;
}

TEST_F(Dupdisk, ASmallerWorkDriveLimitsTheCopy) {
  make_work(800);
  const RunResult r = run({"80-81"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + master_report + work_report(800) + confirmation +
                          clean_copy(0, 800));
  expect_work(expected_work(0, 800), "smaller work drive");  // same size: nothing appended
}

TEST_F(Dupdisk, RangesCopyExactlyTheirSectors) {
  struct Case {
    std::string option;
    std::uint32_t start, end;
  };
  const std::vector<Case> cases = {
      {"/a:100-100", 0x100, 0x100},  // one sector, in the rest run: no key test, no run line
      {"/a:10-200", 0x10, 0x200},    // three full runs and a rest of 119
      {"/A:0-FB", 0, 0xFB},          // exactly two runs, no rest run
      {"/a:3E7-3E7", 0x3E7, 0x3E7},  // the last sector of both drives
  };
  for (const Case& c : cases) {
    make_work(master_sectors);
    const RunResult r = run({"80-81", c.option});
    const std::uint32_t count = c.end - c.start + 1;
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(r.output, header + range_line(c.start, c.end) + confirmation +
                            clean_copy(c.start, count))
        << c.option;
    expect_work(expected_work(c.start, count), c.option);
  }
}

TEST_F(Dupdisk, TheRangeIsNotComparedWithTheDriveTotals) {
  // The master's table claims 2FBh sectors; the range beyond it still lies on both drives.
  const RunResult r = run({"80-81", "/a:300-3E7"}, "\n", "nototal");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + master_from_table + work_report() + range_line(0x300, 0x3E7) +
                          confirmation + clean_copy(0x300, 0xE8));
  expect_work(expected_work(0x300, 0xE8), "range past the table");
}

TEST_F(Dupdisk, TheRangeProbeRefusesOnlyStatus0Ah) {
  const std::string too_large = "\n指定された、最大セクター数が大きすぎます。\n";
  // One past the master's end.
  RunResult r = run({"80-81", "/a:0-3E8"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header + too_large);
  // On the master but past the end of a smaller work drive.
  make_work(800);
  r = run({"80-81", "/a:0-320"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + master_report + work_report(800) + too_large);
  expect_work_untouched("refused range");

  // Another status at the end address lets the copy go on, through the sector-by-sector path.
  make_work(master_sectors);
  r = run({"80-81", "/a:3E0-3E7"}, "\n", "bad=3E7:40");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, header + range_line(0x3E0, 0x3E7) + confirmation + "\n" +
                          sector_error("80", 0x3E7, "40") + progress(0x3E7) + finished);
  expect_work(expected_work(0x3E0, 7), "probe status 40h");
}

TEST_F(Dupdisk, UnreadableMasterSectorsAreReportedOneByOne) {
  // 80h and 81h lie in the second run, 3E0h in the rest run.
  const std::string faults = "bad=80-81;bad=3E0:40";
  const std::string transcript = header + confirmation + "\n" + progress(0) + progress(0x7E) +
                                 sector_error("80", 0x80, "10") + sector_error("80", 0x81, "10") +
                                 run_lines(0xFC, 0x372 - 0xFC) + sector_error("80", 0x3E0, "40") +
                                 progress(0x3E7) + finished;
  struct Case {
    std::vector<std::string> args;
    char fill;  // what the unreadable sectors hold on the work drive afterwards
  };
  const std::vector<Case> cases = {
      {{"80-81"}, static_cast<char>(work_fill)},
      {{"80-81", "/nv"}, static_cast<char>(work_fill)},
      {{"80-81", "/z"}, '\0'},
      {{"80-81", "/z", "/nv"}, '\0'},
  };
  for (const Case& c : cases) {
    make_work(master_sectors);
    const RunResult r = run(c.args, "\n", faults);
    EXPECT_EQ(r.status, 0) << c.args.back();
    EXPECT_EQ(r.output, transcript) << c.args.back();
    expect_work(expected_work(0, master_sectors, {{0x80, c.fill}, {0x81, c.fill},
                                                  {0x3E0, c.fill}}),
                c.args.back());
  }
}

TEST_F(Dupdisk, WorkDriveFailuresEndTheCopy) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string master_faults, work_faults, tail;
    std::uint32_t copied;  // sectors from 0 that must be on the work drive afterwards
  };
  const std::string to_third_run = "\n" + progress(0) + progress(0x7E) + progress(0xFC);
  const std::vector<Case> cases = {
      {"write fails", {"80-81"}, "", "wbad=100", to_third_run + run_error("81", 0xFC, 0x179, "CC"),
       0xFC},
      {"write protected", {"80-81"}, "", "readonly", "\n" + progress(0) +
                                                           run_error("81", 0, 0x7D, "3"), 0},
      {"read-back fails", {"80-81"}, "", "bad=100:40",
       to_third_run + run_error("81", 0xFC, 0x179, "40"), 0x17A},
      {"read-back differs", {"80-81"}, "", "lostwrite=100",
       to_third_run + run_verify_error + run_error("81", 0xFC, 0x179, "0"), 0x100},
      {"rest run write fails", {"80-81"}, "", "wbad=3E0",
       "\n" + run_lines(0, 0x372) + run_error("81", 0x372, 0x3E7, "CC"), 0x372},
      {"single write fails", {"80-81"}, "bad=100", "wbad=101",
       to_third_run + sector_error("80", 0x100, "10") + sector_error("81", 0x101, "CC"), 0x100},
      {"single read-back fails", {"80-81"}, "bad=100", "bad=101",
       to_third_run + sector_error("80", 0x100, "10") + sector_error("81", 0x101, "10"), 0x100},
      {"single read-back differs", {"80-81"}, "bad=100", "lostwrite=101",
       to_third_run + sector_error("80", 0x100, "10") + sector_verify_error, 0x100},
      // The zero sector written for an unreadable one is read back and compared too.
      {"zero sector differs", {"80-81", "/z"}, "bad=100", "lostwrite=100",
       to_third_run + sector_error("80", 0x100, "10") + sector_verify_error, 0x100},
  };
  for (const Case& c : cases) {
    make_work(master_sectors);
    const RunResult r = run(c.args, "\n", c.master_faults, c.work_faults);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, header + confirmation + c.tail) << c.name;
    const std::string now = read_file(work_);
    EXPECT_TRUE(now.compare(0, std::size_t{c.copied} * 512, master(0, c.copied)) == 0) << c.name;
    // Nothing after the failing run was written.
    EXPECT_TRUE(now.compare(0x17A * 512, std::string::npos, work_image_, 0x17A * 512) == 0 ||
                c.copied >= 0x17A)
        << c.name;
  }
}

TEST_F(Dupdisk, WithoutVerificationALostWriteGoesUnnoticed) {
  const RunResult r = run({"80-81", "/nV"}, "\n", "", "lostwrite=100");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, header + confirmation + clean_copy(0, master_sectors));
  expect_work(expected_work(0, master_sectors, {{0x100, static_cast<char>(work_fill)}}),
              "/nv lost write");
}

TEST_F(Dupdisk, DriveReportFallbacks) {
  // The master's size from its partition table (2FBh sectors: six runs and a rest of 7).
  for (const std::string faults : {"nototal", "noparams"}) {
    make_work(master_sectors);
    const RunResult r = run({"80-81"}, "\n", faults);
    EXPECT_EQ(r.status, 0) << faults;
    EXPECT_EQ(r.output, banner + master_from_table + work_report() + confirmation +
                            clean_copy(0, table_extent))
        << faults;
    expect_work(expected_work(0, table_extent), faults);
  }
  // The work drive's size taken from the master.
  for (const std::string faults : {"nototal", "noparams"}) {
    make_work(master_sectors);
    const RunResult r = run({"80-81"}, "\n", "", faults);
    EXPECT_EQ(r.status, 0) << faults;
    EXPECT_EQ(r.output, banner + master_report + work_from_master(master_sectors) + confirmation +
                            clean_copy(0, master_sectors))
        << faults;
    expect_work(master_image_, faults);
  }
  // A smaller work drive that hides its size: the write reaching past its end fails with 0Ah
  // after the sectors before the end were written; the file does not grow.
  make_work(800);
  const RunResult r = run({"80-81"}, "\n", "", "noparams");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + master_report + work_from_master(master_sectors) + confirmation +
                          "\n" + run_lines(0, 0x372) + run_error("81", 0x2F4, 0x371, "A"));
  expect_work(expected_work(0, 800), "hidden smaller work drive");
}

TEST_F(Dupdisk, NoTotalAndNoReadableTableCopiesNothing) {
  const RunResult r = run({"80-81"}, "\n", "noparams;bad=0");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + "\nマスターブートレコードを読めません。" +
                          "\n\nエラー発生セクター：0h ステータス：10h\n\n" +
                          "拡張INT 13hで総セクター数を取得できません。\n"
                          "MBRパーティーションテーブルに確保されているセクター数を対象とします。\n"
                          "現在日時：<date>\nマスターHDD#：80h\nコピー対象にするセクター数：0h\n\n" +
                          work_report() + confirmation + "\n" + progress(0xFFFFFFFF) + finished);
  expect_work_untouched("count 0");
}

TEST_F(Dupdisk, KeysAtTheConfirmation) {
  // Escape ends silently, also after other keys; nothing is written.
  for (const std::string input : {"\x1b", "ab \x1b\n"}) {
    const RunResult r = run({"80-81"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, header + confirmation);
  }
  const RunResult eof = run({"80-81"}, "q");
  EXPECT_EQ(eof.status, 1);
  EXPECT_EQ(eof.output, header + confirmation + "\n処理は中断されました！\n");
  expect_work_untouched("no Enter");
  // Other keys are ignored (and not echoed) until Enter.
  const RunResult r = run({"80-81"}, "y N\t\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, header + confirmation + clean_copy(0, master_sectors));
  expect_work(master_image_, "keys before Enter");
}

TEST_F(Dupdisk, KeysDuringTheCopy) {
  // Escape waiting before the first run: nothing is written.
  RunResult r = run({"80-81"}, "\n\x1b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header + confirmation + "\n" + escaped);
  expect_work_untouched("escape before the first run");
  // Other keys are swallowed one per run: two runs are copied, the third sees Escape.
  r = run({"80-81"}, "\nab\x1b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header + confirmation + "\n" + progress(0) + progress(0x7E) + escaped);
  expect_work(expected_work(0, 252), "escape before the third run");
  // Keys that run out before the copy does are simply swallowed.
  make_work(master_sectors);
  r = run({"80-81"}, "\nxyz");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, header + confirmation + clean_copy(0, master_sectors));
  expect_work(master_image_, "keys swallowed");
}

TEST_F(Dupdisk, ArgumentAndDriveRefusals) {
  const std::vector<std::vector<std::string>> malformed = {
      {}, {"80-88"}, {"80-81", "/a:100"}, {"80-81", "/a:200-100"}, {"8081"}, {"80-81", "/x"},
      {"80-81", "/z", "/nvx"}};
  for (const auto& args : malformed) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.output, banner + usage) << (args.empty() ? "" : args.back());
  }
  struct Case {
    std::string name, pair, master_faults, work_faults, drive;
    std::map<std::string, std::string> env;
  };
  const std::vector<Case> cases = {
      {"master without extensions", "80-81", "noext", "", "80", {}},
      {"work without extensions", "80-81", "", "noext", "81", {}},
      {"work fails the strict check", "80-81", "", "nobx", "81", {}},
      {"master fails the strict check", "80-81", "nobx", "", "80", {}},
      {"no such work drive", "80-82", "", "", "82", {}},
      {"work backing missing", "80-81", "", "", "81", {{"HDD81", dir_.file("missing.img")}}},
  };
  for (const Case& c : cases) {
    const RunResult r = run({c.pair}, "\n", c.master_faults, c.work_faults, c.env);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, banner + "\n拡張INT 13h でサポートされたHDD#" + c.drive +
                            "hが見つかりません\n")
        << c.name;
  }
  expect_work_untouched("refusals");
}

#ifdef DISKMEND_FAILING_ALLOC
TEST_F(Dupdisk, EitherBufferMissingEndsWithTheMemoryMessage) {
  for (const std::string failing : {"1", "2"}) {
    const RunResult r = run({"80-81"}, "\n", "", "",
                            {{"LD_PRELOAD", DISKMEND_FAILING_ALLOC},
                             {"DISKMEND_FAIL_LARGE_ALLOC", failing}});
    EXPECT_EQ(r.status, 1) << failing;
    EXPECT_EQ(r.output, banner + "作業用のメモリーが足りません。\n") << failing;
  }
  expect_work_untouched("memory");
}
#endif

TEST_F(Dupdisk, OnATerminalTheConfirmationKeysAreNotEchoed) {
  testsupport::PtyRunner pty;
  ASSERT_TRUE(pty.start(testsupport::program_path("dupdisk"), {"80-81", "/a:0-FB"},
                        {{"HDD80", master_}, {"HDD81", work_}, {"LANG", "C.UTF-8"}}))
      << pty.error();
  ASSERT_TRUE(pty.expect("<ESC>で中止。", 10000)) << pty.output();
  ASSERT_TRUE(pty.send("q"));
  ASSERT_TRUE(pty.send("\r"));
  EXPECT_EQ(pty.wait_exit(20000), 0) << pty.output();
  const std::string& out = pty.output();
  const std::size_t prompt_end = out.find("<ESC>で中止。");
  ASSERT_NE(prompt_end, std::string::npos);
  EXPECT_EQ(out.find('q', prompt_end), std::string::npos) << out;
  EXPECT_NE(out.find("ドライブのイメージコピーは、終了しました。"), std::string::npos) << out;
  EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
  expect_work(expected_work(0, 252), "terminal");
}

} // namespace
