// The host side of a simulated drive: a disk image file, a block device, or a byte vector in
// memory, seen as 512-byte sectors from a start offset on, with a fault list applied by sector
// address. BIOS drives, DOS volume drives and ATA devices all move their sectors through it.
//
// Transfers return 0 or a status byte in the BIOS conventions below; the sectors before the one
// that failed have been moved. Nothing here reads the environment or prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/drive_lines.h"
#include "platform/host/faults.h"

namespace host {

inline constexpr std::size_t sector_bytes = 512;

// Status bytes a backing produces.
inline constexpr int status_write_protected = 0x03;  // not writable, or the readonly fault
inline constexpr int status_past_end = 0x0A;         // transfer reaches past the last sector
inline constexpr int status_read_error = 0x10;       // host read error (EIO)
inline constexpr int status_write_error = 0xCC;      // host write error

// How O_DIRECT reads work on a backing: not tried yet, usable with offsets aligned to 512 or
// 4096 bytes, or refused by the host (reads from the medium then go through the cache).
enum class DirectMode { untried, align512, align4096, refused };

// How a writer's writes reach the medium: each one there when it returns; into the host's
// cache, made durable later by an fdatasync of the descriptor (a device with a write cache); or
// streamed: into the host's cache on page boundaries (the last partial page of a write held back
// until the next write continues it), made durable window by window with wait_written and at
// the end with flush, so a copy runs at the speed of the disk.
enum class WriteMode { synchronous, cached, streaming };

struct DirectStream;  // direct_stream.h
struct ReadAhead;     // read_ahead.h

// What the sector-by-sector split of the latest failed request found: the sectors from `first`
// on that it (and the failed request before it) moved, and whether the sector after them failed.
// The one-sector requests that follow inside it are answered from here, each sector once, so a
// program's own pass over a failed run does not read from the medium again what the split has
// just read there.
struct SplitRecord {
  std::uint64_t first = 0;
  std::uint32_t sectors = 0;     // sectors moved, their bytes in `moved`
  bool ends_in_failure = false;  // sector first + sectors failed (status 10h)
  std::vector<std::uint8_t> moved;
  std::vector<bool> answered;  // per sector of the record, the failing one included
};

struct Backing {
  int fd = -1;         // -1: closed, or an in-memory backing
  int direct_fd = -1;  // the O_DIRECT descriptor, opened on the first read from the medium
  DirectMode direct = DirectMode::untried;
  bool writable = false;
  // A writer's block device whose exclusive open was refused, opened to read only: in use by
  // another holder of the host, `mounted` when that is a mount of it or of a partition of it.
  bool in_use = false;
  bool mounted = false;
  bool in_memory = false;
  bool block_device = false;
  // Every read taken from the medium (O_DIRECT), never from what the host's cache still holds.
  bool reads_from_medium = false;
  // Requests of a read-only device that follow each other, read ahead from the medium.
  ReadAhead* read_ahead = nullptr;
  bool read_ahead_tried = false;
  SplitRecord split;
  std::string path;
  std::uint64_t start = 0;  // sector of the file or device where sector 0 of the backing lies
  std::uint64_t total = 0;  // sectors from `start` to the end
  std::vector<std::uint8_t> memory;  // the sectors of an in-memory backing
  bios::FaultList faults;            // applied to reads, read-backs and writes by address
  // A streaming writer (WriteMode::streaming); `write_through` while it takes writes that are on
  // the medium when they return, as a synchronous writer's are.
  bool streaming = false;
  bool write_through = false;
  // A streaming writer's writes staged and written around the host's cache, where the host
  // allows it (direct_stream.h); null: they go through the cache on page boundaries (tail).
  DirectStream* direct_stream = nullptr;
  std::vector<std::uint8_t> tail;  // the held-back last partial page of the latest write
  std::uint64_t tail_offset = 0;   // its byte offset in the file or device
  int stream_status = 0;           // a failed held-back write, reported by the next wait or flush
  // Sectors [unflushed_first, unflushed_end) were streamed since the last flush.
  std::uint64_t unflushed_first = 0;
  std::uint64_t unflushed_end = 0;
};

// Opens a regular file or a block device. A writer opens it read-write (a block device with
// O_EXCL, so a mounted one is refused; data on the medium when each write returns) and falls
// back to read-only when that is refused; `writable` tells which, and `in_use` whether the
// refusal was another holder's claim on the device. A block device whose logical
// sector is not 512 bytes, a FIFO, a directory or a start past the end is refused (false).
// `why`, when given, receives the reason of a refusal (the host's error text or what is wrong).
bool open_path(Backing& backing, const std::string& path, std::uint64_t start, bool writer,
               WriteMode mode = WriteMode::synchronous, std::string* why = nullptr);

// An in-memory backing of `bytes` (a partial last sector is ignored), for tests.
void open_memory(Backing& backing, std::vector<std::uint8_t> bytes, bool writable = true);

// Closes the descriptors and returns the backing to its default state.
void close(Backing& backing);

bool is_open(const Backing& backing);

// What a writer's drive line says of `backing`: will be written, or in use (mounted, or held open).
DriveUse writer_use(const Backing& backing);
std::uint64_t total_sectors(const Backing& backing);

// From now on every read of a block device backing is taken from the medium (O_DIRECT), never
// from what the host still holds of an earlier read, or of a neighbouring bad sector (a cached
// read fails a whole page); an image file or an in-memory backing is read as before. A buffer
// aligned to 512 bytes (4096 where the device asks for it) is read into directly; another one
// through an aligned copy. A device that refuses O_DIRECT is read through the cache.
void read_block_device_from_medium(Backing& backing);

// `count` sectors at `lba` into `buffer` (count x 512 bytes); bad and slow faults apply. A host
// error is followed by one read of each sector after those moved, up to the one that fails, so
// the sectors before it are in the buffer (a one-sector request is not read again); a
// terminating signal held back meanwhile ends the program between two of those reads.
int read(Backing& backing, std::uint64_t lba, unsigned count, std::uint8_t* buffer);
// The same read taken from the medium rather than the host's cache wherever the host allows it;
// vbad faults apply as well.
int read_medium(Backing& backing, std::uint64_t lba, unsigned count, std::uint8_t* buffer);
// `count` sectors from `buffer`, on the medium when the call returns, signals held meanwhile;
// readonly, wbad, wfail, lostwrite and slow faults apply. A streaming writer's write (not write
// through) goes into the host's cache: readonly, wbad, lostwrite and slow apply to the call,
// wfail to the wait or flush that covers it.
int write(Backing& backing, std::uint64_t lba, unsigned count, const std::uint8_t* buffer);

// ---- a streaming writer's windows ----

// Starts the write-back of sectors [lba, lba+count) without waiting for it.
void start_writeback(Backing& backing, std::uint64_t lba, std::uint32_t count);
// Waits until sectors [lba, lba+count) are on the medium and drops their pages from the host's
// cache. Returns 0, or the status of a failed write-back (CCh, or a wfail item's status).
int wait_written(Backing& backing, std::uint64_t lba, std::uint32_t count);
// Makes everything written durable (fdatasync). Returns 0 or the status of the failure.
int flush(Backing& backing);
// Writes what is held back and makes the writes durable with async-signal-safe calls only, for
// a program that a signal ends between two requests.
void write_held_back_from_signal(Backing& backing);
// Switches a streaming writer to write-through writes (held-back data written first) or back.
// Switching on forgets what the last flush would have covered: the caller rewrites it.
void set_write_through(Backing& backing, bool on);

}  // namespace host
