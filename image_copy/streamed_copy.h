// DUPDISK's copy from the master onto the work drive, streamed: runs the master reads whole are
// written into the host's cache and made durable window by window. Once a window is full its
// write-back starts, and the window before it is waited for and, with verify on, read back from
// the medium and compared with the master's data kept for it; so at most two windows are in
// flight. A failed wait or flush names no run: the open windows are then written again run by
// run in write-through mode (narrowing), and the first run that fails is the one reported. A
// failed flush leaves unknown what the drive kept of everything written since the last flush
// that succeeded, so the windows only waited for since then are written again first, their
// marks in the map taken back until each run is. A run the master cannot read whole waits for
// the runs before it and is copied sector by sector. The bad-sector map calls a run copied once
// it is settled there; a window after which the map is due to be saved is settled with a flush,
// so every map saved is on the medium, and so is a window that would take the sectors only
// waited for to the copy's bound, so a failed flush has at most that much to write again.
//
// The copy prints what a run-by-run copy prints, in its order: a full run's progress line before
// the run's master read (so the screen names the run being read, also while a slow read lasts),
// the master's unreadable sectors, and a failure at its run. A failure found in a window that
// later runs' lines have passed is reported after its own run's line, shown again, as a
// run-by-run copy shows it. A failure ends the copy: the functions then return false and the
// caller ends the program. All of the copy's state is in the StreamedCopy it is handed.
#pragma once

#include <cstdint>
#include <vector>

// The most sectors a copy leaves only waited for (in the drive's cache) before it flushes them,
// map or no map: 1 GiB. A flush that fails leaves unknown what the drive kept since the last one
// that succeeded, and all of that is written again one run at a time, each made durable before
// the next, which on a slow drive takes minutes a GiB; so the bound keeps that rewrite short,
// while a flush each GiB of a copy whose windows are already waited for costs nothing the copy
// would notice.
inline constexpr std::uint64_t waited_sectors_bound = 0x200000;

struct CopySettings {
  std::uint8_t master = 0x80;  // only ever read
  std::uint8_t work = 0x81;    // declared a streaming writer by the caller
  bool verify = true;          // every written run read back from the medium and compared
  bool zero_fill = false;      // an unreadable master sector written as 512 zero bytes
  // Sectors only waited for at which the next window is flushed instead (smaller in tests).
  std::uint64_t waited_bound = waited_sectors_bound;
};

// One run as the copy keeps it until it is settled.
struct StreamRun {
  std::uint64_t first = 0;
  std::uint32_t count = 0;
  bool shows_line = false;  // a full run; the rest run has no progress line
};

// Runs written one after the other whose write-back is started and waited for together.
struct CopyWindow {
  std::vector<StreamRun> runs;
  std::vector<std::uint8_t> data;  // the master's sectors of the runs, kept with verify on
  std::uint32_t sectors = 0;
  std::uint64_t first() const { return runs.front().first; }
  bool empty() const { return runs.empty(); }
  std::uint64_t end() const { return first() + sectors; }
};

// Sectors one after the other: windows that were only waited for since the last flush.
struct WaitedStretch {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// A window is 128 runs, about 8 MiB.
inline constexpr std::uint32_t copy_window_runs = 128;

struct StreamedCopy {
  CopySettings settings;
  std::uint8_t* work_buffer = nullptr;  // the transfer buffer every master read goes into
  std::uint8_t* readback = nullptr;     // one window, aligned for reads from the medium
  std::uint64_t first = 0;              // the copy's first sector
  std::uint64_t next = 0;               // the next sector to copy
  CopyWindow previous;                  // its write-back started
  CopyWindow current;                   // being written
  // The windows waited for (and read back) since the last flush that succeeded, in disk order,
  // neighbours joined: a wait leaves them in the drive's cache, so a failed flush may lose them.
  std::vector<WaitedStretch> waited;
  bool line_shown = false;        // a progress line was printed
  std::uint64_t line_sector = 0;  // the sector the last progress line named
};

// Readies `copy` for a copy from sector `first` on, through `work_buffer` (the disk layer's
// transfer buffer). False when the read-back window cannot be allocated.
[[nodiscard]] bool start_streamed_copy(StreamedCopy* copy, const CopySettings& settings,
                                       std::uint8_t* work_buffer, std::uint64_t first);

// Copies the next run of `count` sectors (at most 126); `shows_line` for a full run. False when
// the copy stopped at a failure, which has been reported.
[[nodiscard]] bool copy_next_run(StreamedCopy* copy, std::uint32_t count, bool shows_line);

// Everything written so far settled (made durable with a flush and compared), as before an
// early end. False when a failure was found and reported.
[[nodiscard]] bool settle_streamed_copy(StreamedCopy* copy);

// Everything written settled and made durable with a flush, so the end message follows only a
// copy that is on the medium. False when a failure was found and reported.
[[nodiscard]] bool finish_streamed_copy(StreamedCopy* copy);

// Frees what start_streamed_copy took; the copy's windows are dropped.
void end_streamed_copy(StreamedCopy* copy);

// "コピー中セクター：%Xh\r": the copy's progress line.
void print_copy_position(std::uint64_t sector);
