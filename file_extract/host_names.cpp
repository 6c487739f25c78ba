// RUNGRAB's host file names.
#include "file_extract/host_names.h"

#include <iconv.h>

#include <cstdio>

namespace {

// Builds destination names in two stages: the bytes of a directory entry or a long name become
// printable text, then a name already used in the run gets a number. Both short-name functions go
// through decode_part, which converts characters with iconv and escapes what fails. The caller
// keeps one WrittenNames for the run and must call note_written after distinct_name, which itself
// stores only the next number to try.
void append_escaped(std::uint8_t byte, std::string* out) {
  char text[4];
  std::snprintf(text, sizeof text, "%%%02X", byte);
  *out += text;
}

bool is_control(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// The gap between the two ranges holds the half-width katakana, which are single bytes.
bool is_lead_byte(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// `bytes` (one code-page-932 character) in UTF-8; nothing when the page does not define it.
std::optional<std::string> cp932_character(std::string_view bytes) {
  static const iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // The converter is kept between calls, so it is put back to its initial state in case an earlier
  // conversion failed midway.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string in(bytes);
  char out[8];
  char* in_at = in.data();
  char* out_at = out;
  std::size_t in_left = in.size();
  std::size_t out_left = sizeof out;
  if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) ||
      in_left != 0) {
    return std::nullopt;
  }
  return std::string(out, static_cast<std::size_t>(out_at - out));
}

// Bytes of an 8.3 name in UTF-8, blanks left out unless `keep_blanks`.
std::string decode_part(std::string_view bytes, bool keep_blanks = false) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte == ' ' && !keep_blanks) {
      ++i;
    } else if (byte < 0x80 && !is_control(byte) && byte != '/' && byte != '\\' && byte != '%') {
      out += static_cast<char>(byte);
      ++i;
    } else {
      // 83h followed by 41h is tried as one character of width 2; 83h as the last byte of the view
      // is tried alone and, when that fails, becomes "%83".
      const std::size_t width = is_lead_byte(byte) && i + 1 < bytes.size() ? 2 : 1;
      const std::optional<std::string> character =
          byte >= 0x80 ? cp932_character(bytes.substr(i, width)) : std::nullopt;
      if (character) {
        out += *character;
        i += width;
      } else {
        append_escaped(byte, &out);  // the byte alone; what follows it is read on its own
        ++i;
      }
    }
  }
  return out;
}

}  // namespace

std::string host_name_from_short(const std::uint8_t* dir_name) {
  const std::string_view bytes(reinterpret_cast<const char*>(dir_name), 11);
  std::string base = decode_part(bytes.substr(0, 8));
  if (base.empty()) base = "%20";
  if (base.front() == '.') base.replace(0, 1, "%2E");
  const std::string extension = decode_part(bytes.substr(8, 3));
  return extension.empty() ? base : base + "." + extension;
}

std::string shown_short_name(const std::uint8_t* dir_name) {
  return decode_part(std::string_view(reinterpret_cast<const char*>(dir_name), 11), true);
}

std::string host_name_from_long(std::string_view long_name) {
  std::string out;
  for (const char c : long_name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (is_control(byte) || c == '%') {
      append_escaped(byte, &out);
    } else {
      out += c;
    }
  }
  return out;
}

std::string numbered_name(std::string_view name, unsigned n) {
  const std::size_t dot = name.rfind('.');
  // For ".profile" dot is 0, so cut is the full length and the number goes last: ".profile (2)".
  const std::size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, cut)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(cut));
}

namespace {

// The name with its ASCII letters in lower case.
std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    // Bytes of multi-byte UTF-8 characters are 80h or above, so this leaves them unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

bool was_written(const WrittenNames& written, std::string_view name) {
  return written.folded.count(folded(name)) != 0;
}

void note_written(WrittenNames* written, std::string_view name) {
  written->folded.insert(folded(name));
}

std::optional<std::string> distinct_name(WrittenNames* written, const std::string& name,
                                         const std::function<bool(const std::string&)>& exists) {
  // exists is not asked about the plain name, only about numbered candidates.
  if (!was_written(*written, name)) return name;
  // A name not numbered before gets a new entry of 0, which the loop raises to 2; once "A (2).TXT"
  // is given out, the entry holds 3.
  unsigned& next = written->next_number[folded(name)];
  // After the largest unsigned value ++n wraps to 0, which ends the search.
  for (unsigned n = next < 2 ? 2 : next; n != 0; ++n) {
    std::string candidate = numbered_name(name, n);
    if (!was_written(*written, candidate) && !exists(candidate)) {
      next = n + 1;
      return candidate;
    }
  }
  return std::nullopt;
}
