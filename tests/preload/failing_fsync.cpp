// Preloaded into a program under test to make fsync fail with EIO, so the report of a saved file
// whose data cannot be made durable can be reached: every fsync, or with
// DISKMEND_FAIL_FSYNC=NAME only that of a file whose last path component is NAME.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_failing(int fd) {
  const char* name = std::getenv("DISKMEND_FAIL_FSYNC");
  if (name == nullptr) return true;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (!is_failing(fd)) return next(fd);
  errno = EIO;
  return -1;
}
