// SURFSCAN end to end on disks partitioned by fdisk/sfdisk: exact console transcripts, the
// fault list for every failure row, the surface log checked through iconv, Escape, a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/pty_runner.h"
#include "support/transcript.h"

namespace {

using namespace testsupport;
using testsupport::LoopDevice;

const std::string banner = "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n\n";
const std::string usage =
    "Usage:SURFSCAN [Drv_No(80,81,..)] [/S] [/A:min adr-max adr] [/L:loging File]\n";
const std::string& no_ext = text::no_ext;
const std::string finished = "\n\nドライブのリードテストは、終了しました。\n";
const std::string aborted = "\nリードテストは、中断されました。\n";
const std::string& date_mark = text::date_line;

// The test disk: 3 cylinders of 255 x 63 (48195 = BC43h sectors), one FAT16 partition in
// cylinder 0, so the partition table covers 3EC1h sectors (sector 63 to the cylinder's end).
constexpr std::uint32_t disk_sectors = 0xBC43;
constexpr std::uint32_t table_extent = 0x3EC1;

std::string progress(std::uint32_t lba) { return text::reading(lba, "\r"); }

std::string range_error(std::uint32_t first, std::uint32_t last, const std::string& status) {
  return text::range_error(first, last, status);
}

std::string sector_error(std::uint32_t lba, const std::string& status) {
  return text::sector_error(lba, status);
}

// The progress lines of a clean read of `count` sectors from `first`, and the closing lines.
std::string clean_scan(std::uint32_t first, std::uint32_t count) {
  std::string out;
  std::uint32_t at = first;
  for (; count - (at - first) >= 126; at += 126) out += progress(at);
  if (at - first != count) out += progress(at);
  return out + progress(first + count - 1) + finished;
}

// The console up to the blank line before the scan, when function 48h reports the disk.
std::string params_header(const std::string& drive = "80") {
  return banner + date_mark + "指定されたHDD#：" + drive + "h\n" +
         "拡張INT 13hから見えるパラメータ:3CYL-255HED-63SEC\n" + "総物理セクター数：BC43h\n";
}

std::string range_line(std::uint32_t lower, std::uint32_t upper) {
  return "指定されたセクター領域：" + hex(lower) + "h - " + hex(upper) + "h \n";
}

std::string cp932_to_utf8(const std::string& bytes) { return iconv("CP932", "UTF-8", bytes); }

// True when every line feed of the text follows a carriage return.
bool only_crlf_lines(const std::string& bytes) {
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return false;
  }
  return true;
}

class Surfscan : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::DiskPlan plan;
    plan.cylinders = 3;
    plan.partitions = {{1, 0x06, 0, 1}};
    auto made = testsupport::make_partitioned_disk(dir_.file("disk.img"), plan);
    ASSERT_TRUE(made);
    disk_ = made->path;
    ASSERT_EQ(made->total_sectors, disk_sectors);
    floppy_ = dir_.file("floppy");
    ASSERT_EQ(::mkdir(floppy_.c_str(), 0755), 0);
  }

  // SURFSCAN on drive 80 in the test's directory, drive A the floppy directory.
  ProgramRun surfscan(std::vector<std::string> args) const {
    return ProgramRun("surfscan")
        .drive(0x80, disk_)
        .env("DOSDRIVE_A", floppy_)
        .args(std::move(args))
        .in(dir_.path());
  }

  std::string log(const std::string& name) { return read_file(floppy_ + "/" + name); }

  TempDir dir_;
  std::string disk_;
  std::string floppy_;
};

TEST_F(Surfscan, WholeDiskWithoutArguments) {
  // Errors in the first run and in the remainder (BC04h-BC42h, 63 sectors) do not stop the test.
  const RunResult r = surfscan({}).faults(0x80, "bad=0:40;bad=BC42").run();
  EXPECT_EQ(r.status, 0) << r.errors;
  std::string expected = params_header() + "\n" + progress(0) + range_error(0, 0x7D, "40");
  for (std::uint32_t at = 126; at + 126 <= disk_sectors; at += 126) expected += progress(at);
  expected += progress(0xBC04) + range_error(0xBC04, 0xBC42, "10") + progress(0xBC42) + finished;
  EXPECT_EQ(mask_dates(r.output), expected);

  const RunResult clean = surfscan({}).run();
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(mask_dates(clean.output), params_header() + "\n" + clean_scan(0, disk_sectors));
}

