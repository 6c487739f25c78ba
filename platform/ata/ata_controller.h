// The processor's I/O ports and interrupt flag, with a simulated two-channel ATA controller
// behind the ports 1F0h-1F7h, 3F6h (primary) and 170h-177h, 376h (secondary).
//
// The four devices are image files named by ATA00, ATA01 (primary master, slave), ATA10, ATA11
// (secondary master, slave); ATAxy_MODEL, _SERIAL and _FIRMWARE give the identify texts and
// ATAxy_FAULTS a simulated fault list (see faults.h). The environment is read on the first port
// access. A device answers IDENTIFY DEVICE, SET FEATURES, READ SECTOR(S), WRITE SECTOR(S) and
// FLUSH CACHE in LBA mode; an absent device ends every command with ERR (error 04h), an address
// past the end fails with error 10h. Data moves through the data port one 16-bit word at a time
// from a request buffered in memory, so no port access costs a system call.
//
// Writes go into the image through the host's cache; FLUSH CACHE, and the exit of the program,
// make them durable (fdatasync). A failed flush at exit is reported on standard error and ends
// the program with status 1.
#pragma once

#include <cstdint>
#include <vector>

namespace ioport {

std::uint8_t inb(std::uint16_t port);
void outb(std::uint16_t port, std::uint8_t value);
inline std::uint16_t inw(std::uint16_t port);
inline void outw(std::uint16_t port, std::uint16_t value);

// The processor interrupt flag (CLI, STI). Nothing runs concurrently here, so they are only
// recorded in the trace.
void disable_interrupts();
void enable_interrupts();

// ---- for tests ----

// One recorded access: a port read or write with its value, or an interrupt flag change.
enum class Access : std::uint8_t { in8, out8, in16, out16, cli, sti };
struct PortAccess {
  Access access;
  std::uint16_t port;   // 0 for cli and sti
  std::uint16_t value;  // the value read or written
  bool operator==(const PortAccess&) const = default;
};

// Starts recording every access (clearing what was recorded before); while no test asks for a
// trace, recording costs one test of a flag per access.
void trace_start();
// Stops recording and hands over what was recorded.
std::vector<PortAccess> trace_stop();

// Writes every device's cached writes to its image and makes them durable; false when one
// failed (that device then fails its next WRITE and FLUSH CACHE commands too).
bool flush_devices();

// Flushes, closes every image and forgets the environment and all register state, as at
// program start; the next port access reads the environment again.
void reset_controller();

// The call that makes an image's written data durable (fdatasync by default). Tests put a
// failing one in its place to reach the flush failure paths; nullptr restores the default.
using SyncCall = int (*)(int fd);
void set_sync_call(SyncCall call);

// ---- the data port ----
//
// Every sector moves as 256 word accesses of the data port, so the words inside a sector are
// served inline from the request the controller buffered: `next` is the next byte and `limit`
// the sector's last word, which goes to the controller with every other access (and every
// access while a trace is recorded), so that it can end the sector, the command or the phase.
namespace fast {
struct DataWindow {
  std::uint8_t* next = nullptr;
  std::uint8_t* limit = nullptr;
};
extern DataWindow in_window[2];  // [0] primary channel 1F0h, [1] secondary 170h
extern DataWindow out_window[2];
std::uint16_t inw_controller(std::uint16_t port);
void outw_controller(std::uint16_t port, std::uint16_t value);

inline DataWindow* window(DataWindow* windows, std::uint16_t port) {
  if (port == 0x1F0) return &windows[0];
  if (port == 0x170) return &windows[1];
  return nullptr;
}
}  // namespace fast

inline std::uint16_t inw(std::uint16_t port) {
  fast::DataWindow* w = fast::window(fast::in_window, port);
  if (w != nullptr && w->next < w->limit) {
    const std::uint16_t word = static_cast<std::uint16_t>(w->next[0] | (w->next[1] << 8));
    w->next += 2;
    return word;
  }
  return fast::inw_controller(port);
}

inline void outw(std::uint16_t port, std::uint16_t value) {
  fast::DataWindow* w = fast::window(fast::out_window, port);
  if (w != nullptr && w->next < w->limit) {
    w->next[0] = static_cast<std::uint8_t>(value);
    w->next[1] = static_cast<std::uint8_t>(value >> 8);
    w->next += 2;
    return;
  }
  fast::outw_controller(port, value);
}

}  // namespace ioport
