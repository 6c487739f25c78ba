// Volume access through the DOS absolute disk services: the drive a program works on, its two
// buffers, the packets that describe each transfer, and the default drive. Sector numbers count
// from the volume's boot sector. Each transfer returns 0 on success and -1 when DOS reports
// failure (carry set); no status byte is passed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"

// The request block of INT 25h and INT 26h with CX = FFFFh and of INT 21h function 7305h.
struct DiskIoPacket {
  std::uint8_t first_sector[4];    // 00h: first volume-relative sector
  std::uint8_t sector_count[2];    // 04h: number of sectors
  std::uint8_t buffer_offset[2];   // 06h: far buffer address, offset
  std::uint8_t buffer_segment[2];  // 08h: far buffer address, segment
};
static_assert(sizeof(DiskIoPacket) == 10);
static_assert(offsetof(DiskIoPacket, first_sector) == 0x00);
static_assert(offsetof(DiskIoPacket, sector_count) == 0x04);
static_assert(offsetof(DiskIoPacket, buffer_offset) == 0x06);
static_assert(offsetof(DiskIoPacket, buffer_segment) == 0x08);

// Which DOS service carries a transfer: INT 25h / INT 26h, or function 7305h (FAT32 volumes).
enum class VolService { int25, fat32_7305 };

// The drive as an index (0 = A) and the service the following transfers use.
void vol_set_drive(std::uint8_t index, VolService service);
// The service named by vol_set_drive.
VolService vol_service();
// Binds the read packet to `read_buffer` and the verify packet to `entry_buffer`.
void vol_set_buffers(std::uint8_t* read_buffer, std::uint8_t* entry_buffer);

// `count` sectors from `sector` into the read buffer.
int vol_read(std::uint32_t sector, unsigned count);
// `count` sectors from the read buffer to the volume; on the medium when the call returns, with
// signals held back until it has finished.
int vol_write(std::uint32_t sector, unsigned count);
// `count` sectors into the entry buffer, read from the medium (the read-back of a write).
int vol_read_verify(std::uint32_t sector, unsigned count);
// A read with the given service into any buffer (count x the drive's sector size bytes).
int vol_read_into(VolService service, std::uint8_t index, std::uint32_t sector, unsigned count,
                  std::uint8_t* buffer);

// The sectors of the drive named by vol_set_drive as DOS counts its volume: the boot record's
// total when the drive holds that many, else the sectors up to the drive's end; 0 when the
// drive is no volume.
std::uint32_t vol_drive_sectors();

// INT 21h function 19h: the default drive's index; nothing when no drive is current.
std::optional<std::uint8_t> current_drive();
// The same for a program that works on the default drive: when none is set, that is said on
// standard error.
std::optional<std::uint8_t> needed_current_drive();

// Declares that this program writes drive `index` (opened read-write, a device exclusively);
// called before the drive's first use.
void vol_declare_writer(std::uint8_t index);

// Declares that this program creates files on drive `index` when that is a directory drive; a
// volume drive is left read-only, since files are created on directory drives only.
void vol_declare_file_writer(std::uint8_t index);

// Lists on standard error every DOS drive used so far with its backing, its size and whether it
// will be written: a writer prints it once before its first question (or its first write). A
// volume to write whose device another holder has (mounted, or held open exclusively) is listed
// as in use, and the program then ends with status 1, nothing written.
void vol_describe_drives_for_writer();

// Runs one line through the command interpreter and waits ("LOCK d:", "UNLOCK d:"). 0 when it
// was carried out, -1 otherwise.
int run_dos_command(std::string_view line);

// The two packets as they stand (for tests of their layout and contents).
const DiskIoPacket& read_packet();
const DiskIoPacket& verify_packet();
