// The lines on standard error that name a drive: the list a writer prints before its first
// question, a drive variable that cannot be used, and a program's own remark on a drive. BIOS
// drives and DOS drives build them here, so every program names a drive in one form:
//
//   HDD81=/dev/sdb: 3907029168 sectors, will be written
//   DOSDRIVE_E=disk.img: from sector 3Fh, 32067 sectors of 1024 bytes, read only
//   DOSDRIVE_G=rescued: directory, will be written
//   HDD81=/dev/sdb: 2048 sectors, in use (mounted)
//   HDD80=missing.img: No such file or directory
//   HDD80: not set
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// What a drive line says of the medium behind a drive.
struct DriveMedium {
  bool directory = false;          // a host directory (a DOS directory drive): nothing else said
  std::uint64_t first_sector = 0;  // the drive's first sector in its file or device, said if not 0
  std::uint64_t sectors = 0;       // the drive's size in its own sectors
  unsigned sector_bytes = 512;     // the drive's sector size, said if not 512 bytes
};

// What the program does with a drive: reads it, writes it, or would write it but cannot have it,
// because the device (or a partition of it) is mounted or another holder has it open
// exclusively.
enum class DriveUse { read_only, written, in_use_mounted, in_use_held_open };

// Whether a drive of this use stops the program before it writes anything.
bool in_use_elsewhere(DriveUse use);

// "VARIABLE=value", as a line names a drive's setting; the variable alone when `value` is empty.
std::string setting_text(std::string_view variable, std::string_view value);

// "<setting>: <what>\n".
std::string setting_line(std::string_view setting, std::string_view what);

// The line of a drive in the list: "VARIABLE=path: <medium>, <use>\n".
std::string drive_line(std::string_view variable, std::string_view path, const DriveMedium& medium,
                       DriveUse use);

// Writes `line` to standard error at once, past the console's buffered output.
void tell(std::string_view line);

}  // namespace host
