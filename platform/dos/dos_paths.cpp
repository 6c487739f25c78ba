// The root directory of DOS drive A on the host.
#include "platform/dos/dos_paths.h"

#include <cstdlib>

namespace dos {

namespace {

bool is_single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// "DIR\SUB\NAME" as a host path below the root ("DIR/SUB/NAME"); a leading "\" names the root
// itself. Nothing when a component is empty, "." or "..", or holds '/' or a NUL.
std::optional<std::string> host_relative_path(std::string_view dos_path) {
  if (!dos_path.empty() && dos_path.front() == '\\') dos_path.remove_prefix(1);
  std::string host_path;
  for (;;) {
    const std::size_t separator = dos_path.find('\\');
    const std::string_view component = dos_path.substr(0, separator);
    if (!is_single_component(component)) return std::nullopt;
    host_path += upper_case_name(component);
    if (separator == std::string_view::npos) return host_path;
    host_path += '/';
    dos_path.remove_prefix(separator + 1);
  }
}

// The host directory behind "A:\", with a trailing '/' (empty for the working directory).
std::string drive_a_root() {
  const char* mapped = std::getenv("DOSDRIVE_A");
  if (mapped == nullptr || *mapped == '\0') return "";
  std::string root = mapped;
  if (root.back() != '/') root += '/';
  return root;
}

}  // namespace

std::string upper_case_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::optional<std::string> drive_a_root_file(std::string_view name) {
  const std::optional<std::string> relative = host_relative_path(name);
  if (!relative) return std::nullopt;
  return drive_a_root() + *relative;
}

}  // namespace dos
