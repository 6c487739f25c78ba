// DOS drive letters backed by FAT volume images, partition devices and host directories.
//
// A volume drive is a host backing (see host_backing.h) whose sector 0 is the volume's boot
// sector. Volume sectors are the boot record's bytes_per_sector long, so one volume sector is
// `scale` backing sectors of 512 bytes; the fault list, written in volume sectors, is widened to
// backing sectors when the drive is opened, before which the boot sector is looked at once
// (as DOS reads it when it first meets the drive).
#include "platform/dos/dos_drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/bytes.h"
#include "base/exfat_layout.h"
#include "base/fat_layout.h"
#include "base/fat_records.h"
#include "base/text_scan.h"
#include "platform/console/console_internal.h"
#include "platform/host/drive_lines.h"
#include "platform/host/faults.h"
#include "platform/host/host_backing.h"

namespace dos {
namespace {

// This is 65536 entries of 32 bytes, 2 MiB. read_chain stops following a chain once it has
// collected this much, which bounds the memory a long chain can take.
constexpr std::uint32_t max_directory_bytes = 65536 * 32;  // DOS's limit of entries

struct Drive {
  bool examined = false;
  bool writer = false;
  DriveKind kind = DriveKind::absent;
  std::string path;
  std::string root;         // directory drive: the host directory with a trailing '/'
  std::uint64_t start = 0;  // a volume's first sector in its backing (DOSDRIVE_x_START)
  host::Backing backing;
  bool is_block = false;
  unsigned scale = 1;  // backing sectors per volume sector
  std::uint32_t sectors = 0;
  bool locked = false;
  int lock_fd = -1;  // a block device's O_EXCL descriptor while locked
};

Drive drives[drive_count];

// `examined` with no index means the setting was looked at and gave no drive, which is different
// from not having looked yet.
struct DefaultDrive {
  bool examined = false;
  std::optional<std::uint8_t> index;
};
DefaultDrive default_state;

// ---- environment ----

std::string variable_name(std::uint8_t index, const char* suffix) {
  // Index 2 with "_START" gives DOSDRIVE_C_START; an empty suffix gives the name of the drive's
  // own setting.
  return std::string("DOSDRIVE_") + static_cast<char>('A' + index) + suffix;
}

// An empty variable counts as unset. Callers rely on this when they take the first or last
// character of the text without checking its length.
const char* env_text(const std::string& name) {
  const char* text = std::getenv(name.c_str());
  return (text != nullptr && *text != '\0') ? text : nullptr;
}

void report_unusable(const std::string& name, const char* value, const char* reason) {
  host::tell(host::setting_line(host::setting_text(name, value), reason));
}

// A sector of the backing, up to 64 bits (a volume may lie beyond 2^32 sectors of a disk).
std::optional<std::uint64_t> parse_start(std::string_view text) {
  if (text.size() > 16) return std::nullopt;
  return scan_hex_address(text, UINT64_MAX);
}

// ---- opening a volume ----

bool valid_sector_size(unsigned bytes) {
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

// Sector size and extent from the boot sector, read before any fault applies.
void take_geometry(Drive& d) {
  Sector boot{};
  const std::uint64_t available = host::total_sectors(d.backing);
  const bool readable = host::read(d.backing, 0, 1, boot.data()) == 0;
  // An exFAT boot sector keeps its sector size and length in fields of its own.
  const ExfatLayout exfat = read_exfat_layout(boot);
  const bool is_exfat = readable && exfat.fault == ExfatLayoutFault::none;
  const FatLayout layout = read_fat_layout(boot);
  const unsigned bytes = is_exfat ? exfat.bytes_per_sector : layout.bytes_per_sector;
  d.scale = readable && valid_sector_size(bytes) ? bytes / host::sector_bytes : 1;
  std::uint64_t sectors = available / d.scale;
  if (is_exfat) {
    if (exfat.volume_length <= sectors) sectors = exfat.volume_length;
  } else if (readable && le16_at(boot.data(), offsetof(BootRecord32, end_signature)) == 0xAA55) {
    const std::uint32_t stated = layout.total_sectors;
    if (stated != 0 && stated <= sectors) sectors = stated;
  }
  d.sectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu));
}

// A fault range in volume sectors as the backing sectors it covers.
bios::SectorRange widen(bios::SectorRange range, unsigned scale) {
  const std::uint64_t first = std::uint64_t{range.first} * scale;
  const std::uint64_t last = (std::uint64_t{range.last} + 1) * scale - 1;
  return {first, last};
}

// Works on its own copy of the list and returns it. Every kind of fault that carries a range must
// be widened here, or it would hit the wrong backing sectors on a volume with larger sectors.
bios::FaultList widen(bios::FaultList faults, unsigned scale) {
  for (auto& item : faults.bad) item.range = widen(item.range, scale);
  for (auto& item : faults.vbad) item.range = widen(item.range, scale);
  for (auto& item : faults.wbad) item.range = widen(item.range, scale);
  for (auto& item : faults.slow) item.range = widen(item.range, scale);
  for (auto& range : faults.lostwrite) range = widen(range, scale);
  return faults;
}

void open_volume(Drive& d, std::uint8_t index, const char* path) {
  const std::string start_name = variable_name(index, "_START");
  const char* start_text = env_text(start_name);
  std::optional<std::uint64_t> start = start_text ? parse_start(start_text) : 0u;
  if (!start) return report_unusable(start_name, start_text, "not a hexadecimal sector number");
  const std::string faults_name = variable_name(index, "_FAULTS");
  const char* faults_text = env_text(faults_name);
  std::optional<bios::FaultList> faults = bios::parse_faults(faults_text ? faults_text : "");
  if (!faults) return report_unusable(faults_name, faults_text, "malformed fault list");
  if (!host::open_path(d.backing, path, *start, d.writer)) {
    return report_unusable(variable_name(index, ""), path,
                           "cannot be opened as a volume (missing, unreadable, not a regular "
                           "file or block device, or the start lies past its end)");
  }
  struct stat st;
  d.is_block = ::stat(path, &st) == 0 && S_ISBLK(st.st_mode);
  host::read_block_device_from_medium(d.backing);
  d.start = *start;
  take_geometry(d);
  d.backing.faults = widen(*faults, d.scale);
  d.kind = DriveKind::volume;
}

void examine(Drive& d, std::uint8_t index) {
  d.examined = true;
  const std::string name = variable_name(index, "");
  const char* path = env_text(name);
  if (path == nullptr) {
    // Only a drive the program uses is examined, so an unset one is a missing setting.
    host::tell(host::setting_line(name, "not set"));
    return;
  }
  d.path = path;
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    d.kind = DriveKind::directory;
    d.root = d.path.back() == '/' ? d.path : d.path + "/";
    return;
  }
  open_volume(d, index, path);
}

