// Whole-file replacement through a temporary file and a rename.
#include "platform/host/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/save_targets.h"

namespace {

bool refuse(std::string* why, const char* reason) {
  *why = reason;
  return false;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal that interrupts the write before a byte went out is no failure: the same remaining
    // bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/NAME" gives "/", since the text before its only slash is empty; "a/b/NAME" gives "a/b".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename itself is made durable with the directory that holds the name.
void sync_directory(const std::string& path) {
  const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // No failure is reported from here: the new contents already stand under the name.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool replace_file_atomically(const std::string& path, std::string_view bytes, std::string* why) {
  if (!host::may_save_to(path)) return refuse(why, "not a file that may be replaced");
  // The temporary lies in the target's own directory because rename cannot cross file systems.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return refuse(why, std::strerror(errno));
  // The data must reach the medium before the rename; otherwise a crash could leave the name on an
  // incomplete file.
  const bool stored = write_all(fd, bytes) && ::fsync(fd) == 0;
  // close may overwrite errno, so the reason of a failed write or fsync is kept first.
  const int saved_errno = errno;
  if (::close(fd) != 0 || !stored) {
    ::unlink(temporary.c_str());
    return refuse(why, std::strerror(stored ? errno : saved_errno));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept before unlink, which may set errno itself.
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return refuse(why, std::strerror(rename_errno));
  }
  sync_directory(path);
  return true;
}
