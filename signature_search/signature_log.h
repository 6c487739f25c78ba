// The signature log: one file, open for writing from its header to the end of the run. Its bytes
// are exactly the lines as formatted (plain ASCII, whatever the console's encoding), and every
// line goes in through write_log_line, one write per line.
#pragma once

#include <string>

// The block the header lines are formatted in (log_line_size bytes, allocated at start-up).
void siglog_use_line_buffer(char* buffer);

// Opens the existing file at `path` for writing. When that fails, the first line written reports
// the full log.
void siglog_open(const std::string& path);

// Writes the strlen(text) bytes of `text` in one request. When fewer are written, prints
// "\nログファイルの容量が不足しています。\n" and ends the program with status 1.
void write_log_line(const char* text);

// Formats one line into the line buffer and writes it with write_log_line.
void siglog_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Closes the log (nothing when it is not open).
void siglog_close();
