// DUPDISK end to end on small disks whose partition table sfdisk wrote: exact console
// transcripts, the work drive sector by sector afterwards, every failure row through the fault
// list, the keys at the confirmation and during the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/pty_runner.h"
#include "support/transcript.h"

namespace {

using namespace testsupport;

const std::string banner = "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n";
const std::string confirmation =
    "\nドライブのイメージコピーを実施します。\n準備ができたら、<Enter>を押してください。<ESC>"
    "で中止。\n";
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

const std::string master_report =
    "現在日時：<date>\nマスターHDD#：80h\n" + text::geometry_lines(5, 8, 25, master_sectors);
const std::string master_from_table =
    text::no_total +
    "MBRパーティーションテーブルに確保されているセクター数を対象とします。\n"
    "現在日時：<date>\nマスターHDD#：80h\nコピー対象にするセクター数：2FBh\n\n";
std::string work_report(std::uint32_t total = master_sectors) {
  return "\nワークHDD#：81h\n" + text::geometry_lines(total / 400, 16, 25, total);
}
std::string work_from_master(std::uint32_t count) {
  return "\n" + text::no_total +
         "マスターディスクで取得されたセクター数をコピー対象セクターとします。\n"
         "ワークHDD#：81h\nコピー対象にするセクター数：" +
         hex(count) + "h\n\n";
}
const std::string header = banner + master_report + work_report();

std::string range_line(std::uint32_t start, std::uint32_t end) {
  return "\n指定されたセクター領域：" + hex(start) + "h - " + hex(end) + "h \n";
}

class Dupdisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = testsupport::make_sfdisk_image(master_, master_sectors, 0x0DD15C00,
                                                     "start=63, size=700, type=6\n", true);
    ASSERT_TRUE(made);
    master_image_ = *made;
    ASSERT_EQ(master_image_.size(), master_sectors * 512u);
    make_work(master_sectors);
  }

  void make_work(std::uint32_t sectors) {
    work_image_ = std::string(std::size_t{sectors} * 512, static_cast<char>(work_fill));
    testsupport::write_file(work_, work_image_);
  }

  // DUPDISK from drive 80 (the master, 8 x 25) to 81 (the work drive, 16 x 25), dates masked.
  ProgramRun dupdisk(std::vector<std::string> args, const std::string& input = "\n") const {
    return ProgramRun("dupdisk")
        .drive(0x80, master_)
        .drive(0x81, work_)
        .geometry(0x80, 8, 25)
        .geometry(0x81, 16, 25)
        .args(std::move(args))
        .input(input)
        .in(dir_.path())
        .masking_dates();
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
  std::string master_ = dir_.file("master.img");
  std::string work_ = dir_.file("work.img");
  std::string master_image_, work_image_;
};

TEST_F(Dupdisk, CopiesTheWholeDiskWithEveryOptionSet) {
  // 1000 sectors: seven full runs and a rest run of 118 from 372h.
  const std::vector<std::vector<std::string>> option_sets = {
      {"80-81"}, {"80-81", "/nv"}, {"80-81", "/z"}, {"80-81", "-Z", "-NV"}, {"80-8A"}};
  for (const auto& args : option_sets) {
    make_work(master_sectors);
    const RunResult r = dupdisk(args).run();
    EXPECT_EQ(r.status, 0) << args.back() << r.errors;
    EXPECT_EQ(r.output, header + confirmation + clean_copy(0, master_sectors)) << args.back();
    expect_work(master_image_, args.back());
  }
  const testsupport::ToolRun cmp = testsupport::run_tool({"cmp", master_, work_});
  EXPECT_EQ(cmp.status, 0) << cmp.output;
}

TEST_F(Dupdisk, ASmallerWorkDriveLimitsTheCopy) {
  make_work(800);
  const RunResult r = dupdisk({"80-81"}).run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            banner + master_report + work_report(800) + confirmation + clean_copy(0, 800));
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
    const RunResult r = dupdisk({"80-81", c.option}).run();
    const std::uint32_t count = c.end - c.start + 1;
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(r.output,
              header + range_line(c.start, c.end) + confirmation + clean_copy(c.start, count))
        << c.option;
    expect_work(expected_work(c.start, count), c.option);
  }
}

TEST_F(Dupdisk, TheRangeIsNotComparedWithTheDriveTotals) {
  // The master's table claims 2FBh sectors; the range beyond it still lies on both drives.
  const RunResult r = dupdisk({"80-81", "/a:300-3E7"}).faults(0x80, "nototal").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + master_from_table + work_report() + range_line(0x300, 0x3E7) +
                          confirmation + clean_copy(0x300, 0xE8));
  expect_work(expected_work(0x300, 0xE8), "range past the table");
}

