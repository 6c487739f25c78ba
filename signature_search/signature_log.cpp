// The signature log.
#include "signature_search/signature_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/dialogue.h"
#include "platform/host/save_targets.h"
#include "signature_search/block_tests.h"

namespace {

// Formats log lines in a buffer lent by the caller and writes them to the one descriptor held
// here. The buffer must be set before the first siglog_printf.
int log_handle = -1;
char* line_buffer = nullptr;

}  // namespace

void siglog_use_line_buffer(char* buffer) { line_buffer = buffer; }

void siglog_open(const std::string& path) { log_handle = host::open_save_target(path, O_WRONLY); }

void write_log_line(const char* text) {
  const std::size_t size = std::strlen(text);
  ssize_t written = -1;
  do {
    written = ::write(log_handle, text, size);
  } while (written < 0 && errno == EINTR);
  // After a failed open the handle is negative, so write returns -1 and the run ends here too.
  if (written != static_cast<ssize_t>(size)) fail("\nログファイルの容量が不足しています。\n");
}

void siglog_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // Cuts a line after 127 bytes, leaving room for the closing zero.
  std::vsnprintf(line_buffer, log_line_size, format, args);
  va_end(args);
  write_log_line(line_buffer);
}

void siglog_close() {
  if (log_handle < 0) return;
  ::close(log_handle);
  log_handle = -1;
}
