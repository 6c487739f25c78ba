// A simulated two-channel ATA controller behind the I/O ports, with image files as devices.
//
// Each channel has one set of shadow registers shared by its two devices; the device register's
// bit 4 selects which device answers status reads and takes commands. A data command plans at
// once how many sectors it can move (up to a bad sector, the end of the device or a host read
// error) and loads them with one host read, or from the read-ahead window of a sequential scan;
// the data port then only copies words. Written sectors collect in a per-device write cache that
// goes to the image with one host write per run of consecutive sectors. The images are host
// backings (host_backing.h); the device's own faults are applied here, in ATA terms.
#include "platform/ata/ata_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/faults.h"
#include "platform/host/host_backing.h"
#include "platform/process/process.h"

namespace ioport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t sector_bytes = 512;
constexpr std::uint32_t lba28_total_limit = 0x0FFFFFFF;  // the most words 60-61 may report
// The write cache holds one run of up to 4 MiB, so that the image sees few, large writes; the
// read-ahead window of a sequential scan is 1 MiB.
constexpr std::uint32_t cache_sectors = 8192;
constexpr std::uint32_t window_sectors = 2048;
constexpr unsigned sequential_before_readahead = 8;
// A cached run older than this goes to the image with the next write, so that a signal held
// while the cache holds sectors ends the program soon, whatever the pace of the writes.
constexpr auto cache_age_limit = std::chrono::milliseconds(100);

// Status and error register bits.
constexpr std::uint8_t st_bsy = 0x80, st_drdy = 0x40, st_dsc = 0x10, st_drq = 0x08, st_err = 0x01;
constexpr std::uint8_t st_idle = st_drdy | st_dsc;
constexpr std::uint8_t er_abrt = 0x04, er_idnf = 0x10, er_unc = 0x40;

// Register offsets from the command block base, and the device register's bits.
constexpr unsigned reg_data = 0, reg_features = 1, reg_count = 2, reg_lba0 = 3, reg_lba1 = 4,
                   reg_lba2 = 5, reg_device = 6, reg_command = 7;
constexpr std::uint8_t dev_lba = 0x40, dev_slave = 0x10;
constexpr std::uint8_t ctl_srst = 0x04;

constexpr std::uint8_t cmd_read = 0x20, cmd_write = 0x30, cmd_identify = 0xEC,
                       cmd_set_features = 0xEF, cmd_flush = 0xE7;

struct Device {
  bool present = false;
  char name[6] = {};  // "ATA00"
  host::Backing backing;
  bool unsynced = false;   // written since the last sync
  int deferred_error = 0;  // errno of a write-back that no command has reported yet
  std::uint32_t total = 0;
  std::uint16_t identify[256] = {};
  bios::AtaFaultList faults;
  std::uint8_t status = 0;
  std::uint8_t error = 0;
  Clock::time_point busy_until{};
  bool busy = false;
  std::vector<std::uint8_t> window;  // read-ahead of a sequential scan
  std::uint32_t window_lba = 0, window_count = 0;
  std::uint32_t next_sequential = 0;
  unsigned sequential_run = 0;
  std::vector<std::uint8_t> dirty;  // write cache: one run of consecutive sectors
  std::uint32_t dirty_lba = 0, dirty_count = 0;
  Clock::time_point dirty_since{};
};

enum class Phase { none, data_in, data_out };

struct Channel {
  std::uint8_t features = 0, count = 0, lba0 = 0, lba1 = 0, lba2 = 0, device_reg = 0;
  std::uint8_t control = 0;
  Device devices[2];
  Phase phase = Phase::none;
  Device* active = nullptr;                             // the device of the data phase
  std::array<std::uint8_t, 256 * sector_bytes> data{};  // the request, up to 256 sectors
  std::size_t pos = 0;                                  // next byte of the data phase
  std::uint32_t lba = 0;                                // first sector of the request
  std::uint32_t sectors = 0;                            // sectors requested
  std::uint32_t ready = 0;   // sectors that move before the failure (reads)
  std::uint8_t failure = 0;  // error register after the ready sectors; 0 = none
};