// Undoes whichever lock lock_drive took: closing `lock_fd` ends the exclusive open of a block
// device, and LOCK_UN drops the flock on an image file. For a block device opened for writing only
// the flag changes, because the backing's own descriptor goes on holding the device.
void release_lock(Drive& d) {
  if (!d.locked) return;
  if (d.lock_fd >= 0) ::close(d.lock_fd);
  if (!d.is_block && host::is_open(d.backing)) ::flock(d.backing.fd, LOCK_UN);
  d.lock_fd = -1;
  d.locked = false;
}

void close_drive(Drive& d) {
  // The lock goes first, because LOCK_UN needs the backing's descriptor still open.
  release_lock(d);
  host::close(d.backing);
  const bool writer = d.writer;
  // Clears `examined` too, so the next use reads the environment and opens the drive again.
  d = Drive{};
  d.writer = writer;
}

// Null only for an index out of range. A drive that could not be set up still comes back, with
// kind `absent`, so callers must check the kind. The first call for a letter may open files and
// print to stderr.
Drive* drive_at(std::uint8_t index) {
  if (index >= drive_count) return nullptr;
  Drive& d = drives[index];
  if (!d.examined) examine(d, index);
  return &d;
}

// The gate for everything that needs sectors: null for an absent drive and for a host directory
// alike.
Drive* volume_at(std::uint8_t index) {
  Drive* d = drive_at(index);
  return d != nullptr && d->kind == DriveKind::volume ? d : nullptr;
}

// What a drive line says of the drive's medium: a directory, or the volume's first sector in its
// backing, its size and its sector size.
host::DriveMedium medium_of(const Drive& d) {
  host::DriveMedium medium;
  medium.directory = d.kind == DriveKind::directory;
  medium.first_sector = d.start;
  medium.sectors = d.sectors;
  medium.sector_bytes = d.scale * static_cast<unsigned>(host::sector_bytes);
  return medium;
}

