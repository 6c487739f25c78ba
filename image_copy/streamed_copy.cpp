// DUPDISK's streamed copy: windows, settling, narrowing, the read-back from the medium, and the
// sector-by-sector copy of a run the master cannot read whole.
#include "image_copy/streamed_copy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/address_text.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/sector_map.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

constexpr std::uint32_t window_sectors = copy_window_runs * run_sectors;

void report_drive_range(std::uint8_t drive, std::uint64_t first, std::uint64_t count, int status) {
  con::printf("\n\nエラー発生ドライブ HDD#:%Xh\n", drive);
  con::printf("エラー発生セクター：%llXh-%llXh ステータス：%Xh\n\n", lba_arg(first),
              lba_arg(first + count - 1), static_cast<unsigned>(status));
}

void report_drive_sector(std::uint8_t drive, std::uint64_t sector, int status) {
  con::printf("\n\nエラー発生ドライブ HDD#:%Xh\n", drive);
  con::printf("エラー発生セクター：%llXh ステータス：%Xh\n\n", lba_arg(sector),
              static_cast<unsigned>(status));
}

void show_line(StreamedCopy* copy, std::uint64_t sector) {
  print_copy_position(sector);
  copy->line_shown = true;
  copy->line_sector = sector;
}

// The work drive's failure at `run`, reported after the run's own progress line (shown again
// when later runs' lines came after it); the copy stops.
bool run_failed(StreamedCopy* copy, const StreamRun& run, int status, bool differs = false) {
  const bool line_is_the_runs = copy->line_shown && copy->line_sector == run.first;
  if (run.shows_line && !line_is_the_runs) show_line(copy, run.first);
  if (differs) con::print("\n\nVerify エラーが発生しました。\n");
  report_drive_range(copy->settings.work, run.first, run.count, status);
  return false;
}

// A window emptied for its next runs; its buffers stay, so a copy allocates them once.
void empty_window(CopyWindow& w) {
  w.runs.clear();
  w.data.clear();
  w.sectors = 0;
}

// The sectors the sector-by-sector pass has written into the host's cache since its last
// settling: one stretch without a gap, since an unreadable master sector settles what came
// before it. Their data is kept to write them again and to compare them with the read-back.
struct PassStretch {
  std::uint64_t first = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> data;
  std::vector<bool> read;  // read from the master; a zero-filled sector is written, not copied
};

// A failed flush names no sector: the stretch is written again one sector at a time in
// write-through mode, and the first sector that fails is the one reported.
bool rewrite_stretch(const StreamedCopy& copy, const PassStretch& stretch) {
  const std::uint8_t work = copy.settings.work;
  set_write_through(work, true);
  for (std::uint32_t k = 0; k < stretch.count; ++k) {
    std::memcpy(copy.work_buffer, stretch.data.data() + std::size_t{k} * sector_size, sector_size);
    const WriteOutcome outcome = write_checked(stretch.first + k, 1, work, false);
    if (outcome.check != WriteCheck::ok) {
      report_drive_sector(work, stretch.first + k, outcome.status);
      return false;
    }
  }
  set_write_through(work, false);
  return true;
}

// Reads the stretch back from the medium with one request, and sector by sector when that
// fails to find the sector; compared in disk order, so the first sector that fails is reported.
bool verify_stretch(const StreamedCopy& copy, const PassStretch& stretch) {
  const std::uint8_t work = copy.settings.work;
  const bool whole = read_from_medium(work, stretch.first, stretch.count, copy.readback) == 0;
  for (std::uint32_t k = 0; k < stretch.count; ++k) {
    const std::size_t offset = std::size_t{k} * sector_size;
    if (!whole) {
      const int status = read_from_medium(work, stretch.first + k, 1, copy.readback + offset);
      if (status != 0) {
        report_drive_sector(work, stretch.first + k, status);
        return false;
      }
    }
    if (std::memcmp(copy.readback + offset, stretch.data.data() + offset, sector_size) != 0) {
      con::print("\n\nVerify Error !!\n");
      return false;
    }
  }
  return true;
}

