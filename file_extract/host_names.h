// The host file names RUNGRAB writes: made from a file's 8.3 directory name or its long name so
// that no entry, however damaged, yields a name the host would read differently (a path, a
// hidden file, an unprintable byte), and made distinct when two entries of one run would
// otherwise write the same file; and the name shown on the console for an 8.3 entry.
//
// An 8.3 name is read as Shift-JIS (code page 932), as DOS wrote it, and written in UTF-8, as
// long names are. A byte that is no character there (below 20h, 7Fh, a lead byte without its
// second byte, a code the page does not define), and "/" and "\", which the host would take
// for a path, are written as "%" and two upper-case hexadecimal digits; so is a leading ".",
// which would hide the file, an empty name part ("%20", the blank it was made of), and "%"
// itself, so that every escaped name reads back as one name only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The host name of an 8.3 directory name (11 bytes, as the search shows it): the name
// characters, blanks left out, and a dot and the extension characters when there are any, as
// DOS writes the name in a path ("README.TXT", "NOEXT").
std::string host_name_from_short(const std::uint8_t* dir_name);

// The 11 bytes of an 8.3 directory name as the console shows them, blanks kept ("README  TXT"),
// in UTF-8 (the console writes it in its own encoding): each Shift-JIS character decoded, every
// other byte that is no character there, and "%", written as "%XX", so no byte of a damaged
// entry reaches the terminal as a control byte.
std::string shown_short_name(const std::uint8_t* dir_name);

// A long name (UTF-8) as a host name: a byte below 20h or 7Fh, and "%", is written as "%XX".
std::string host_name_from_long(std::string_view long_name);

// `name` with " (n)" put before its extension (the part from its last ".", unless that is its
// first character): "REPORT.TXT" and 2 give "REPORT (2).TXT".
std::string numbered_name(std::string_view name, unsigned n);

// The host names a run has written, compared without regard to ASCII case: a destination on a
// file system that folds case (a FAT-formatted stick) takes "Foo.txt" and "FOO.TXT" for one file.
// For each name a run numbered, the number to try first next time, so that ten thousand files of
// one name take ten thousand tries in all, not one more for each.
struct WrittenNames {
  std::set<std::string> folded;                 // each name with its ASCII letters in lower case
  std::map<std::string, unsigned> next_number;  // by folded name
};
bool was_written(const WrittenNames& written, std::string_view name);
void note_written(WrittenNames* written, std::string_view name);

// `name` itself when the run has not written it yet; otherwise the first numbered_name, from
// the number after the one this name was given last (2 the first time), that the run has not
// written and that `exists` does not find. Nothing only when every number a 32-bit count holds
// is taken (no run and no directory comes near that).
std::optional<std::string> distinct_name(WrittenNames* written, const std::string& name,
                                         const std::function<bool(const std::string&)>& exists);