TEST_F(Surfscan, DriveArgumentsCombine) {
  struct Case {
    std::vector<std::string> args;
    std::string drive;
  };
  const std::vector<Case> cases = {
      {{"81", "/A:0-0"}, "81"}, {{"81", "82", "/A:0-0"}, "83"}, {{"/A:0-0", "83", "84"}, "87"}};
  for (const Case& c : cases) {
    const RunResult r =
        surfscan(c.args).env({{"HDD" + c.drive, disk_}, {"HDD80", "/nonexistent"}}).run();
    EXPECT_EQ(r.status, 0) << c.drive;
    EXPECT_EQ(mask_dates(r.output),
              params_header(c.drive) + range_line(0, 0) + "\n" + clean_scan(0, 1))
        << c.drive;
  }
}

TEST_F(Surfscan, RangeOfTwoRunsAndARemainder) {
  // 100h-1FFh: runs at 100h and 17Eh, then 4 sectors at 1FCh.
  const RunResult r = surfscan({"/A:100-1FF"}).faults(0x80, "bad=150:40;bad=1FE").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mask_dates(r.output), params_header() + range_line(0x100, 0x1FF) + "\n" +
                                      progress(0x100) + range_error(0x100, 0x17D, "40") +
                                      progress(0x17E) + progress(0x1FC) +
                                      range_error(0x1FC, 0x1FF, "10") + progress(0x1FF) + finished);
}

TEST_F(Surfscan, RangeEdges) {
  struct Case {
    std::string arg, faults;
    int status;
    std::string expected;  // after the banner
  };
  const std::string head = params_header().substr(banner.size());
  const std::string& too_far = text::range_too_large;
  const std::vector<Case> cases = {
      {"/A:200-200", "", 0, head + range_line(0x200, 0x200) + "\n" + clean_scan(0x200, 1)},
      {"/A:-1FF", "", 0, head + range_line(0, 0x1FF) + "\n" + clean_scan(0, 0x200)},
      {"/A:BC42-BC42", "", 0, head + range_line(0xBC42, 0xBC42) + "\n" + clean_scan(0xBC42, 1)},
      {"/A:0-7D", "", 0, head + range_line(0, 0x7D) + "\n" + clean_scan(0, 126)},
      // The probe of the upper bound refuses only status 0Ah; another error lets the test go on.
      {"/A:1F0-1FF", "bad=1FF:40", 0,
       head + range_line(0x1F0, 0x1FF) + "\n" + progress(0x1F0) + range_error(0x1F0, 0x1FF, "40") +
           progress(0x1FF) + finished},
      {"/A:0-BC43", "", 1, head + too_far},
      {"/A:100-", "", 1, head + too_far},  // the upper bound stays FFFFh, past the disk
      {"/A:200-1FF", "", 1, usage},
      {"/A:200", "", 1, usage},
      {"/A100-1FF", "", 1, usage},
  };
  for (const Case& c : cases) {
    const RunResult r = surfscan({c.arg}).faults(0x80, c.faults).run();
    EXPECT_EQ(r.status, c.status) << c.arg;
    EXPECT_EQ(mask_dates(r.output), banner + c.expected) << c.arg;
  }
}

TEST_F(Surfscan, PerSectorRereadNamesEachBadSector) {
  const RunResult r = surfscan({"/A:100-1FF", "/S"}).faults(0x80, "bad=150-151:40;bad=1FE").run();
  EXPECT_EQ(r.status, 0);
  std::string expected = params_header() + range_line(0x100, 0x1FF) + "\n" + progress(0x100);
  for (std::uint32_t s = 0x100; s <= 0x17D; ++s) {
    expected += progress(s);
    if (s == 0x150 || s == 0x151) expected += sector_error(s, "40");
  }
  expected += progress(0x17E) + progress(0x1FC);
  for (std::uint32_t s = 0x1FC; s <= 0x1FF; ++s) {
    expected += progress(s);
    if (s == 0x1FE) expected += sector_error(s, "10");
  }
  expected += progress(0x1FF) + finished;
  EXPECT_EQ(mask_dates(r.output), expected);
}