Channel channels[2];
bool examined = false;
bool exit_hook_registered = false;
bool tracing = false;
std::vector<PortAccess> trace;
SyncCall sync_call = ::fdatasync;
// Held while any write cache holds sectors, so that SIGINT, SIGTERM or SIGHUP end the program
// only once the cache is in the image, as a disk's own cache would be kept through a host crash.
std::unique_ptr<proc::WriteSection> cache_section;

[[gnu::noinline]] void record_access(Access access, std::uint16_t port, std::uint16_t value) {
  trace.push_back({access, port, value});
}

inline void record(Access access, std::uint16_t port, std::uint16_t value) {
  if (tracing) [[unlikely]]
    record_access(access, port, value);
}

// ---- the inline data port's windows ----

unsigned channel_index(const Channel& c) { return &c == &channels[0] ? 0 : 1; }

// Takes the position back from the inline data port and closes its windows.
void close_window(Channel& c) {
  const unsigned i = channel_index(c);
  for (fast::DataWindow* w : {&fast::in_window[i], &fast::out_window[i]}) {
    if (w->next != nullptr) c.pos = static_cast<std::size_t>(w->next - c.data.data());
    *w = fast::DataWindow{};
  }
}

// Hands the rest of the current sector, up to its last word, to the inline data port.
void open_window(Channel& c) {
  if (tracing || c.phase == Phase::none) return;
  const unsigned i = channel_index(c);
  fast::DataWindow& w = c.phase == Phase::data_in ? fast::in_window[i] : fast::out_window[i];
  const std::size_t last_word = c.pos / sector_bytes * sector_bytes + sector_bytes - 2;
  w.next = c.data.data() + c.pos;
  w.limit = c.data.data() + last_word;
}

// ---- environment ----

const char* env_text(const Device& d, const char* suffix) {
  std::string name = std::string(d.name) + suffix;
  const char* text = std::getenv(name.c_str());
  return (text && *text) ? text : nullptr;
}

void refuse(const Device& d, const char* suffix, const char* value, const char* reason) {
  std::fprintf(stderr, "%s%s=%s: %s\n", d.name, suffix, value, reason);
}

// An identify text: printable ASCII, at most `width` characters, padded with blanks.
bool identify_text(const Device& d, const char* suffix, const std::string& fallback,
                   std::size_t width, std::string* out) {
  const char* text = env_text(d, suffix);
  std::string value = text ? text : fallback;
  for (char c : value) {
    if (c < 0x20 || c > 0x7E) {
      refuse(d, suffix, value.c_str(), "only printable ASCII characters can be identify text");
      return false;
    }
  }
  if (value.size() > width) {
    refuse(d, suffix, value.c_str(), "too long for its identify field");
    return false;
  }
  value.resize(width, ' ');
  *out = value;
  return true;
}

// Characters go two to a word, the first in the high byte.
void put_text(std::uint16_t* words, unsigned first_word, const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    words[first_word + i / 2] = static_cast<std::uint16_t>(
        (static_cast<unsigned char>(text[i]) << 8) | static_cast<unsigned char>(text[i + 1]));
  }
}

void put_geometry(std::uint16_t* w, std::uint32_t total) {
  const std::uint32_t cylinders = std::min<std::uint32_t>(total / (16 * 63), 16383);
  w[1] = w[54] = static_cast<std::uint16_t>(cylinders);
  w[3] = w[55] = 16;
  w[6] = w[56] = 63;
  const std::uint32_t chs_capacity = cylinders * 16 * 63;
  w[57] = static_cast<std::uint16_t>(chs_capacity);
  w[58] = static_cast<std::uint16_t>(chs_capacity >> 16);
}

// Word 255: signature A5h and a checksum that makes the 512 bytes add up to 0.
void put_integrity(std::uint16_t* w) {
  w[255] = 0x00A5;
  unsigned sum = 0;
  for (unsigned i = 0; i < 256; ++i) sum += (w[i] & 0xFFu) + (w[i] >> 8);
  w[255] = static_cast<std::uint16_t>(((256 - sum % 256) % 256) << 8 | 0xA5);
}

