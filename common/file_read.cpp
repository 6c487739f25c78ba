// Reading a named file into a buffer.
#include "common/file_read.h"

#include <unistd.h>

#include <cerrno>

std::size_t read_up_to(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}