TEST_F(Dupdisk, TheRangeProbeRefusesOnlyStatus0Ah) {
  const std::string& too_large = text::range_too_large;
  // One past the master's end.
  RunResult r = dupdisk({"80-81", "/a:0-3E8"}).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header + too_large);
  // On the master but past the end of a smaller work drive.
  make_work(800);
  r = dupdisk({"80-81", "/a:0-320"}).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + master_report + work_report(800) + too_large);
  expect_work_untouched("refused range");

  // Another status at the end address lets the copy go on, through the sector-by-sector path.
  make_work(master_sectors);
  r = dupdisk({"80-81", "/a:3E0-3E7"}).faults(0x80, "bad=3E7:40").run();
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
    const RunResult r = dupdisk(c.args).faults(0x80, faults).run();
    EXPECT_EQ(r.status, 0) << c.args.back();
    EXPECT_EQ(r.output, transcript) << c.args.back();
    expect_work(expected_work(0, master_sectors, {{0x80, c.fill}, {0x81, c.fill}, {0x3E0, c.fill}}),
                c.args.back());
  }
}

TEST_F(Dupdisk, WorkDriveFailuresEndTheCopy) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string master_faults, work_faults, tail;
    std::uint32_t copied;  // sectors from 0 that must be on the work drive afterwards
    // Found by the read-back of a window, after the runs behind the failing one were written.
    bool found_after_window = false;
  };
  const std::string to_third_run = "\n" + progress(0) + progress(0x7E) + progress(0xFC);
  // A failure the read-back finds once the copy's one window is settled at the end, after the
  // lines of every run: the failing run's line comes again before its report.
  const std::string third_run_at_the_end = "\n" + run_lines(0, master_sectors) + progress(0xFC);
  const std::vector<Case> cases = {
      {"write fails",
       {"80-81"},
       "",
       "wbad=100",
       to_third_run + run_error("81", 0xFC, 0x179, "CC"),
       0xFC},
      {"write protected",
       {"80-81"},
       "",
       "readonly",
       "\n" + progress(0) + run_error("81", 0, 0x7D, "3"),
       0},
      {"read-back fails",
       {"80-81"},
       "",
       "bad=100:40",
       third_run_at_the_end + run_error("81", 0xFC, 0x179, "40"),
       0x17A},
      {"read-back differs",
       {"80-81"},
       "",
       "lostwrite=100",
       third_run_at_the_end + run_verify_error + run_error("81", 0xFC, 0x179, "0"),
       0x100,
       true},
      {"rest run write fails",
       {"80-81"},
       "",
       "wbad=3E0",
       "\n" + run_lines(0, 0x372) + run_error("81", 0x372, 0x3E7, "CC"),
       0x372},
      {"single write fails",
       {"80-81"},
       "bad=100",
       "wbad=101",
       to_third_run + sector_error("80", 0x100, "10") + sector_error("81", 0x101, "CC"),
       0x100},
      {"single read-back fails",
       {"80-81"},
       "bad=100",
       "bad=101",
       to_third_run + sector_error("80", 0x100, "10") + sector_error("81", 0x101, "10"),
       0x100},
      {"single read-back differs",
       {"80-81"},
       "bad=100",
       "lostwrite=101",
       to_third_run + sector_error("80", 0x100, "10") + sector_verify_error,
       0x100},
      // Sectors after an unreadable one are settled together: a failure found there is named
      // at its own sector, and one before it comes first.
      {"single write-back fails",
       {"80-81"},
       "bad=100",
       "wfail=102:45",
       to_third_run + sector_error("80", 0x100, "10") + sector_error("81", 0x102, "45"),
       0x100},
      {"single read-back differs before a write fails",
       {"80-81"},
       "bad=100",
       "lostwrite=101;wbad=102",
       to_third_run + sector_error("80", 0x100, "10") + sector_verify_error,
       0x100},
      // The zero sector written for an unreadable one is read back and compared too.
      {"zero sector differs",
       {"80-81", "/z"},
       "bad=100",
       "lostwrite=100",
       to_third_run + sector_error("80", 0x100, "10") + sector_verify_error,
       0x100},
  };
  for (const Case& c : cases) {
    make_work(master_sectors);
    const RunResult r =
        dupdisk(c.args).faults(0x80, c.master_faults).faults(0x81, c.work_faults).run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, header + confirmation + c.tail) << c.name;
    const std::string now = read_file(work_);
    EXPECT_TRUE(now.compare(0, std::size_t{c.copied} * 512, master(0, c.copied)) == 0) << c.name;
    // Nothing after the failing run was written, unless the failure showed in the read-back.
    EXPECT_TRUE(now.compare(0x17A * 512, std::string::npos, work_image_, 0x17A * 512) == 0 ||
                c.copied >= 0x17A || c.found_after_window)
        << c.name;
  }
}

