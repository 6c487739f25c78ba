// The surface log of SURFSCAN: the report of each run appended to one Shift-JIS file with CR-LF
// lines in the root of drive A. The log is open from log_open to log_finish or log_abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/disk.h"

// Each line is formatted into a cleared buffer of this size; at most size - 1 bytes of it are
// written.
inline constexpr std::size_t log_line_buffer_size = 130;

// What the header of a log entry shows.
struct SurfaceLogHeader {
  std::string banner;          // the banner as printed on the console, ending in CR-LF
  std::time_t start_time = 0;  // the start time shown on the console
  std::uint8_t drive = 0x80;
  DriveFigures figures;  // geometry 0 when the size came from the partition table
  bool range = false;    // /A given: the range line follows the total
  std::uint64_t lower = 0;
  std::uint64_t upper = 0;
};

// Opens (or creates) the log at `host_path` for appending and writes the header. False when the
// file cannot be opened or created; nothing is then written.
bool log_open(const std::string& host_path, const SurfaceLogHeader& header);

// The requested and the effective time-out, after the header (with /T).
void log_timeout_settings(double seconds);

void log_range_error(std::uint64_t first, std::uint64_t last, unsigned status);
void log_range_timeout(std::uint64_t first, std::uint64_t last);
void log_sector_error(std::uint64_t sector, unsigned status);

// The closing line of a finished or an aborted test; then the log is closed. Without an open
// log they do nothing.
void log_finish();
void log_abort();

// Whether any log write came up short since the log was opened.
bool log_lines_lost();

// Turns the first line feed of the text into CR-LF; later line feeds stay as they are.
void lf_to_crlf(std::string* text);

// The bytes written for one line of UTF-8 text: Shift-JIS, held to the line buffer. A longer
// line loses the end of its text, never half of a double-byte character, and keeps its
// trailing CR-LF, so each entry still has one report per line.
std::string log_line_bytes(std::string_view utf8_line);
