// Preloaded into a program under test to make the close of one file report that its last writes
// failed, as a full or failing medium does (NFS, a quota): DISKMEND_FAIL_CLOSE=NAME makes every
// close of a descriptor whose file's last path component is NAME close it and fail with EIO.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool names_failing_file(int fd) {
  const char* name = std::getenv("DISKMEND_FAIL_CLOSE");
  if (name == nullptr) return false;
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

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  const bool failing = names_failing_file(fd);
  const int result = next(fd);
  if (!failing || result != 0) return result;
  errno = EIO;
  return -1;
}
