// BIOS drives 80h..87h backed by image files or block devices.
//
// Each drive's environment (path, geometry, fault list) is read once, on its first use, and the
// backing is opened then and kept open. The hot paths are one pread (a read), one O_DIRECT pread
// (a read from the medium) and one synchronized pwrite (a write); faults are looked at only
// when the drive has any. After a host error the request is repeated sector by sector, only to
// learn which sectors before the failing one can still be moved.
#include "platform/bios_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/faults.h"
#include "platform/process.h"

namespace bios {
namespace {

constexpr std::size_t sector_bytes = 512;
constexpr std::uint8_t first_drive = 0x80;
constexpr unsigned drive_slots = 8;
constexpr std::size_t memory_alignment = 4096;  // buffers handed to O_DIRECT reads
constexpr unsigned default_heads = 255;
constexpr unsigned default_sectors = 63;
constexpr std::uint16_t edd_record_size = 0x1A;

// How O_DIRECT reads work on a drive: not tried yet, usable with offsets aligned to 512 or
// 4096 bytes, or refused by the host (reads from the medium then go through the cache).
enum class DirectMode { untried, align512, align4096, refused };

struct Drive {
  bool examined = false;  // environment read and backing opened (or found missing)
  bool present = false;
  bool writer = false;    // declare_writer was called
  bool writable = false;  // opened read-write
  int fd = -1;
  int direct_fd = -1;
  DirectMode direct = DirectMode::untried;
  std::string path;
  std::uint64_t total = 0;  // sectors
  unsigned heads = default_heads;
  unsigned sectors = default_sectors;
  FaultList faults;
};

Drive drives[drive_slots];

// Aligned scratch for O_DIRECT reads into a caller's buffer that is not aligned; kept for reuse.
std::uint8_t* bounce = nullptr;
std::size_t bounce_size = 0;

// ---- environment and opening ----

std::string env_name(unsigned slot, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "HDD8%u%s", slot, suffix);
  return name;
}

const char* env_text(unsigned slot, const char* suffix) {
  const char* text = std::getenv(env_name(slot, suffix).c_str());
  return (text && *text) ? text : nullptr;
}

// A whole text of decimal digits no larger than `max`.
bool parse_small_decimal(std::string_view text, unsigned max, unsigned* value) {
  if (text.empty()) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > max) return false;
  }
  *value = v;
  return true;
}

// "heads,sectors" in decimal, heads 1..256 and sectors 1..63: what function 08h can carry.
bool parse_geometry(std::string_view text, unsigned* heads, unsigned* sectors) {
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  unsigned h = 0, s = 0;
  if (!parse_small_decimal(text.substr(0, comma), 256, &h) ||
      !parse_small_decimal(text.substr(comma + 1), 63, &s) || h == 0 || s == 0) {
    return false;
  }
  *heads = h;
  *sectors = s;
  return true;
}

// Size in sectors of an open backing; false when it is not a drive we offer.
bool backing_size(int fd, bool is_block, std::uint64_t* total) {
  if (is_block) {
    int logical = 0;
    std::uint64_t bytes = 0;
    if (ioctl(fd, BLKSSZGET, &logical) != 0 || logical != static_cast<int>(sector_bytes))
      return false;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
    *total = bytes / sector_bytes;
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *total = static_cast<std::uint64_t>(st.st_size) / sector_bytes;
  return true;
}

// Opens the backing: read-write for a writer (block devices exclusively), read-only otherwise
// or when the read-write open is refused. A writer's descriptor has O_DSYNC: each pwrite returns
// only once its data is on the medium, as a pwrite and fdatasync would, in one system call and
// with a host write error reported by the write itself.
bool open_backing(Drive& d) {
  struct stat st;
  if (stat(d.path.c_str(), &st) != 0) return false;
  bool is_block = S_ISBLK(st.st_mode);
  if (!is_block && !S_ISREG(st.st_mode)) return false;  // no FIFOs, directories, char devices
  int fd = -1;
  if (d.writer) {
    fd = open(d.path.c_str(), O_RDWR | O_DSYNC | O_CLOEXEC | (is_block ? O_EXCL : 0));
    d.writable = fd >= 0;
  }
  if (fd < 0) fd = open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || S_ISBLK(opened.st_mode) != is_block ||
      !backing_size(fd, is_block, &d.total)) {
    close(fd);
    d.writable = false;
    return false;
  }
  d.fd = fd;
  return true;
}

