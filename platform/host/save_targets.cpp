// Which host files a program may create or replace.
#include "platform/host/save_targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/drive_identity.h"

namespace host {

bool may_save_to(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;  // nothing there: creating it decides
  return S_ISREG(st.st_mode) && !is_mapped_drive_medium(path);
}

bool may_save_to(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         !is_mapped_drive_medium(identify_descriptor(fd));
}

int open_save_target(const std::string& path, int flags) {
  if (!may_save_to(path)) return -1;
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (may_save_to(fd)) return fd;
  ::close(fd);
  return -1;
}

}  // namespace host