TEST_F(Dupdisk, WithoutVerificationALostWriteGoesUnnoticed) {
  const RunResult r = dupdisk({"80-81", "/nV"}).faults(0x81, "lostwrite=100").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, header + confirmation + clean_copy(0, master_sectors));
  expect_work(expected_work(0, master_sectors, {{0x100, static_cast<char>(work_fill)}}),
              "/nv lost write");
}

TEST_F(Dupdisk, DriveReportFallbacks) {
  // The master's size from its partition table (2FBh sectors: six runs and a rest of 7).
  for (const std::string faults : {"nototal", "noparams"}) {
    make_work(master_sectors);
    const RunResult r = dupdisk({"80-81"}).faults(0x80, faults).run();
    EXPECT_EQ(r.status, 0) << faults;
    EXPECT_EQ(r.output, banner + master_from_table + work_report() + confirmation +
                            clean_copy(0, table_extent))
        << faults;
    expect_work(expected_work(0, table_extent), faults);
  }
  // The work drive's size taken from the master.
  for (const std::string faults : {"nototal", "noparams"}) {
    make_work(master_sectors);
    const RunResult r = dupdisk({"80-81"}).faults(0x81, faults).run();
    EXPECT_EQ(r.status, 0) << faults;
    EXPECT_EQ(r.output, banner + master_report + work_from_master(master_sectors) + confirmation +
                            clean_copy(0, master_sectors))
        << faults;
    expect_work(master_image_, faults);
  }
  // A smaller work drive that hides its size: the write reaching past its end fails with 0Ah
  // after the sectors before the end were written; the file does not grow.
  make_work(800);
  const RunResult r = dupdisk({"80-81"}).faults(0x81, "noparams").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + master_report + work_from_master(master_sectors) + confirmation +
                          "\n" + run_lines(0, 0x372) + run_error("81", 0x2F4, 0x371, "A"));
  expect_work(expected_work(0, 800), "hidden smaller work drive");
}

TEST_F(Dupdisk, NoTotalAndNoReadableTableCopiesNothing) {
  const RunResult r = dupdisk({"80-81"}).faults(0x80, "noparams;bad=0").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            banner + text::mbr_unreadable + text::sector_error(0, "10") + text::no_total +
                "MBRパーティーションテーブルに確保されているセクター数を対象とします。\n"
                "現在日時：<date>\nマスターHDD#：80h\nコピー対象にするセクター数：0h\n\n" +
                work_report() + confirmation + "\n" + progress(0xFFFFFFFF) + finished);
  expect_work_untouched("count 0");
}

TEST_F(Dupdisk, KeysAtTheConfirmation) {
  // Escape ends silently, also after other keys; nothing is written.
  for (const std::string input : {"\x1b", "ab \x1b\n"}) {
    const RunResult r = dupdisk({"80-81"}, input).run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, header + confirmation);
  }
  const RunResult eof = dupdisk({"80-81"}, "q").run();
  EXPECT_EQ(eof.status, 1);
  EXPECT_EQ(eof.output, header + confirmation + text::aborted);
  expect_work_untouched("no Enter");
  // Other keys are ignored (and not echoed) until Enter.
  const RunResult r = dupdisk({"80-81"}, "y N\t\r\n").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, header + confirmation + clean_copy(0, master_sectors));
  expect_work(master_image_, "keys before Enter");
}

TEST_F(Dupdisk, KeysDuringTheCopy) {
  // Escape waiting before the first run: nothing is written.
  RunResult r = dupdisk({"80-81"}, "\n\x1b").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header + confirmation + "\n" + escaped);
  expect_work_untouched("escape before the first run");
  // Other keys are swallowed one per run: two runs are copied, the third sees Escape.
  r = dupdisk({"80-81"}, "\nab\x1b").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header + confirmation + "\n" + progress(0) + progress(0x7E) + escaped);
  expect_work(expected_work(0, 252), "escape before the third run");
  // Keys that run out before the copy does are simply swallowed.
  make_work(master_sectors);
  r = dupdisk({"80-81"}, "\nxyz").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, header + confirmation + clean_copy(0, master_sectors));
  expect_work(master_image_, "keys swallowed");
}

// Malformed arguments and drives without the extensions are rows of the start-up table; here a
// drive that the arguments name but nothing maps.
TEST_F(Dupdisk, AnUnmappedWorkDriveIsRefused) {
  const RunResult r = dupdisk({"80-82"}).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + "\n拡張INT 13h でサポートされたHDD#82hが見つかりません\n");
  expect_work_untouched("unmapped work drive");
}

TEST_F(Dupdisk, OnATerminalTheConfirmationKeysAreNotEchoed) {
  testsupport::PtyRunner pty;
  ASSERT_TRUE(ProgramRun("dupdisk")
                  .drive(0x80, master_)
                  .drive(0x81, work_)
                  .args({"80-81", "/a:0-FB"})
                  .start_on(pty))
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

}  // namespace