TEST_F(Surfscan, TimeoutReportsOnlyTheSlowRun) {
  // Four runs; the third (FCh-179h) takes 1.2 s against a limit of 9 ticks and also fails.
  const RunResult r =
      surfscan({"/A:0-1F7", "/T:0.5", "/L:time.log"}).faults(0x80, "slow=FC:1200;bad=FD:40").run();
  EXPECT_EQ(r.status, 0);
  const std::string timeouts =
      "指定されたタイムアウト秒：0.500000\n設定されたタイムアウト秒：0.494505\n\n";
  EXPECT_EQ(mask_dates(r.output), banner + timeouts + params_header().substr(banner.size()) +
                                      range_line(0, 0x1F7) + "\n" + progress(0) + progress(0x7E) +
                                      progress(0xFC) + range_error(0xFC, 0x179, "40") +
                                      "\ntime out error !\n\n" + progress(0x17A) + progress(0x1F7) +
                                      finished);
  EXPECT_EQ(mask_dates(cp932_to_utf8(log("TIME.LOG"))),
            "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n"
            "現在日時：<date>\r\n"
            "指定されたHDD#：80h\r\n"
            "拡張INT 13hから見えるパラメータ:3CYL-255HED-63SEC\r\n"
            "総物理セクター数：BC43h \r\n"
            "指定されたセクター領域：0h - 1F7h \r\n"
            "\r\n"
            "指定されたタイムアウト秒：0.500000\r\n"
            "設定されたタイムアウト秒：0.494505\r\n\r\n"
            "エラー発生セクター：FCh-179h ステータス：40h\r\n"
            "エラー発生セクター：FCh-179h ステータス：タイムアウト\r\n"
            "\r\nドライブのリードテストは、終了しました。\r\n\r\n\r\n");
}

TEST_F(Surfscan, TimeoutSettingLines) {
  struct Case {
    std::string arg, requested, effective;
  };
  const std::vector<Case> cases = {
      {"/T:1", "1.000000", "0.989011"},    {"/T:0.5", "0.500000", "0.494505"},
      {"-t:10", "10.000000", "10.000000"}, {"/T:0", "0.000000", "0.054945"},
      {"/T:-5", "-5.000000", "-5.000000"}, {"/T:abc", "0.000000", "0.054945"},
  };
  // noext ends the program right after the time-out lines.
  for (const Case& c : cases) {
    const RunResult r = surfscan({c.arg}).faults(0x80, "noext").run();
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.output, banner + "指定されたタイムアウト秒：" + c.requested +
                            "\n設定されたタイムアウト秒：" + c.effective + "\n\n" + no_ext)
        << c.arg;
  }
  const RunResult refused = surfscan({"/T:10.5", "/L:never.log"}).run();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, banner + "タイムアウトの設定時間が大きすぎます。\n");
  EXPECT_FALSE(std::filesystem::exists(floppy_ + "/NEVER.LOG"));
}

