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
std::uint16_t inw(std::uint16_t port);
void outw(std::uint16_t port, std::uint16_t value);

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

} // namespace ioport
