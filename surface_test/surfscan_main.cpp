// SURFSCAN: reads a fixed disk, or a range of it, in runs of 126 sectors and reports the runs
// or sectors that cannot be read and, with /T, the runs that took too long.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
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
#include "platform/console/console.h"
#include "platform/dos/dos_paths.h"
#include "platform/process/process.h"
#include "platform/process/tick.h"
#include "surface_test/read_timeout.h"
#include "surface_test/surface_log.h"
#include "surface_test/surfscan_options.h"

namespace {

constexpr const char* usage_line =
    "Usage:SURFSCAN [Drv_No(80,81,..)] [/S] [/A:min adr-max adr] [/L:loging File]\n";

// What start-up settles and the read loop works from.
struct ScanPlan {
  SurfscanOptions options;
  std::uint16_t tick_limit = 1;
  DriveFigures figures;  // geometry 0 on the partition-table path
  std::uint64_t test_count = 0;
  std::uint64_t current = 0;  // next sector to read
  std::time_t start_time = 0;
};

SurfscanOptions options_from_arguments(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedArgs parsed = parse_surfscan_args(args);
  switch (parsed.verdict) {
    case ArgsVerdict::usage: fail(usage_line);
    case ArgsVerdict::timeout_too_large: fail("タイムアウトの設定時間が大きすぎます。\n");
    case ArgsVerdict::ok: break;
  }
  return parsed.options;
}

void print_start_lines(const ScanPlan& plan) {
  con::printf("現在日時：%s", calendar_text(plan.start_time).c_str());
  con::printf("指定されたHDD#：%Xh\n", plan.options.drive);
}

// The disk size from function 48h, or else the extent of the partition table in sector 0.
void choose_disk_size(const std::uint8_t* work, ScanPlan* plan) {
  const std::uint8_t drive = plan->options.drive;
  if (ext_get_params(drive) == 0 && drive_figures(work).total_sectors != 0) {
    plan->figures = drive_figures(work);
    plan->test_count = plan->figures.total_sectors;
    plan->start_time = std::time(nullptr);
    print_start_lines(*plan);
    report_drive_geometry(frame_plain, &plan->figures);
    return;
  }
  read_mbr_or_exit(drive);
  report_drive_geometry(frame_plain, nullptr);
  con::print("MBRパーティーションテーブルに確保されているセクター数をテストします。\n");
  plan->figures = DriveFigures{};
  plan->figures.total_sectors = mbr_extent(partition_sector_from(sector_at(work)));
  plan->test_count = plan->figures.total_sectors;
  plan->start_time = std::time(nullptr);
  print_start_lines(*plan);
  con::printf("リードテスト対象のセクター数：%llXh\n", lba_arg(plan->figures.total_sectors));
}

// /A: one sector at the upper bound tells whether the range lies on the disk.
void apply_range(ScanPlan* plan) {
  const SurfscanOptions& o = plan->options;
  if (ext_read(o.upper, 1, o.drive) == status_past_end) {
    fail("\n指定された、最大セクター数が大きすぎます。\n");
  }
  plan->test_count = o.upper - o.lower + 1;
  plan->current = o.lower;
  con::printf("指定されたセクター領域：%llXh - %llXh \n", lba_arg(o.lower), lba_arg(o.upper));
}

void open_log(const ScanPlan& plan) {
  const SurfscanOptions& o = plan.options;
  const std::optional<std::string> path = dos::drive_a_root_file(o.log_name);
  SurfaceLogHeader header;
  header.banner = banner_text(Program::surfscan);
  header.start_time = plan.start_time;
  header.drive = o.drive;
  header.figures = plan.figures;
  header.range = o.range;
  header.lower = o.lower;
  header.upper = o.upper;
  if (!path || !log_open(*path, header)) fail("\nログファイルが作成できません。\n");
  if (o.timeout) log_timeout_settings(o.timeout_seconds);
}

// The sectors a map of the test covers: the whole disk as far as it is known, and the range.
std::uint64_t map_domain(const ScanPlan& plan) {
  return std::max(plan.figures.total_sectors, plan.current + plan.test_count);
}

void reread_each_sector(const ScanPlan& plan, std::uint64_t first, std::uint32_t count) {
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::uint64_t sector = first + n;
    show_progress(sector);
    const int status = ext_read(sector, 1, plan.options.drive);
    map_run_sectors(sector, 1, status == 0 ? MapStatus::read : MapStatus::bad);
    save_run_map_if_due();
    proc::end_if_interrupted();
    if (status == 0) continue;
    report_sector_error(sector, status);
    if (plan.options.log) log_sector_error(sector, static_cast<unsigned>(status));
  }
}

// One run of `count` sectors at the current sector: read, report, time, advance.
void read_run(ScanPlan* plan, std::uint32_t count) {
  const SurfscanOptions& o = plan->options;
  const std::uint64_t first = plan->current;
  const std::uint64_t last = first + count - 1;
  show_progress(first);
  if (o.timeout) tick::reset();
  const int status = ext_read(first, count, o.drive);
  // Without /S only the run is known to have failed, not which of its sectors.
  if (status == 0 || !o.per_sector) {
    map_run_sectors(first, count, status == 0 ? MapStatus::read : MapStatus::failed);
  }
  save_run_map_if_due();
  proc::end_if_interrupted();
  if (status != 0) {
    if (o.per_sector) {
      reread_each_sector(*plan, first, count);
    } else {
      report_range_error(first, last, status);
      if (o.log) log_range_error(first, last, static_cast<unsigned>(status));
    }
  }
  if (o.timeout && tick::read() > plan->tick_limit) {
    con::print("\ntime out error !\n\n");
    if (o.log) log_range_timeout(first, last);
  }
  plan->current += count;
}

void run_test(ScanPlan* plan) {
  // A terminating signal ends the test between two reads, so the map is written as it stands.
  const proc::SignalCheckpoints checkpoints;
  const std::uint64_t full_runs = plan->test_count / run_sectors;
  const auto remainder = static_cast<std::uint32_t>(plan->test_count % run_sectors);
  for (std::uint64_t run = 0; run < full_runs; ++run) {
    read_run(plan, run_sectors);
    poll_escape("\nリードテストは、中断されました。\n", plan->options.log ? log_abort : nullptr);
  }
  if (remainder != 0) read_run(plan, remainder);
  finish_run_map();
  show_progress(sector_before(plan->current));
  con::print("\n\nドライブのリードテストは、終了しました。\n");
  if (plan->options.log) log_finish();
}

}  // namespace

int main(int argc, char** argv) {
  start_program(Program::surfscan, argc, argv);
  con::print("\n");
  const WorkBuffers buffers = alloc_work_buffers(Program::surfscan);
  tick::start();
  proc::on_exit(tick::stop);

  ScanPlan plan;
  plan.options = options_from_arguments(argc, argv);
  // Cleared before the parameter query, so a field the query leaves unwritten reads as 0.
  std::memset(buffers.work, 0, params_clear_size);
  if (plan.options.timeout) plan.tick_limit = ticks_for_timeout(plan.options.timeout_seconds);
  require_ext_support(plan.options.drive, ExtCheck::strict);
  choose_disk_size(buffers.work, &plan);
  if (plan.options.range) apply_range(&plan);
  if (plan.options.log) open_log(plan);
  con::print("\n");
  start_run_map("SURFSCAN", map_domain(plan));
  run_test(&plan);
  // The test itself went on; a log that lost lines must not pass for a complete record.
  if (plan.options.log && log_lines_lost()) fail("\nログファイルの容量が不足しています。\n");
  proc::exit(0);
}
