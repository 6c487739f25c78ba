// Host medium identities from stat and sysfs.
#include "platform/host/drive_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace host {
namespace {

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
  // "8:1" gives major 8, minor 1. Device 0 stands for "none", which the callers test for.
  if (!(in >> major_number >> colon >> minor_number) || colon != ':') return 0;
  return makedev(major_number, minor_number);
}

// The disk a partition belongs to: sysfs shows the partition as a subdirectory of its disk.
dev_t disk_of_partition(dev_t device) {
  const std::string dir = sysfs_block_dir(device);
  if (!exists(dir + "/partition")) return 0;
  // The sysfs entry is a symbolic link into the device tree, so ".." is resolved from the
  // partition's real directory and leads to its disk, not to /sys/dev/block.
  return read_dev_file(dir + "/../dev");
}

void add_loop_file(MediumIdentity& id, dev_t device) {
  std::ifstream in(sysfs_block_dir(device) + "/loop/backing_file");
  std::string file;
  if (!std::getline(in, file) || file.empty()) return;
  struct stat st {};
  // A backing file that no longer has this name leaves has_loop_file false, so the device then
  // matches by block number only.
  if (::stat(file.c_str(), &st) != 0) return;
  id.has_loop_file = true;
  id.loop_file_device = st.st_dev;
  id.loop_file_inode = st.st_ino;
}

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
    // The loop directory belongs to the whole loop device, so a partition on one is looked up
    // through its disk.
    add_loop_file(id, id.whole_disk != 0 ? id.whole_disk : id.block);
  }
  return id;
}

bool same_file(dev_t device, ino_t inode, const MediumIdentity& file) {
  // Inode numbers are unique only within one file system, so the device must match too.
  return !file.is_block && file.file_device == device && file.file_inode == inode;
}

bool block_overlap(const MediumIdentity& a, const MediumIdentity& b) {
  // With disk 8:0 and its partitions 8:1 and 8:2, the disk overlaps either partition, but the
  // partitions do not overlap each other: sharing a whole_disk is not enough. A whole_disk of 0
  // means no partition and must not match.
  return a.block == b.block || (a.whole_disk != 0 && a.whole_disk == b.block) ||
         (b.whole_disk != 0 && b.whole_disk == a.block);
}

}  // namespace

MediumIdentity identify_path(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link gets the identity of its target.
  if (::stat(path.c_str(), &st) != 0) return {};
  return identity_of(st);
}

MediumIdentity identify_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return identity_of(st);
}

bool share_medium(const MediumIdentity& a, const MediumIdentity& b) {
  // A path that cannot be examined, or is neither a regular file nor a block device, matches
  // nothing, not even itself.
  if (!a.known || !b.known) return false;
  if (a.is_block && b.is_block) return block_overlap(a, b);
  if (!a.is_block && !b.is_block) return same_file(a.file_device, a.file_inode, b);
  const MediumIdentity& device = a.is_block ? a : b;
  const MediumIdentity& file = a.is_block ? b : a;
  // A file and a block device share a medium only when the file backs that loop device.
  return device.has_loop_file && same_file(device.loop_file_device, device.loop_file_inode, file);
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

bool is_mapped_drive_medium(const MediumIdentity& target) {
  if (!target.known) return false;
  // The environment is read and each mapped path identified anew on every call, so a changed
  // mapping takes effect at once.
  for (const std::string& mapped : mapped_drive_paths()) {
    if (share_medium(target, identify_path(mapped))) return true;
  }
  return false;
}

}  // namespace host