// A volume written is refused while another holder has its device; a directory never is.
host::DriveUse use_of(const Drive& d) {
  if (!d.writer) return host::DriveUse::read_only;
  if (d.kind == DriveKind::directory) return host::DriveUse::written;
  return host::writer_use(d.backing);
}

// ---- transfers ----

enum class Transfer { read, read_medium, write };

int transfer(Transfer kind, std::uint8_t index, std::uint32_t sector, unsigned count,
             std::uint8_t* in, const std::uint8_t* out) {
  Drive* d = volume_at(index);
  if (d == nullptr) return -1;
  if (count == 0) return 0;
  const bool past_end = std::uint64_t{sector} + count > d->sectors;
  const unsigned inside = sector >= d->sectors ? 0
                          : past_end           ? static_cast<unsigned>(d->sectors - sector)
                                               : count;
  const std::uint64_t first = std::uint64_t{sector} * d->scale;
  if (inside > 0) {
    // A volume request may block for long: output printed before it still goes out in time.
    const con::internal::BlockingRequest request;
    const std::uint64_t lba = first;
    const unsigned n = inside * d->scale;
    int status = kind == Transfer::read          ? host::read(d->backing, lba, n, in)
                 : kind == Transfer::read_medium ? host::read_medium(d->backing, lba, n, in)
                                                 : host::write(d->backing, lba, n, out);
    if (status != 0) return -1;
  }
  return past_end ? -1 : 0;
}

// ---- reading directories ----

bool is_power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The layout of a volume drive's FAT volume, read from its boot sector; nothing when the drive
// holds no FAT volume a directory can be read from (the record's sector size is not the
// drive's, its layout cannot be used, or it has no reserved sector, no FAT or no usable cluster
// size).
std::optional<FatLayout> volume_layout(std::uint8_t index) {
  const unsigned bytes = sector_bytes(index);
  if (bytes == 0) return std::nullopt;
  std::vector<std::uint8_t> boot(bytes);
  if (absolute_read(index, 0, 1, boot.data()) != 0) return std::nullopt;
  const FatLayout l = read_fat_layout(sector_at(boot.data()));
  if (l.fault != FatLayoutFault::none || l.bytes_per_sector != bytes ||
      !is_power_of_two(l.sectors_per_cluster) || l.reserved_sectors == 0 || l.fat_size == 0) {
    return std::nullopt;
  }
  return l;
}

// The FAT entry of `cluster` in the first FAT, or nothing when its sectors cannot be read.
std::optional<std::uint32_t> fat_entry(std::uint8_t index, const FatLayout& f,
                                       std::uint32_t cluster) {
  const unsigned bytes = sector_bytes(index);
  const std::uint64_t offset = f.type == FatType::fat12   ? cluster + cluster / 2
                               : f.type == FatType::fat16 ? std::uint64_t{cluster} * 2
                                                          : std::uint64_t{cluster} * 4;
  const auto sector = static_cast<std::uint32_t>(fat_copy_sector(f, 0) + offset / bytes);
  std::vector<std::uint8_t> two(std::size_t{bytes} * 2);
  // A FAT12 entry may straddle two sectors; the others never do.
  const unsigned count = f.type == FatType::fat12 && offset % bytes == bytes - 1 ? 2 : 1;
  if (absolute_read(index, sector, count, two.data()) != 0) return std::nullopt;
  const std::size_t at = offset % bytes;
  if (f.type == FatType::fat12) {
    const unsigned pair = le16_at(two.data(), at);
    return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
  }
  if (f.type == FatType::fat16) return le16_at(two.data(), at);
  return le32_at(two.data(), at) & 0x0FFFFFFF;
}

// Grows the vector, then reads straight into the new part. On failure it is cut back to its old
// length, so no partly read run is left among the bytes.
bool append_sectors(std::uint8_t index, std::uint32_t sector, std::uint32_t count,
                    std::vector<std::uint8_t>* bytes) {
  const std::size_t at = bytes->size();
  bytes->resize(at + std::size_t{count} * sector_bytes(index));
  if (absolute_read(index, sector, count, bytes->data() + at) == 0) return true;
  bytes->resize(at);
  return false;
}