void build_identify(Device& d, const std::string& serial, const std::string& firmware,
                    const std::string& model) {
  std::uint16_t* w = d.identify;
  std::fill(w, w + 256, std::uint16_t{0});
  w[0] = 0x0040;  // fixed disk
  put_geometry(w, d.total);
  put_text(w, 10, serial);
  put_text(w, 23, firmware);
  put_text(w, 27, model);
  w[47] = 0x8001;
  w[49] = 0x0200;  // LBA
  w[50] = 0x4000;
  w[51] = 0x0200;
  w[53] = static_cast<std::uint16_t>(0x0001 | (d.faults.nopioflag ? 0 : 0x0002));
  w[60] = static_cast<std::uint16_t>(d.total);
  w[61] = static_cast<std::uint16_t>(d.total >> 16);
  w[64] = d.faults.nopio4 ? 0x0001 : 0x0003;  // PIO modes 3 and 4
  w[65] = w[66] = w[67] = w[68] = 120;
  w[80] = 0x007E;
  w[82] = 0x4020;  // write cache
  w[83] = 0x5000;  // FLUSH CACHE
  w[84] = 0x4000;
  w[85] = 0x4020;
  w[86] = 0x1000;
  w[87] = 0x4000;
  put_integrity(w);
}

// Opens the image read-only; the first write reopens it read-write.
bool open_image(Device& d, const char* path) {
  if (!host::open_path(d.backing, path, 0, false)) {
    refuse(d, "", path, "not a readable image file or block device of 512-byte sectors");
    return false;
  }
  d.total = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(host::total_sectors(d.backing), lba28_total_limit));
  return true;
}

// Whether another present device already has this image: two devices never share a backing,
// since each keeps its own caches.
bool shares_backing(const Device& d) {
  struct stat mine;
  if (fstat(d.backing.fd, &mine) != 0) return true;
  for (const Channel& c : channels) {
    for (const Device& other : c.devices) {
      struct stat theirs;
      if (&other == &d || !other.present || fstat(other.backing.fd, &theirs) != 0) continue;
      if (theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino &&
          theirs.st_rdev == mine.st_rdev) {
        refuse(d, "", d.backing.path.c_str(), "the same image as another device");
        return true;
      }
    }
  }
  return false;
}

void examine(Device& d, unsigned channel, unsigned position) {
  std::snprintf(d.name, sizeof d.name, "ATA%u%u", channel, position);
  const char* path = env_text(d, "");
  if (!path) return;
  const char* fault_text = env_text(d, "_FAULTS");
  auto faults = bios::parse_ata_faults(fault_text ? fault_text : "");
  if (!faults) {
    refuse(d, "_FAULTS", fault_text, "not a fault list");
    return;
  }
  d.faults = *faults;
  std::string serial, firmware, model;
  const std::string own = d.name;
  if (!identify_text(d, "_SERIAL", "DMSIM-" + own, 20, &serial) ||
      !identify_text(d, "_FIRMWARE", "1.00", 8, &firmware) ||
      !identify_text(d, "_MODEL", "diskmend simulated disk " + own, 40, &model) ||
      !open_image(d, path)) {
    return;
  }
  if (shares_backing(d)) {
    host::close(d.backing);
    return;
  }
  build_identify(d, serial, firmware, model);
  d.present = true;
  d.status = st_idle;
}

void examine_all() {
  if (examined) return;
  examined = true;
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned p = 0; p < 2; ++p) examine(channels[c].devices[p], c, p);
  }
}

// ---- host transfers ----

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

int flush_device(Device& d) {
  int error = write_back(d);
  if (error == 0) error = d.deferred_error;
  d.deferred_error = 0;
  if (error == 0 && d.unsynced && sync_call(d.backing.fd) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error == 0) d.unsynced = false;
  return error;
}

void flush_at_exit() {
  bool failed = false;
  for (Channel& c : channels) {
    for (Device& d : c.devices) {
      if (!d.present) continue;
      if (const int error = flush_device(d)) {
        std::fprintf(stderr, "%s=%s: written data could not be saved: %s\n", d.name,
                     d.backing.path.c_str(), std::strerror(error));
        failed = true;
      }
    }
  }
  if (failed) proc::exit(1);
}

// Reopens the image read-write on the first write, so a device that is only read stays
// read-only. False when the image cannot be written.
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

// Puts one written sector into the write cache; the errno of a write-back it forced, else 0.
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

