// SURFSCAN's decisions on their own: the command line, the time-out in ticks, the log line
// buffer and the drive A mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/dos_paths.h"
#include "support/run_program.h"
#include "surface_test/read_timeout.h"
#include "surface_test/surface_log.h"
#include "surface_test/surfscan_options.h"

namespace {

// The views only borrow their text, so a test that builds an argument at run time keeps the string
// alive for as long as the call needs it.
ParsedArgs parse(std::vector<std::string_view> args) { return parse_surfscan_args(args); }

TEST(SurfscanArgs, NoArgumentsMeanDrive80WholeDisk) {
  const ParsedArgs p = parse({});
  EXPECT_EQ(p.verdict, ArgsVerdict::ok);
  EXPECT_EQ(p.options.drive, 0x80);
  EXPECT_FALSE(p.options.range || p.options.log || p.options.per_sector || p.options.timeout);
  EXPECT_EQ(p.options.lower, 0u);
  EXPECT_EQ(p.options.upper, 0xFFFFu);
}

// The expected values fit the low three bits of the second character being ORed into 80h: '9' is
// 39h and gives 1, 'Z' is 5Ah and gives 2, and 81 with 82 gives 83h.
TEST(SurfscanArgs, DriveArgumentsCombineByOr) {
  struct Case {
    std::vector<std::string_view> args;
    int drive;
  };
  const Case cases[] = {
      {{"81"}, 0x81}, {{"87"}, 0x87},       {{"81", "82"}, 0x83}, {{"82", "81", "84"}, 0x87},
      {{"89"}, 0x81}, {{"80", "80"}, 0x80}, {{"8Z"}, 0x82},
  };
  for (const Case& c : cases) {
    const ParsedArgs p = parse(c.args);
    EXPECT_EQ(p.verdict, ArgsVerdict::ok) << c.args[0];
    EXPECT_EQ(p.options.drive, c.drive) << c.args[0];
  }
}

TEST(SurfscanArgs, RangeForms) {
  struct Case {
    std::string_view arg;
    std::uint64_t lower, upper;
  };
  // Bounds are hexadecimal with an optional 0x in either case. Leading blanks are skipped and
  // reading stops at the first character that is no digit, so 10zz is 10h. An empty bound keeps
  // its default, 0 or FFFFh.
  const Case cases[] = {
      {"/A:100-1FF", 0x100, 0x1FF},
      {"-a:100-1ff", 0x100, 0x1FF},
      {"/a:200-200", 0x200, 0x200},
      {"/A:-1FF", 0, 0x1FF},
      {"/A:100-", 0x100, 0xFFFF},
      {"/A:-", 0, 0xFFFF},
      {"/A:0x10-0X20", 0x10, 0x20},
      {"/A: 5- 7", 5, 7},
      {"/A:10zz-20yy", 0x10, 0x20},
      {"/A:1-123456789", 1, 0x123456789},  // a sector beyond 2 TiB
      // too many digits: the largest address, refused later
      {"/A:1-123456789ABCDEF01", 1, 0xFFFFFFFFFFFFFFFF},
      {"/A:q-1F", 0, 0x1F},  // not a number: the bound keeps its value
      {"/A:0-FFFFFFFF", 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    const ParsedArgs p = parse({c.arg});
    // A wrong verdict ends the whole test here, so the bounds of a refused argument are never
    // compared.
    ASSERT_EQ(p.verdict, ArgsVerdict::ok) << c.arg;
    EXPECT_TRUE(p.options.range) << c.arg;
    EXPECT_EQ(p.options.lower, c.lower) << c.arg;
    EXPECT_EQ(p.options.upper, c.upper) << c.arg;
  }
}

TEST(SurfscanArgs, UsageErrors) {
  // "A:\" takes 3 bytes, the name 125 and the ending NUL 1: 129 for a 128-byte buffer. The string
  // is a named local because the cases below hold only views of it.
  const std::string overlong_log = "/L:" + std::string(125, 'n');  // one past the path buffer
  const std::vector<std::vector<std::string_view>> cases = {
      {"/A:200-1FF"}, {"/A:200"}, {"/A"},        {"/A100-1FF"}, {"/L"},         {"/Lx.log"}, {"/T"},
      {"/T5"},        {"/X"},     {"/"},         {"-"},         {"8"},          {"800"},     {"90"},
      {"x"},          {""},       {"A:100-1FF"}, {"81", "/Q"},  {overlong_log},
  };
  for (const auto& args : cases) {
    // The argument at fault is the last of its case; in {"81", "/Q"} a valid drive before it does
    // not rescue the line.
    EXPECT_EQ(parse(args).verdict, ArgsVerdict::usage) << args.back();
  }
}

TEST(SurfscanArgs, OptionsAndTheirReplacement) {
  // Option letters work in either case, text after /S is ignored, and a repeated /L or /T takes
  // the later value.
  const ParsedArgs p = parse({"/Sjunk", "/L:first.log", "-l:Scan.Log", "/T:1", "-t:0.5", "82"});
  ASSERT_EQ(p.verdict, ArgsVerdict::ok);
  EXPECT_TRUE(p.options.per_sector);
  EXPECT_TRUE(p.options.log);
  EXPECT_EQ(p.options.log_name, "SCAN.LOG");
  EXPECT_TRUE(p.options.timeout);
  EXPECT_EQ(p.options.timeout_seconds, 0.5);
  EXPECT_EQ(p.options.drive, 0x82);
  // The longest name that fits the 128-byte path buffer after "A:\".
  const std::string longest(124, 'n');
  // The joined argument is a temporary that is gone after this statement, so the log name checked
  // next must not refer to it.
  const ParsedArgs fits = parse({"/L:" + longest});
  EXPECT_EQ(fits.verdict, ArgsVerdict::ok);
  EXPECT_EQ(fits.options.log_name, std::string(124, 'N'));
}

TEST(SurfscanArgs, TimeoutAboveTenSecondsIsRefusedAtItsPlace) {
  // The ceiling itself is allowed. 1e999 is beyond a double's range, yet it counts as too large
  // and not as 0, the result the word "inf" gets from scan_seconds.
  EXPECT_EQ(parse({"/T:10"}).verdict, ArgsVerdict::ok);
  EXPECT_EQ(parse({"/T:10.5"}).verdict, ArgsVerdict::timeout_too_large);
  EXPECT_EQ(parse({"/T:1e999"}).verdict, ArgsVerdict::timeout_too_large);
  // Left to right: the first refusal met decides.
  EXPECT_EQ(parse({"/T:11", "/X"}).verdict, ArgsVerdict::timeout_too_large);
  EXPECT_EQ(parse({"/X", "/T:11"}).verdict, ArgsVerdict::usage);
  // A later /T replaces an earlier one, but the earlier one was already refused.
  EXPECT_EQ(parse({"/T:11", "/T:1"}).verdict, ArgsVerdict::timeout_too_large);
}

TEST(SurfscanArgs, SecondsConversion) {
  struct Case {
    std::string_view text;
    double seconds;
  };
  // The longest decimal prefix counts, so "2e" is 2 and "0x10" stops at the x with 0. Text without
  // a number, and the words nan and inf, give 0; a minus sign is kept.
  const Case cases[] = {
      {"0.5", 0.5},  {"10", 10.0},  {" 2.25", 2.25}, {"+3", 3.0},  {"-5", -5.0}, {".5", 0.5},
      {"1e1", 10.0}, {"2e", 2.0},   {"1.5s", 1.5},   {"abc", 0.0}, {"", 0.0},    {"nan", 0.0},
      {"inf", 0.0},  {"-inf", 0.0}, {"0x10", 0.0},   {".", 0.0},   {"-", 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_seconds(c.text), c.seconds) << c.text;
}

TEST(TickLimit, SecondsToTicks) {
  struct Case {
    double seconds;
    std::int64_t ticks;
    std::uint16_t limit;
    double effective;
  };
  // Ticks are seconds times 18.2, rounded to nearest: 0.08 gives 1.456, so 1, and 0.083 gives
  // 1.51, so 2. A result of 0 becomes 1, but negative ones stay. The limit is the low 16 bits: -91
  // becomes 65536 - 91 = 65445, and -1e300, held at -2^31, leaves 0.
  const Case cases[] = {
      {1.0, 18, 18, 18 / 18.2}, {0.5, 9, 9, 9 / 18.2},
      {10.0, 182, 182, 10.0},   {0.0, 1, 1, 1 / 18.2},
      {0.08, 1, 1, 1 / 18.2},   {0.083, 2, 2, 2 / 18.2},
      {-5.0, -91, 65445, -5.0}, {-0.02, 1, 1, 1 / 18.2},
      {2.5, 46, 46, 46 / 18.2}, {-1e300, -2147483648LL, 0, -2147483648.0 / 18.2},
  };
  for (const Case& c : cases) {
    const TickLimit t = compute_tick_limit(c.seconds);
    EXPECT_EQ(t.ticks, c.ticks) << c.seconds;
    EXPECT_EQ(t.limit, c.limit) << c.seconds;
    EXPECT_DOUBLE_EQ(t.effective_seconds, c.effective) << c.seconds;
  }
}

TEST(SurfaceLogLine, CrLfAndShiftJis) {
  std::string date = "現在日時：Mon Jan 05 10:20:30 2026\n";
  lf_to_crlf(&date);
  EXPECT_EQ(date, "現在日時：Mon Jan 05 10:20:30 2026\r\n");
  std::string two = "a\nb\n";
  lf_to_crlf(&two);
  EXPECT_EQ(two, "a\r\nb\n");  // only the first line feed
  // The expected literal is split before "80h" because a hex escape takes every hex digit after it
  // and would swallow the 8 and the 0.
  EXPECT_EQ(log_line_bytes("指定されたHDD#：80h\r\n"),
            "\x8E\x77\x92\xE8\x82\xB3\x82\xEA\x82\xBD"
            "HDD#\x81\x46"
            "80h\r\n");
}

TEST(SurfaceLogLine, LongLinesAreCutToTheBufferKeepingTheirEnd) {
  // 20 two-byte characters (40 bytes) and a number: cut inside the digits.
  const std::string prefix = "指定されたタイムアウト秒：";  // 13 characters, 26 bytes
  const std::string digits(200, '7');
  // 26 prefix bytes, 200 digits and CR-LF make 228 bytes. The limit is 129, so 101 digits remain
  // between the prefix and the line end.
  const std::string cut = log_line_bytes(prefix + digits + "\r\n");
  ASSERT_EQ(cut.size(), 129u);
  EXPECT_EQ(cut.substr(0, 26), con::to_shift_jis(prefix));
  EXPECT_EQ(cut.substr(26), std::string(101, '7') + "\r\n");
  // A cut that would split a double-byte character stops before it.
  std::string wide;
  for (int n = 0; n < 70; ++n) wide += "秒";
  // The two CR-LF pairs leave 125 bytes for text. "xy" and 61 characters fill 124, and a 62nd
  // would need 126, so one byte stays unused.
  const std::string cut_wide = log_line_bytes("xy" + wide + "\r\n\r\n");
  EXPECT_EQ(cut_wide.size(), 128u);  // "xy" + 61 characters + two CR-LF
  EXPECT_EQ(cut_wide.substr(124), "\r\n\r\n");
  EXPECT_EQ(cut_wide.substr(122, 2), con::to_shift_jis("秒"));
  // A line that fits is untouched, also at exactly 129 bytes.
  const std::string exact = std::string(127, 'a') + "\r\n";
  EXPECT_EQ(log_line_bytes(exact), exact);
}

// DOSDRIVE_A belongs to the whole process, so the test sets it up for itself at the start and
// removes it at the end.
TEST(DriveARoot, MapsOneUpperCasedComponent) {
  ::unsetenv("DOSDRIVE_A");
  EXPECT_EQ(dos::drive_a_root_file("scan.log"), "SCAN.LOG");  // the working directory
  ::setenv("DOSDRIVE_A", "/mnt/floppy", 1);
  EXPECT_EQ(dos::drive_a_root_file("Scan.Log"), "/mnt/floppy/SCAN.LOG");
  ::setenv("DOSDRIVE_A", "/mnt/floppy/", 1);
  EXPECT_EQ(dos::drive_a_root_file("a"), "/mnt/floppy/A");
  EXPECT_EQ(dos::drive_a_root_file("ログ.txt"), "/mnt/floppy/ログ.TXT");  // only ASCII letters
  // An empty name, the two directory names and anything with a slash yield no path, which keeps
  // the result directly inside the drive's directory.
  for (std::string_view refused : {"", ".", "..", "sub/x.log", "/etc/passwd", "../x"}) {
    EXPECT_EQ(dos::drive_a_root_file(refused), std::nullopt) << refused;
  }
  // The length is given because a view made from the bare literal would end at the NUL and be the
  // acceptable name "a".
  EXPECT_EQ(dos::drive_a_root_file(std::string_view("a\0b", 3)), std::nullopt);
  EXPECT_EQ(dos::drive_a_root_file("..."), "/mnt/floppy/...");  // a name, not a parent
  ::unsetenv("DOSDRIVE_A");
}

}  // namespace
