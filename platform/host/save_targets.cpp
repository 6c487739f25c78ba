// Which host files a program may create or replace.
#include "platform/host/save_targets.h"

#include <sys/stat.h>

#include "platform/host/drive_identity.h"

namespace dos {

bool may_save_to(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;  // nothing there: creating it decides
  return S_ISREG(st.st_mode) && !host::is_mapped_drive_medium(path);
}

}  // namespace dos