// Loads `n` sectors at `lba` into `buffer`; returns how many arrived before a host error.
std::uint32_t load_sectors(Device& d, std::uint32_t lba, std::uint32_t n, std::uint8_t* buffer) {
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

// ---- commands ----

Device& selected(Channel& c) { return c.devices[(c.device_reg & dev_slave) ? 1 : 0]; }

std::uint32_t register_lba(const Channel& c) {
  return static_cast<std::uint32_t>(c.lba0) | (static_cast<std::uint32_t>(c.lba1) << 8) |
         (static_cast<std::uint32_t>(c.lba2) << 16) |
         (static_cast<std::uint32_t>(c.device_reg & 0x0F) << 24);
}

std::uint32_t register_count(const Channel& c) { return c.count == 0 ? 256u : c.count; }

void end_with_error(Channel& c, Device& d, std::uint8_t error) {
  c.phase = Phase::none;
  d.status = st_idle | st_err;
  d.error = error;
}

void end_ok(Channel& c, Device& d) {
  c.phase = Phase::none;
  d.status = st_idle;
  d.error = 0;
}

void start_data_phase(Channel& c, Device& d, Phase phase, std::uint32_t sectors) {
  c.phase = phase;
  c.active = &d;
  c.sectors = sectors;
  c.pos = 0;
  d.status = st_idle | st_drq;
  d.error = 0;
}

void make_busy(Device& d, std::uint32_t lba, std::uint32_t n) {
  const unsigned ms = d.faults.slow.empty() ? 0 : bios::extra_delay_ms(d.faults.slow, lba, n);
  if (ms == 0) return;
  d.busy = true;
  d.busy_until = Clock::now() + std::chrono::milliseconds(ms);
}

// The sectors of a request that can move before it must stop, and the error it stops with.
void plan_read(Channel& c, Device& d) {
  c.ready = c.sectors;
  c.failure = 0;
  if (std::uint64_t{c.lba} + c.sectors > d.total) {
    c.ready = d.total - c.lba;
    c.failure = er_idnf;
  }
  if (auto bad = bios::first_failing(d.faults.bad, c.lba, c.ready)) {
    c.ready = bad->range.first - c.lba;
    c.failure = bad->status;
  }
}

void command_read(Channel& c, Device& d) {
  const std::uint32_t n = register_count(c);
  make_busy(d, register_lba(c), n);
  if (!(c.device_reg & dev_lba)) return end_with_error(c, d, er_abrt);
  if (register_lba(c) >= d.total) return end_with_error(c, d, er_idnf);
  start_data_phase(c, d, Phase::data_in, n);
  c.lba = register_lba(c);
  plan_read(c, d);
  if (c.ready > 0) {
    const std::uint32_t loaded = load_sectors(d, c.lba, c.ready, c.data.data());
    if (loaded < c.ready) {
      c.ready = loaded;
      c.failure = er_unc;
    }
  }
  if (c.ready == 0) end_with_error(c, d, c.failure);
}

void command_write(Channel& c, Device& d) {
  const std::uint32_t n = register_count(c);
  make_busy(d, register_lba(c), n);
  if (!(c.device_reg & dev_lba)) return end_with_error(c, d, er_abrt);
  if (register_lba(c) >= d.total) return end_with_error(c, d, er_idnf);
  if (d.deferred_error != 0 || !ensure_writable(d)) {
    d.deferred_error = 0;
    return end_with_error(c, d, er_abrt);
  }
  start_data_phase(c, d, Phase::data_out, n);
  c.lba = register_lba(c);
}

void command_identify(Channel& c, Device& d) {
  if (d.faults.identfail) return end_with_error(c, d, er_abrt);
  start_data_phase(c, d, Phase::data_in, 1);
  for (unsigned w = 0; w < 256; ++w) {
    c.data[2 * w] = static_cast<std::uint8_t>(d.identify[w]);
    c.data[2 * w + 1] = static_cast<std::uint8_t>(d.identify[w] >> 8);
  }
  c.lba = 0;
  c.ready = 1;
  c.failure = 0;
}

// Set transfer mode (03h) takes PIO default (00h, 01h) and PIO flow control modes 0 to 4
// (08h-0Ch) the device supports; enabling or disabling the write cache (02h, 82h) is accepted.
bool feature_accepted(const Channel& c, const Device& d) {
  if (d.faults.nosetfeatures) return false;
  if (c.features == 0x02 || c.features == 0x82) return true;
  if (c.features != 0x03) return false;
  if (c.count == 0x00 || c.count == 0x01) return true;
  if (c.count < 0x08 || c.count > 0x0C) return false;
  return c.count != 0x0C || !d.faults.nopio4;
}

void command_set_features(Channel& c, Device& d) {
  if (feature_accepted(c, d)) return end_ok(c, d);
  end_with_error(c, d, er_abrt);
}

void command_flush(Channel& c, Device& d) {
  if (flush_device(d) != 0) return end_with_error(c, d, er_abrt);
  end_ok(c, d);
}

void run_command(Channel& c, std::uint8_t command) {
  Device& d = selected(c);
  close_window(c);
  c.phase = Phase::none;
  if (!d.present) {
    d.status = st_err;
    d.error = er_abrt;
    return;
  }
  d.busy = false;
  switch (command) {
    case cmd_read: command_read(c, d); break;
    case cmd_write: command_write(c, d); break;
    case cmd_identify: command_identify(c, d); break;
    case cmd_set_features: command_set_features(c, d); break;
    case cmd_flush: command_flush(c, d); break;
    default: end_with_error(c, d, er_abrt); break;
  }
  open_window(c);
}

// ---- data phase ----

// After the last word of a sector read: the next sector, the failure, or the end.
[[gnu::noinline]] void sector_read(Channel& c) {
  Device& d = *c.active;
  const std::uint32_t done = static_cast<std::uint32_t>(c.pos / sector_bytes);
  if (done == c.sectors) return end_ok(c, d);
  if (done == c.ready) return end_with_error(c, d, c.failure);
}

// After the last word of a sector written: the sector goes to the write cache unless the
// device refuses it.
[[gnu::noinline]] void sector_written(Channel& c) {
  Device& d = *c.active;
  const std::uint32_t index = static_cast<std::uint32_t>(c.pos / sector_bytes) - 1;
  const std::uint32_t lba = c.lba + index;
  if (lba >= d.total) return end_with_error(c, d, er_idnf);
  if (auto bad = bios::first_failing(d.faults.wbad, lba, 1)) {
    return end_with_error(c, d, bad->status);
  }
  if (cache_write(d, lba, c.data.data() + std::size_t{index} * sector_bytes) != 0) {
    return end_with_error(c, d, er_abrt);
  }
  if (index + 1 == c.sectors) end_ok(c, d);
}

// The channel whose data register `port` is; nullptr for every other port. The data port is
// the one every word goes through, so it is told apart before any other decoding.
inline Channel* data_channel(std::uint16_t port) {
  if (port == 0x1F0) return &channels[0];
  if (port == 0x170) return &channels[1];
  return nullptr;
}

// The position is kept in a local: byte stores may alias it, and this is the path of every word.
std::uint16_t data_in(Channel& c) {
  if (c.phase != Phase::data_in) return 0xFFFF;
  const std::size_t next = c.pos + 2;
  const std::uint16_t word = static_cast<std::uint16_t>(c.data[next - 2] | (c.data[next - 1] << 8));
  c.pos = next;
  if (next % sector_bytes == 0) [[unlikely]]
    sector_read(c);
  return word;
}

void data_out(Channel& c, std::uint16_t word) {
  if (c.phase != Phase::data_out) return;
  const std::size_t next = c.pos + 2;
  c.pos = next;
  c.data[next - 2] = static_cast<std::uint8_t>(word);
  c.data[next - 1] = static_cast<std::uint8_t>(word >> 8);
  if (next % sector_bytes == 0) [[unlikely]]
    sector_written(c);
}

// ---- register access ----

std::uint8_t status_of(Device& d) {
  if (d.busy) {
    if (Clock::now() < d.busy_until) return st_bsy;
    d.busy = false;
  }
  return d.status;
}

void software_reset(Channel& c) {
  close_window(c);
  c.phase = Phase::none;
  for (Device& d : c.devices) {
    if (!d.present) continue;
    d.busy = false;
    d.status = st_idle;
    d.error = 0x01;  // diagnostics passed
  }
}

void write_control(Channel& c, std::uint8_t value) {
  if ((value & ctl_srst) && !(c.control & ctl_srst)) software_reset(c);
  c.control = value;
}

std::uint8_t read_register(Channel& c, unsigned reg) {
  switch (reg) {
    case reg_features: return selected(c).error;
    case reg_count: return c.count;
    case reg_lba0: return c.lba0;
    case reg_lba1: return c.lba1;
    case reg_lba2: return c.lba2;
    case reg_device: return static_cast<std::uint8_t>(c.device_reg | 0xA0);
    case reg_command: return status_of(selected(c));
    default: return 0xFF;
  }
}

void write_register(Channel& c, unsigned reg, std::uint8_t value) {
  switch (reg) {
    case reg_features: c.features = value; break;
    case reg_count: c.count = value; break;
    case reg_lba0: c.lba0 = value; break;
    case reg_lba1: c.lba1 = value; break;
    case reg_lba2: c.lba2 = value; break;
    case reg_device: c.device_reg = value; break;
    case reg_command: run_command(c, value); break;
    default: break;
  }
}

// Which channel and register a port names; false for a port no channel decodes.
struct Decoded {
  Channel* channel;
  unsigned reg;  // command block offset, or control_reg
};
constexpr unsigned control_reg = 8;

bool decode(std::uint16_t port, Decoded* out) {
  examine_all();
  if (port >= 0x1F0 && port <= 0x1F7)
    *out = {&channels[0], static_cast<unsigned>(port - 0x1F0)};
  else if (port >= 0x170 && port <= 0x177)
    *out = {&channels[1], static_cast<unsigned>(port - 0x170)};
  else if (port == 0x3F6)
    *out = {&channels[0], control_reg};
  else if (port == 0x376)
    *out = {&channels[1], control_reg};
  else
    return false;
  return true;
}

}  // namespace

