// DUPDISK: copies one fixed disk onto another in runs of 126 sectors, reading every written run
// back from the medium and comparing it unless /nv is given. A run the master drive cannot read is copied one
// sector at a time, so each unreadable sector is reported and either skipped or, with /z,
// written as zeros. Any failure on the work drive ends the program; the master is only read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/partition.h"
#include "common/program_help.h"
#include "common/sector_map.h"
#include "image_copy/dupdisk_args.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

constexpr const char* usage_lines =
    "\n引数に誤りがあります。\n"
    "Usage:DUPDISK src_unit(8Xh)-dst_unit(8Xh) [/a:st_adr-end_adr] [/z] [/nv]\n";
constexpr std::uint8_t key_enter = 0x0D;
constexpr std::uint8_t key_escape = 0x1B;

// Everything the copy works from, settled before the confirmation.
struct CopyJob {
  DupdiskOptions options;
  WorkBuffers buffers;
  // From function 48h (2^32 for a drive beyond 32-bit addresses), or the extent of the
  // partition table.
  std::uint64_t master_count = 0;
  std::uint64_t work_total = 0;  // from function 48h, or the master count
  DriveFigures figures;          // geometry of the last drive reported; display only
  // 64 bits: /a:0-FFFFFFFF on a drive of 2^32 sectors names 2^32 sectors, which 32 bits would
  // hold as 0 and so copy nothing while reporting success.
  std::uint64_t count = 0;
  std::uint32_t current = 0;  // next sector to copy
};

DupdiskOptions options_from_arguments(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::optional<DupdiskOptions> options = parse_dupdisk_args(args);
  if (!options) fail(usage_lines);
  return *options;
}

void require_extensions(std::uint8_t drive) {
  if (ext_check(drive, ExtCheck::strict) == 0) return;
  con::printf("\n拡張INT 13h でサポートされたHDD#%Xhが見つかりません\n", drive);
  proc::exit(1);
}

// The total sector count from ext_probe, or nothing when the query fails or reports none. The
// figures are left in *figures either way.
std::optional<std::uint64_t> probe_total(std::uint8_t drive, std::uint8_t* work,
                                         DriveFigures* figures) {
  // The clear makes a field the query leaves unwritten read as 0, and a partition table that was
  // never read count as empty.
  if (clear_and_probe(work, drive) != 0) return std::nullopt;
  *figures = drive_figures(work);
  if (figures->total_sectors == 0) return std::nullopt;
  return figures->address_space;
}

// A count as the 32-bit reports show it: 2^32 (a drive beyond 32-bit addresses) as FFFFFFFFh.
std::uint32_t shown_count(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
}

void print_date_line() { con::printf("現在日時：%s", calendar_text(std::time(nullptr)).c_str()); }

// The sectors the master's partition table claims; a sector 0 that cannot be read is reported
// and counts as an empty table.
std::uint32_t master_count_from_table(std::uint8_t master, const std::uint8_t* work) {
  const int status = read_mbr_reporting(master);
  report_drive_geometry(frame_plain, nullptr);
  con::print("MBRパーティーションテーブルに確保されているセクター数を対象とします。\n");
  return status == 0 ? mbr_extent(partition_sector_from(sector_at(work))) : 0;
}

void report_master(CopyJob* job) {
  const std::uint8_t master = job->options.master;
  if (const auto total = probe_total(master, job->buffers.work, &job->figures)) {
    job->master_count = *total;
    print_date_line();
    con::printf("マスターHDD#：%Xh\n", master);
    report_drive_geometry(frame_plain, &job->figures);
    return;
  }
  job->master_count = master_count_from_table(master, job->buffers.work);
  print_date_line();
  con::printf("マスターHDD#：%Xh\n", master);
  con::printf("コピー対象にするセクター数：%Xh\n\n", shown_count(job->master_count));
}

