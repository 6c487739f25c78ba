// RUNGRAB's host names: 8.3 names read as Shift-JIS and written in UTF-8, every byte that is
// no character there (and "/", "\", "%", a leading ".", an empty name) in the one escaped form,
// long names with their control bytes and "%" escaped, the 8.3 name as the console shows it, and
// the numbered name a second file of one name gets.
#include <gtest/gtest.h>

#include <string>

#include "file_extract/host_names.h"

namespace {

std::string from_short(const char* name11) {
  return host_name_from_short(reinterpret_cast<const std::uint8_t*>(name11));
}

TEST(RungrabHostNames, ShortNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"README  TXT", "README.TXT"},  // plain ASCII as it stands
      {"NOEXT      ", "NOEXT"},
      {"AB CD   TXT", "ABCD.TXT"},
      {"100%    TXT", "100%25.TXT"},  // the escape character too: "%25" reads back one way
      {"%41     TXT", "%2541.TXT"},   // not the name "A.TXT"
      {"\x95\x5C\x8E\xA6    TXT", "表示.TXT"},  // a second byte of 5Ch is no backslash
      {"\xB6\xC0\xB6\xC5    \xB6\xC5 ", "ｶﾀｶﾅ.ｶﾅ"},
      {"A\x01"
       "B\x1F    TXT",
       "A%01B%1F.TXT"},
      {"\x7F"
       "DEL    T\x7F"
       "T",
       "%7FDEL.T%7FT"},
      {"A/B\\C   TXT", "A%2FB%5CC.TXT"},
      {".PROFILETXT", "%2EPROFILE.TXT"},
      {"..      TXT", "%2E..TXT"},
      {"X\x81      TXT", "X%81.TXT"},       // a lead byte before a blank
      {"\x81\x7F      TXT", "%81%7F.TXT"},  // a lead byte before 7Fh
      {"\x80\xA0\xFD\xFF    TXT", "%80%A0%FD%FF.TXT"},
      {"ABCDEFG\x82TXT", "ABCDEFG%82.TXT"},  // a lead byte cut off by the end of the name
      {"           ", "%20"},
      {"        TXT", "%20.TXT"},
  };
  for (const auto& [name11, expected] : cases) EXPECT_EQ(from_short(name11), expected) << expected;
}

// The ends of both lead-byte ranges of code page 932 (81h-9Fh, E0h-FCh), and the bytes just
// outside them, which are read alone.
TEST(RungrabHostNames, LeadByteRangesEndWhereThePageEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"\x81\x40      TXT", "\u3000.TXT"},  // 81h: the first lead byte (an ideographic blank)
      {"\x9F\x40      TXT", "檗.TXT"},      // 9Fh: the last of the first range
      {"\x9F\xFC      TXT", "滌.TXT"},
      {"\xE0\x40      TXT", "漾.TXT"},    // E0h: the first of the second range
      {"\xFC\x4B      TXT", "黑.TXT"},    // FCh: the last lead byte, its last character
      {"\xFC\x4C      TXT", "%FCL.TXT"},  // a code the page does not define
      {"\x80\x40      TXT", "%80@.TXT"},  // 80h and A0h lead nothing
      {"\xA0\x40      TXT", "%A0@.TXT"},
      {"\xFD\x40      TXT", "%FD@.TXT"},
      {"\x9F       TXT", "%9F.TXT"},  // a lead byte before a blank
  };
  for (const auto& [name11, expected] : cases) EXPECT_EQ(from_short(name11), expected) << expected;
}

TEST(RungrabHostNames, TheConsoleShowsTheShortNameDecodedWithItsBlanks) {
  const std::pair<const char*, const char*> cases[] = {
      {"README  TXT", "README  TXT"},
      {"\x95\x5C\x8E\xA6    TXT", "表示    TXT"},
      {"\xFC\x4B\x9F\x40    TXT", "黑檗    TXT"},
      {"A\x1B[2J   TXT", "A%1B[2J   TXT"},  // no escape sequence reaches the terminal
      {"100%    T\x7FT", "100%25    T%7FT"},
      {"X\x81      TXT", "X%81      TXT"},
  };
  for (const auto& [name11, expected] : cases) {
    EXPECT_EQ(shown_short_name(reinterpret_cast<const std::uint8_t*>(name11)), expected)
        << expected;
  }
}