void examine(Drive& d, unsigned slot) {
  d.examined = true;
  const char* path = env_text(slot, "");
  if (!path) return;
  const char* geometry = env_text(slot, "_GEOMETRY");
  if (geometry && !parse_geometry(geometry, &d.heads, &d.sectors)) return;
  const char* fault_text = env_text(slot, "_FAULTS");
  auto faults = parse_faults(fault_text ? fault_text : "");
  if (!faults) return;  // a mistyped fault list must not silently test nothing
  d.faults = *faults;
  d.path = path;
  d.present = open_backing(d);
}

void close_drive(Drive& d) {
  if (d.direct_fd >= 0) close(d.direct_fd);
  if (d.fd >= 0) close(d.fd);
  bool writer = d.writer;
  d = Drive{};
  d.writer = writer;
}

// The drive behind `drive`, examined on first use; nullptr when there is none.
Drive* usable(std::uint8_t drive) {
  unsigned slot = static_cast<unsigned>(drive) - first_drive;
  if (drive < first_drive || slot >= drive_slots) return nullptr;
  Drive& d = drives[slot];
  if (!d.examined) examine(d, slot);
  return d.present ? &d : nullptr;
}

// ---- planning a transfer ----

// How many sectors a request may move before it must stop, and the status it then returns.
struct Plan {
  unsigned sectors;
  int status;
};

Plan plan_transfer(const Drive& d, std::uint32_t lba, unsigned count,
                   const std::vector<StatusRange>& failing) {
  Plan plan{count, 0};
  if (std::uint64_t{lba} + count > d.total) {
    plan.sectors = lba >= d.total ? 0 : static_cast<unsigned>(d.total - lba);
    plan.status = status_past_end;
  }
  if (!failing.empty()) {
    if (auto bad = first_failing(failing, lba, plan.sectors)) {
      plan.sectors = bad->range.first - lba;
      plan.status = bad->status;
    }
  }
  return plan;
}

void sleep_ms(unsigned ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// ---- host transfers ----

// Bytes moved and the error that stopped the transfer (0: done, or end of file reached).
struct HostResult {
  std::size_t done;
  int error;
};

HostResult read_fully(int fd, std::uint8_t* buffer, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return {done, errno};
    }
  }
  return {done, 0};
}

HostResult write_fully(int fd, const std::uint8_t* buffer, std::size_t length,
                       std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t put = pwrite(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0) {
      return {done, EIO};
    } else if (errno != EINTR) {
      return {done, errno};
    }
  }
  return {done, 0};
}

bool ensure_bounce(std::size_t length) {
  if (length <= bounce_size) return true;
  void* memory = nullptr;
  if (posix_memalign(&memory, memory_alignment, length) != 0) return false;
  std::free(bounce);
  bounce = static_cast<std::uint8_t*>(memory);
  bounce_size = length;
  return true;
}