void report_work(CopyJob* job) {
  const std::uint8_t work = job->options.work;
  DriveFigures figures;
  if (const auto total = probe_total(work, job->buffers.work, &figures)) {
    job->work_total = *total;
    job->figures = figures;
    con::printf("\nワークHDD#：%Xh\n", work);
    report_drive_geometry(frame_plain, &job->figures);
    return;
  }
  job->work_total = job->master_count;
  con::print("\n拡張INT 13hで総セクター数を取得できません。\n");
  con::print("マスターディスクで取得されたセクター数をコピー対象セクターとします。\n");
  con::printf("ワークHDD#：%Xh\n", work);
  con::printf("コピー対象にするセクター数：%Xh\n\n", shown_count(job->work_total));
}

// One sector at the end address tells whether the range lies on the drive: only status 0Ah
// (beyond the disk) refuses it; any other result lets the copy go on.
void refuse_range_beyond(std::uint8_t drive, std::uint32_t end) {
  if (ext_read(end, 1, drive) == status_past_end) {
    fail("\n指定された、最大セクター数が大きすぎます。\n");
  }
}

void decide_range(CopyJob* job) {
  const DupdiskOptions& o = job->options;
  if (!o.range) {
    job->count = std::min(job->master_count, job->work_total);
    job->current = 0;
    return;
  }
  refuse_range_beyond(o.master, o.end);
  refuse_range_beyond(o.work, o.end);
  job->count = std::uint64_t{o.end} - o.start + 1;
  job->current = o.start;
  con::printf("\n指定されたセクター領域：%Xh - %Xh \n", o.start, o.end);
}

// Enter goes on, Escape ends the program silently; every other key is ignored.
void wait_for_enter() {
  con::print("\nドライブのイメージコピーを実施します。\n");
  con::print("準備ができたら、<Enter>を押してください。<ESC>で中止。\n");
  for (;;) {
    const std::uint8_t key = con::read_key();
    if (key == key_enter) break;
    if (key == key_escape) proc::exit(1);
  }
  con::print("\n");
}

[[noreturn]] void fail_on_drive_range(std::uint8_t drive, std::uint32_t first, std::uint32_t count,
                                      int status) {
  con::printf("\n\nエラー発生ドライブ HDD#:%Xh\n", drive);
  con::printf("エラー発生セクター：%Xh-%Xh ステータス：%Xh\n\n", first, first + count - 1,
              static_cast<unsigned>(status));
  proc::exit(1);
}

void report_drive_sector(std::uint8_t drive, std::uint32_t sector, int status) {
  con::printf("\n\nエラー発生ドライブ HDD#:%Xh\n", drive);
  con::printf("エラー発生セクター：%Xh ステータス：%Xh\n\n", sector, static_cast<unsigned>(status));
}

// Writes the sector at the start of work_buffer and, with verify on, reads it back and compares.
void write_one_sector(const CopyJob& job, std::uint32_t sector) {
  const std::uint8_t work = job.options.work;
  const WriteOutcome outcome = write_checked(sector, 1, work, job.options.verify);
  if (outcome.check == WriteCheck::differs) fail("\n\nVerify Error !!\n");
  if (outcome.check != WriteCheck::ok) {
    report_drive_sector(work, sector, outcome.status);
    proc::exit(1);
  }
}

// The run the master could not read as a whole, one sector at a time: each unreadable sector is
// reported and skipped (the work drive keeps what it had) or, with /z, written as zeros.
void copy_sector_by_sector(const CopyJob& job, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t sector = first + k;
    const int status = ext_read(sector, 1, job.options.master);
    map_run_sectors(sector, 1, status == 0);
    if (status != 0) {
      report_drive_sector(job.options.master, sector, status);
      if (!job.options.zero_fill) continue;
      std::memset(job.buffers.work, 0, sector_size);
    }
    write_one_sector(job, sector);
  }
}

void print_position(std::uint32_t sector) { con::printf("コピー中セクター：%Xh\r", sector); }

// ---- the streamed copy ----
//
// Runs the master reads whole are written into the host's cache and made durable window by
// window: once a window is full its write-back starts, and the window before it is waited for
// and, with verify on, read back from the medium and compared with the master's data kept for
// it. So at most two windows are in flight. A run's progress line is printed once every run
// before it is settled (on the medium and compared), and a failure is reported at its run, after
// the lines of the runs before it: the transcript is the one a run-by-run copy prints.

constexpr std::uint32_t window_runs = 128;  // about 8 MiB
constexpr std::uint32_t window_sectors = window_runs * run_sectors;

