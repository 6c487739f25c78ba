// Host medium identities from stat and sysfs.
#include "platform/host/drive_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace host {
namespace {

// Turns stat results into identities that can be compared and, with sysfs and mountinfo, ties a
// partition to its disk, a loop device to its backing file and a mount to its block device.
// identify_path and identify_descriptor both go through identity_of, share_medium compares two of
// the results, and is_mapped_drive_medium runs that comparison against the drive paths of the
// environment. Nothing is cached, so the answers follow the host's state at the time of the call.
// A failed stat gives an identity that is not known, and that matches nothing.
std::string sysfs_block_dir(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "MAJ:MIN" as sysfs writes it in a "dev" file.
dev_t read_dev_file(const std::string& path) {
  std::ifstream in(path);
  unsigned major_number = 0, minor_number = 0;
  char colon = 0;
  // Both numbers and the colon must parse, as in "8:1"; a file that could not be opened fails here
  // too, so 0 means no device.
  if (!(in >> major_number >> colon >> minor_number) || colon != ':') return 0;
  return makedev(major_number, minor_number);
}

// The disk a partition belongs to: sysfs shows the partition as a subdirectory of its disk.
dev_t disk_of_partition(dev_t device) {
  const std::string dir = sysfs_block_dir(device);
  if (!exists(dir + "/partition")) return 0;
  // The host follows the sysfs link before it applies "..", so this lands in the disk's directory:
  // for partition 8:1 of disk 8:0 the file read holds "8:0".
  return read_dev_file(dir + "/../dev");
}

// Leaves `id` untouched when the device has no backing file or stat cannot reach it, so
// has_loop_file is set only together with both numbers.
void add_loop_file(MediumIdentity& id, dev_t device) {
  std::ifstream in(sysfs_block_dir(device) + "/loop/backing_file");
  std::string file;
  if (!std::getline(in, file) || file.empty()) return;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  id.has_loop_file = true;
  id.loop_file_device = st.st_dev;
  id.loop_file_inode = st.st_ino;
}

// Anything but a regular file or a block device, a directory for instance, stays not known.
MediumIdentity identity_of(const struct stat& st) {
  MediumIdentity id;
  if (S_ISREG(st.st_mode)) {
    id.known = true;
    id.file_device = st.st_dev;
    id.file_inode = st.st_ino;
  } else if (S_ISBLK(st.st_mode)) {
    id.known = true;
    id.is_block = true;
    id.block = st.st_rdev;
    id.whole_disk = disk_of_partition(st.st_rdev);
    // The backing file is listed under the loop disk, not under its partitions, so a partition
    // asks through its disk.
    add_loop_file(id, id.whole_disk != 0 ? id.whole_disk : id.block);
  }
  return id;
}

// `candidate` is `device` or one of its partitions.
bool on_device(dev_t candidate, dev_t device) {
  return candidate != 0 && (candidate == device || disk_of_partition(candidate) == device);
}

// A mount source as mountinfo writes it (blanks and backslashes as octal escapes), undone.
std::string unescaped(std::string_view field) {
  std::string text;
  const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The bound keeps all three digits inside the field. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a
    // blank; a backslash without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      const auto digit = [&](std::size_t k) { return static_cast<unsigned>(field[i + k] - '0'); };
      text.push_back(static_cast<char>(digit(1) * 64 + digit(2) * 8 + digit(3)));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

// One mountinfo line: "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS".
bool mount_line_on_device(const std::string& line, dev_t device) {
  std::istringstream fields(line);
  std::string id, parent, numbers;
  unsigned major_number = 0, minor_number = 0;
  char colon = 0;
  if (!(fields >> id >> parent >> numbers)) return false;
  std::istringstream pair(numbers);
  if (pair >> major_number >> colon >> minor_number && colon == ':' &&
      on_device(makedev(major_number, minor_number), device)) {
    return true;
  }
  // Some file systems, btrfs among them, show a device number of their own in mountinfo, so the
  // source is tried as well. The number of tags varies, hence the search for the dash; a source
  // such as "tmpfs" has no leading '/' and names no device.
  const std::size_t dash = line.find(" - ");
  if (dash == std::string::npos) return false;
  std::istringstream tail(line.substr(dash + 3));
  std::string type, source;
  if (!(tail >> type >> source) || source.empty() || source[0] != '/') return false;
  struct stat st {};
  return ::stat(unescaped(source).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
         on_device(st.st_rdev, device);
}

// An inode number is unique only within its file system, so the device must match too.
bool same_file(dev_t device, ino_t inode, const MediumIdentity& file) {
  return !file.is_block && file.file_device == device && file.file_inode == inode;
}

// Two partitions of one disk do not overlap: 8:1 and 8:2 share whole_disk 8:0, but neither is 8:0
// itself.
bool block_overlap(const MediumIdentity& a, const MediumIdentity& b) {
  return a.block == b.block || (a.whole_disk != 0 && a.whole_disk == b.block) ||
         (b.whole_disk != 0 && b.whole_disk == a.block);
}

}  // namespace

MediumIdentity identify_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return identity_of(st);
}

MediumIdentity identify_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return identity_of(st);
}

bool share_medium(const MediumIdentity& a, const MediumIdentity& b) {
  // Without this, two identities that are not known would compare equal, all their numbers being
  // 0.
  if (!a.known || !b.known) return false;
  if (a.is_block && b.is_block) return block_overlap(a, b);
  if (!a.is_block && !b.is_block) return same_file(a.file_device, a.file_inode, b);
  const MediumIdentity& device = a.is_block ? a : b;
  const MediumIdentity& file = a.is_block ? b : a;
  return device.has_loop_file && same_file(device.loop_file_device, device.loop_file_inode, file);
}

bool is_mounted(dev_t device) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (mount_line_on_device(line, device)) return true;
  }
  return false;
}

std::vector<std::string> mapped_drive_paths() {
  std::vector<std::string> names;
  for (char n = '0'; n <= '7'; ++n) names.push_back(std::string("HDD8") + n);
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    names.push_back(std::string("DOSDRIVE_") + letter);
  for (const char* ata : {"ATA00", "ATA01", "ATA10", "ATA11"}) names.emplace_back(ata);
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') paths.emplace_back(value);
  }
  return paths;
}

bool is_mapped_drive_medium(const std::string& path) {
  return is_mapped_drive_medium(identify_path(path));
}

// A mapped path that is missing or is a directory has no known identity and so matches nothing.
bool is_mapped_drive_medium(const MediumIdentity& target) {
  if (!target.known) return false;
  for (const std::string& mapped : mapped_drive_paths()) {
    if (share_medium(target, identify_path(mapped))) return true;
  }
  return false;
}

}  // namespace host