// Opens the O_DIRECT descriptor on the same file (through /proc when it is there, so a path
// renamed meanwhile still names the same backing); false when the host refuses O_DIRECT.
bool ensure_direct(Drive& d) {
  if (d.direct == DirectMode::untried) {
    char reopen[48];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", d.fd);
    int fd = open(reopen, O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno != EINVAL) fd = open(d.path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    d.direct_fd = fd;
    d.direct = fd >= 0 ? DirectMode::align512 : DirectMode::refused;
  }
  return d.direct != DirectMode::refused;
}

// One O_DIRECT read of [offset, offset+length): straight into `buffer` when buffer and offsets
// are aligned, otherwise through the bounce buffer over the aligned span that covers it.
HostResult direct_attempt(Drive& d, std::uint8_t* buffer, std::size_t length,
                          std::uint64_t offset) {
  std::uint64_t align = d.direct == DirectMode::align512 ? 512 : 4096;
  bool memory_aligned = reinterpret_cast<std::uintptr_t>(buffer) % memory_alignment == 0;
  if (memory_aligned && offset % align == 0 && length % align == 0) {
    return read_fully(d.direct_fd, buffer, length, offset);
  }
  std::uint64_t low = offset - offset % align;
  std::uint64_t high = (offset + length + align - 1) / align * align;
  if (!ensure_bounce(high - low)) return {0, ENOMEM};
  HostResult span = read_fully(d.direct_fd, bounce, high - low, low);
  std::size_t lead = offset - low;
  std::size_t useful = span.done > lead ? std::min(span.done - lead, length) : 0;
  std::memcpy(buffer, bounce + lead, useful);
  if (span.error == 0 || useful < length) return {useful, span.error};
  return {length, 0};  // the error lay in the alignment padding past the request
}

// Reads from the medium, learning on the first refusal which alignment the host wants.
HostResult read_medium_bytes(Drive& d, std::uint8_t* buffer, std::size_t length,
                             std::uint64_t offset) {
  while (ensure_direct(d)) {
    HostResult result = direct_attempt(d, buffer, length, offset);
    if (result.error != EINVAL || result.done != 0) return result;
    if (d.direct == DirectMode::align512) {
      d.direct = DirectMode::align4096;
    } else {
      close(d.direct_fd);
      d.direct_fd = -1;
      d.direct = DirectMode::refused;
    }
  }
  return read_fully(d.fd, buffer, length, offset);
}

HostResult read_bytes(Drive& d, bool medium, std::uint8_t* buffer, std::size_t length,
                      std::uint64_t offset) {
  return medium ? read_medium_bytes(d, buffer, length, offset)
                : read_fully(d.fd, buffer, length, offset);
}

// Reads sectors [lba, lba+n) with one host request; after a host error, re-reads from the first
// sector not yet moved, one at a time, so every sector before the failing one is in the buffer.
// Those single reads go to the medium: a cached read fails a whole page, not just its bad sector.
int read_sectors(Drive& d, bool medium, std::uint32_t lba, unsigned n, std::uint8_t* buffer) {
  std::size_t length = std::size_t{n} * sector_bytes;
  std::uint64_t offset = std::uint64_t{lba} * sector_bytes;
  HostResult result = read_bytes(d, medium, buffer, length, offset);
  if (result.error == 0) return result.done == length ? 0 : status_past_end;  // file shrank
  for (std::size_t s = result.done / sector_bytes; s < n; ++s) {
    HostResult one =
        read_medium_bytes(d, buffer + s * sector_bytes, sector_bytes, offset + s * sector_bytes);
    if (one.error != 0) return status_read_error;
    if (one.done != sector_bytes) return status_past_end;
  }
  return status_read_error;  // the request failed even if the sectors read singly
}

// Writes sectors [lba, lba+n) with one host request; after a host error, writes the rest one
// sector at a time up to the failing one.
int write_span(Drive& d, std::uint32_t lba, unsigned n, const std::uint8_t* buffer) {
  std::size_t length = std::size_t{n} * sector_bytes;
  std::uint64_t offset = std::uint64_t{lba} * sector_bytes;
  HostResult result = write_fully(d.fd, buffer, length, offset);
  if (result.error == 0) return 0;
  for (std::size_t s = result.done / sector_bytes; s < n; ++s) {
    HostResult one =
        write_fully(d.fd, buffer + s * sector_bytes, sector_bytes, offset + s * sector_bytes);
    if (one.error != 0) break;
  }
  return status_write_error;
}

bool is_lost(const Drive& d, std::uint32_t lba) {
  for (const SectorRange& range : d.faults.lostwrite) {
    if (range.contains(lba)) return true;
  }
  return false;
}

// Writes the sectors that no lostwrite item swallows, each unbroken run with one request.
int write_skipping_lost(Drive& d, std::uint32_t lba, unsigned n, const std::uint8_t* buffer) {
  unsigned s = 0;
  while (s < n) {
    if (is_lost(d, lba + s)) {
      ++s;
      continue;
    }
    unsigned run = 1;
    while (s + run < n && !is_lost(d, lba + s + run)) ++run;
    int status = write_span(d, lba + s, run, buffer + std::size_t{s} * sector_bytes);
    if (status != 0) return status;
    s += run;
  }
  return 0;
}

// The synchronized write, with signals held back until it has finished.
int write_sectors(Drive& d, std::uint32_t lba, unsigned n, const std::uint8_t* buffer) {
  proc::WriteSection section;
  if (d.faults.lostwrite.empty()) return write_span(d, lba, n, buffer);
  return write_skipping_lost(d, lba, n, buffer);
}

int read_request(std::uint8_t drive, bool medium, std::uint32_t lba, unsigned count,
                 std::uint8_t* buffer) {
  Drive* d = usable(drive);
  if (!d) return status_bad_command;
  if (count == 0) return 0;
  Plan plan = plan_transfer(*d, lba, count, d->faults.bad);
  if (medium && !d->faults.vbad.empty()) {
    // A read-back from the medium may fail where ordinary reads pass (vbad).
    Plan verify = plan_transfer(*d, lba, plan.sectors, d->faults.vbad);
    if (verify.sectors < plan.sectors) plan = verify;
  }
  int status = plan.status;
  if (plan.sectors > 0) {
    int host = read_sectors(*d, medium, lba, plan.sectors, buffer);
    if (host != 0) status = host;
  }
  if (!d->faults.slow.empty()) {
    if (unsigned ms = extra_delay_ms(d->faults, lba, count)) sleep_ms(ms);
  }
  return status;
}

void put_le(std::uint8_t* at, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t cylinders_of(const Drive& d) {
  return d.total / (std::uint64_t{d.heads} * d.sectors);
}

}  // namespace

void declare_writer(std::uint8_t drive) {
  unsigned slot = static_cast<unsigned>(drive) - first_drive;
  if (drive < first_drive || slot >= drive_slots) return;
  Drive& d = drives[slot];
  if (d.writer) return;
  if (d.examined && !d.writable) close_drive(d);  // opened read-only before: reopen on next use
  d.writer = true;
}

int ext_present(std::uint8_t drive, std::uint16_t* bx) {
  Drive* d = usable(drive);
  if (!d || d->faults.noext) return -1;
  if (bx) *bx = d->faults.nobx ? 0x55AA : 0xAA55;  // nobx: BX as the caller left it
  return 0;
}

int ext_read(std::uint8_t drive, std::uint32_t lba, unsigned count, std::uint8_t* buffer) {
  return read_request(drive, false, lba, count, buffer);
}

int ext_read_medium(std::uint8_t drive, std::uint32_t lba, unsigned count, std::uint8_t* buffer) {
  return read_request(drive, true, lba, count, buffer);
}

int ext_write(std::uint8_t drive, std::uint32_t lba, unsigned count, const std::uint8_t* buffer) {
  Drive* d = usable(drive);
  if (!d) return status_bad_command;
  if (!d->writable || d->faults.readonly) return status_write_protected;
  if (count == 0) return 0;
  Plan plan = plan_transfer(*d, lba, count, d->faults.wbad);
  int status = plan.status;
  if (plan.sectors > 0) {
    int host = write_sectors(*d, lba, plan.sectors, buffer);
    if (host != 0) status = host;
  }
  if (!d->faults.slow.empty()) {
    if (unsigned ms = extra_delay_ms(d->faults, lba, count)) sleep_ms(ms);
  }
  return status;
}

int ext_params(std::uint8_t drive, std::uint8_t* record) {
  Drive* d = usable(drive);
  if (!d || d->faults.noparams) return -1;
  if ((record[0] | (record[1] << 8)) < edd_record_size) return -1;  // caller's buffer too small
  std::uint64_t cylinders = std::min<std::uint64_t>(cylinders_of(*d), 0xFFFFFFFFu);
  put_le(record + 0x00, edd_record_size, 2);
  put_le(record + 0x02, 0, 2);
  put_le(record + 0x04, cylinders, 4);
  put_le(record + 0x08, d->heads, 4);
  put_le(record + 0x0C, d->sectors, 4);
  put_le(record + 0x10, d->faults.nototal ? 0 : d->total, 8);
  put_le(record + 0x18, sector_bytes, 2);
  return 0;
}

int chs_geometry(std::uint8_t drive, std::uint8_t* ch, std::uint8_t* cl, std::uint8_t* dh) {
  Drive* d = usable(drive);
  if (!d || d->faults.nochs) return -1;
  // A disk smaller than one cylinder still has cylinder 0; more than 1024 do not fit 10 bits.
  std::uint64_t cylinders =
      std::min<std::uint64_t>(std::max<std::uint64_t>(cylinders_of(*d), 1), 1024);
  unsigned last = static_cast<unsigned>(cylinders - 1);
  *ch = static_cast<std::uint8_t>(last & 0xFF);
  *cl = static_cast<std::uint8_t>((d->sectors & 0x3F) | ((last >> 2) & 0xC0));
  *dh = static_cast<std::uint8_t>(d->heads - 1);
  return 0;
}

void reset_all() {
  for (Drive& d : drives) {
    close_drive(d);
    d.writer = false;
  }
}

}  // namespace bios