// Makes the stretch durable with one flush (and, with verify on, reads it back equal); only then
// are its sectors read from the master marked copied.
bool settle_stretch(const StreamedCopy& copy, PassStretch& stretch) {
  if (stretch.count == 0) return true;
  if (flush_drive(copy.settings.work) != 0 && !rewrite_stretch(copy, stretch)) return false;
  if (copy.settings.verify && !verify_stretch(copy, stretch)) return false;
  for (std::uint32_t k = 0; k < stretch.count; ++k) {
    if (stretch.read[k]) map_run_sectors(stretch.first + k, 1, MapStatus::read);
  }
  save_run_map_if_due();
  stretch.count = 0;
  stretch.data.clear();
  stretch.read.clear();
  return true;
}

// The sector at the start of the work buffer written into the host's cache and added to the
// stretch. A failed write is reported after what came before it is settled, so a failure there
// comes first, as it happened first.
bool write_into_stretch(const StreamedCopy& copy, PassStretch& stretch, std::uint64_t sector,
                        bool read) {
  const WriteOutcome outcome = write_checked(sector, 1, copy.settings.work, false);
  if (outcome.check != WriteCheck::ok) {
    if (!settle_stretch(copy, stretch)) return false;
    report_drive_sector(copy.settings.work, sector, outcome.status);
    return false;
  }
  if (stretch.count == 0) stretch.first = sector;
  ++stretch.count;
  stretch.data.insert(stretch.data.end(), copy.work_buffer, copy.work_buffer + sector_size);
  stretch.read.push_back(read);
  return true;
}

// The run the master could not read as a whole, one sector at a time: each unreadable sector is
// reported and skipped (the work drive keeps what it had) or, with zero fill, written as zeros.
// The sectors read are written without a wait each and settled together: before an unreadable
// sector is reported (so a work drive failure before it is reported first), when a signal is
// held (it ends the program once they are marked), and at the run's end. A sector is marked
// copied only once settled, so the map never calls a sector copied that is not on the drive.
bool copy_sector_by_sector(const StreamedCopy& copy, std::uint64_t first, std::uint32_t count) {
  PassStretch stretch;
  stretch.data.reserve(std::size_t{count} * sector_size);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint64_t sector = first + k;
    const int status = ext_read(sector, 1, copy.settings.master);
    if (status != 0) {
      if (!settle_stretch(copy, stretch)) return false;
      map_run_sectors(sector, 1, MapStatus::bad);
      save_run_map_if_due();
      report_drive_sector(copy.settings.master, sector, status);
      proc::end_if_interrupted();
      if (!copy.settings.zero_fill) continue;
      std::memset(copy.work_buffer, 0, sector_size);
    }
    const proc::WriteSection until_settled;
    if (!write_into_stretch(copy, stretch, sector, status == 0)) return false;
    if (proc::interrupt_held() && !settle_stretch(copy, stretch)) return false;
  }
  return settle_stretch(copy, stretch);
}

// Reads the window back from the medium with one request, and run by run when that fails to
// find the run; a run that fails there is reported. Each run read back equal is on the work
// drive and marked so.
bool verify_window(StreamedCopy* copy, CopyWindow& w) {
  const std::uint8_t work = copy->settings.work;
  const bool whole = read_from_medium(work, w.first(), w.sectors, copy->readback) == 0;
  std::size_t offset = 0;
  for (const StreamRun& run : w.runs) {
    const std::size_t bytes = std::size_t{run.count} * sector_size;
    if (!whole) {
      const int status = read_from_medium(work, run.first, run.count, copy->readback + offset);
      if (status != 0) return run_failed(copy, run, status);
    }
    if (std::memcmp(copy->readback + offset, w.data.data() + offset, bytes) != 0) {
      return run_failed(copy, run, 0, true);
    }
    map_run_sectors(run.first, run.count, MapStatus::read);
    offset += bytes;
  }
  return true;
}

