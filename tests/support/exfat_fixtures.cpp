// exFAT fixtures made by mkfs.exfat, exfat-fuse and sfdisk, judged by fsck.exfat and SHA-256.
#include "support/exfat_fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/run_program.h"

// Builds exFAT volumes in image files, puts them on partitioned or bare card images, damages
// chosen sectors and reads the results back. A card goes through make_exfat_card: partition table
// first, then a separate volume file that is formatted, filled through a FUSE mount, checked and
// copied in at its start sector. The readers and checkers work on a temporary copy of the volume,
// while the boot region helpers edit the image's sectors directly. Filling and reading need root
// and FUSE, so exfat_unavailable_reason is the question to ask before using them.
extern char** environ;

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The unit of image addresses and counts here, whatever sector size the volume itself uses;
// volumes with larger sectors are converted by a scale factor.
constexpr std::uint32_t sector_size = 512;

// The mount point is a field between spaces in mountinfo, so the added spaces keep /tmp/a/mnt from
// matching /tmp/a/mnt2. An unreadable table counts as not mounted.
bool is_mounted(const std::string& dir) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  const std::string field = " " + dir + " ";
  while (std::getline(mounts, line)) {
    if (line.find(field) != std::string::npos) return true;
  }
  return false;
}

// exfat-fuse serving the volume file `image` through a loop device at a directory of its own,
// run in the foreground as this process's child: once it has been unmounted and the child has
// ended, every write has reached the loop device and so the file.
class ExfatMount {
 public:
  // Failure is reported through ok() and error(), not by an exception. On the early returns child_
  // is still 0, so the destructor has nothing to unmount or reap.
  ExfatMount(const std::string& image, bool read_only) : loop_(image, sector_size) {
    if (loop_.name().empty()) {
      error_ = "no loop device could be set up over " + image;
      return;
    }
    if (dir_.path().empty()) {
      error_ = "no temporary directory";
      return;
    }
    mount_point_ = dir_.path() + "/mnt";
    log_ = dir_.path() + "/exfat-fuse.log";
    fs::create_directory(mount_point_);
    start(read_only);
  }
  // Runs before the members are destroyed, so the unmount is tried while the loop device and the
  // directory still exist.
  ~ExfatMount() { unmount(); }
  // A copy would hold the same child id and mount point, and both objects would try to unmount and
  // reap.
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return mount_point_; }

  // Unmounts and waits for exfat-fuse to end; false when either fails.
  bool unmount() {
    // No child was started, or it has been reaped already. The destructor therefore does nothing
    // after an explicit unmount(), whose result is the one to look at.
    if (child_ <= 0) return mounted_ = false;
    bool ok = true;
    if (mounted_) {
      int tries = 0;
      // EBUSY may pass once another process lets go of the mount, so it is tried up to 50 times,
      // 100 ms apart, about 5 seconds in all. Any other error ends the loop at once.
      while (umount2(mount_point_.c_str(), 0) != 0 && errno == EBUSY && ++tries < 50) {
        std::this_thread::sleep_for(milliseconds(100));
      }
      // The mount table decides, not the last return value of umount2, which may be left over from
      // running out of tries.
      ok = !is_mounted(mount_point_);
    }
    mounted_ = false;
    // wait_child stands first in the condition so that the child is reaped even when the unmount
    // failed.
    ok = wait_child(10000) && ok;
    return ok;
  }

 private:
  // Starts exfat-fuse and polls the mount table until the volume appears. Sets mounted_ on success
  // and error_ otherwise.
  void start(bool read_only) {
    const std::string tool = find_tool("mount.exfat-fuse");
    std::vector<std::string> args = {tool, "-d"};
    if (read_only) args.insert(args.end(), {"-o", "ro"});
    args.insert(args.end(), {loop_.name(), mount_point_});
    // These pointers lead into the strings of args, which must not change or go away until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: descriptor 1 must already be the log when 2
    // is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn returns the error number itself, so an absent tool is given ENOENT and both
    // failures share the message below.
    const int spawned =
        tool.empty() ? ENOENT
                     : posix_spawn(&child_, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      child_ = 0;
      error_ = "mount.exfat-fuse could not be started: " + std::string(std::strerror(spawned));
      return;
    }
    // Polls every 20 ms for up to 10 seconds. On a timeout child_ stays set, so that unmount() can
    // still wait for the process and kill it.
    for (int waited = 0; waited < 10000; waited += 20) {
      if (is_mounted(mount_point_)) {
        mounted_ = true;
        return;
      }
      int status = 0;
      // The child ended without mounting. It is reaped by this call, so its id is cleared and no
      // later kill can reach a process that has been given the same number.
      if (waitpid(child_, &status, WNOHANG) == child_) {
        child_ = 0;
        break;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    error_ =
        "mount.exfat-fuse did not mount " + loop_.name() + ": " + read_file(log_).substr(0, 600);
  }

  // Waits up to `ms` for the child to end, then ends it.
  bool wait_child(int ms) {
    // True only when the child exits with 0 in time. An exit with another code, death by a signal
    // or a timeout gives false, and in each case the child has been reaped and child_ is 0.
    for (int waited = 0; waited < ms; waited += 20) {
      int status = 0;
      if (waitpid(child_, &status, WNOHANG) == child_) {
        child_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = 0;
    return false;
  }

  // Members are destroyed in reverse order, so the directory goes before the loop device.
  LoopDevice loop_;
  TempDir dir_;
  std::string mount_point_;
  std::string log_;
  pid_t child_ = 0;
  bool mounted_ = false;
  std::string error_;
};

// Returns an empty string when everything works. The cheap checks come first; the last step
// formats, mounts and unmounts a real 4 MiB volume, since tools and devices can be present and
// mounting still be refused.
std::string find_reason() {
  if (geteuid() != 0) return "exFAT fixtures need root (loop devices and FUSE mounts)";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "exFAT fixtures need /dev/fuse";
  if (access("/dev/loop-control", R_OK | W_OK) != 0) {
    return "exFAT fixtures need /dev/loop-control";
  }
  for (const char* tool : {"mkfs.exfat", "fsck.exfat", "mount.exfat-fuse", "sfdisk", "sha256sum"}) {
    if (find_tool(tool).empty()) return std::string("exFAT fixtures need ") + tool;
  }
  const TempDir dir;
  const std::string volume = dir.path() + "/probe.img";
  if (!create_image(volume, 8192) || run_tool({"mkfs.exfat", volume}).status != 0) {
    return "mkfs.exfat cannot format a volume file here";
  }
  ExfatMount mount(volume, false);
  if (!mount.ok()) return "exFAT volumes cannot be mounted here: " + mount.error();
  // Called explicitly because the destructor drops the result.
  if (!mount.unmount()) return "exfat-fuse does not unmount cleanly here";
  return "";
}

// Numbered text lines naming the file, cut to `size` bytes.
std::string text_contents(const std::string& name, std::size_t size) {
  std::string text;
  for (unsigned line = 1; text.size() < size; ++line) {
    text += name + " line " + std::to_string(line) + "\r\n";
  }
  text.resize(size);
  return text;
}

// Bytes of every value, derived from the name, so that a piece moved or lost shows.
std::string binary_contents(const std::string& name, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2166136261u;
  for (const char c : name) state = (state ^ static_cast<std::uint8_t>(c)) * 16777619u;
  for (char& b : bytes) {
    state = state * 1103515245u + 12345u;
    // The low bits of a generator like this repeat after short periods, so the byte is taken from
    // bits 23 to 30.
    b = static_cast<char>(state >> 23);
  }
  return bytes;
}

// Appends `count` bytes of `bytes`, beginning at `from`, and creates the file if need be.
// Appending lets a fragmented file grow by one call for each piece; a count of 0 still creates an
// empty file.
bool write_whole(const std::string& path, const std::string& bytes, std::size_t from,
                 std::size_t count) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < count;) {
    const ssize_t n = write(fd, bytes.data() + from + done, count - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // Each piece is on the volume before the next file takes clusters.
  ok = fsync(fd) == 0 && ok;
  // The descriptor is closed whatever happened before, and an error from close counts as a failed
  // write.
  return close(fd) == 0 && ok;
}

// Stores the low byte first: 0x11223344 becomes 44 33 22 11. The string must already reach to at +
// 4.
void set_le32(std::string* bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*bytes)[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // The cast to an unsigned byte keeps a char of 80h or more from being sign-extended over the
    // bytes already gathered.
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// The region's 12 sectors at volume sector `region`.
std::optional<std::string> read_region(const std::string& image, std::uint32_t volume_start,
                                       std::uint32_t region) {
  return read_image_sectors(image, volume_start + region, exfat_region_sectors);
}

// Writes whole sectors, so the length of `bytes` must be a multiple of 512: the copy takes a full
// sector each time. A failure leaves the sectors before it written.
bool write_bytes(const std::string& image, std::uint32_t lba, const std::string& bytes) {
  for (std::uint32_t s = 0; s * sector_size < bytes.size(); ++s) {
    Sector sector{};
    std::memcpy(sector.data(), bytes.data() + s * sector_size, sector_size);
    if (!write_image_sector(image, lba + s, sector)) return false;
  }
  return true;
}

// The serial number (at 64h) and the partition offset (at 40h) of both boot sectors, and the
// checksum of both regions after them.
bool fix_boot_fields(const std::string& path, const ExfatVolumeOptions& o) {
  // With 4096-byte volume sectors the scale is 8, so volume sector 11 begins at image sector 88.
  const std::uint32_t scale = o.sector_bytes / sector_size;  // 512-byte sectors a volume sector
  for (const std::uint32_t region : {0u, exfat_backup_region}) {
    // One 512-byte sector is enough even for larger volume sectors, as the fields changed here all
    // lie below 68h.
    std::optional<std::string> bytes = read_image_sectors(path, region * scale, 1);
    if (!bytes) return false;
    set_le32(&*bytes, 0x40, o.partition_offset);
    // The partition offset is a 64-bit field; the option fills its low half, and this clears the
    // high half.
    set_le32(&*bytes, 0x44, 0);
    set_le32(&*bytes, 0x64, o.serial);
    // The boot sector must be written first, because the checksum is computed from what the image
    // then holds.
    if (!write_bytes(path, region * scale, *bytes) ||
        !rewrite_exfat_checksum(path, 0, region, o.sector_bytes)) {
      return false;
    }
  }
  return true;
}

// A copy of the volume at `start` of `image` in `dir`, so that mounting it changes nothing.
std::optional<std::string> volume_copy(const std::string& image, std::uint32_t start,
                                       std::uint32_t sectors, const std::string& dir) {
  // The name is fixed, so each call needs a directory of its own; the callers pass a fresh
  // TempDir.
  const std::string copy = dir + "/volume.img";
  if (!extract_from_image(image, start, sectors, copy)) {
    ADD_FAILURE() << "cannot copy the volume at sector " << start << " of " << image;
    return std::nullopt;
  }
  return copy;
}

}  // namespace

const std::string& exfat_unavailable_reason() {
  // The probe mounts a volume, so it runs once in a process and later calls return the same
  // answer.
  static const std::string reason = find_reason();
  return reason;
}

// Parents come before their children, because the filling code creates one level at a time in this
// order.
std::vector<std::string> exfat_tree_directories() { return {"DCIM", "DCIM/100CARD"}; }

// The sizes cover an empty file, one of exactly 8192 bytes and others that end inside a cluster;
// the names cover blanks, a percent sign and non-ASCII text. CLIP0001.MOV is the one marked as
// fragmented.
std::vector<ExfatFile> exfat_tree_files() {
  return {
      {"README.TXT", text_contents("README.TXT", 1500)},
      {"Long name with blanks.txt", text_contents("Long name", 5000)},
      {"写真の説明.txt", text_contents("setsumei", 300)},
      {"100% done.txt", text_contents("percent", 200)},
      {"EMPTY.DAT", ""},
      {"DCIM/100CARD/IMG_0001.JPG", binary_contents("IMG_0001", 9000)},
      {"DCIM/100CARD/IMG_0002.JPG", binary_contents("IMG_0002", 2 * 4096)},
      {"DCIM/100CARD/CLIP0001.MOV", binary_contents("CLIP0001", 5 * 4096 + 100), true},
      {"DCIM/100CARD/IMG_0003.JPG", binary_contents("IMG_0003", 3000)},
  };
}

// Only direct children count: "" gives the five files of the root, "DCIM/100CARD" the four below
// it, and "DCIM" none.
std::vector<ExfatFile> exfat_tree_files_in(const std::string& directory) {
  std::vector<ExfatFile> out;
  for (const ExfatFile& f : exfat_tree_files()) {
    const std::size_t slash = f.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : f.path.substr(0, slash);
    if (parent == directory) out.push_back(f);
  }
  return out;
}

// `sectors` counts 512-byte units even when o.sector_bytes is larger. Failures are recorded in the
// running test as well as returned.
bool make_exfat_volume(const std::string& path, std::uint32_t sectors,
                       const ExfatVolumeOptions& o) {
  if (!create_image(path, sectors)) {
    ADD_FAILURE() << "cannot create volume file " << path;
    return false;
  }
  std::vector<std::string> argv = {"mkfs.exfat", "-c", std::to_string(o.cluster_bytes)};
  if (!o.label.empty()) argv.insert(argv.end(), {"-L", o.label});
  // mkfs.exfat takes the sector size from the device it formats.
  std::optional<LoopDevice> device;
  if (o.sector_bytes != sector_size) {
    device.emplace(path, o.sector_bytes);
    if (device->name().empty()) {
      ADD_FAILURE() << "no loop device of " << o.sector_bytes << "-byte blocks over " << path;
      return false;
    }
  }
  argv.push_back(device ? device->name() : path);
  if (!tool_output(argv)) return false;
  // The loop device is let go before the boot fields are changed through the file itself.
  device.reset();
  if (!fix_boot_fields(path, o)) {
    ADD_FAILURE() << "cannot set the boot fields of " << path;
    return false;
  }
  return true;
}

// Fragments files by writing them a cluster at a time with other files in between. With 4096-byte
// clusters CLIP0001.MOV, 20580 bytes, has six pieces, and after them come README.TXT, the long
// name, the two other texts, IMG_0001 and IMG_0002 in turn. EMPTY.DAT and IMG_0003 are left for
// the last loop.
bool fill_exfat_volume(const std::string& path, const std::vector<std::string>& directories,
                       const std::vector<ExfatFile>& files, std::uint32_t cluster_bytes) {
  ExfatMount mount(path, false);
  if (!mount.ok()) {
    ADD_FAILURE() << mount.error();
    return false;
  }
  bool ok = true;
  for (const std::string& d : directories) {
    std::error_code error;
    ok = fs::create_directory(mount.dir() + "/" + d, error) && ok;
  }
  std::vector<const ExfatFile*> unwritten;  // the files that are not fragmented, in tree order
  for (const ExfatFile& f : files) {
    if (!f.fragmented) unwritten.push_back(&f);
  }
  const auto write_next_unwritten = [&](bool skip_empty) {
    for (auto it = unwritten.begin(); it != unwritten.end(); ++it) {
      // An empty file takes no cluster and would not separate two pieces, so it waits for the last
      // loop.
      if (skip_empty && (*it)->contents.empty()) continue;
      const ExfatFile& f = **it;
      // Only the pointer leaves the list; `f` refers to the element of `files` and stays valid.
      unwritten.erase(it);
      return write_whole(mount.dir() + "/" + f.path, f.contents, 0, f.contents.size());
    }
    return true;
  };
  for (const ExfatFile& f : files) {
    if (!f.fragmented) continue;
    for (std::size_t at = 0; ok && at < f.contents.size(); at += cluster_bytes) {
      const std::size_t piece = std::min<std::size_t>(cluster_bytes, f.contents.size() - at);
      ok = write_whole(mount.dir() + "/" + f.path, f.contents, at, piece) &&
           write_next_unwritten(true);
    }
  }
  while (ok && !unwritten.empty()) ok = write_next_unwritten(false);
  // Unmounting comes before the check, since the volume file is complete only when exfat-fuse has
  // ended.
  ok = mount.unmount() && ok;
  if (!ok) {
    ADD_FAILURE() << "cannot fill the exFAT volume " << path;
    return false;
  }
  return fsck_exfat_clean(path, 0, static_cast<std::uint32_t>(fs::file_size(path) / sector_size))
      .has_value();
}

// Maps each regular file's path, relative to the volume's root, to its contents; directories are
// left out. A failed unmount is recorded, yet the files already read are still returned.
std::optional<std::map<std::string, std::string>> exfat_volume_files(const std::string& image,
                                                                     std::uint32_t start,
                                                                     std::uint32_t sectors) {
  const TempDir dir;
  const std::optional<std::string> copy = volume_copy(image, start, sectors, dir.path());
  if (!copy) return std::nullopt;
  ExfatMount mount(*copy, true);
  if (!mount.ok()) {
    ADD_FAILURE() << mount.error();
    return std::nullopt;
  }
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(mount.dir())) {
    if (!e.is_regular_file()) continue;
    files[fs::relative(e.path(), mount.dir()).string()] = read_file(e.path().string());
  }
  if (!mount.unmount()) ADD_FAILURE() << "exfat-fuse did not unmount " << *copy;
  return files;
}

// Gives the bare exit status and records no failure for a damaged volume, so a test can expect
// one. -1 means that the copy could not be made.
int fsck_exfat_status(const std::string& image, std::uint32_t start, std::uint32_t sectors) {
  const TempDir dir;
  const std::optional<std::string> copy = volume_copy(image, start, sectors, dir.path());
  if (!copy) return -1;
  return run_tool({"fsck.exfat", "-n", *copy}).status;
}

std::optional<std::string> fsck_exfat_clean(const std::string& image, std::uint32_t start,
                                            std::uint32_t sectors) {
  const TempDir dir;
  const std::optional<std::string> copy = volume_copy(image, start, sectors, dir.path());
  if (!copy) return std::nullopt;
  const ToolRun run = run_tool({"fsck.exfat", "-n", *copy});
  // Both the status and the word in the output are required before the volume passes.
  if (run.status == 0 && run.output.find("clean") != std::string::npos) return run.output;
  ADD_FAILURE() << "fsck.exfat -n on the volume at sector " << start << " of " << image
                << " (status " << run.status << "):\n"
                << run.output << run.errors;
  return std::nullopt;
}

std::string sha256_hex(const std::string& bytes) {
  const std::optional<std::string> out = tool_output({"sha256sum"}, {}, bytes);
  // A SHA-256 digest is 32 bytes, so the first 64 characters are its hex digits; the file name
  // column follows them.
  return out ? out->substr(0, 64) : "";
}

bool exfat_files_match(const std::string& image, std::uint32_t start, std::uint32_t sectors,
                       const std::vector<ExfatFile>& files) {
  const auto found = exfat_volume_files(image, start, sectors);
  if (!found) return false;
  // The equal count catches files that should not be there, which the loop over the expected ones
  // cannot see. The loop goes on after a mismatch so that each differing file is named.
  bool ok = found->size() == files.size();
  EXPECT_EQ(found->size(), files.size()) << "files on the volume at sector " << start;
  for (const ExfatFile& f : files) {
    const auto it = found->find(f.path);
    const bool same = it != found->end() && sha256_hex(it->second) == sha256_hex(f.contents);
    EXPECT_TRUE(same) << f.path << " is missing or differs on the volume at sector " << start;
    ok = ok && same;
  }
  return ok;
}

// ---- Cards ----

namespace {

// In 512-byte sectors, as are the sizes and starts of the layouts.
constexpr std::uint32_t mebibyte = 2048;
constexpr std::uint32_t card_volume_sectors = 8 * mebibyte;  // 8 MiB

// A volume at sector 2048 gives a disk of 2048 + 16384 + 2048 = 20480 sectors, 10 MiB. Without a
// table the disk is exactly the volume.
ExfatCardLayout layout(const char* name, ExfatTable table, std::uint32_t start) {
  ExfatCardLayout l;
  l.name = name;
  l.table = table;
  l.volume_start = start;
  l.volume_sectors = card_volume_sectors;
  // Room behind the volume for the backup GPT.
  l.disk_sectors =
      table == ExfatTable::none ? card_volume_sectors : start + card_volume_sectors + mebibyte;
  return l;
}

// The identifiers are fixed so that sfdisk does not choose random ones. In the GPT script,
// first-lba 34 leaves room for the protective MBR, the header and 32 sectors of entries.
std::string table_script(const ExfatCardLayout& l) {
  const std::string where =
      "start=" + std::to_string(l.volume_start) + ", size=" + std::to_string(l.volume_sectors);
  if (l.table == ExfatTable::gpt) {
    return "label: gpt\nlabel-id: 0E4FA7C0-0000-4000-8000-000000000028\nfirst-lba: 34\n" + where +
           ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
           "uuid=0E4FA7C0-0001-4000-8000-000000000028\n";
  }
  return "label: dos\nlabel-id: 0x0E4FA7C0\nunit: sectors\n" + where + ", type=7\n";
}

}  // namespace

ExfatCardLayout mbr_exfat_layout() { return layout("Mbr", ExfatTable::mbr, mebibyte); }
ExfatCardLayout track_exfat_layout() {
  return layout("TrackMbr", ExfatTable::mbr, fixture_sectors_per_track);
}
ExfatCardLayout gpt_exfat_layout() { return layout("Gpt", ExfatTable::gpt, mebibyte); }
ExfatCardLayout bare_exfat_layout() { return layout("Bare", ExfatTable::none, 0); }

// Builds the volume in `work_dir` under a fixed name, so two cards must not be built in the same
// directory at once.
bool make_exfat_card(const std::string& path, const ExfatCardLayout& l,
                     const std::string& work_dir) {
  if (!create_image(path, l.disk_sectors)) {
    ADD_FAILURE() << "cannot create " << path;
    return false;
  }
  if (l.table != ExfatTable::none &&
      !tool_output({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", path}, {},
                   table_script(l))) {
    return false;
  }
  const std::string volume = work_dir + "/exfat-volume.img";
  ExfatVolumeOptions options;
  // The boot sector records where its partition starts, so this must agree with the table and with
  // the sector the volume is copied to.
  options.partition_offset = l.volume_start;
  const bool ok = make_exfat_volume(volume, l.volume_sectors, options) &&
                  fill_exfat_volume(volume, exfat_tree_directories(), exfat_tree_files()) &&
                  copy_into_image(volume, path, l.volume_start);
  fs::remove(volume);
  return ok;
}

// ---- The boot region ----

std::uint32_t exfat_boot_checksum(const std::string& bytes, std::uint32_t sector_bytes) {
  std::uint32_t sum = 0;
  // The sum covers volume sectors 0 to 10; sector 11 holds the result. Shorter input is summed as
  // far as it goes.
  const std::size_t end = std::min<std::size_t>(bytes.size(), 11 * std::size_t{sector_bytes});
  for (std::size_t i = 0; i < end; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;  // VolumeFlags, PercentInUse
    // Rotates the sum right by one bit and adds the byte: a sum of 3 and a byte of 10h give
    // 80000000h + 1 + 10h = 80000011h.
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + static_cast<std::uint8_t>(bytes[i]);
  }
  return sum;
}

// `volume_start` is in 512-byte sectors but `region` is in volume sectors, hence the scale on the
// second alone.
bool rewrite_exfat_checksum(const std::string& image, std::uint32_t volume_start,
                            std::uint32_t region, std::uint32_t sector_bytes) {
  const std::uint32_t scale = sector_bytes / sector_size;
  const std::optional<std::string> bytes =
      read_image_sectors(image, volume_start + region * scale, exfat_region_sectors * scale);
  if (!bytes) return false;
  std::string checksum(sector_bytes, '\0');
  const std::uint32_t sum = exfat_boot_checksum(*bytes, sector_bytes);
  // The sum fills the whole sector, 128 times over for 512 bytes.
  for (std::size_t at = 0; at < sector_bytes; at += 4) set_le32(&checksum, at, sum);
  return write_bytes(image, volume_start + (region + 11) * scale, checksum);
}

// Checks the name at byte 3, the signature at byte 510 and each copy of the checksum from byte
// 5632 on. It reckons in 512-byte sectors, so it suits only volumes with that sector size.
bool exfat_region_valid(const std::string& image, std::uint32_t volume_start,
                        std::uint32_t region) {
  const std::optional<std::string> bytes = read_region(image, volume_start, region);
  if (!bytes) return false;
  if (bytes->compare(3, 8, "EXFAT   ") != 0 || bytes->compare(510, 2, "\x55\xAA") != 0) {
    return false;
  }
  const std::uint32_t sum = exfat_boot_checksum(*bytes);
  for (std::size_t at = 11 * sector_size; at < bytes->size(); at += 4) {
    if (le32(*bytes, at) != sum) return false;
  }
  return true;
}

// Overwrites only the sectors named by `damage` and leaves the rest, so main_boot_sector keeps the
// other 11 sectors of the main region with their old checksum.
bool damage_exfat_card(const std::string& image, const ExfatCardLayout& l, ExfatDamage damage) {
  const std::string zeros(exfat_region_sectors * sector_size, '\0');
  switch (damage) {
    case ExfatDamage::main_boot_sector:
      return write_bytes(image, l.volume_start, zeros.substr(0, sector_size));
    case ExfatDamage::main_region: return write_bytes(image, l.volume_start, zeros);
    case ExfatDamage::checksum_sector: {
      const std::optional<Sector> s = read_image_sector(image, l.volume_start + 11);
      if (!s) return false;
      Sector changed = *s;
      // An XOR with a nonzero value changes the byte whatever it held, so the first copy of the
      // sum no longer matches the others.
      changed[0] = static_cast<std::uint8_t>(changed[0] ^ 0x5A);
      return write_image_sector(image, l.volume_start + 11, changed);
    }
    case ExfatDamage::backup_region:
      return write_bytes(image, l.volume_start + exfat_backup_region, zeros);
    // On a bare card the volume starts at 0, so this clears its boot sector; on the others it
    // clears the MBR, or the protective MBR of a GPT.
    case ExfatDamage::disk_sector_0: return write_bytes(image, 0, zeros.substr(0, sector_size));
  }
  return false;
}

}  // namespace testsupport