TEST_F(Surfscan, FailureRows) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string faults, expected;  // after the banner
  };
  const std::string& mbr_unreadable = text::mbr_unreadable;
  const std::string no_log = "\nログファイルが作成できません。\n";
  const std::string head = params_header().substr(banner.size());
  const std::vector<Case> cases = {
      {"MBR unreadable, no parameters",
       {"/L:x.log"},
       "noparams;bad=0",
       mbr_unreadable + sector_error(0, "10")},
      {"MBR unreadable, no total", {}, "nototal;bad=0:40", mbr_unreadable + sector_error(0, "40")},
      {"upper bound past the disk", {"/A:0-FFFFF", "/L:x.log"}, "", head + text::range_too_large},
      {"log name with a slash", {"/L:sub/x.log", "/A:0-0"}, "", head + range_line(0, 0) + no_log},
      {"log name ..", {"/L:.."}, "", head + no_log},
      {"empty log name", {"/L:"}, "", head + no_log},
  };
  for (const Case& c : cases) {
    const RunResult r = surfscan(c.args).faults(0x80, c.faults).run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(mask_dates(r.output), banner + c.expected) << c.name;
  }
  // Refused runs leave no log.
  EXPECT_TRUE(std::filesystem::is_empty(floppy_));

  const RunResult no_floppy =
      surfscan({"/L:x.log", "/A:0-0"}).env({{"DOSDRIVE_A", dir_.file("no-such-dir")}}).run();
  EXPECT_EQ(no_floppy.status, 1);
  EXPECT_EQ(mask_dates(no_floppy.output), banner + head + range_line(0, 0) + no_log);
}

TEST_F(Surfscan, TwoRunsAppendTwoEntriesToOneShiftJisLog) {
  const RunResult first = surfscan({"/A:100-1FF", "/L:scan.log"}).faults(0x80, "bad=150:40").run();
  ASSERT_EQ(first.status, 0);
  const RunResult second = surfscan({"/L:Scan.Log", "/S"}).faults(0x80, "nototal;bad=3EC0").run();
  ASSERT_EQ(second.status, 0);
  ASSERT_TRUE(std::filesystem::exists(floppy_ + "/SCAN.LOG"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(floppy_),
                          std::filesystem::directory_iterator()),
            1);

  const std::string bytes = log("SCAN.LOG");
  std::vector<std::string> log_dates, console_dates;
  const std::string text = mask_dates(cp932_to_utf8(bytes), &log_dates);
  const std::string entry1 =
      "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n"
      "現在日時：<date>\r\n"
      "指定されたHDD#：80h\r\n"
      "拡張INT 13hから見えるパラメータ:3CYL-255HED-63SEC\r\n"
      "総物理セクター数：BC43h \r\n"
      "指定されたセクター領域：100h - 1FFh \r\n"
      "\r\n"
      "エラー発生セクター：100h-17Dh ステータス：40h\r\n"
      "\r\nドライブのリードテストは、終了しました。\r\n\r\n\r\n";
  // The partition-table path: geometry 0, the table's extent as the total.
  const std::string entry2 =
      "SURFSCAN Ver 1.41  (C) 2026 diskmend\r\n"
      "現在日時：<date>\r\n"
      "指定されたHDD#：80h\r\n"
      "拡張INT 13hから見えるパラメータ:0CYL-0HED-0SEC\r\n"
      "総物理セクター数：3EC1h \r\n"
      "\r\n"
      "エラー発生セクター：3EC0h ステータス：10h\r\n"
      "\r\nドライブのリードテストは、終了しました。\r\n\r\n\r\n";
  EXPECT_EQ(text, entry1 + entry2);
  EXPECT_TRUE(only_crlf_lines(bytes));
  mask_dates(first.output, &console_dates);
  mask_dates(second.output, &console_dates);
  EXPECT_EQ(log_dates, console_dates);  // the header shows the start time of its own run
}

TEST_F(Surfscan, PartitionTablePathWhenTheSizeIsNotReported) {
  // The extent sfdisk reads from the table is the test count.
  const auto partitions = testsupport::sfdisk_partitions(disk_);
  ASSERT_TRUE(partitions);
  std::uint32_t extent = 0;
  for (const auto& p : *partitions) extent = std::max(extent, p.start_lba + p.sector_count);
  ASSERT_EQ(extent, table_extent);

  const std::string fallback_head =
      banner + text::no_total +
      "MBRパーティーションテーブルに確保されているセクター数をテストします。\n" + date_mark +
      "指定されたHDD#：80h\n";
  for (const std::string faults : {"noparams", "nototal"}) {
    const RunResult r = surfscan({}).faults(0x80, faults).run();
    EXPECT_EQ(r.status, 0) << faults;
    EXPECT_EQ(mask_dates(r.output), fallback_head + "リードテスト対象のセクター数：3EC1h\n\n" +
                                        clean_scan(0, table_extent))
        << faults;
  }
  // /A still applies on this path.
  const RunResult ranged = surfscan({"/A:10-20"}).faults(0x80, "noparams").run();
  EXPECT_EQ(ranged.status, 0);
  EXPECT_EQ(mask_dates(ranged.output), fallback_head + "リードテスト対象のセクター数：3EC1h\n" +
                                           range_line(0x10, 0x20) + "\n" + clean_scan(0x10, 0x11));

  // An empty table gives a count of 0: no request at all.
  const std::string blank = dir_.file("blank.img");
  ASSERT_TRUE(testsupport::create_image(blank, 2000));
  const RunResult empty = surfscan({}).faults(0x80, "nototal;bad=1-7CF").drive(0x80, blank).run();
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(mask_dates(empty.output), fallback_head + "リードテスト対象のセクター数：0h\n\n" +
                                          progress(0xFFFFFFFF) + finished);
}