struct StreamRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool shows_line = false;  // a full run; the rest run has no progress line
  bool line_shown = false;
};

struct Window {
  std::vector<StreamRun> runs;
  std::vector<std::uint8_t> data;  // the master's sectors of the runs, kept with verify on
  std::uint32_t sectors = 0;
  std::uint32_t first() const { return runs.front().first; }
  bool empty() const { return runs.empty(); }
  std::uint32_t end() const { return first() + sectors; }
};

struct Stream {
  const CopyJob* job = nullptr;
  Window previous;                   // its write-back started
  Window current;                    // being written
  std::uint8_t* readback = nullptr;  // one window, aligned for reads from the medium
};

Stream stream;

void show_line(StreamRun& run) {
  if (run.shows_line && !run.line_shown) print_position(run.first);
  run.line_shown = true;
}

bool all_settled() { return stream.previous.empty() && stream.current.empty(); }

[[noreturn]] void fail_run(const StreamRun& run, int status) {
  fail_on_drive_range(stream.job->options.work, run.first, run.count, status);
}

// Reads the window back from the medium with one request, and run by run when that fails to
// find the run; prints each run's line, then its failure if it has one.
void verify_window(Window& w) {
  const std::uint8_t work = stream.job->options.work;
  const bool whole = read_from_medium(work, w.first(), w.sectors, stream.readback) == 0;
  std::size_t offset = 0;
  for (StreamRun& run : w.runs) {
    show_line(run);
    const std::size_t bytes = std::size_t{run.count} * sector_size;
    if (!whole) {
      const int status = read_from_medium(work, run.first, run.count, stream.readback + offset);
      if (status != 0) fail_run(run, status);
    }
    if (std::memcmp(stream.readback + offset, w.data.data() + offset, bytes) != 0) {
      con::print("\n\nVerify エラーが発生しました。\n");
      fail_run(run, 0);
    }
    offset += bytes;
  }
}

// One run rewritten from the master in write-through mode, its line first.
void rewrite_run(StreamRun& run, int wait_status) {
  const CopyJob& job = *stream.job;
  show_line(run);
  if (ext_read(run.first, run.count, job.options.master) != 0) fail_run(run, wait_status);
  const WriteOutcome outcome =
      write_checked(run.first, run.count, job.options.work, job.options.verify);
  if (outcome.check == WriteCheck::differs) con::print("\n\nVerify エラーが発生しました。\n");
  if (outcome.check != WriteCheck::ok) fail_run(run, outcome.status);
}

// A failed wait or flush names no run: the open windows are written again, run by run, each on
// the medium before the next, and the first run that fails is the one reported. When every run
// goes through the second time, its data is on the medium and the copy goes on.
void narrow_failure(int wait_status) {
  const std::uint8_t work = stream.job->options.work;
  set_write_through(work, true);
  for (Window* w : {&stream.previous, &stream.current}) {
    for (StreamRun& run : w->runs) rewrite_run(run, wait_status);
  }
  set_write_through(work, false);
  stream.previous = Window{};
  stream.current = Window{};
}

// Waits for the window (or, for the last one, flushes everything), then checks it.
void settle(Window& w, bool final) {
  const std::uint8_t work = stream.job->options.work;
  const int status = final ? flush_drive(work) : wait_written(work, w.first(), w.sectors);
  if (status != 0) return narrow_failure(status);
  if (stream.job->options.verify) {
    verify_window(w);
  } else {
    for (StreamRun& run : w.runs) show_line(run);
  }
  w = Window{};
  // The first run still open has every run before it settled.
  if (!stream.current.empty()) show_line(stream.current.runs.front());
}

// The current window is full, or the next run does not continue it: its write-back starts and
// the window before it is settled.
void close_window() {
  if (stream.current.empty()) return;
  start_writeback(stream.job->options.work, stream.current.first(), stream.current.sectors);
  if (!stream.previous.empty()) settle(stream.previous, false);
  stream.previous = std::move(stream.current);
  stream.current = Window{};
}

