// The BIOS fixed-disk services (INT 13h functions 41h, 42h, 43h, 48h, 08h) on a Linux backing.
//
// Drives 80h to 87h are the files or block devices named by HDD80 ... HDD87; HDD8x_GEOMETRY
// ("heads,sectors", default 255,63) sets the logical geometry and HDD8x_FAULTS a simulated fault
// list (see faults.h). A drive is opened on first use and stays open until exit. A block device
// is read from its medium (O_DIRECT) by every request, never from what the host's cache holds.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/host_backing.h"

namespace bios {

// Status bytes the backing itself produces.
inline constexpr int status_bad_command = 0x01;  // no such drive
// The rest come from the host backing (see host_backing.h).
inline constexpr int status_write_protected = host::status_write_protected;
inline constexpr int status_past_end = host::status_past_end;
inline constexpr int status_read_error = host::status_read_error;
inline constexpr int status_write_error = host::status_write_error;

// Declares that this program writes `drive`: it is then opened read-write (block devices with
// O_EXCL, so a mounted device is refused). Should be called before the drive's first use (a
// drive already opened read-only is reopened on its next use); drives never declared are opened
// read-only.
void declare_writer(std::uint8_t drive);

// Declares that this program writes `drive` as a copy's destination: a writer whose writes are
// streamed (host::WriteMode::streaming) and made durable by the calls below. Before first use.
void declare_streaming_writer(std::uint8_t drive);

// A streaming writer's windows (see host_backing.h): start the write-back of a range, wait for
// it (0 or the status of the failed write-back), make everything durable, and switch to
// write-through writes (on) or back. On any other drive the writes are already on the medium:
// the waits and the flush succeed unless a wfail item covers them.
void start_writeback(std::uint8_t drive, std::uint64_t lba, std::uint32_t count);
int wait_written(std::uint8_t drive, std::uint64_t lba, std::uint32_t count);
int flush_drive(std::uint8_t drive);
void set_write_through(std::uint8_t drive, bool on);

// Function 41h, BX = 55AAh. Returns 0 with *bx set (AA55h, or another value under the nobx fault)
// when the drive is present and takes LBA requests, -1 otherwise (carry set).
int ext_present(std::uint8_t drive, std::uint16_t* bx);

// Function 42h: reads `count` sectors at `lba` into `buffer` (count x 512 bytes) with one host
// request. Returns 0, or the status byte; on failure the sectors before the failing one are in
// the buffer. A count of 0 moves nothing and succeeds.
int ext_read(std::uint8_t drive, std::uint64_t lba, unsigned count, std::uint8_t* buffer);

// The same read, taken from the medium rather than the host's cache wherever the host allows it.
int ext_read_medium(std::uint8_t drive, std::uint64_t lba, unsigned count, std::uint8_t* buffer);

// Function 43h, AL = 0: writes `count` sectors from `buffer`; the data is on the medium when the
// call returns. Returns 0 or the status byte; the sectors before the failing one were written.
int ext_write(std::uint8_t drive, std::uint64_t lba, unsigned count, const std::uint8_t* buffer);

// Function 48h: fills the 26-byte EDD parameter record at `record` (size word, flags, cylinders,
// heads, sectors per track, 64-bit total, bytes per sector). Returns 0, or -1 (carry set), also
// when the record's size word, set by the caller, is below 1Ah (the buffer is too small).
int ext_params(std::uint8_t drive, std::uint8_t* record);

// Function 08h: the classic geometry registers. Returns 0 with CH, CL and DH as the BIOS leaves
// them (cylinders capped at 1024), or -1 (carry set; the registers are left unchanged).
int chs_geometry(std::uint8_t drive, std::uint8_t* ch, std::uint8_t* cl, std::uint8_t* dh);

// Whether two drives' backings share a medium (the same file, the same block device, a partition
// and its disk, a loop device and its file), so that writing one changes the other.
bool same_medium(std::uint8_t first, std::uint8_t second);

// Lists on standard error each drive opened so far (host::drive_line): variable, path, size in
// sectors, and whether the program will write it, or cannot because a drive it declared to
// write is in use by another holder (mounted, or held open exclusively). False when one is.
bool describe_open_drives();

// The variable behind `drive` ("HDD81"), and that variable with the path of the drive's backing
// ("HDD81=/dev/sdb"; the variable alone for a drive not in use), as the standard-error lines
// name a drive.
std::string drive_variable(std::uint8_t drive);
std::string drive_setting(std::uint8_t drive);

// Closes every open drive and forgets the writer declarations, as at program start (used by
// tests that change the environment between cases).
void reset_all();

}  // namespace bios