TEST_F(Surfscan, EscapeTypedAheadEndsTheTestAtTheFirstPoll) {
  const std::string head = params_header() + range_line(0, 0x3FF) + "\n";
  const RunResult esc = surfscan({"/A:0-3FF", "/L:esc.log"}).input("\x1b").run();
  EXPECT_EQ(esc.status, 1);
  EXPECT_EQ(mask_dates(esc.output), head + progress(0) + aborted);
  const std::string entry = mask_dates(cp932_to_utf8(log("ESC.LOG")));
  const std::string abort_line = "\r\nリードテストは、中断されました。\r\n\r\n\r\n";
  ASSERT_GE(entry.size(), abort_line.size());
  EXPECT_EQ(entry.substr(entry.size() - abort_line.size()), abort_line);
  EXPECT_EQ(entry.find("終了"), std::string::npos);

  // Another key is swallowed at the first poll; the Escape behind it ends the test at the second.
  const RunResult second = surfscan({"/A:0-3FF"}).input("x\x1b").run();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(mask_dates(second.output), head + progress(0) + progress(0x7E) + aborted);

  const RunResult other = surfscan({"/A:0-3FF"}).input("q").run();
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(mask_dates(other.output), head + clean_scan(0, 0x400));

  // Without a full run there is no poll: the remainder is read and the test ends normally.
  const RunResult short_range = surfscan({"/A:0-7C"}).input("\x1b").run();
  EXPECT_EQ(short_range.status, 0);
  EXPECT_EQ(mask_dates(short_range.output),
            params_header() + range_line(0, 0x7C) + "\n" + clean_scan(0, 125));
}

TEST_F(Surfscan, WholeAddressRangeOfATwoTebibyteDiskIsReadNotSkipped) {
  // 0-FFFFFFFF is 2^32 sectors, one more than 32 bits hold: it must not count as 0 sectors.
  const std::string huge = dir_.file("huge.img");
  if (::truncate(huge.c_str(), 0) != 0) testsupport::write_file(huge, "");
  if (::truncate(huge.c_str(), std::int64_t{1} << 41) != 0) {
    GTEST_SKIP() << "no 2 TiB sparse file here";
  }
  const RunResult r = surfscan({"/A:0-FFFFFFFF"}).input("\x1b").drive(0x80, huge).run();
  EXPECT_EQ(r.status, 1);
  // Its total is the true one, 2^32.
  EXPECT_EQ(mask_dates(r.output), banner + date_mark + "指定されたHDD#：80h\n" +
                                      "拡張INT 13hから見えるパラメータ:5205CYL-255HED-63SEC\n" +
                                      "総物理セクター数：100000000h\n" + range_line(0, 0xFFFFFFFF) +
                                      "\n" + progress(0) + aborted);
}

