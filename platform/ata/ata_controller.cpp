// A simulated two-channel ATA controller behind the I/O ports, with image files as devices.
//
// Each channel has one set of shadow registers shared by its two devices; the device register's
// bit 4 selects which device answers status reads and takes commands. This part decodes the
// ports, keeps the registers and moves the data phase's words; the devices and their commands
// are in ata_commands.cpp, the request buffering and the write cache in ata_transfers.cpp.
#include "platform/ata/ata_controller.h"

#include <cstdint>
#include <vector>

#include "platform/ata/ata_internal.h"
#include "platform/console/console_internal.h"

namespace ioport {
namespace internal {

Channel channels[2];

namespace {

// Register offsets from the command block base, and the control register's reset bit.
constexpr unsigned reg_data = 0, reg_features = 1, reg_count = 2, reg_lba0 = 3, reg_lba1 = 4,
                   reg_lba2 = 5, reg_device = 6, reg_command = 7;
constexpr std::uint8_t ctl_srst = 0x04;

bool tracing = false;
std::vector<PortAccess> trace;

[[gnu::noinline]] void record_access(Access access, std::uint16_t port, std::uint16_t value) {
  trace.push_back({access, port, value});
}

inline void record(Access access, std::uint16_t port, std::uint16_t value) {
  if (tracing) [[unlikely]]
    record_access(access, port, value);
}

unsigned channel_index(const Channel& c) { return &c == &channels[0] ? 0 : 1; }

}  // namespace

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

namespace {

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

// A program waits for a command by reading the status until BSY clears: output it printed before
// goes out meanwhile, 100 ms after the last flush at the latest, as during any disk request.
std::uint8_t status_of(Device& d) {
  if (d.busy) {
    if (Clock::now() < d.busy_until) {
      con::internal::flush_if_due();
      return st_bsy;
    }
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

}  // namespace internal

using namespace internal;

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
  forget_devices();
}

}  // namespace ioport
