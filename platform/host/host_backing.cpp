// Image files, block devices and in-memory sectors behind the simulated drives.
//
// The hot paths are one pread (a read), one O_DIRECT pread (a read from the medium, or the
// piece read ahead for it) and one synchronized pwrite (a write); faults are looked at only when
// the backing has any. After a host error the sectors not yet moved are read one at a time, each
// once, up to the failing one, only to learn which sectors before it can still be moved.
#include "platform/host/host_backing.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/direct_stream.h"
#include "platform/host/drive_identity.h"
#include "platform/host/read_ahead.h"
#include "platform/process/process.h"

namespace host {
namespace {

using bios::SectorRange;
using bios::StatusRange;

constexpr std::size_t memory_alignment = 4096;  // buffers handed to O_DIRECT reads
constexpr std::uint64_t page_bytes = 4096;      // streamed writes end on these boundaries

// Aligned scratch for O_DIRECT reads into a caller's buffer that is not aligned; kept for reuse.
std::uint8_t* bounce = nullptr;
std::size_t bounce_size = 0;

// ---- opening ----

// Size in sectors of an open file or device; false when it is not one we offer.
bool device_size(int fd, bool is_block, std::uint64_t* sectors) {
  if (is_block) {
    int logical = 0;
    std::uint64_t bytes = 0;
    // A device of larger logical sectors (up to 4096 bytes) is addressed in 512-byte sectors
    // too: the host's cache takes a part of its sector, and the direct requests that it refuses
    // for their alignment go through the cache instead.
    if (ioctl(fd, BLKSSZGET, &logical) != 0 || logical < static_cast<int>(sector_bytes) ||
        logical > 4096 || logical % static_cast<int>(sector_bytes) != 0)
      return false;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
    *sectors = bytes / sector_bytes;
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *sectors = static_cast<std::uint64_t>(st.st_size) / sector_bytes;
  return true;
}

// A synchronous writer's descriptor has O_DSYNC: each pwrite returns only once its data is on
// the medium, as a pwrite and fdatasync would, in one system call and with a host write error
// reported by the write itself.
// EBUSY from the exclusive open of a block device is another holder's claim on it (a mount, a
// holder such as a device mapper, or an O_EXCL open), which `claimed` tells.
int open_descriptor(const std::string& path, bool is_block, bool writer, WriteMode mode,
                    bool* writable, bool* claimed) {
  int fd = -1;
  if (writer) {
    const int sync = mode == WriteMode::synchronous ? O_DSYNC : 0;
    fd = ::open(path.c_str(), O_RDWR | sync | O_CLOEXEC | (is_block ? O_EXCL : 0));
    *writable = fd >= 0;
    *claimed = fd < 0 && is_block && errno == EBUSY;
  }
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd;
}

// ---- planning a transfer ----

// How many sectors a request may move before it must stop, and the status it then returns.
struct Plan {
  unsigned sectors;
  int status;
};

Plan plan_transfer(const Backing& b, std::uint64_t lba, unsigned count,
                   const std::vector<StatusRange>& failing) {
  Plan plan{count, 0};
  // Compared without the sum, which wraps for an address near the last 64-bit one.
  if (lba >= b.total || count > b.total - lba) {
    plan.sectors = lba >= b.total ? 0 : static_cast<unsigned>(b.total - lba);
    plan.status = status_past_end;
  }
  if (!failing.empty()) {
    if (auto bad = bios::first_failing(failing, lba, plan.sectors)) {
      plan.sectors = static_cast<unsigned>(bad->range.first - lba);
      plan.status = bad->status;
    }
  }
  return plan;
}

void sleep_ms(unsigned ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void apply_slow(const Backing& b, std::uint64_t lba, unsigned count) {
  if (b.faults.slow.empty()) return;
  if (unsigned ms = bios::extra_delay_ms(b.faults, lba, count)) sleep_ms(ms);
}

std::uint64_t byte_offset(const Backing& b, std::uint64_t lba) {
  return (b.start + lba) * sector_bytes;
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
bool ensure_direct(Backing& b) {
  if (b.direct == DirectMode::untried) {
    char reopen[48];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", b.fd);
    int fd = ::open(reopen, O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno != EINVAL) fd = ::open(b.path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    b.direct_fd = fd;
    b.direct = fd >= 0 ? DirectMode::align512 : DirectMode::refused;
  }
  return b.direct != DirectMode::refused;
}

std::uint64_t direct_alignment(const Backing& b) {
  return b.direct == DirectMode::align512 ? 512 : 4096;
}

// One O_DIRECT read of [offset, offset+length): straight into `buffer` when buffer and offsets
// are aligned, otherwise through the bounce buffer over the aligned span that covers it.
HostResult direct_attempt(Backing& b, std::uint8_t* buffer, std::size_t length,
                          std::uint64_t offset) {
  const std::uint64_t align = direct_alignment(b);
  const bool memory_aligned = reinterpret_cast<std::uintptr_t>(buffer) % align == 0;
  if (memory_aligned && offset % align == 0 && length % align == 0) {
    return read_fully(b.direct_fd, buffer, length, offset);
  }
  std::uint64_t low = offset - offset % align;
  std::uint64_t high = (offset + length + align - 1) / align * align;
  if (!ensure_bounce(high - low)) return {0, ENOMEM};
  HostResult span = read_fully(b.direct_fd, bounce, high - low, low);
  std::size_t lead = offset - low;
  std::size_t useful = span.done > lead ? std::min(span.done - lead, length) : 0;
  std::memcpy(buffer, bounce + lead, useful);
  if (span.error == 0 || useful < length) return {useful, span.error};
  return {length, 0};  // the error lay in the alignment padding past the request
}

// Reads from the medium, learning on the first refusal which alignment the host wants.
HostResult read_medium_bytes(Backing& b, std::uint8_t* buffer, std::size_t length,
                             std::uint64_t offset) {
  while (ensure_direct(b)) {
    HostResult result = direct_attempt(b, buffer, length, offset);
    if (result.error != EINVAL || result.done != 0) return result;
    if (b.direct == DirectMode::align512) {
      b.direct = DirectMode::align4096;
    } else {
      ::close(b.direct_fd);
      b.direct_fd = -1;
      b.direct = DirectMode::refused;
    }
  }
  return read_fully(b.fd, buffer, length, offset);
}

// The read-ahead of a device nobody writes through this backing, opened once its direct reads
// are known to work; null where there is none.
ReadAhead* read_ahead_of(Backing& b) {
  if (b.read_ahead_tried || b.direct == DirectMode::untried) return b.read_ahead;
  b.read_ahead_tried = true;
  if (b.block_device && !b.writable && b.direct != DirectMode::refused) {
    b.read_ahead = open_read_ahead(b.direct_fd, (b.start + b.total) * sector_bytes,
                                   static_cast<std::size_t>(direct_alignment(b)));
  }
  return b.read_ahead;
}

// A request's own read from the medium: the piece read ahead for it when there is one.
HostResult read_request_medium(Backing& b, std::uint8_t* buffer, std::size_t length,
                               std::uint64_t offset) {
  ReadAhead* ahead = b.reads_from_medium ? read_ahead_of(b) : nullptr;
  int error = 0;
  if (ahead != nullptr) {
    const PieceResult piece = take_read(ahead, buffer, length, offset, &error);
    if (piece == PieceResult::read) return {length, 0};
    if (piece == PieceResult::failed) return {0, error};
  }
  HostResult result = read_medium_bytes(b, buffer, length, offset);
  ahead = b.reads_from_medium ? read_ahead_of(b) : nullptr;
  if (ahead != nullptr) note_read(ahead, length, offset, result.error != 0);
  return result;
}

HostResult read_bytes(Backing& b, bool medium, std::uint8_t* buffer, std::size_t length,
                      std::uint64_t offset) {
  return medium ? read_request_medium(b, buffer, length, offset)
                : read_fully(b.fd, buffer, length, offset);
}

// Keeps what the split of a failed request at `lba` moved (`sectors` from the buffer) and
// whether the sector after them failed.
void keep_split(Backing& b, std::uint64_t lba, unsigned sectors, bool failed,
                const std::uint8_t* buffer) {
  SplitRecord& r = b.split;
  r.first = lba;
  r.sectors = sectors;
  r.ends_in_failure = failed;
  r.moved.assign(buffer, buffer + std::size_t{sectors} * sector_bytes);
  r.answered.assign(sectors + (failed ? 1 : 0), false);
}

// A one-sector request the latest split answers (once): 0 with the sector in `buffer`, the read
// error of its failing sector, or -1 when it does not hold the sector.
int answer_from_split(Backing& b, std::uint64_t lba, std::uint8_t* buffer) {
  SplitRecord& r = b.split;
  if (lba < r.first || lba - r.first >= r.answered.size() || r.answered[lba - r.first]) return -1;
  const auto k = static_cast<std::uint32_t>(lba - r.first);
  r.answered[k] = true;
  if (k == r.sectors) return status_read_error;
  std::memcpy(buffer, r.moved.data() + std::size_t{k} * sector_bytes, sector_bytes);
  return 0;
}

void forget_split(Backing& b) { b.split.answered.clear(); }

// After a host error at sector `from` of a request of n sectors: every sector from there on read
// once from the medium, up to the one that fails (a cached read fails a whole page, not just its
// bad sector), so each sector before it is in the buffer. A sector whose failure the request's
// own read from the medium has already shown (a one-sector request, or the last sector left) is
// not read again. A terminating signal held back meanwhile ends the program before the next of
// those reads. From now on the backing reads from the medium: what its cache holds of a medium
// that fails is no longer to be trusted, sector by sector.
int split_failed(Backing& b, bool medium, std::uint64_t lba, unsigned n, unsigned from,
                 std::uint8_t* buffer) {
  b.reads_from_medium = true;
  unsigned s = from;
  bool failed = medium && from + 1 == n;
  if (!failed) {
    for (; s < n && !failed; ++s) {
      proc::end_if_interrupted();
      HostResult one = read_medium_bytes(b, buffer + std::size_t{s} * sector_bytes, sector_bytes,
                                         byte_offset(b, lba + s));
      if (one.error == 0 && one.done != sector_bytes) return status_past_end;
      failed = one.error != 0;
    }
    if (failed) --s;
  }
  if (n > 1) keep_split(b, lba, s, failed, buffer);
  return status_read_error;  // the request failed even if the sectors read singly
}

// Reads sectors [lba, lba+n) with one host request; after a host error, the split above.
int read_host(Backing& b, bool medium, std::uint64_t lba, unsigned n, std::uint8_t* buffer) {
  std::size_t length = std::size_t{n} * sector_bytes;
  std::uint64_t offset = byte_offset(b, lba);
  // A streaming writer's read-back of a window goes to the medium as several requests at once.
  if (medium && b.direct_stream != nullptr &&
      read_direct(b.direct_stream, buffer, length, offset)) {
    return 0;
  }
  HostResult result = read_bytes(b, medium, buffer, length, offset);
  if (result.error == 0) return result.done == length ? 0 : status_past_end;  // file shrank
  return split_failed(b, medium, lba, n, static_cast<unsigned>(result.done / sector_bytes), buffer);
}

// Writes sectors [lba, lba+n) with one host request; after a host error, writes the rest one
// sector at a time up to the failing one.
int write_host(Backing& b, std::uint64_t lba, unsigned n, const std::uint8_t* buffer) {
  std::size_t length = std::size_t{n} * sector_bytes;
  std::uint64_t offset = byte_offset(b, lba);
  HostResult result = write_fully(b.fd, buffer, length, offset);
  if (result.error == 0) return 0;
  for (std::size_t s = result.done / sector_bytes; s < n; ++s) {
    HostResult one =
        write_fully(b.fd, buffer + s * sector_bytes, sector_bytes, offset + s * sector_bytes);
    if (one.error != 0) break;
  }
  return status_write_error;
}

// ---- streamed writes ----

std::uint64_t sectors_bytes(std::uint32_t count) { return std::uint64_t{count} * sector_bytes; }

// Writes what is staged or held back of bytes [begin, end) and waits for the direct writes over
// them; a host error is kept for the next wait or flush, since the writes have already reported
// success.
void push_written(Backing& b, std::uint64_t begin, std::uint64_t end) {
  if (b.direct_stream != nullptr && !complete_spans(b.direct_stream, begin, end)) {
    b.stream_status = status_write_error;
  }
}

constexpr std::uint64_t every_byte = ~std::uint64_t{0};

// Writes the held-back partial page; a host error is kept for the next wait or flush, since the
// write that held it back has already reported success.
void push_tail(Backing& b) {
  if (b.tail.empty()) return;
  HostResult result = write_fully(b.fd, b.tail.data(), b.tail.size(), b.tail_offset);
  if (result.error != 0) b.stream_status = status_write_error;
  b.tail.clear();
}

HostResult writev_fully(int fd, iovec* parts, int count, std::uint64_t offset) {
  std::size_t done = 0;
  while (count > 0) {
    ssize_t put = pwritev(fd, parts, count, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return {done, put == 0 ? EIO : errno};
    done += static_cast<std::size_t>(put);
    auto left = static_cast<std::size_t>(put);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return {done, 0};
}

// One write into the host's cache that ends on a page boundary: the held-back bytes before it
// and its own up to its last page boundary, in one request; the rest is held back. A write
// that only partly fills a page joins the held-back bytes.
int stream_put(Backing& b, std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  if (!b.tail.empty() && b.tail_offset + b.tail.size() != offset) push_tail(b);
  const std::uint64_t begin = b.tail.empty() ? offset : b.tail_offset;
  const std::uint64_t cut = (offset + length) / page_bytes * page_bytes;
  if (cut <= begin) {
    if (b.tail.empty()) b.tail_offset = offset;
    b.tail.insert(b.tail.end(), data, data + length);
    return 0;
  }
  const std::size_t own = static_cast<std::size_t>(cut - offset);
  iovec parts[2] = {{b.tail.data(), b.tail.size()}, {const_cast<std::uint8_t*>(data), own}};
  HostResult result = b.tail.empty() ? writev_fully(b.fd, parts + 1, 1, offset)
                                     : writev_fully(b.fd, parts, 2, begin);
  b.tail.assign(data + own, data + length);
  b.tail_offset = cut;
  return result.error == 0 ? 0 : status_write_error;
}

bool streamed(const Backing& b) { return b.streaming && !b.write_through && !b.in_memory; }

// The status of the first wfail item over sectors [first, end), or 0.
int wfail_status(const Backing& b, std::uint64_t first, std::uint64_t end) {
  if (b.faults.wfail.empty() || end <= first) return 0;
  const auto count = static_cast<unsigned>(std::min<std::uint64_t>(end - first, 0xFFFFFFFFu));
  auto bad = bios::first_failing(b.faults.wfail, first, count);
  return bad ? bad->status : 0;
}

void note_unflushed(Backing& b, std::uint64_t lba, unsigned count) {
  if (b.unflushed_end == b.unflushed_first) {
    b.unflushed_first = lba;
    b.unflushed_end = lba;
  }
  b.unflushed_first = std::min<std::uint64_t>(b.unflushed_first, lba);
  b.unflushed_end = std::max<std::uint64_t>(b.unflushed_end, lba + count);
}

// A failed held-back write, reported once.
int take_stream_status(Backing& b) {
  const int status = b.stream_status;
  b.stream_status = 0;
  return status;
}

void drop_pages(const Backing& b, std::uint64_t lba, std::uint64_t count) {
  posix_fadvise(b.fd, static_cast<off_t>(byte_offset(b, lba)),
                static_cast<off_t>(count * sector_bytes), POSIX_FADV_DONTNEED);
}

// ---- one span, in memory or on the host ----

int read_span(Backing& b, bool medium, std::uint64_t lba, unsigned n, std::uint8_t* buffer) {
  if (!b.in_memory) return read_host(b, medium, lba, n, buffer);
  std::memcpy(buffer, b.memory.data() + std::size_t{lba} * sector_bytes, n * sector_bytes);
  return 0;
}

int write_span(Backing& b, std::uint64_t lba, unsigned n, const std::uint8_t* buffer) {
  const std::size_t length = std::size_t{n} * sector_bytes;
  if (streamed(b) && b.direct_stream != nullptr) {
    stage_bytes(b.direct_stream, byte_offset(b, lba), buffer, length);
    return 0;
  }
  if (streamed(b)) return stream_put(b, byte_offset(b, lba), buffer, length);
  if (!b.in_memory) return write_host(b, lba, n, buffer);
  std::memcpy(b.memory.data() + std::size_t{lba} * sector_bytes, buffer, n * sector_bytes);
  return 0;
}

bool is_lost(const Backing& b, std::uint64_t lba) {
  for (const SectorRange& range : b.faults.lostwrite) {
    if (range.contains(lba)) return true;
  }
  return false;
}

// Writes the sectors that no lostwrite item swallows, each unbroken run with one request.
int write_skipping_lost(Backing& b, std::uint64_t lba, unsigned n, const std::uint8_t* buffer) {
  unsigned s = 0;
  while (s < n) {
    if (is_lost(b, lba + s)) {
      ++s;
      continue;
    }
    unsigned run = 1;
    while (s + run < n && !is_lost(b, lba + s + run)) ++run;
    int status = write_span(b, lba + s, run, buffer + std::size_t{s} * sector_bytes);
    if (status != 0) return status;
    s += run;
  }
  return 0;
}

// The synchronized write, with signals held back until it has finished.
int write_sectors(Backing& b, std::uint64_t lba, unsigned n, const std::uint8_t* buffer) {
  proc::WriteSection section;
  if (b.faults.lostwrite.empty()) return write_span(b, lba, n, buffer);
  return write_skipping_lost(b, lba, n, buffer);
}

// A read, or with `readback` a read-back from the medium (ext_read_verify). A backing whose
// reads all come from the medium reads there either way; only a read-back meets vbad faults.
int read_request(Backing& b, bool readback, std::uint64_t lba, unsigned count,
                 std::uint8_t* buffer) {
  if (!is_open(b)) return status_read_error;
  if (count == 0) return 0;
  push_tail(b);  // a read sees what was written
  push_written(b, byte_offset(b, lba), byte_offset(b, lba) + sectors_bytes(count));
  if (readback && b.streaming) drop_pages(b, lba, count);  // so the read comes from the medium
  const bool medium = readback || b.reads_from_medium;
  Plan plan = plan_transfer(b, lba, count, b.faults.bad);
  if (readback && !b.faults.vbad.empty()) {
    // A read-back from the medium may fail where ordinary reads pass (vbad).
    Plan verify = plan_transfer(b, lba, plan.sectors, b.faults.vbad);
    if (verify.sectors < plan.sectors) plan = verify;
  }
  int status = plan.status;
  if (plan.sectors > 0) {
    int moved = !readback && count == 1 ? answer_from_split(b, lba, buffer) : -1;
    if (moved < 0) moved = read_span(b, medium, lba, plan.sectors, buffer);
    if (moved != 0) status = moved;
  }
  apply_slow(b, lba, count);
  return status;
}

bool refuse(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

}  // namespace

bool open_path(Backing& backing, const std::string& path, std::uint64_t start, bool writer,
               WriteMode mode, std::string* why) {
  close(backing);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return refuse(why, std::strerror(errno));
  bool is_block = S_ISBLK(st.st_mode);
  if (!is_block && !S_ISREG(st.st_mode)) {  // no FIFOs, directories, char devices
    return refuse(why, "not a regular file or block device");
  }
  bool writable = false;
  bool claimed = false;
  int fd = open_descriptor(path, is_block, writer, mode, &writable, &claimed);
  if (fd < 0) return refuse(why, std::strerror(errno));
  struct stat opened;
  std::uint64_t sectors = 0;
  if (fstat(fd, &opened) != 0 || S_ISBLK(opened.st_mode) != is_block ||
      !device_size(fd, is_block, &sectors) || start > sectors) {
    ::close(fd);
    if (is_block) return refuse(why, "not a block device of 512- to 4096-byte sectors");
    return refuse(why, start > sectors ? "start lies past the end" : "not a regular file");
  }
  backing.fd = fd;
  backing.writable = writable;
  backing.in_use = claimed;
  backing.mounted = claimed && is_mounted(opened.st_rdev);
  backing.block_device = is_block;
  backing.streaming = writable && mode == WriteMode::streaming;
  if (backing.streaming) backing.direct_stream = open_direct_stream(fd);
  backing.path = path;
  backing.start = start;
  backing.total = sectors - start;
  return true;
}

void open_memory(Backing& backing, std::vector<std::uint8_t> bytes, bool writable) {
  close(backing);
  bytes.resize(bytes.size() / sector_bytes * sector_bytes);
  backing.in_memory = true;
  backing.writable = writable;
  backing.total = bytes.size() / sector_bytes;
  backing.memory = std::move(bytes);
}

void close(Backing& backing) {
  if (backing.fd >= 0) push_tail(backing);  // held-back data is still written
  close_direct_stream(backing.direct_stream);
  close_read_ahead(backing.read_ahead);
  if (backing.direct_fd >= 0) ::close(backing.direct_fd);
  if (backing.fd >= 0) ::close(backing.fd);
  backing = Backing{};
}

bool is_open(const Backing& backing) { return backing.fd >= 0 || backing.in_memory; }

std::uint64_t total_sectors(const Backing& backing) { return backing.total; }

DriveUse writer_use(const Backing& backing) {
  if (!backing.in_use) return DriveUse::written;
  return backing.mounted ? DriveUse::in_use_mounted : DriveUse::in_use_held_open;
}

void read_block_device_from_medium(Backing& backing) {
  if (backing.block_device) backing.reads_from_medium = true;
}

int read(Backing& backing, std::uint64_t lba, unsigned count, std::uint8_t* buffer) {
  return read_request(backing, false, lba, count, buffer);
}

int read_medium(Backing& backing, std::uint64_t lba, unsigned count, std::uint8_t* buffer) {
  return read_request(backing, true, lba, count, buffer);
}

int write(Backing& backing, std::uint64_t lba, unsigned count, const std::uint8_t* buffer) {
  if (!is_open(backing) || !backing.writable || backing.faults.readonly) {
    return status_write_protected;
  }
  if (count == 0) return 0;
  Plan plan = plan_transfer(backing, lba, count, backing.faults.wbad);
  if (!streamed(backing) && !backing.faults.wfail.empty()) {
    // A write that reaches the medium now fails there now.
    Plan reached = plan_transfer(backing, lba, plan.sectors, backing.faults.wfail);
    if (reached.sectors < plan.sectors) plan = reached;
  }
  int status = plan.status;
  if (plan.sectors > 0) {
    forget_split(backing);  // what it moved may be written over now
    int moved = write_sectors(backing, lba, plan.sectors, buffer);
    if (moved == 0 && backing.streaming && backing.write_through && ::fdatasync(backing.fd) != 0) {
      moved = status_write_error;
    }
    if (moved != 0) status = moved;
    if (streamed(backing)) note_unflushed(backing, lba, plan.sectors);
  }
  apply_slow(backing, lba, count);
  return status;
}

void start_writeback(Backing& backing, std::uint64_t lba, std::uint32_t count) {
  if (!streamed(backing)) return;
  push_tail(backing);
  if (backing.direct_stream != nullptr) {
    const std::uint64_t begin = byte_offset(backing, lba);
    start_span(backing.direct_stream, begin, begin + sectors_bytes(count));
    return;
  }
  sync_file_range(backing.fd, static_cast<off_t>(byte_offset(backing, lba)),
                  static_cast<off_t>(sectors_bytes(count)), SYNC_FILE_RANGE_WRITE);
}

int wait_written(Backing& backing, std::uint64_t lba, std::uint32_t count) {
  if (!is_open(backing) || !backing.writable) return status_write_protected;
  int status = wfail_status(backing, lba, lba + count);
  if (!streamed(backing)) return status;
  push_tail(backing);
  push_written(backing, byte_offset(backing, lba),
               byte_offset(backing, lba) + sectors_bytes(count));
  const unsigned flags =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (sync_file_range(backing.fd, static_cast<off_t>(byte_offset(backing, lba)),
                      static_cast<off_t>(sectors_bytes(count)), flags) != 0) {
    // A host that cannot wait for a range waits for the whole descriptor instead.
    const bool unsupported = errno == EINVAL || errno == ESPIPE || errno == ENOSYS;
    if (!unsupported || ::fdatasync(backing.fd) != 0) status = status_write_error;
  }
  if (const int held = take_stream_status(backing); status == 0) status = held;
  if (status == 0) drop_pages(backing, lba, count);  // clean now: memory stays small
  return status;
}

int flush(Backing& backing) {
  if (!is_open(backing) || !backing.writable) return status_write_protected;
  int status = wfail_status(backing, backing.unflushed_first, backing.unflushed_end);
  if (!backing.in_memory) {
    push_tail(backing);
    push_written(backing, 0, every_byte);
    if (::fdatasync(backing.fd) != 0) status = status_write_error;
    if (const int held = take_stream_status(backing); status == 0) status = held;
  }
  if (status == 0) backing.unflushed_first = backing.unflushed_end = 0;
  return status;
}

void write_held_back_from_signal(Backing& backing) {
  if (!streamed(backing)) return;
  complete_from_signal(backing.direct_stream);
  if (!backing.tail.empty()) {
    write_fully(backing.fd, backing.tail.data(), backing.tail.size(), backing.tail_offset);
  }
  ::fdatasync(backing.fd);
}

void set_write_through(Backing& backing, bool on) {
  if (!backing.streaming) return;
  push_tail(backing);
  push_written(backing, 0, every_byte);
  backing.write_through = on;
  if (on) backing.unflushed_first = backing.unflushed_end = 0;
}

}  // namespace host
