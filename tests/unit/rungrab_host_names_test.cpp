// RUNGRAB's host names: 8.3 names read as Shift-JIS and written in UTF-8, every byte that is
// no character there (and "/", "\", a leading ".", an empty name) in the one escaped form,
// long names with their control bytes escaped, and the numbered name a second file of one name
// gets.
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
      {"100%    TXT", "100%.TXT"},              // the escape character itself stays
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

TEST(RungrabHostNames, LongNamesLoseOnlyTheirControlBytes) {
  EXPECT_EQ(host_name_from_long("Quarterly report 2003.txt"), "Quarterly report 2003.txt");
  EXPECT_EQ(host_name_from_long("報告書.txt"), "報告書.txt");
  EXPECT_EQ(host_name_from_long("a\x1b[2Jb\x7f.txt"), "a%1B[2Jb%7F.txt");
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
  EXPECT_EQ(distinct_name(written, "B.TXT", none), "B.TXT");
  EXPECT_EQ(distinct_name(written, "A.TXT", none), "A (3).TXT");
  // A destination that folds case would take a.txt for A.TXT.
  EXPECT_EQ(distinct_name(written, "a.txt", none), "a (3).txt");
  EXPECT_EQ(distinct_name(written, "報告.TXT", none), "報告.TXT");
  // A file that was there before the run keeps its name only when a number is needed.
  const auto held = [](const std::string& name) { return name == "A (3).TXT"; };
  EXPECT_EQ(distinct_name(written, "A.TXT", held), "A (4).TXT");
  EXPECT_EQ(distinct_name(written, "B.TXT", [](const std::string&) { return true; }), "B.TXT");
  EXPECT_EQ(distinct_name(written, "A.TXT", [](const std::string&) { return true; }), std::nullopt);
}

}  // namespace