TEST_F(Surfscan, LongLogLineIsCutToTheLineBuffer) {
  // A huge negative time-out passes the 10-second test; its "%f" text (over 200 digits) does not
  // fit the 129 bytes of a log line.
  const RunResult r = surfscan({"/A:0-0", "/T:-1e200", "/L:cut.log"}).run();
  EXPECT_EQ(r.status, 0);
  const std::string console_label = "指定されたタイムアウト秒：-";
  const std::size_t shown = r.output.find(console_label);
  ASSERT_NE(shown, std::string::npos);
  EXPECT_GT(r.output.find('.', shown) - shown, 200u);  // the console shows the whole number

  const std::string bytes = log("CUT.LOG");
  const std::string label = iconv("UTF-8", "CP932", "指定されたタイムアウト秒：");
  const std::size_t at = bytes.find(label);
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = bytes.find("\r\n", at);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(end + 2 - at, 129u);
  const std::string number = bytes.substr(at + label.size(), end - at - label.size());
  EXPECT_EQ(number[0], '-');
  EXPECT_EQ(number.find_first_not_of("0123456789", 1), std::string::npos) << number;
  // The next line is whole and starts a line of its own.
  const std::string next = iconv("UTF-8", "CP932", "設定されたタイムアウト秒：-");
  EXPECT_EQ(bytes.substr(end + 2, next.size()), next);
  EXPECT_TRUE(only_crlf_lines(bytes));
}

// The pages of a block device the host holds in its cache, or -1 when that cannot be told.
long cached_pages(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  void* map = size > 0
                  ? ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> resident(static_cast<std::size_t>((size + page - 1) / page));
  const bool told = ::mincore(map, static_cast<std::size_t>(size), resident.data()) == 0;
  ::munmap(map, static_cast<std::size_t>(size));
  if (!told) return -1;
  return static_cast<long>(std::count_if(resident.begin(), resident.end(),
                                         [](unsigned char r) { return (r & 1) != 0; }));
}

bool drop_cached_pages(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  const bool dropped = fd >= 0 && ::ioctl(fd, BLKFLSBUF, 0) == 0;
  if (fd >= 0) ::close(fd);
  return dropped;
}

// What the host still holds of a block device from an earlier read says nothing about its
// medium: the scan, its /S re-reads too, reads around the host's cache and leaves nothing in it,
// where a read through the cache leaves every page it touched.
TEST_F(Surfscan, ABlockDeviceIsReadFromItsMedium) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  LoopDevice loop(disk_, 512, /*direct_io=*/true);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device with direct I/O here";
  struct Case {
    std::vector<std::string> args;
    std::string faults;
    std::string expected_piece;
  };
  const std::vector<Case> cases = {
      {{"/A:0-FBF"}, "", "\n" + clean_scan(0, 0xFC0)},
      {{"/A:0-FBF", "/S"}, "bad=100", sector_error(0x100, "10") + progress(0x101)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(drop_cached_pages(loop.name()));
    ASSERT_EQ(cached_pages(loop.name()), 0);
    const RunResult r = surfscan(c.args).drive(0x80, loop.name()).faults(0x80, c.faults).run();
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.output.find(c.expected_piece), std::string::npos) << r.output;
    EXPECT_EQ(cached_pages(loop.name()), 0) << c.faults;
  }
  // The same sectors read through the cache stay there.
  const int fd = ::open(loop.name().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<char> sectors(std::size_t{0xFC0} * 512);
  EXPECT_EQ(::pread(fd, sectors.data(), sectors.size(), 0), static_cast<ssize_t>(sectors.size()));
  ::close(fd);
  EXPECT_GE(cached_pages(loop.name()), 0xFC0 / 8);
}

TEST_F(Surfscan, EscapeOnATerminalRestoresIt) {
  testsupport::PtyRunner pty;
  ASSERT_TRUE(surfscan({"/A:0-FBF"}).faults(0x80, "slow=0-FBF:100").start_on(pty)) << pty.error();
  ASSERT_TRUE(pty.expect("読み取り中セクター：", 10000)) << pty.output();
  ASSERT_TRUE(pty.send("\x1b"));
  EXPECT_TRUE(pty.expect("リードテストは、中断されました。", 10000)) << pty.output();
  EXPECT_EQ(pty.wait_exit(10000), 1);
  EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
  EXPECT_EQ(pty.output().find("終了しました"), std::string::npos);  // stopped early
}

}  // namespace