bool read_chain(std::uint8_t index, const FatLayout& f, std::uint32_t cluster,
                std::vector<std::uint8_t>* bytes) {
  if (!fat_cluster_exists(f, cluster)) return false;
  std::unordered_set<std::uint32_t> visited;
  for (;;) {
    visited.insert(cluster);
    if (!append_sectors(index, fat_cluster_sector(f, cluster), f.sectors_per_cluster, bytes)) {
      return false;
    }
    if (bytes->size() >= max_directory_bytes) return true;
    std::optional<std::uint32_t> next = fat_entry(index, f, cluster);
    if (!next) return false;
    // The end of the chain, a free, reserved, bad or stray entry, or a loop.
    if (!fat_cluster_exists(f, *next) || visited.count(*next) != 0) return true;
    cluster = *next;
  }
}

// ---- the command interpreter ----

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Only the end is stripped of CR and LF, so a command line may arrive with its line ending.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Only `a` is folded to upper case, so `b` must already be in capitals. The folding covers ASCII
// letters and does not depend on the locale.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// Takes the lock without waiting: if another holder has it, the result is -1 at once. Locks are
// not counted, so locking twice succeeds and a single unlock releases the drive.
int lock_drive(std::uint8_t index) {
  Drive* d = volume_at(index);
  if (d == nullptr) return -1;
  if (d->locked) return 0;
  if (d->is_block) {
    // A writer's descriptor was opened with O_EXCL already and holds the device for the run.
    if (!d->backing.writable) {
      // Without O_CREAT, O_EXCL on a block device makes Linux refuse the open while the device is
      // in use, for example mounted. The descriptor is kept only to hold that claim; transfers go
      // through the backing.
      d->lock_fd = ::open(d->path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
      if (d->lock_fd < 0) return -1;
    }
  } else if (::flock(d->backing.fd, LOCK_EX | LOCK_NB) != 0) {
    return -1;
  }
  d->locked = true;
  return 0;
}

// Succeeds on a volume that was not locked; -1 means only that the drive is no usable volume.
int unlock_drive(std::uint8_t index) {
  Drive* d = volume_at(index);
  if (d == nullptr) return -1;
  release_lock(*d);
  return 0;
}

}  // namespace

std::optional<std::uint8_t> drive_index(char letter) {
  if (letter >= 'A' && letter <= 'Z') return static_cast<std::uint8_t>(letter - 'A');
  if (letter >= 'a' && letter <= 'z') return static_cast<std::uint8_t>(letter - 'a');
  return std::nullopt;
}

// Asking for the kind is enough to examine the drive, so this may open the volume or report a
// missing setting.
DriveKind drive_kind(std::uint8_t index) {
  Drive* d = drive_at(index);
  return d != nullptr ? d->kind : DriveKind::absent;
}

// Opens nothing itself; the next use of the drive does, with write access. A volume already open
// read-only is closed so that this reopening happens, and a lock held on it is lost, so the drive
// should be declared before it is locked.
void declare_writer(std::uint8_t index) {
  if (index >= drive_count) return;
  Drive& d = drives[index];
  if (d.writer) return;
  if (d.examined && d.kind == DriveKind::volume && !d.backing.writable) close_drive(d);
  d.writer = true;
}

// 0 stands for "not a volume", which fat_figures takes as its sign to stop.
unsigned sector_bytes(std::uint8_t index) {
  Drive* d = volume_at(index);
  return d != nullptr ? d->scale * static_cast<unsigned>(host::sector_bytes) : 0;
}

// Counted in sectors of sector_bytes(index), not in 512-byte units; 0 when the drive is not a
// volume.
std::uint32_t volume_sectors(std::uint8_t index) {
  Drive* d = volume_at(index);
  return d != nullptr ? d->sectors : 0;
}

// `buffer` must hold count * sector_bytes(index) bytes. After -1 it may still have been filled in
// part, see transfer().
int absolute_read(std::uint8_t index, std::uint32_t sector, unsigned count, std::uint8_t* buffer) {
  return transfer(Transfer::read, index, sector, count, buffer, nullptr);
}

int absolute_read_medium(std::uint8_t index, std::uint32_t sector, unsigned count,
                         std::uint8_t* buffer) {
  return transfer(Transfer::read_medium, index, sector, count, buffer, nullptr);
}

int absolute_write(std::uint8_t index, std::uint32_t sector, unsigned count,
                   const std::uint8_t* buffer) {
  return transfer(Transfer::write, index, sector, count, nullptr, buffer);
}

