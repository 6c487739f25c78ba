// Which host medium a path or descriptor is: the same file through any name or link, the same
// block device, a partition and the disk it belongs to, a loop device and the file behind it.
// Copy programs and the save dialogue use it so that nothing is ever written over a drive that a
// program reads from.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

struct MediumIdentity {
  bool known = false;
  bool is_block = false;
  dev_t file_device = 0;  // regular file: the file system's device
  ino_t file_inode = 0;   // regular file: the inode
  dev_t block = 0;        // block device: its device number
  dev_t whole_disk = 0;   // block device that is a partition: the disk's device number; else 0
  // The regular file behind a loop device (or behind the disk of a loop partition).
  bool has_loop_file = false;
  dev_t loop_file_device = 0;
  ino_t loop_file_inode = 0;
};

MediumIdentity identify_path(const std::string& path);
MediumIdentity identify_descriptor(int fd);

// Whether writing one would change what the other holds: the same file, the same block device,
// a partition and its disk (either way round), or a loop device and its backing file.
bool share_medium(const MediumIdentity& a, const MediumIdentity& b);

// Whether block device `device`, or a partition of it, is mounted as this process sees the
// host's mounts (/proc/self/mountinfo): by its device number or by the device its source names.
bool is_mounted(dev_t device);

// The paths the environment maps as drives: HDD80..HDD87, DOSDRIVE_A..DOSDRIVE_Z, ATA00, ATA01,
// ATA10, ATA11 (set and non-empty ones only).
std::vector<std::string> mapped_drive_paths();

// Whether the file at `path` is, or shares its medium with, a mapped drive's backing.
bool is_mapped_drive_medium(const std::string& path);
bool is_mapped_drive_medium(const MediumIdentity& target);

}  // namespace host
