// Request buffering and the write cache of the simulated ATA devices: a data command's sectors
// come from one host read, or from the read-ahead window once a scan is sequential; written
// sectors collect in a per-device cache that goes to the image with one host write per run of
// consecutive sectors, and FLUSH CACHE and the program's exit make them durable.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ata/ata_internal.h"
#include "platform/console/console_internal.h"
#include "platform/host/drive_lines.h"
#include "platform/process/process.h"

namespace ioport {
namespace internal {
namespace {

// The write cache holds one run of up to 4 MiB, so that the image sees few, large writes; the
// read-ahead window of a sequential scan is 1 MiB.
constexpr std::uint32_t cache_sectors = 8192;
constexpr std::uint32_t window_sectors = 2048;
constexpr unsigned sequential_before_readahead = 8;
// A cached run older than this goes to the image with the next write, so that a signal held
// while the cache holds sectors ends the program soon, whatever the pace of the writes.
constexpr auto cache_age_limit = std::chrono::milliseconds(100);

bool exit_hook_registered = false;
SyncCall sync_call = ::fdatasync;
// Held while any write cache holds sectors, so that SIGINT, SIGTERM or SIGHUP end the program
// only once the cache is in the image, as a disk's own cache would be kept through a host crash.
std::unique_ptr<proc::WriteSection> cache_section;

bool any_cache_dirty() {
  for (const Channel& c : channels) {
    for (const Device& d : c.devices) {
      if (d.dirty_count > 0) return true;
    }
  }
  return false;
}

// Writes the cached run to the image; an errno when that failed (the run is dropped). A signal
// held meanwhile ends the program here, once no cache holds sectors.
int write_back(Device& d) {
  if (d.dirty_count == 0) return 0;
  const con::internal::BlockingRequest request;
  const int status = host::write(d.backing, d.dirty_lba, d.dirty_count, d.dirty.data());
  const int error = status == 0 ? 0 : status == host::status_write_protected ? EROFS : EIO;
  d.dirty_count = 0;
  if (error == 0) d.unsynced = true;
  if (!any_cache_dirty()) cache_section.reset();
  return error;
}

// A write-back that happens on behalf of a read or of the exit is reported by the device's next
// WRITE or FLUSH CACHE command.
void write_back_deferred(Device& d) {
  const int error = write_back(d);
  if (error != 0 && d.deferred_error == 0) d.deferred_error = error;
}

}  // namespace

int flush_device(Device& d) {
  const con::internal::BlockingRequest request;
  int error = write_back(d);
  if (error == 0) error = d.deferred_error;
  d.deferred_error = 0;
  if (error == 0 && d.unsynced && sync_call(d.backing.fd) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error == 0) d.unsynced = false;
  return error;
}

namespace {

void flush_at_exit() {
  bool failed = false;
  for (Channel& c : channels) {
    for (Device& d : c.devices) {
      if (!d.present) continue;
      if (const int error = flush_device(d)) {
        host::tell(host::setting_line(
            host::setting_text(d.name, d.backing.path),
            std::string("written data could not be saved: ") + std::strerror(error)));
        failed = true;
      }
    }
  }
  if (failed) proc::exit(1);
}

}  // namespace

bool ensure_writable(Device& d) {
  if (d.backing.writable) return true;
  const std::string path = d.backing.path;
  if (!host::open_path(d.backing, path, 0, true, host::WriteMode::cached)) {
    host::open_path(d.backing, path, 0, false);
    return false;
  }
  if (!d.backing.writable) return false;
  if (!exit_hook_registered) {
    exit_hook_registered = true;
    proc::on_exit(flush_at_exit);
  }
  return true;
}

int cache_write(Device& d, std::uint32_t lba, const std::uint8_t* sector) {
  if (lba >= d.window_lba && lba - d.window_lba < d.window_count) {
    std::memcpy(d.window.data() + std::size_t{lba - d.window_lba} * sector_bytes, sector,
                sector_bytes);
  }
  if (d.dirty_count > 0 && (lba != d.dirty_lba + d.dirty_count || d.dirty_count == cache_sectors)) {
    if (const int error = write_back(d)) return error;
  }
  if (d.dirty.empty()) d.dirty.resize(std::size_t{cache_sectors} * sector_bytes);
  if (d.dirty_count == 0) {
    if (!cache_section) cache_section = std::make_unique<proc::WriteSection>();
    d.dirty_lba = lba;
    d.dirty_since = Clock::now();
  }
  std::memcpy(d.dirty.data() + std::size_t{d.dirty_count} * sector_bytes, sector, sector_bytes);
  ++d.dirty_count;
  if (Clock::now() - d.dirty_since >= cache_age_limit) return write_back(d);
  return 0;
}

namespace {

// How many of `n` sectors at `lba` read without a host error, each found by a single read
// after the request as a whole failed.
std::uint32_t readable_prefix(Device& d, std::uint32_t lba, std::uint32_t n, std::uint8_t* buffer) {
  for (std::uint32_t s = 0; s < n; ++s) {
    if (host::read(d.backing, lba + s, 1, buffer + std::size_t{s} * sector_bytes) != 0) return s;
  }
  return n;
}

bool fill_window(Device& d, std::uint32_t lba) {
  const std::uint32_t n = std::min(window_sectors, d.total - lba);
  if (d.window.empty()) d.window.resize(std::size_t{window_sectors} * sector_bytes);
  d.window_count = 0;
  if (host::read(d.backing, lba, n, d.window.data()) != 0) return false;
  d.window_lba = lba;
  d.window_count = n;
  return true;
}

bool in_window(const Device& d, std::uint32_t lba, std::uint32_t n) {
  return lba >= d.window_lba && std::uint64_t{lba - d.window_lba} + n <= d.window_count;
}

}  // namespace

std::uint32_t load_sectors(Device& d, std::uint32_t lba, std::uint32_t n, std::uint8_t* buffer) {
  const con::internal::BlockingRequest request;
  d.sequential_run = lba == d.next_sequential ? d.sequential_run + 1 : 0;
  d.next_sequential = lba + n;
  write_back_deferred(d);
  if (!in_window(d, lba, n) && d.sequential_run >= sequential_before_readahead) {
    fill_window(d, lba);
  }
  if (in_window(d, lba, n)) {
    std::memcpy(buffer, d.window.data() + std::size_t{lba - d.window_lba} * sector_bytes,
                std::size_t{n} * sector_bytes);
    return n;
  }
  if (host::read(d.backing, lba, n, buffer) == 0) return n;
  return readable_prefix(d, lba, n, buffer);
}

}  // namespace internal

using namespace internal;

bool flush_devices() {
  bool ok = true;
  for (Channel& c : channels) {
    for (Device& d : c.devices) {
      if (d.present && flush_device(d) != 0) {
        d.deferred_error = EIO;
        ok = false;
      }
    }
  }
  return ok;
}

void set_sync_call(SyncCall call) { sync_call = call ? call : ::fdatasync; }

}  // namespace ioport
