// Transcript helpers shared by the whole-program tests.
#include "transcript.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "run_program.h"

namespace testsupport {
namespace {

// Whether `word` is one of the three-letter words run together in `words`.
bool is_word_of(const std::string& words, const std::string& word) {
  // Steps of three keep the comparison on word boundaries, so "unM" is not found in "SunMon".
  for (std::size_t at = 0; at + 3 <= words.size(); at += 3) {
    if (words.compare(at, 3, word) == 0) return true;
  }
  return false;
}

}  // namespace

std::string hex(std::uint64_t value) {
  // A 64-bit value needs at most 16 digits and the terminator, so nothing is cut off.
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

bool is_calendar_text(const std::string& t) {
  // '9' stands for a digit and 'a' for a letter checked against the word lists below; blanks and
  // colons must match as they are. The length test comes first so that indexing t stays in range.
  const std::string form = "aaa aaa 99 99:99:99 9999";
  if (t.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '9' && !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    if (form[i] != '9' && form[i] != 'a' && form[i] != t[i]) return false;
  }
  return is_word_of("SunMonTueWedThuFriSat", t.substr(0, 3)) &&
         is_word_of("JanFebMarAprMayJunJulAugSepOctNovDec", t.substr(4, 3));
}

std::string mask_dates(const std::string& text, std::vector<std::string>* dates) {
  const std::string label = "現在日時：";
  constexpr std::size_t date_length = 24;
  std::string out = text;
  // Searching from at + 1 moves past this label whether or not its date was replaced.
  for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) {
    // Near the end of the text substr returns fewer than 24 bytes, which the length test then
    // rejects.
    const std::string date = out.substr(at + label.size(), date_length);
    if (!is_calendar_text(date)) continue;
    if (dates) dates->push_back(date);
    out.replace(at + label.size(), date_length, "<date>");
  }
  return out;
}

std::string iconv(const std::string& from, const std::string& to, const std::string& bytes) {
  RunOptions o;
  o.args = {"-f", from, "-t", to};
  o.input = bytes;
  const RunResult r = run_program("/usr/bin/iconv", o);
  // A failed conversion is recorded without stopping the test, and whatever output there was is
  // still returned.
  EXPECT_EQ(r.status, 0) << r.errors;
  return r.output;
}

}  // namespace testsupport
