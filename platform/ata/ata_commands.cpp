// The devices of the simulated ATA controller and the commands they run: each device from its
// ATAxy variables (image, identify texts, fault list) on the first port access, and IDENTIFY
// DEVICE, SET FEATURES, READ SECTOR(S), WRITE SECTOR(S) and FLUSH CACHE in LBA mode, with the
// device's own faults applied in ATA terms.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ata/ata_internal.h"
#include "platform/host/drive_lines.h"

namespace ioport::internal {
namespace {

constexpr std::uint32_t lba28_total_limit = 0x0FFFFFFF;  // the most words 60-61 may report
constexpr std::uint8_t cmd_read = 0x20, cmd_write = 0x30, cmd_identify = 0xEC,
                       cmd_set_features = 0xEF, cmd_flush = 0xE7;

bool examined = false;

// ---- environment ----

const char* env_text(const Device& d, const char* suffix) {
  std::string name = std::string(d.name) + suffix;
  const char* text = std::getenv(name.c_str());
  return (text && *text) ? text : nullptr;
}

void refuse(const Device& d, const char* suffix, const char* value, const char* reason) {
  host::tell(host::setting_line(host::setting_text(std::string(d.name) + suffix, value), reason));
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
  if (!path) {
    d.unset = true;
    return;
  }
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

}  // namespace

void examine_all() {
  if (examined) return;
  examined = true;
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned p = 0; p < 2; ++p) examine(channels[c].devices[p], c, p);
  }
}

void forget_devices() { examined = false; }

namespace {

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
    c.ready = static_cast<std::uint32_t>(bad->range.first - c.lba);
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

}  // namespace

void run_command(Channel& c, std::uint8_t command) {
  Device& d = selected(c);
  close_window(c);
  c.phase = Phase::none;
  if (!d.present) {
    // The program needs this device: a device left unset is named, once, beside the
    // controller's error.
    if (d.unset && !d.unset_told) host::tell(host::setting_line(d.name, "not set"));
    d.unset_told = d.unset;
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

}  // namespace ioport::internal