// The setting is read once and the outcome kept, a failure included, so a bad value is reported a
// single time. "C", "c" and "C:" all give 2; "C:\" is refused.
std::optional<std::uint8_t> default_drive() {
  if (default_state.examined) return default_state.index;
  default_state.examined = true;
  const char* text = env_text("DOSCURDRIVE");
  if (text == nullptr) return std::nullopt;
  const std::string_view value(text);
  std::optional<std::uint8_t> index = drive_index(value[0]);
  if (!index || (value.size() > 1 && value.substr(1) != ":")) {
    report_unusable("DOSCURDRIVE", text, "not a drive letter");
    return std::nullopt;
  }
  default_state.index = index;
  return index;
}

std::optional<std::uint8_t> needed_default_drive() {
  if (!default_state.examined && env_text("DOSCURDRIVE") == nullptr) {
    host::tell(host::setting_line("DOSCURDRIVE", "not set"));
  }
  return default_drive();
}

// An empty list means the root, also when the variable is unset, while nothing at all means the
// text was refused. "\GAMES\doom\" gives GAMES and DOOM. The variable is read afresh on each call.
std::optional<std::vector<std::string>> current_directory(std::uint8_t index) {
  if (index >= drive_count) return std::nullopt;
  const std::string name = std::string("DOSCURDIR_") + static_cast<char>('A' + index);
  const char* text = env_text(name);
  std::vector<std::string> parts;
  if (text == nullptr) return parts;
  std::string_view path(text);
  // One backslash is dropped at each end; a doubled one leaves an empty part, which the loop
  // refuses.
  if (path.front() == '\\') path.remove_prefix(1);
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  while (!path.empty()) {
    const std::size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    // Refusing dot names and '/' keeps each part a plain name below its parent, even if it is
    // later joined to a host path. The explicit length 3 makes the NUL one of the characters
    // searched for.
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("/:\0", 3)) != std::string_view::npos) {
      report_unusable(name, text, "not a DOS directory path");
      return std::nullopt;
    }
    std::string upper(part);
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    parts.push_back(upper);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
  }
  return parts;
}

// The path ends in '/', so a name can be appended directly. It is empty for volumes and absent
// drives.
std::string directory_root(std::uint8_t index) {
  Drive* d = drive_at(index);
  return d != nullptr && d->kind == DriveKind::directory ? d->root : std::string();
}

bool read_directory(std::uint8_t index, std::uint32_t cluster, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  std::optional<FatLayout> f = volume_layout(index);
  if (!f) return false;
  if (cluster == 0 && f->type != FatType::fat32) {
    return append_sectors(index, f->root_dir_start, f->root_dir_sectors, bytes);
  }
  return read_chain(index, *f, cluster == 0 ? f->root_cluster : cluster, bytes);
}

// Understands just LOCK and UNLOCK with a drive, and starts no host command. " lock c:" plus a
// line ending is trimmed, split at the blank and becomes lock_drive(2). Anything after the colon
// makes it fail with -1.
int run_command(std::string_view line) {
  line = trim(line);
  const std::size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos) return -1;
  const std::string_view word = line.substr(0, blank);
  const std::string_view drive = trim(line.substr(blank));
  if (drive.size() != 2 || drive[1] != ':') return -1;
  const std::optional<std::uint8_t> index = drive_index(drive[0]);
  if (!index) return -1;
  if (same_word(word, "LOCK")) return lock_drive(*index);
  if (same_word(word, "UNLOCK")) return unlock_drive(*index);
  return -1;
}

bool describe_open_drives() {
  bool all_writable = true;
  for (std::uint8_t index = 0; index < drive_count; ++index) {
    const Drive& d = drives[index];
    if (!d.examined || d.kind == DriveKind::absent) continue;
    const host::DriveUse use = use_of(d);
    if (host::in_use_elsewhere(use)) all_writable = false;
    host::tell(host::drive_line(variable_name(index, ""), d.path, medium_of(d), use));
  }
  return all_writable;
}

// Also avoids drive_at(): a drive not yet examined cannot be locked, and asking does not open it.
bool holds_lock(std::uint8_t index) {
  return index < drive_count && drives[index].examined && drives[index].locked;
}

// Returns to the state at program start, so changed environment settings take effect on the next
// use. The writer mark is cleared separately because close_drive() preserves it.
void reset_all() {
  for (Drive& d : drives) {
    close_drive(d);
    d.writer = false;
  }
  default_state = DefaultDrive{};
}

}  // namespace dos
