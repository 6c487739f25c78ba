// Preloaded into a program under test to make fsync fail with EIO, so the report of a saved file
// whose data cannot be made durable can be reached: every fsync, or with
// DISKMEND_FAIL_FSYNC=NAME only that of a file whose last path component is NAME.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fd_name.h"

namespace {

bool is_failing(int fd) {
  const char* name = std::getenv("DISKMEND_FAIL_FSYNC");
  return name == nullptr || fd_has_name(fd, name);
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (!is_failing(fd)) return next(fd);
  errno = EIO;
  return -1;
}
