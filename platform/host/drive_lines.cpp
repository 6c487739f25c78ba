// The drive lines on standard error.
#include "platform/host/drive_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace host {
namespace {

// Builds the text that says what a drive setting maps and how it is used, and writes such text to
// descriptor 2. drive_line joins the setting, the medium and the use through setting_line, which
// adds the newline; tell sends out whatever it is given. A 1000-sector medium with 512-byte
// sectors gives "HDD80=/dev/sdb: 1000 sectors, read only".
std::string medium_text(const DriveMedium& medium) {
  if (medium.directory) return "directory";
  char text[96];
  int n = 0;
  if (medium.first_sector != 0) {
    n = std::snprintf(text, sizeof text, "from sector %llXh, ",
                      static_cast<unsigned long long>(medium.first_sector));
  }
  // `n` is where the text so far ends, so each part overwrites the terminator before it. Even the
  // largest numbers make 79 characters in all, which fits the buffer.
  n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%llu sectors",
                     static_cast<unsigned long long>(medium.sectors));
  if (medium.sector_bytes != 512) {
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " of %u bytes",
                  medium.sector_bytes);
  }
  return text;
}

std::string_view use_text(DriveUse use) {
  switch (use) {
    case DriveUse::read_only: return "read only";
    case DriveUse::written: return "will be written";
    case DriveUse::in_use_mounted: return "in use (mounted)";
    case DriveUse::in_use_held_open: return "in use (held open)";
  }
  return "read only";
}

}  // namespace

bool in_use_elsewhere(DriveUse use) {
  return use == DriveUse::in_use_mounted || use == DriveUse::in_use_held_open;
}

std::string setting_text(std::string_view variable, std::string_view value) {
  std::string text(variable);
  // An empty value leaves the bare variable name, without '='.
  if (!value.empty()) text.append("=").append(value);
  return text;
}

std::string setting_line(std::string_view setting, std::string_view what) {
  std::string line(setting);
  line.append(": ").append(what).append("\n");
  return line;
}

std::string drive_line(std::string_view variable, std::string_view path, const DriveMedium& medium,
                       DriveUse use) {
  return setting_line(setting_text(variable, path),
                      medium_text(medium) + ", " + std::string(use_text(use)));
}

void tell(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to say it: the program's own output still tells the failure
    // A write may take only part of the line; the rest goes out on the next pass.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace host
