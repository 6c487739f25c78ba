// Preloaded into a program under test to make the opening of one file fail when it is not a
// creation, so the failure of a reopen right after a successful create can be reached:
// DISKMEND_FAIL_REOPEN=NAME makes every openat without O_CREAT of a path whose last component
// is NAME fail with EACCES.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool is_failing_reopen(const char* path, int flags) {
  const char* name = std::getenv("DISKMEND_FAIL_REOPEN");
  if (name == nullptr || (flags & O_CREAT) != 0) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

using OpenAt = int (*)(int, const char*, int, ...);

int forward(const char* symbol, int dir, const char* path, int flags, mode_t mode) {
  static OpenAt next_openat = nullptr;
  static OpenAt next_openat64 = nullptr;
  OpenAt& next = symbol[6] == '6' ? next_openat64 : next_openat;
  if (next == nullptr) next = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, symbol));
  if (is_failing_reopen(path, flags)) {
    errno = EACCES;
    return -1;
  }
  return next(dir, path, flags, mode);
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return forward("openat", dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return forward("openat64", dir, path, flags, mode);
}