// Everything written is settled; `final` makes it durable with a flush.
void settle_all(bool final) {
  close_window();
  if (!stream.previous.empty()) {
    settle(stream.previous, final);
  } else if (final) {
    const int status = flush_drive(stream.job->options.work);
    if (status != 0) {
      const CopyJob& job = *stream.job;
      const auto sectors = static_cast<std::uint32_t>(job.current - job.options.start);
      fail_on_drive_range(job.options.work, job.options.start, sectors, status);
    }
  }
}

void settle_before_abort() { settle_all(false); }

// A run the master read whole, written into the current window.
void stream_run(const CopyJob& job, StreamRun run) {
  Window& w = stream.current;
  if (!w.empty() && w.end() != run.first) close_window();
  const WriteOutcome outcome = write_checked(run.first, run.count, job.options.work, false);
  if (outcome.check != WriteCheck::ok) {
    settle_all(false);  // a failure in the runs before comes first
    show_line(run);
    fail_run(run, outcome.status);
  }
  Window& open = stream.current;
  open.runs.push_back(run);
  open.sectors += run.count;
  if (job.options.verify) {
    open.data.insert(open.data.end(), job.buffers.work,
                     job.buffers.work + std::size_t{run.count} * sector_size);
  }
  if (open.sectors >= window_sectors) close_window();
}

// One run of `count` sectors at the current address: one read and one streamed write; a run the
// master cannot read whole waits for the runs before it and is copied sector by sector.
void copy_run(CopyJob* job, std::uint32_t count, bool shows_line) {
  const DupdiskOptions& o = job->options;
  StreamRun run{job->current, count, shows_line};
  if (all_settled()) show_line(run);  // as a run-by-run copy shows it: before the run
  if (ext_read(run.first, count, o.master) != 0) {
    settle_all(false);
    show_line(run);
    set_write_through(o.work, true);
    copy_sector_by_sector(*job, run.first, count);
    set_write_through(o.work, false);
  } else {
    map_run_sectors(run.first, count, true);
    stream_run(*job, run);
  }
  job->current += count;
}

void start_stream(const CopyJob& job) {
  stream.job = &job;
  void* memory = nullptr;
  if (posix_memalign(&memory, 4096, std::size_t{window_sectors} * sector_size) != 0) {
    fail(program_info(Program::dupdisk).memory_message);
  }
  stream.readback = static_cast<std::uint8_t*>(memory);
}

void run_copy(CopyJob* job) {
  start_stream(*job);
  const auto full_runs = static_cast<std::uint32_t>(job->count / run_sectors);
  const auto rest = static_cast<std::uint32_t>(job->count % run_sectors);
  for (std::uint32_t run = 0; run < full_runs; ++run) {
    poll_escape("\n\n処理が、強制中断されました。\n", settle_before_abort);
    copy_run(job, run_sectors, true);
  }
  if (rest != 0) copy_run(job, rest, false);
  settle_all(true);  // the end message only once everything is on the medium
  finish_run_map();
  print_position(job->current - 1);
  std::free(stream.readback);
  stream.readback = nullptr;
}

void free_buffers(WorkBuffers* buffers) {
  set_xfer_buffer(nullptr);
  set_verify_buffer(nullptr);
  std::free(buffers->work);
  std::free(buffers->verify);
  *buffers = WorkBuffers{};
}

}  // namespace

int main(int argc, char** argv) {
  start_program(Program::dupdisk, argc, argv);
  CopyJob job;
  job.buffers = alloc_work_buffers(Program::dupdisk);
  job.options = options_from_arguments(argc, argv);
  // Opened read-write from its first use on; the master, never declared, stays read-only.
  declare_streaming_writer(job.options.work);
  require_extensions(job.options.master);
  require_extensions(job.options.work);
  // Writing the work drive must never change what is still to be read from the master.
  if (drives_share_medium(job.options.master, job.options.work)) {
    fail("\n複写元と複写先が同じドライブです。\n");
  }
  describe_drives_for_writer();

  report_master(&job);
  report_work(&job);
  decide_range(&job);
  wait_for_enter();
  start_run_map("DUPDISK", std::max<std::uint64_t>(job.master_count, job.current + job.count));
  run_copy(&job);
  free_buffers(&job.buffers);
  con::print("\n\nドライブのイメージコピーは、終了しました。\n");
  proc::exit(0);
}
