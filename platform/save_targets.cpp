// Which host files a program may create or replace.
#include "platform/save_targets.h"

#include <sys/stat.h>

#include <cstdlib>

namespace dos {
namespace {

// The variables that name the backing of a mapped drive.
std::string backing_variable(unsigned index) {
  if (index < 8) return "HDD8" + std::to_string(index);
  index -= 8;
  if (index < 4) {
    static constexpr const char* ata[] = {"ATA00", "ATA01", "ATA10", "ATA11"};
    return ata[index];
  }
  index -= 4;
  return std::string("DOSDRIVE_") + static_cast<char>('A' + index);
}

constexpr unsigned backing_variable_count = 8 + 4 + 26;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_mapped_backing(const struct stat& file) {
  for (unsigned i = 0; i < backing_variable_count; ++i) {
    const char* value = std::getenv(backing_variable(i).c_str());
    struct stat backing;
    if (value != nullptr && *value != '\0' && ::stat(value, &backing) == 0 &&
        same_file(file, backing)) {
      return true;
    }
  }
  return false;
}

} // namespace

bool may_save_to(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;  // nothing there: creating it decides
  return S_ISREG(st.st_mode) && !is_mapped_backing(st);
}

} // namespace dos
