// The generators' shared dialogue steps.
#include "boot_rebuild/generator_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/address_text.h"
#include "base/bytes.h"
#include "base/text_scan.h"
#include "boot_rebuild/record_check.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/partition.h"
#include "common/program_help.h"
#include "platform/console/console.h"
#include "platform/host/save_targets.h"
#include "platform/process/process.h"

namespace {

// Takes a generator from its command line to the point where a record can be built, then carries
// out the menu choice. run_up_to_record fixes the order of the first part, and the saving of the
// old first sector comes before the search. The steps share one work buffer that disk reads fill
// and disk writes take their sector from, so each step must use its contents before the next read
// replaces them. Steps that cannot go on end the program instead of returning an error.
constexpr std::size_t name_buffer_size = 65;  // a name of at most 64 characters
constexpr const char* record_file_name = "NEW_BPB.$$$";
constexpr const char* verify_message = "\n\nVerify Error !!\n";
constexpr std::uint8_t bell = 0x07;

// The size argument's smallest value that leaves the search something to count from, and its
// largest, the most a boot record's 32-bit total holds.
constexpr std::uint64_t smallest_size = 2;
constexpr std::uint64_t largest_size = 0xFFFFFFFF;

void print_menu(bool offer_record, bool offer_mirror) {
  con::print("\n------------ 処理を選択 ------------\n");
  if (offer_record) {
    con::print("1...復旧したイメージを直接Patchする。\n");
    con::print("2...復旧したイメージをファイルに保存。\n");
  }
  if (offer_mirror) con::print("3...見つかったBPBのBackupをマスターにPatch。\n");
  con::print("0...処理を中断する。\n");
  con::print(":");
}

// Writes `size` bytes as the whole new contents of `name`, a regular file (created when
// missing) that is no drive's image. Nothing is emptied before the file is known to be such a
// file, and a FIFO of that name is not waited on. False when the file did not end up holding
// the bytes.
bool replace_regular_file(const char* name, const std::uint8_t* data, std::size_t size) {
  // Opened without O_TRUNC, so an existing file keeps its contents until the ftruncate below.
  const int fd = host::open_save_target(name, O_WRONLY | O_CREAT);
  if (fd < 0) return false;
  // The chain stops at the first failure, and a short write counts as one.
  const bool stored = ::ftruncate(fd, 0) == 0 &&
                      ::write(fd, data, size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
  // close stands first so that it runs even when storing failed; the other way round, a failure
  // would leave the descriptor open.
  return ::close(fd) == 0 && stored;
}

// Single sectors of the drive through the work buffer; a failed read prints its error line.
VolumeReader disk_reader(std::uint8_t drive) {
  return [drive](std::uint64_t lba) -> std::optional<Sector> {
    const int status = ext_read(lba, 1, drive);
    if (status != 0) {
      report_sector_error(lba, status);
      return std::nullopt;
    }
    Sector sector;
    std::memcpy(sector.data(), registered_xfer_buffer(), sector_size);
    return sector;
  };
}

// A generated record for a volume beyond FFFFFFFFh carries 0 as its hidden sectors: said on
// standard error when it is used, so the technician knows the field is not the start.
void tell_when_hidden_sectors_zero(const GeneratorRun& run) {
  if (start_fits_hidden_sectors(run.volume)) return;
  char what[192];
  std::snprintf(what, sizeof what,
                "the volume's start %llXh does not fit the boot record's 32-bit hidden sectors "
                "field: 0 is written there",
                lba_arg(run.args.start));
  con::flush();
  tell_about_drive(run.args.drive, what);
}

// A record whose total was cut to the FAT's reach describes a volume shorter than the partition:
// said on standard error beside the derived values, so the technician knows why the total is
// not the partition's size.
void tell_when_total_cut(const GeneratorRun& run) {
  if (!total_cut_to_fat(run.volume)) return;
  const VolumeGeometry& g = run.volume;
  const auto clusters =
      static_cast<std::uint32_t>((g.total - (g.data_start - g.start)) / g.cluster_size);
  char what[224];
  std::snprintf(what, sizeof what,
                "the FAT holds %Xh clusters, fewer than the partition's %Xh sectors would give: "
                "the record's total is %Xh, where its last cluster ends",
                clusters, g.size, g.total);
  con::flush();
  tell_about_drive(run.args.drive, what);
}

}  // namespace

GeneratorArgsScan parse_generator_args(int argc, const char* const* argv) {
  if (argc != 4) return {};
  const std::optional<std::uint8_t> drive = parse_drive_arg(argv[1]);
  const std::optional<std::uint64_t> start = scan_hex_address_answer(argv[2]);
  const std::optional<std::uint64_t> size = scan_hex_address_answer(argv[3]);
  if (!drive || !start || !size || *size < smallest_size) return {};
  if (*size > largest_size) return {std::nullopt, *size};
  return {GeneratorArgs{*drive, *start, static_cast<std::uint32_t>(*size)}};
}

GeneratorArgs generator_args_or_exit(int argc, char** argv, std::string_view usage) {
  const GeneratorArgsScan scan = parse_generator_args(argc, argv);
  if (scan.size_beyond_record != 0) {
    char why[160];
    std::snprintf(why, sizeof why,
                  "\n総セクター数%llXhは、BPBの32ビットの総セクター数に入りません。\n",
                  lba_arg(scan.size_beyond_record));
    fail(why);
  }
  if (!scan.args) fail(usage);
  return *scan.args;
}

std::uint64_t report_drive(std::uint8_t drive, std::uint8_t* work) {
  read_mbr_or_exit(drive);
  const std::uint32_t table_extent = mbr_extent(partition_sector_from(sector_at(work)));
  con::printf("\n指定されたHDD#：%Xh", drive);
  const bool probed = clear_and_probe(work, drive) == 0;
  const DriveFigures figures = drive_figures(work);
  if (report_drive_geometry(frame_break_around, probed ? &figures : nullptr)) {
    return figures.total_sectors;
  }
  con::print("MBRパーティーションテーブルに確保されているセクター数を検索します。\n");
  con::printf("検索するセクター数：%Xh\n\n", table_extent);
  return 0;
}

void save_first_sector(std::uint8_t drive, std::uint64_t start, const std::uint8_t* work) {
  read_or_exit(start, 1, drive, "\n修正するBPB領域を読めません。");
  save_buffer_to_file("セクター情報を保存するﾌｧｲﾙ名を入力して下さい:", name_buffer_size, work,
                      sector_size);
}

BiosGeometry bios_geometry(std::uint8_t drive) {
  return BiosGeometry{chs_heads(drive), chs_sectors(drive)};
}

MenuChoice menu_choice(bool offer_record, bool offer_mirror) {
  print_menu(offer_record, offer_mirror);
  const auto offered = [offer_record, offer_mirror](std::uint8_t key) {
    return key == '0' || (offer_record && (key == '1' || key == '2')) ||
           (offer_mirror && key == '3');
  };
  std::uint8_t key = con::read_key();
  while (!offered(key)) {
    con::put_char(bell);
    key = con::read_key();
  }
  con::put_char(key);
  switch (key) {
    case '1': return MenuChoice::patch;
    case '2': return MenuChoice::file;
    case '3': return MenuChoice::mirror;
    default: fail("\n処理は中断されました。\n");
  }
}

void patch_first_sector(std::uint8_t drive, std::uint64_t start) {
  write_verified_or_exit(start, 1, drive, verify_message);
  con::print("\n修復したBPBをHDDにPatchしました。\n");
}

// Takes its record by pointer and stores exactly one sector, replacing any earlier file of that
// name.
void save_record_file(const std::uint8_t* record) {
  if (!replace_regular_file(record_file_name, record, sector_size)) {
    fail("\n修復したBPBを保存する領域が足りません。\n");
  }
  con::print("\nBPBを、ファイル \"NEW_BPB.$$$\"へ復旧しました。\n");
}

void mirror_backup(std::uint8_t drive, std::uint64_t backup_at, std::uint64_t start) {
  read_or_exit(backup_at, 1, drive);
  write_verified_or_exit(start, 1, drive, verify_message);
  con::print("\nミラー側BPBを、HDDのマスターBPBにPatchしました。\n");
}

GeneratorRun run_up_to_record(Program program, VolumeKind kind, int argc, char** argv,
                              std::string_view usage) {
  start_program(program, argc, argv);
  GeneratorRun run{};
  run.buffers = alloc_work_buffers(program);
  run.args = generator_args_or_exit(argc, argv, usage);
  declare_drive_writer(run.args.drive);
  require_ext_support(run.args.drive, ExtCheck::strict);
  describe_drives_for_writer();
  const std::uint64_t drive_size = report_drive(run.args.drive, run.buffers.work);
  save_first_sector(run.args.drive, run.args.start, run.buffers.work);

  run.volume.start = run.args.start;
  run.volume.size = run.args.size;
  run.volume.drive_size = drive_size;
  search_partition(run.args.drive, kind, run.volume);
  run.bios = bios_geometry(run.args.drive);
  const std::vector<VolumeGeometry> readings = report_and_derive(kind, run.bios, run.volume);
  const ReadingChoice choice =
      choose_reading(readings, kind, run.bios, disk_reader(run.args.drive));
  if (!choice.reading) {
    const std::string why = refusal_message(kind, choice);
    if (run.volume.backup_at == 0) fail(why);
    con::print(why);  // the backup record at S + 6 is still offered
    return run;
  }
  run.volume = *choice.reading;
  report_derived(kind, run.volume);
  tell_when_total_cut(run);
  const Sector record = generated_record(kind, run.volume, run.bios);
  std::memcpy(run.buffers.work, record.data(), sector_size);
  run.record_holds = true;
  return run;
}

void carry_out(const GeneratorRun& run, MenuChoice choice) {
  switch (choice) {
    case MenuChoice::patch:
      tell_when_hidden_sectors_zero(run);
      patch_first_sector(run.args.drive, run.args.start);
      break;
    case MenuChoice::file:
      tell_when_hidden_sectors_zero(run);
      save_record_file(run.buffers.work);
      break;
    case MenuChoice::mirror:
      mirror_backup(run.args.drive, run.volume.backup_at, run.args.start);
      break;
  }
}
