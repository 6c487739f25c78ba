// Preloaded into a program under test to stand for a medium with bad sectors, and to count what
// the program asks of it. Every pread of the file whose last path component is
// DISKMEND_MEDIUM_NAME (through any descriptor: cached or O_DIRECT):
// - is written as a line "OFFSET LENGTH RESULT" (bytes, decimal; RESULT -1 for a failure) to
//   the file DISKMEND_MEDIUM_LOG, when set;
// - fails with EIO when it covers a sector of DISKMEND_MEDIUM_BAD ("A-B,C,...": decimal 512-byte
//   sectors), as a dying disk fails every read over its bad sectors;
// - takes DISKMEND_MEDIUM_SLOW_MS milliseconds longer when it covers a sector of
//   DISKMEND_MEDIUM_SLOW (the same form), a signal meanwhile cutting the wait short as a read of
//   a disk is not: the wait goes on for what is left of it.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fd_name.h"

namespace {

using Pread = ssize_t (*)(int, void*, size_t, off_t);

// Whether [first, last] meets a sector of the list `text` ("A-B,C,...").
bool covers(const char* text, unsigned long long first, unsigned long long last) {
  while (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const unsigned long long low = std::strtoull(text, &end, 10);
    unsigned long long high = low;
    if (*end == '-') high = std::strtoull(end + 1, &end, 10);
    if (low <= last && high >= first) return true;
    text = *end == ',' ? end + 1 : nullptr;
  }
  return false;
}

void sleep_through_signals(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void log_read(off_t offset, size_t length, ssize_t result) {
  const char* log = std::getenv("DISKMEND_MEDIUM_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%lld %zu %lld\n", static_cast<long long>(offset),
                              length, static_cast<long long>(result));
  [[maybe_unused]] const ssize_t put = ::write(fd, line, static_cast<size_t>(n));
  ::close(fd);
}

ssize_t medium_read(Pread next, int fd, void* buffer, size_t length, off_t offset) {
  const char* name = std::getenv("DISKMEND_MEDIUM_NAME");
  if (name == nullptr || length == 0 || !fd_has_name(fd, name)) {
    return next(fd, buffer, length, offset);
  }
  const unsigned long long first = static_cast<unsigned long long>(offset) / 512;
  const unsigned long long last = (static_cast<unsigned long long>(offset) + length - 1) / 512;
  if (covers(std::getenv("DISKMEND_MEDIUM_SLOW"), first, last)) {
    const char* ms = std::getenv("DISKMEND_MEDIUM_SLOW_MS");
    sleep_through_signals(ms != nullptr ? std::atol(ms) : 100);
  }
  ssize_t result = -1;
  if (covers(std::getenv("DISKMEND_MEDIUM_BAD"), first, last)) {
    errno = EIO;
  } else {
    result = next(fd, buffer, length, offset);
  }
  const int kept = errno;
  log_read(offset, length, result);
  errno = kept;
  return result;
}

Pread next_of(const char* symbol) { return reinterpret_cast<Pread>(dlsym(RTLD_NEXT, symbol)); }

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t length, off_t offset) {
  static Pread next = next_of("pread");
  return medium_read(next, fd, buffer, length, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t length, off_t offset) {
  static Pread next = next_of("pread64");
  return medium_read(next, fd, buffer, length, offset);
}
