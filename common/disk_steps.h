// Disk steps that many programs take the same way: a read that ends the program on failure, the
// master boot record read, the write that is read back from the medium and compared, and the
// drive parameter probe over a cleared work buffer. The constants every program shares live here
// too, so no program reaches into the platform layer for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/disk.h"

// The largest request the programs make: 126 sectors, FC00h bytes (one work buffer).
inline constexpr unsigned run_sectors = 126;
// The part of the work buffer cleared before a parameter query, so unwritten fields read as 0.
inline constexpr std::size_t params_clear_size = 0x7D00;
// The status byte of a transfer that reaches past the last sector.
inline constexpr int status_past_end = 0x0A;

// Declares that this program writes `drive` (opened read-write, a block device exclusively);
// called before the drive's first use. Drives never declared are opened read-only.
void declare_drive_writer(std::uint8_t drive);

// Declares `drive` as a copy's destination (a writer, opened as declare_drive_writer does) whose
// writes go into the host's cache and are made durable window by window: after a run of
// writes, start_writeback starts the window's write-back, wait_written waits for it (0, or the
// status of a failed write-back: some write of the window did not reach the medium), and
// flush_drive makes everything durable. Other writers' writes are on the medium when each write
// returns. The streaming writer's calls take the drive first, as the platform's do.
void declare_streaming_writer(std::uint8_t drive);
void start_writeback(std::uint8_t drive, std::uint64_t lba, std::uint32_t count);
int wait_written(std::uint8_t drive, std::uint64_t lba, std::uint32_t count);
int flush_drive(std::uint8_t drive);
// Switches a streaming writer's writes to write-through (on the medium when they return) or
// back; switching on makes the caller responsible for rewriting what was not yet waited for.
void set_write_through(std::uint8_t drive, bool on);
// `count` sectors at `lba` read from the medium (the host's cached pages dropped first) into
// `buffer`, with one large request: 0 or the status byte; vbad faults apply.
int read_from_medium(std::uint8_t drive, std::uint64_t lba, std::uint32_t count,
                     std::uint8_t* buffer);

// Whether writing one drive would change the other (the same file or device, a partition and its
// disk, a loop device and its file).
bool drives_share_medium(std::uint8_t first, std::uint8_t second);

// Lists on standard error every drive opened so far with its path, size and whether it will be
// written: a writer prints it once before its first question, so a swapped pair shows in time.
// A drive to write that another holder of the host has (its device mounted, or held open
// exclusively) is listed as in use, and the program then ends with status 1, nothing written.
void describe_drives_for_writer();

// "HDD81" and "HDD81=<path>" for `drive`, as those lines name it.
std::string drive_variable(std::uint8_t drive);
std::string drive_setting(std::uint8_t drive);

// "HDD81=<path>: <what>" on standard error: a program's own remark on a drive, in the form of
// the drive lines.
void tell_about_drive(std::uint8_t drive, std::string_view what);

// ext_read into the work buffer; on failure prints `message` (when given) and the sector error
// line for `lba`, and ends the program with status 1.
void read_or_exit(std::uint64_t lba, unsigned count, std::uint8_t drive,
                  std::string_view message = {});

// Sector 0 into the work buffer; on failure prints "\nマスターブートレコードを読めません。" and the
// sector error line for sector 0 and returns the status byte (0 when the read succeeded).
int read_mbr_reporting(std::uint8_t drive);

// Sector 0 into the work buffer; on failure prints "\nマスターブートレコードを読めません。" and the
// sector error line for sector 0, and ends the program with status 1.
void read_mbr_or_exit(std::uint8_t drive);

// What became of a write that is read back from the medium and compared.
enum class WriteCheck { ok, write_failed, readback_failed, differs };
struct WriteOutcome {
  WriteCheck check = WriteCheck::ok;
  int status = 0;  // the status byte of the failed transfer
};

// Writes `count` sectors of the work buffer at `lba` (signals held until the write is done),
// reads them back from the medium into the verify buffer and compares. Prints nothing.
WriteOutcome write_and_read_back(std::uint64_t lba, unsigned count, std::uint8_t drive);

// The same write, read back and compared only when `read_back` is set.
WriteOutcome write_checked(std::uint64_t lba, unsigned count, std::uint8_t drive, bool read_back);

// write_and_read_back that ends the program with status 1 on any failure: the sector error line
// for a failed write or read-back, `verify_message` when the read-back differs.
void write_verified_or_exit(std::uint64_t lba, unsigned count, std::uint8_t drive,
                            std::string_view verify_message);

// Clears the first 7D00h bytes of `work` and runs ext_probe; 0 or -1 as ext_probe gives.
int clear_and_probe(std::uint8_t* work, std::uint8_t drive);
