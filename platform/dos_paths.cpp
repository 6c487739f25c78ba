// The root directory of DOS drive A on the host.
#include "platform/dos_paths.h"

#include <cstdlib>

namespace dos {

namespace {

bool is_single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The host directory behind "A:\", with a trailing '/' (empty for the working directory).
std::string drive_a_root() {
  const char* mapped = std::getenv("DOSDRIVE_A");
  if (mapped == nullptr || *mapped == '\0') return "";
  std::string root = mapped;
  if (root.back() != '/') root += '/';
  return root;
}

} // namespace

std::string upper_case_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::optional<std::string> drive_a_root_file(std::string_view name) {
  if (!is_single_component(name)) return std::nullopt;
  return drive_a_root() + upper_case_name(name);
}

} // namespace dos
