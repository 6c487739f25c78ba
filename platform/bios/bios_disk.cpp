// BIOS drives 80h..87h backed by image files or block devices.
//
// Each drive's environment (path, geometry, fault list) is read once, on its first use, and the
// backing is opened then and kept open. Sector transfers go to the drive's host backing; the
// queries (functions 41h, 48h, 08h) and their faults are answered here.
#include "platform/bios/bios_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/text_scan.h"
#include "platform/console/console_internal.h"
#include "platform/host/drive_identity.h"
#include "platform/host/drive_lines.h"
#include "platform/host/faults.h"
#include "platform/host/host_backing.h"
#include "platform/process/process.h"

namespace bios {
namespace {

constexpr std::uint8_t first_drive = 0x80;
constexpr unsigned drive_slots = 8;
constexpr unsigned default_heads = 255;
constexpr unsigned default_sectors = 63;
constexpr std::uint16_t edd_record_size = 0x1A;

struct Drive {
  bool examined = false;  // environment read and backing opened (or found missing)
  bool present = false;
  bool writer = false;      // declare_writer was called
  bool streaming = false;   // declare_streaming_writer was called
  bool unset_told = false;  // "HDD8x: not set" written (once, though a drive is reopened)
  unsigned heads = default_heads;
  unsigned sectors = default_sectors;
  host::Backing backing;
};

Drive drives[drive_slots];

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

// "heads,sectors" in decimal, heads 1..256 and sectors 1..63: what function 08h can carry.
bool parse_geometry(std::string_view text, unsigned* heads, unsigned* sectors) {
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto h = scan_decimal_digits(text.substr(0, comma), 256);
  const auto s = scan_decimal_digits(text.substr(comma + 1), 63);
  if (!h || !s || *h == 0 || *s == 0) return false;
  *heads = *h;
  *sectors = *s;
  return true;
}

// One line on standard error naming the variable, its value and why the drive is absent; the
// console's own message (on standard output) does not say which setting was wrong.
void explain_absence(const std::string& variable, const char* value, const std::string& why) {
  host::tell(host::setting_line(host::setting_text(variable, value), why));
}

// On every way out (an error, Escape, a signal) what a streaming writer still holds
// or has in the host's cache is written and made durable, so a copy that stops keeps every run
// it wrote.
void flush_streams_at_exit() {
  for (Drive& d : drives) {
    if (d.present && d.backing.streaming) host::flush(d.backing);
  }
}

void flush_streams_from_signal() {
  for (Drive& d : drives) {
    if (d.present && d.backing.streaming) host::write_held_back_from_signal(d.backing);
  }
}

void examine(Drive& d, unsigned slot) {
  d.examined = true;
  const char* path = env_text(slot, "");
  if (!path) {
    // Only a drive the program uses is examined, so an unset one is a missing setting.
    if (!d.unset_told) host::tell(host::setting_line(env_name(slot, ""), "not set"));
    d.unset_told = true;
    return;
  }
  const char* geometry = env_text(slot, "_GEOMETRY");
  if (geometry && !parse_geometry(geometry, &d.heads, &d.sectors)) {
    explain_absence(env_name(slot, "_GEOMETRY"), geometry,
                    "not heads,sectors (heads 1-256, sectors 1-63)");
    return;
  }
  const char* fault_text = env_text(slot, "_FAULTS");
  auto faults = parse_faults(fault_text ? fault_text : "");
  if (!faults) {  // a mistyped fault list must not silently test nothing
    explain_absence(env_name(slot, "_FAULTS"), fault_text, "malformed fault list");
    return;
  }
  std::string why;
  const host::WriteMode mode =
      d.streaming ? host::WriteMode::streaming : host::WriteMode::synchronous;
  d.present = host::open_path(d.backing, path, 0, d.writer, mode, &why);
  static bool hooked = false;
  if (d.present && d.backing.streaming && !hooked) {
    proc::on_exit(flush_streams_at_exit);
    proc::on_signal_exit(flush_streams_from_signal);
    hooked = true;
  }
  if (!d.present) explain_absence(env_name(slot, ""), path, why);
  if (d.present) host::read_block_device_from_medium(d.backing);
  d.backing.faults = *faults;
}

void close_drive(Drive& d) {
  host::close(d.backing);
  const bool writer = d.writer;
  const bool streaming = d.streaming;
  const bool unset_told = d.unset_told;
  d = Drive{};
  d.writer = writer;
  d.streaming = streaming;
  d.unset_told = unset_told;
}

// The drive behind `drive`, examined on first use; nullptr when there is none.
Drive* usable(std::uint8_t drive) {
  unsigned slot = static_cast<unsigned>(drive) - first_drive;
  if (drive < first_drive || slot >= drive_slots) return nullptr;
  Drive& d = drives[slot];
  if (!d.examined) examine(d, slot);
  return d.present ? &d : nullptr;
}

std::uint64_t cylinders_of(const Drive& d) {
  return d.backing.total / (std::uint64_t{d.heads} * d.sectors);
}

}  // namespace

void declare_writer(std::uint8_t drive) {
  unsigned slot = static_cast<unsigned>(drive) - first_drive;
  if (drive < first_drive || slot >= drive_slots) return;
  Drive& d = drives[slot];
  if (d.writer) return;
  if (d.examined && !d.backing.writable) close_drive(d);  // opened read-only: reopen on next use
  d.writer = true;
}

void declare_streaming_writer(std::uint8_t drive) {
  unsigned slot = static_cast<unsigned>(drive) - first_drive;
  if (drive < first_drive || slot >= drive_slots) return;
  Drive& d = drives[slot];
  if (d.streaming) return;
  if (d.examined) close_drive(d);  // reopened for streaming on its next use
  d.writer = true;
  d.streaming = true;
}

void start_writeback(std::uint8_t drive, std::uint64_t lba, std::uint32_t count) {
  const con::internal::BlockingRequest request;
  if (Drive* d = usable(drive)) host::start_writeback(d->backing, lba, count);
}

int wait_written(std::uint8_t drive, std::uint64_t lba, std::uint32_t count) {
  const con::internal::BlockingRequest request;
  Drive* d = usable(drive);
  return d ? host::wait_written(d->backing, lba, count) : status_bad_command;
}

int flush_drive(std::uint8_t drive) {
  const con::internal::BlockingRequest request;
  Drive* d = usable(drive);
  return d ? host::flush(d->backing) : status_bad_command;
}

void set_write_through(std::uint8_t drive, bool on) {
  const con::internal::BlockingRequest request;
  if (Drive* d = usable(drive)) host::set_write_through(d->backing, on);
}

int ext_present(std::uint8_t drive, std::uint16_t* bx) {
  Drive* d = usable(drive);
  if (!d || d->backing.faults.noext) return -1;
  if (bx) *bx = d->backing.faults.nobx ? 0x55AA : 0xAA55;  // nobx: BX as the caller left it
  return 0;
}

int ext_read(std::uint8_t drive, std::uint64_t lba, unsigned count, std::uint8_t* buffer) {
  const con::internal::BlockingRequest request;
  Drive* d = usable(drive);
  return d ? host::read(d->backing, lba, count, buffer) : status_bad_command;
}

int ext_read_medium(std::uint8_t drive, std::uint64_t lba, unsigned count, std::uint8_t* buffer) {
  const con::internal::BlockingRequest request;
  Drive* d = usable(drive);
  return d ? host::read_medium(d->backing, lba, count, buffer) : status_bad_command;
}

int ext_write(std::uint8_t drive, std::uint64_t lba, unsigned count, const std::uint8_t* buffer) {
  const con::internal::BlockingRequest request;
  Drive* d = usable(drive);
  return d ? host::write(d->backing, lba, count, buffer) : status_bad_command;
}

int ext_params(std::uint8_t drive, std::uint8_t* record) {
  Drive* d = usable(drive);
  if (!d || d->backing.faults.noparams) return -1;
  if (le16_at(record, 0) < edd_record_size) return -1;  // caller's buffer too small
  std::uint64_t cylinders = std::min<std::uint64_t>(cylinders_of(*d), 0xFFFFFFFFu);
  put_le16(bytes_at<2>(record, 0x00), edd_record_size);
  put_le16(bytes_at<2>(record, 0x02), 0);
  put_le32(bytes_at<4>(record, 0x04), static_cast<std::uint32_t>(cylinders));
  put_le32(bytes_at<4>(record, 0x08), d->heads);
  put_le32(bytes_at<4>(record, 0x0C), d->sectors);
  put_le64(bytes_at<8>(record, 0x10), d->backing.faults.nototal ? 0 : d->backing.total);
  put_le16(bytes_at<2>(record, 0x18), static_cast<std::uint16_t>(host::sector_bytes));
  return 0;
}

int chs_geometry(std::uint8_t drive, std::uint8_t* ch, std::uint8_t* cl, std::uint8_t* dh) {
  Drive* d = usable(drive);
  if (!d || d->backing.faults.nochs) return -1;
  // A disk smaller than one cylinder still has cylinder 0; more than 1024 do not fit 10 bits.
  std::uint64_t cylinders =
      std::min<std::uint64_t>(std::max<std::uint64_t>(cylinders_of(*d), 1), 1024);
  unsigned last = static_cast<unsigned>(cylinders - 1);
  *ch = static_cast<std::uint8_t>(last & 0xFF);
  *cl = static_cast<std::uint8_t>((d->sectors & 0x3F) | ((last >> 2) & 0xC0));
  *dh = static_cast<std::uint8_t>(d->heads - 1);
  return 0;
}

bool same_medium(std::uint8_t first, std::uint8_t second) {
  Drive* a = usable(first);
  Drive* b = usable(second);
  if (!a || !b || a->backing.in_memory || b->backing.in_memory) return false;
  return host::share_medium(host::identify_descriptor(a->backing.fd),
                            host::identify_descriptor(b->backing.fd));
}

bool describe_open_drives() {
  bool all_writable = true;
  for (unsigned slot = 0; slot < drive_slots; ++slot) {
    const Drive& d = drives[slot];
    if (!d.examined || !d.present) continue;
    const host::DriveUse use = d.writer ? host::writer_use(d.backing) : host::DriveUse::read_only;
    if (host::in_use_elsewhere(use)) all_writable = false;
    host::DriveMedium medium;
    medium.sectors = d.backing.total;
    host::tell(host::drive_line(env_name(slot, ""), d.backing.path, medium, use));
  }
  return all_writable;
}

std::string drive_variable(std::uint8_t drive) { return env_name(drive & 7u, ""); }

std::string drive_setting(std::uint8_t drive) {
  const Drive* d = usable(drive);
  return host::setting_text(drive_variable(drive), d ? d->backing.path : "");
}

void reset_all() {
  for (Drive& d : drives) {
    close_drive(d);
    d.writer = false;
    d.streaming = false;
    d.unset_told = false;
  }
}

}  // namespace bios
