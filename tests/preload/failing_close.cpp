// Preloaded into a program under test to make the close of one file report that its last writes
// failed, as a full or failing medium does (NFS, a quota): DISKMEND_FAIL_CLOSE=NAME makes every
// close of a descriptor whose file's last path component is NAME close it and fail with EIO.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fd_name.h"

namespace {

bool names_failing_file(int fd) {
  const char* name = std::getenv("DISKMEND_FAIL_CLOSE");
  return name != nullptr && fd_has_name(fd, name);
}

}  // namespace

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  const bool failing = names_failing_file(fd);
  const int result = next(fd);
  if (!failing || result != 0) return result;
  errno = EIO;
  return -1;
}