// One run rewritten from the master in write-through mode.
bool rewrite_run(StreamedCopy* copy, const StreamRun& run, int wait_status) {
  const CopySettings& s = copy->settings;
  if (ext_read(run.first, run.count, s.master) != 0) return run_failed(copy, run, wait_status);
  const WriteOutcome outcome = write_checked(run.first, run.count, s.work, s.verify);
  if (outcome.check == WriteCheck::ok) return true;
  return run_failed(copy, run, outcome.status, outcome.check == WriteCheck::differs);
}

// One run rewritten in write-through mode and marked copied again: it is on the medium (and,
// with verify on, read back equal) before the next.
bool rewrite_and_mark(StreamedCopy* copy, const StreamRun& run, int status) {
  const proc::WriteSection until_marked;
  if (!rewrite_run(copy, run, status)) return false;
  map_run_sectors(run.first, run.count, MapStatus::read);
  save_run_map_if_due();
  return true;
}

// The windows only waited for since the last good flush, after a flush that failed: the drive
// may have lost any of them (a later flush that succeeds proves nothing of writes before the
// failure), so their marks are taken back and each run, as the copy made it (full runs from the
// stretch's start, a rest run at an area's end), is written again and marked anew.
bool rewrite_waited(StreamedCopy* copy, int flush_status) {
  if (copy->waited.empty()) return true;
  forget_run_marks_from(copy->waited.front().first);
  for (const WaitedStretch& stretch : copy->waited) {
    const std::uint64_t end = stretch.first + stretch.count;
    for (std::uint64_t at = stretch.first; at < end;) {
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(run_sectors, end - at));
      if (!rewrite_and_mark(copy, StreamRun{at, count, count == run_sectors}, flush_status)) {
        return false;
      }
      at += count;
    }
  }
  return true;
}

// A failed wait or flush names no run: the open windows are written again, run by run, each on
// the medium before the next, and the first run that fails is the one reported; after a failed
// flush the windows only waited for before them come first. When every run goes through the
// second time, its data is on the medium and the copy goes on.
bool narrow_failure(StreamedCopy* copy, int status, bool flush_failed) {
  const std::uint8_t work = copy->settings.work;
  set_write_through(work, true);
  if (flush_failed && !rewrite_waited(copy, status)) return false;
  for (CopyWindow* w : {&copy->previous, &copy->current}) {
    for (const StreamRun& run : w->runs) {
      if (!rewrite_and_mark(copy, run, status)) return false;
    }
  }
  set_write_through(work, false);
  // Each write-through write was flushed after it: what was waited for before is durable too.
  copy->waited.clear();
  empty_window(copy->previous);
  empty_window(copy->current);
  return true;
}

// The window settled by a wait joins the stretches a failed flush would have written again.
void note_waited(StreamedCopy* copy, const CopyWindow& w) {
  if (!copy->waited.empty()) {
    WaitedStretch& last = copy->waited.back();
    if (last.first + last.count == w.first()) {
      last.count += w.sectors;
      return;
    }
  }
  copy->waited.push_back({w.first(), w.sectors});
}

// Waits for the window, or with `durable` flushes everything written, then checks it; what is
// settled is marked copied in the map. Only a flush makes the writes durable (a wait leaves them
// in the drive's own cache, an image file's new extents unrecorded), so the map is saved only
// after one and claims nothing a lost machine would lose.
bool settle(StreamedCopy* copy, CopyWindow& w, bool durable) {
  const std::uint8_t work = copy->settings.work;
  const int status = durable ? flush_drive(work) : wait_written(work, w.first(), w.sectors);
  if (status != 0) return narrow_failure(copy, status, durable);
  if (copy->settings.verify) {
    if (!verify_window(copy, w)) return false;
  } else {
    map_run_sectors(w.first(), w.sectors, MapStatus::read);
  }
  if (durable) {
    copy->waited.clear();
    save_run_map_if_due();
  } else {
    note_waited(copy, w);
  }
  empty_window(w);
  return true;
}

// Whether the window, only waited for, would take the sectors left in the drive's cache since
// the last good flush to the copy's bound: it is flushed instead.
bool reaches_waited_bound(const StreamedCopy& copy, const CopyWindow& w) {
  std::uint64_t waited = w.sectors;
  for (const WaitedStretch& stretch : copy.waited) waited += stretch.count;
  return waited >= copy.settings.waited_bound;
}