TEST(RungrabHostNames, LongNamesLoseOnlyTheirControlBytes) {
  EXPECT_EQ(host_name_from_long("Quarterly report 2003.txt"), "Quarterly report 2003.txt");
  EXPECT_EQ(host_name_from_long("報告書.txt"), "報告書.txt");
  EXPECT_EQ(host_name_from_long("a\x1b[2Jb\x7f.txt"), "a%1B[2Jb%7F.txt");
  EXPECT_EQ(host_name_from_long("100% done.txt"), "100%25 done.txt");
  EXPECT_EQ(host_name_from_long("%7F.txt"), "%257F.txt");  // not the name of a 7Fh byte
}

TEST(RungrabHostNames, ASecondFileOfOneNameGetsTheNextFreeNumber) {
  EXPECT_EQ(numbered_name("REPORT.TXT", 2), "REPORT (2).TXT");
  EXPECT_EQ(numbered_name("NOEXT.", 3), "NOEXT (3).");
  EXPECT_EQ(numbered_name(".hidden", 2), ".hidden (2)");
  EXPECT_EQ(numbered_name("a.tar.gz", 2), "a.tar (2).gz");
  EXPECT_EQ(numbered_name("plain", 12), "plain (12)");

  WrittenNames written;
  note_written(&written, "A.TXT");
  note_written(&written, "A (2).TXT");
  const auto none = [](const std::string&) { return false; };
  EXPECT_EQ(distinct_name(&written, "B.TXT", none), "B.TXT");
  EXPECT_EQ(distinct_name(&written, "A.TXT", none), "A (3).TXT");
  // A file that was there before the run keeps its name: the next free number is taken.
  const auto held = [](const std::string& name) { return name == "A (4).TXT"; };
  EXPECT_EQ(distinct_name(&written, "A.TXT", held), "A (5).TXT");
  EXPECT_EQ(distinct_name(&written, "報告.TXT", none), "報告.TXT");
  EXPECT_EQ(distinct_name(&written, "B.TXT", [](const std::string&) { return true; }), "B.TXT");
}

// A destination on a file system that folds case takes every spelling for one file: all 26
// letters fold, and nothing else does.
TEST(RungrabHostNames, WrittenNamesFoldAll26LettersAndNothingElse) {
  WrittenNames written;
  note_written(&written, "abcdefghijklmnopqrstuvwxyz.txt");
  EXPECT_TRUE(was_written(written, "ABCDEFGHIJKLMNOPQRSTUVWXYZ.TXT"));
  EXPECT_TRUE(was_written(written, "aBcDeFgHiJkLmNoPqRsTuVwXyZ.TxT"));
  EXPECT_FALSE(was_written(written, "ABCDEFGHIJKLMNOPQRSTUVWXY@.TXT"));  // @ is the byte before A
  EXPECT_FALSE(was_written(written, "abcdefghijklmnopqrstuvwxy[.txt"));  // [ is the byte after Z
  note_written(&written, "ä.txt");
  EXPECT_FALSE(was_written(written, "Ä.txt"));
  const auto none = [](const std::string&) { return false; };
  EXPECT_EQ(distinct_name(&written, "ABCDEFGHIJKLMNOPQRSTUVWXYZ.TXT", none),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ (2).TXT");
}

// Ten thousand files of one name each take the next number, asking the destination once each:
// the count does not start again from 2, and there is no number at which the run gives up.
TEST(RungrabHostNames, RepeatedNamesRememberTheirNextNumber) {
  WrittenNames written;
  note_written(&written, "DUP.TXT");
  unsigned asked = 0;
  const auto counting = [&asked](const std::string&) {
    ++asked;
    return false;
  };
  std::string last;
  for (unsigned i = 0; i < 12000; ++i) {
    const std::optional<std::string> name = distinct_name(&written, "dup.txt", counting);
    ASSERT_TRUE(name);
    note_written(&written, *name);
    last = *name;
  }
  EXPECT_EQ(last, "dup (12001).txt");
  EXPECT_EQ(asked, 12000u);
}

}  // namespace
