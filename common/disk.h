// The extended disk access layer: sector transfers and drive queries over the BIOS services.
//
// One module-level disk address packet serves every transfer and persists between calls;
// ext_probe repeats whatever transfer it last described. Transfers return 0 or the BIOS status
// byte; queries return 0 or -1. Nothing is retried, allocated or freed here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

// EDD disk address packet (16 bytes), the request block of functions 42h and 43h.
struct DiskAddressPacket {
  std::uint8_t packet_size[1];     // 00h: 10h, never changed
  std::uint8_t reserved1[1];       // 01h: 0
  std::uint8_t sector_count[1];    // 02h: low 8 bits of the caller's count
  std::uint8_t reserved3[1];       // 03h: 0, never written
  std::uint8_t buffer_offset[2];   // 04h: offset of the far buffer address
  std::uint8_t buffer_segment[2];  // 06h: segment of the far buffer address
  std::uint8_t lba_low[4];         // 08h: starting LBA, low 32 bits
  std::uint8_t lba_high[4];        // 0Ch: starting LBA, high 32 bits
};
static_assert(sizeof(DiskAddressPacket) == 16);
static_assert(offsetof(DiskAddressPacket, sector_count) == 0x02);
static_assert(offsetof(DiskAddressPacket, buffer_offset) == 0x04);
static_assert(offsetof(DiskAddressPacket, lba_low) == 0x08);
static_assert(offsetof(DiskAddressPacket, lba_high) == 0x0C);

// EDD drive parameter record (26 bytes), the result of function 48h at the transfer buffer.
struct DriveParams {
  std::uint8_t buffer_size[2];        // 00h: 1Ah, set before each query
  std::uint8_t info_flags[2];         // 02h: not read
  std::uint8_t cylinders[4];          // 04h: low 16 bits read
  std::uint8_t heads[4];              // 08h: low 16 bits read
  std::uint8_t sectors_per_track[4];  // 0Ch: low 16 bits read
  std::uint8_t total_sectors[8];      // 10h: all 64 bits read; 0 = not reported
  std::uint8_t bytes_per_sector[2];   // 18h: not read (512 assumed)
};
static_assert(sizeof(DriveParams) == 26);
static_assert(offsetof(DriveParams, cylinders) == 0x04);
static_assert(offsetof(DriveParams, total_sectors) == 0x10);
static_assert(offsetof(DriveParams, bytes_per_sector) == 0x18);

// The three geometry words (low 16 bits) and the total as the tools use them.
struct DriveFigures {
  std::uint16_t cylinders = 0;
  std::uint16_t heads = 0;
  std::uint16_t sectors_per_track = 0;
  std::uint64_t total_sectors = 0;  // the drive's true count, beyond 2^32 sectors as well
};

// Reads the figures out of a DriveParams record lying at `record` (the transfer buffer).
DriveFigures drive_figures(const std::uint8_t* record);

enum class ExtCheck { strict, lenient };

void set_xfer_buffer(std::uint8_t* buffer);
void set_verify_buffer(std::uint8_t* buffer);
// The buffers registered above (null before registration).
std::uint8_t* registered_xfer_buffer();
std::uint8_t* registered_verify_buffer();

// The waiting key's word (scan code << 8 | character), left waiting; 0 when none is waiting.
std::uint16_t key_peek();

// Function 41h on `drive` (recorded as the last drive). Strict: 0 when carry is clear and BX is
// AA55h; lenient: 0 when carry is clear. Otherwise -1.
int ext_check(std::uint8_t drive, ExtCheck form);

// Transfers: fill the packet (count byte, buffer, the 64-bit LBA) and call the service.
// Return 0, or the status byte (1..FFh). A failed transfer leaves the buffer undefined.
int ext_read(std::uint64_t lba, unsigned count, std::uint8_t drive);
int ext_write(std::uint64_t lba, unsigned count, std::uint8_t drive);
int ext_read_verify(std::uint64_t lba, unsigned count, std::uint8_t drive);

// Function 48h into the transfer buffer (size word set to 1Ah first). Returns 0 or -1.
int ext_get_params(std::uint8_t drive);

// 41h (carry only), then the last transfer repeated as a read into the transfer buffer, then
// the parameter query. Returns 0 when all three succeed, -1 at the first failing step.
int ext_probe(std::uint8_t drive);

// Function 08h geometry: heads (DH + 1), sectors per track (CL & 3Fh), cylinders (10 bits + 1).
// When the call fails, 0 is returned.
int chs_heads(std::uint8_t drive);
int chs_sectors(std::uint8_t drive);
int chs_cylinders(std::uint8_t drive);

// The packet as it stands (for tests of its persistence and layout).
const DiskAddressPacket& current_packet();
