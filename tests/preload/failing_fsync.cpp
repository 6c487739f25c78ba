// Preloaded into a program under test to make every fsync fail with EIO, so the report of a
// saved file whose data cannot be made durable can be reached.
#include <cerrno>

extern "C" int fsync(int) {
  errno = EIO;
  return -1;
}