// The current window is full, or the next run does not continue it: its write-back starts and
// the window before it is settled, made durable when the map is due to be saved or the windows
// only waited for reach their bound.
bool close_window(StreamedCopy* copy) {
  if (copy->current.empty()) return true;
  start_writeback(copy->settings.work, copy->current.first(), copy->current.sectors);
  CopyWindow& w = copy->previous;
  if (!w.empty() && !settle(copy, w, run_map_save_due() || reaches_waited_bound(*copy, w))) {
    return false;
  }
  std::swap(copy->previous, copy->current);  // the settled window, emptied, is the next one
  return true;
}

// Everything written is settled and made durable with a flush (before the copy goes on sector
// by sector, ends early or ends), so what the map then says is on the medium; `final` reports a
// failed flush when nothing was left to settle.
bool settle_all(StreamedCopy* copy, bool final) {
  if (!close_window(copy)) return false;
  if (!copy->previous.empty()) return settle(copy, copy->previous, true);
  if (!final) return true;
  const int status = flush_drive(copy->settings.work);
  if (status == 0) return true;
  report_drive_range(copy->settings.work, copy->first, copy->next - copy->first, status);
  return false;
}

// A run the master read whole, written into the current window.
bool stream_run(StreamedCopy* copy, StreamRun run) {
  const CopySettings& s = copy->settings;
  if (!copy->current.empty() && copy->current.end() != run.first && !close_window(copy)) {
    return false;
  }
  const WriteOutcome outcome = write_checked(run.first, run.count, s.work, false);
  if (outcome.check != WriteCheck::ok) {
    if (!settle_all(copy, false)) return false;  // a failure in the runs before comes first
    return run_failed(copy, run, outcome.status);
  }
  CopyWindow& open = copy->current;
  open.runs.push_back(run);
  open.sectors += run.count;
  if (s.verify) {
    open.data.insert(open.data.end(), copy->work_buffer,
                     copy->work_buffer + std::size_t{run.count} * sector_size);
  }
  return open.sectors < window_sectors || close_window(copy);
}

}  // namespace

bool start_streamed_copy(StreamedCopy* copy, const CopySettings& settings,
                         std::uint8_t* work_buffer, std::uint64_t first) {
  *copy = StreamedCopy{};
  copy->settings = settings;
  copy->work_buffer = work_buffer;
  copy->first = first;
  copy->next = first;
  void* memory = nullptr;
  if (posix_memalign(&memory, 4096, std::size_t{window_sectors} * sector_size) != 0) return false;
  copy->readback = static_cast<std::uint8_t*>(memory);
  for (CopyWindow* w : {&copy->previous, &copy->current}) {
    w->runs.reserve(copy_window_runs);
    if (settings.verify) w->data.reserve(std::size_t{window_sectors} * sector_size);
  }
  return true;
}

bool copy_next_run(StreamedCopy* copy, std::uint32_t count, bool shows_line) {
  const CopySettings& s = copy->settings;
  const StreamRun run{copy->next, count, shows_line};
  if (shows_line) show_line(copy, run.first);  // before the read, as a run-by-run copy shows it
  bool ok = true;
  if (ext_read(run.first, count, s.master) != 0) {
    ok = settle_all(copy, false) && copy_sector_by_sector(*copy, run.first, count);
  } else {
    // A signal held meanwhile ends the program only once what was written is settled, so the
    // map shows all of it.
    const proc::WriteSection until_settled;
    ok = stream_run(copy, run) && (!proc::interrupt_held() || settle_all(copy, false));
  }
  copy->next += count;
  return ok;
}

bool settle_streamed_copy(StreamedCopy* copy) { return settle_all(copy, false); }

bool finish_streamed_copy(StreamedCopy* copy) { return settle_all(copy, true); }

void end_streamed_copy(StreamedCopy* copy) {
  std::free(copy->readback);
  *copy = StreamedCopy{};
}

void print_copy_position(std::uint64_t sector) {
  con::printf("コピー中セクター：%llXh\r", lba_arg(sector));
}