std::uint8_t inb(std::uint16_t port) {
  Decoded at{};
  std::uint8_t value = 0xFF;
  if (decode(port, &at)) {
    value = at.reg == control_reg ? status_of(selected(*at.channel))
                                  : read_register(*at.channel, at.reg);
  }
  record(Access::in8, port, value);
  return value;
}

void outb(std::uint16_t port, std::uint8_t value) {
  record(Access::out8, port, value);
  Decoded at{};
  if (!decode(port, &at)) return;
  if (at.reg == control_reg) {
    write_control(*at.channel, value);
  } else if (at.reg != reg_data) {
    write_register(*at.channel, at.reg, value);
  }
}

namespace fast {

DataWindow in_window[2];
DataWindow out_window[2];

std::uint16_t inw_controller(std::uint16_t port) {
  Channel* c = data_channel(port);
  std::uint16_t value = 0xFFFF;
  if (c != nullptr) {
    close_window(*c);
    value = data_in(*c);
    open_window(*c);
  }
  record(Access::in16, port, value);
  return value;
}

void outw_controller(std::uint16_t port, std::uint16_t value) {
  record(Access::out16, port, value);
  if (Channel* c = data_channel(port)) {
    close_window(*c);
    data_out(*c, value);
    open_window(*c);
  }
}

}  // namespace fast

void disable_interrupts() { record(Access::cli, 0, 0); }
void enable_interrupts() { record(Access::sti, 0, 0); }

void trace_start() {
  for (Channel& c : channels) close_window(c);
  trace.clear();
  tracing = true;
}

std::vector<PortAccess> trace_stop() {
  tracing = false;
  for (Channel& c : channels) open_window(c);
  std::vector<PortAccess> taken;
  taken.swap(trace);
  return taken;
}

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

void reset_controller() {
  for (Channel& c : channels) {
    for (Device& d : c.devices) {
      if (d.present) flush_device(d);
    }
  }
  for (Channel& c : channels) {
    close_window(c);
    for (Device& d : c.devices) host::close(d.backing);
    c = Channel{};
  }
  examined = false;
}

void set_sync_call(SyncCall call) { sync_call = call ? call : ::fdatasync; }

}  // namespace ioport
