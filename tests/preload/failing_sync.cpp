// Preloaded into a program under test to make every fdatasync fail with EIO, so the reports of
// written data that cannot be made durable can be reached.
#include <cerrno>

extern "C" int fdatasync(int) {
  errno = EIO;
  return -1;
}
