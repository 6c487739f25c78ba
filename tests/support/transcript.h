// Helpers for comparing program transcripts: hexadecimal as the programs print it, the calendar
// text masked, and conversion between encodings by the system's iconv.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Upper-case hexadecimal without leading zeros, as "%lX" prints a sector address.
std::string hex(std::uint64_t value);

// Whether `text` has the form of the calendar text "Www Mmm dd hh:mm:ss yyyy" with English day
// and month names.
bool is_calendar_text(const std::string& text);

// Replaces every calendar text after "現在日時：" with <date>, checking its form (a text of
// another form is left, so the comparison shows it); the dates found are appended to `dates`.
std::string mask_dates(const std::string& text, std::vector<std::string>* dates = nullptr);

// `bytes` converted by /usr/bin/iconv from one encoding to another (a test failure when it
// cannot convert).
std::string iconv(const std::string& from, const std::string& to, const std::string& bytes);

}  // namespace testsupport
