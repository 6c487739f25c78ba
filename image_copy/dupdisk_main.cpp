// DUPDISK: copies one fixed disk onto another in runs of 126 sectors, reading every written run
// back from the medium and comparing it unless /nv is given. A run the master drive cannot read
// is copied one sector at a time, so each unreadable sector is reported and either skipped or,
// with /z, written as zeros. Any failure on the work drive ends the program; the master is only
// read. With an existing bad-sector map the copy goes on from it, over what the map does not call
// copied. This file holds the dialogue; the copy itself is streamed_copy.*.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/address_text.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/partition.h"
#include "common/program_help.h"
#include "common/sector_map.h"
#include "image_copy/dupdisk_args.h"
#include "image_copy/streamed_copy.h"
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
  // From function 48h, or the extent of the partition table.
  std::uint64_t master_count = 0;
  std::uint64_t work_total = 0;  // from function 48h, or the master count
  DriveFigures figures;          // geometry of the last drive reported; display only
  std::uint64_t count = 0;
  std::uint64_t current = 0;  // the first sector to copy
  // The stretches of the range copied, in disk order: the whole range, or, going on from a map,
  // what the map does not call copied.
  std::vector<MapBlock> areas;
  std::optional<SectorMap> prior;  // the map gone on from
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
  return figures->total_sectors;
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
  con::printf("コピー対象にするセクター数：%llXh\n\n", lba_arg(job->master_count));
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
  con::printf("コピー対象にするセクター数：%llXh\n\n", lba_arg(job->work_total));
}

// One sector at the end address tells whether the range lies on the drive: only status 0Ah
// (beyond the disk) refuses it; any other result lets the copy go on.
void refuse_range_beyond(std::uint8_t drive, std::uint64_t end) {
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
  job->count = o.end - o.start + 1;
  job->current = o.start;
  con::printf("\n指定されたセクター領域：%llXh - %llXh \n", lba_arg(o.start), lba_arg(o.end));
}

// Without /a the copy ends where a smaller work drive ends, which the console's reports leave
// to be worked out from the two totals.
bool work_drive_short(const CopyJob& job) {
  return !job.options.range && job.work_total < job.master_count;
}

void warn_of_short_work_drive(const CopyJob& job) {
  if (!work_drive_short(job)) return;
  tell_about_drive(job.options.work, std::to_string(job.work_total) + " sectors, smaller than " +
                                         drive_variable(job.options.master) + " (" +
                                         std::to_string(job.master_count) +
                                         " sectors): sectors from " +
                                         std::to_string(job.work_total) + " on are not copied");
}

// The sectors the map covers: the master as far as it is known, and the range.
std::uint64_t map_domain(const CopyJob& job) {
  return std::max<std::uint64_t>(job.master_count, job.current + job.count);
}

[[noreturn]] void refuse_map(const std::string& path, const std::string& why) {
  tell_about_map(path, why);
  proc::exit(1);
}

// Without a map file the whole range is copied. A map DISKMEND_MAPFILE names that covers the
// master is gone on from: only what it does not call copied, said on standard error before the
// question; a map that cannot be read, is of another disk or is a surface test's is refused
// before anything is written.
void plan_areas(CopyJob* job) {
  const NamedMap named = read_named_map();
  if (named.found == NamedMap::Found::refused) refuse_map(named.path, named.why);
  if (named.found == NamedMap::Found::none) {
    if (job->count != 0) job->areas = {{job->current, job->count, MapStatus::untried}};
    return;
  }
  // A surface test's "+" is a sector the master read, not one on the work drive.
  if (named.made_by == "SURFSCAN") {
    refuse_map(named.path, "the map of a surface test (SURFSCAN), not of a copy");
  }
  if (named.map.domain != map_domain(*job)) {
    refuse_map(named.path, "a map of " + std::to_string(named.map.domain) + " sectors, not the " +
                               std::to_string(map_domain(*job)) + " of " +
                               drive_variable(job->options.master));
  }
  job->prior = named.map;
  job->areas = areas_not_read(named.map, job->current, job->current + job->count);
  std::uint64_t left = 0;
  for (const MapBlock& area : job->areas) left += area.count;
  tell_about_map(named.path, "going on from the map, " + std::to_string(job->count - left) +
                                 " sectors already copied");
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

CopySettings copy_settings(const DupdiskOptions& o) {
  CopySettings settings;
  settings.master = o.master;
  settings.work = o.work;
  settings.verify = o.verify;
  settings.zero_fill = o.zero_fill;
  return settings;
}

// Escape between two full runs: what was written is settled first, so a failure in it is still
// reported at its run.
void stop_on_escape(StreamedCopy* copy) {
  if (!escape_waiting()) return;
  if (!settle_streamed_copy(copy)) proc::exit(1);
  fail("\n\n処理が、強制中断されました。\n");
}

// One stretch of the copy, in full runs (Escape tested before each) and a rest run.
void copy_area(StreamedCopy* copy, const MapBlock& area) {
  copy->next = area.first;
  const std::uint64_t full_runs = area.count / run_sectors;
  const auto rest = static_cast<std::uint32_t>(area.count % run_sectors);
  for (std::uint64_t run = 0; run < full_runs; ++run) {
    stop_on_escape(copy);
    if (!copy_next_run(copy, run_sectors, true)) proc::exit(1);
    proc::end_if_interrupted();
  }
  if (rest != 0 && !copy_next_run(copy, rest, false)) proc::exit(1);
}

// The work drive the map's save on the way out makes durable first: after a failure in a window
// that was only waited for, the runs before it are called copied only once that flush succeeds.
std::uint8_t work_drive_to_settle = 0;
bool settle_work_drive() { return flush_drive(work_drive_to_settle) == 0; }

void run_copy(CopyJob* job) {
  StreamedCopy copy;
  if (!start_streamed_copy(&copy, copy_settings(job->options), job->buffers.work, job->current)) {
    fail(program_info(Program::dupdisk).memory_message);
  }
  // A terminating signal ends the copy between two requests, so the map is written as it stands,
  // once the work drive is flushed.
  work_drive_to_settle = job->options.work;
  settle_run_map_on_exit(settle_work_drive);
  const proc::SignalCheckpoints checkpoints;
  for (const MapBlock& area : job->areas) copy_area(&copy, area);
  // The end message only once everything is on the medium.
  if (!finish_streamed_copy(&copy)) proc::exit(1);
  finish_run_map();
  print_copy_position(sector_before(job->current + job->count));  // the range's last sector
  end_streamed_copy(&copy);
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
  warn_of_short_work_drive(job);
  plan_areas(&job);
  wait_for_enter();
  start_run_map("DUPDISK", map_domain(job), job.prior ? &*job.prior : nullptr);
  run_copy(&job);
  free_work_buffers(&job.buffers);
  con::print("\n\nドライブのイメージコピーは、終了しました。\n");
  proc::exit(0);
}
