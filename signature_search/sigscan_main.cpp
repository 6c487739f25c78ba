// SIGSCAN: reads a whole fixed disk once, in blocks of 126 sectors, and writes a log of every
// extended boot record, boot record (FAT, NTFS, exFAT), FSINFO sector, FAT32 table start, $MFT
// record and directory start it sees (and, with /d, every place a byte pattern occurs), after the
// drive's parameters, the master boot record and the extended chain.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/address_text.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/partition.h"
#include "common/program_help.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "signature_search/block_tests.h"
#include "signature_search/compare_setup.h"
#include "signature_search/signature_log.h"

namespace {

constexpr const char* usage_line = "\nUsage:SIGSCAN Drv_No(80,81,..) Log-file_name [/d]\n";
constexpr const char* overwrite_question =
    "同名のログファイルが存在します。上書きしますか？( Y,y / etc):";

// What start-up settles and the search works from.
struct Scan {
  std::uint8_t drive = 0x80;
  std::uint8_t* work = nullptr;
  bool compare = false;
  ComparePattern pattern;
  // The bound of the extended chain walk: the drive's size, FFFFFFFFh for a larger drive, as far
  // as the 32-bit links of a chain reach.
  std::uint32_t disk_size = 0;
  std::uint64_t search_sectors = 0;  // sectors to search: the whole drive
  std::uint32_t extended_start = 0;  // where the extended chain begins, 0 = none
  std::uint32_t largest_end = 0;     // of the partition table
};

const LogSink log_sink = [](const char* text) { write_log_line(text); };

char* alloc_line_buffer() {
  auto* block = static_cast<char*>(std::calloc(log_line_size, 1));
  if (block == nullptr) fail("作業メモリーが取得できません。\n");
  return block;
}

// Asks until the answer gives a usable length (not a number, or 0, asks again).
std::uint16_t ask_compare_length() {
  for (;;) {
    con::print("比較するバイト数を入力(512以下)：");
    const std::optional<std::uint16_t> length = compare_length_from_answer(con::read_answer());
    con::print("\n");
    if (length) return *length;
  }
}

void setup_data_compare(std::string_view arg, Scan* scan) {
  scan->compare = true;
  if (!is_compare_switch(arg)) fail(usage_line);
  const std::uint16_t length = ask_compare_length();
  const std::string name =
      prompt_file_name("比較するファイル名を入力：", compare_name_buffer_size, true);
  switch (load_compare_pattern(name, length, &scan->pattern)) {
    case PatternLoad::not_found: fail("\nデータファイルが見つかりません。\n");
    case PatternLoad::too_short: fail("\nデータファイルの容量が不足です。\n");
    case PatternLoad::ok: break;
  }
}

// The arguments in their order: the compare set-up (when /d is given) before the drive.
void take_arguments(int argc, char** argv, Scan* scan) {
  if (argc != 3 && argc != 4) fail(usage_line);
  if (argc == 4) setup_data_compare(argv[3], scan);
  const std::optional<std::uint8_t> drive = parse_drive_arg(argv[1]);
  if (!drive) fail(usage_line);
  scan->drive = *drive;
}

// Creates the log, or empties an existing one once the user agrees, and keeps it open. A name
// that is not a regular file, or that is a drive's image, is never written over.
void open_log(const std::string& name) {
  create_or_confirm_overwrite(name, overwrite_question);
  siglog_open(name);
}

void log_inquiry(const Scan& scan, const DriveFigures* figures) {
  if (figures != nullptr) {
    siglog_printf("**Inquiry Infomation**\n");
    siglog_printf("Search  Unit BIOS # %Xh\n", unsigned{scan.drive});
    siglog_printf("Device Parameter:%uCYL-%uHED-%uSEC\n", unsigned{figures->cylinders},
                  unsigned{figures->heads}, unsigned{figures->sectors_per_track});
  } else {
    siglog_printf("**Inquiry Infomation(error)**\n");
    siglog_printf("Search  Unit BIOS # %Xh\n", unsigned{scan.drive});
    siglog_printf("Device Parameter:??CYL-??HED-??SEC\n");
  }
  siglog_printf("Max Sector address = %08llXh\n\n", lba_arg(sector_before(scan.search_sectors)));
}

// The drive's total when it reports one, or else the largest end of the partition table.
void choose_disk_size(Scan* scan) {
  if (clear_and_probe(scan->work, scan->drive) == 0 &&
      drive_figures(scan->work).total_sectors != 0) {
    const DriveFigures figures = drive_figures(scan->work);
    report_drive_geometry(frame_break_around, &figures);
    scan->disk_size =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(figures.total_sectors, 0xFFFFFFFFu));
    scan->search_sectors = figures.total_sectors;
    log_inquiry(*scan, &figures);
    return;
  }
  report_drive_geometry(frame_break_around, nullptr);
  con::print("MBRパーティーションテーブルに確保されているセクター数を検索します。\n");
  scan->disk_size = scan->largest_end;
  scan->search_sectors = scan->largest_end;
  con::printf("検索するセクター数：%Xh\n\n", scan->disk_size);
  log_inquiry(*scan, nullptr);
}

// The master boot record (in the work buffer) and every extended boot record of its chain.
void log_partition_tables(const Scan& scan) {
  siglog_printf("**MBR Infomation**");
  log_partitions(partition_sector_from(sector_at(scan.work)), log_sink);
  walk_extended_chain(scan.drive, scan.extended_start, scan.disk_size, scan.work,
                      [](std::uint32_t lba, const PartitionSector& record) {
                        siglog_printf("\n**Ext_Partition:%08Xh Infomation**", lba);
                        log_partitions(record, log_sink);
                      });
}

void show_search_address(std::uint64_t lba) {
  con::printf("Search Address：%llXh\r", lba_arg(lba));
}

// One block: progress, one read, the error line or the block tests.
void search_block(const Scan& scan, std::uint64_t address, unsigned count, BlockCarry& carry) {
  show_search_address(address);
  const int status = ext_read(address, count, scan.drive);
  if (status != 0) {
    report_sector_error(address, status);  // the block's sectors go unexamined
    return;
  }
  const SectorBlock block{scan.work, address, count};
  run_block_tests(block, scan.compare ? &scan.pattern : nullptr, log_sink, &carry);
}

[[noreturn]] void search(const Scan& scan) {
  siglog_printf("\n**Search Infomation**\n");
  BlockCarry carry;  // what one block hands the next
  const ScanBlocks split = scan_blocks(scan.search_sectors);
  std::uint64_t address = 0;
  for (std::uint64_t b = 0; b < split.whole_blocks; ++b) {
    search_block(scan, address, run_sectors, carry);
    address += run_sectors;
    poll_escape("\nHDDの情報検索は、中断されました。\n", siglog_close);
  }
  if (split.rest != 0) {
    search_block(scan, address, split.rest, carry);  // no poll after the last block
    address += split.rest;
  }
  show_search_address(sector_before(address));
  con::print("\n\nドライブの検索を終了しました。\n");
  siglog_printf("**END**\n");
  siglog_close();
  proc::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  start_program(Program::sigscan, argc, argv);
  Scan scan;
  scan.work = alloc_work_buffers(Program::sigscan).work;
  siglog_use_line_buffer(alloc_line_buffer());
  take_arguments(argc, argv, &scan);
  require_ext_support(scan.drive, ExtCheck::strict);
  open_log(argv[2]);
  siglog_printf("%s", banner_text(Program::sigscan).c_str());

  read_mbr_or_exit(scan.drive);
  con::printf("\n指定されたHDD#：%Xh", unsigned{scan.drive});
  const PartitionListing listing = show_partitions(partition_sector_from(sector_at(scan.work)));
  scan.largest_end = listing.largest_end;
  scan.extended_start = listing.extended_start;
  choose_disk_size(&scan);
  read_mbr_or_exit(scan.drive);  // the parameter query overwrote it
  log_partition_tables(scan);
  search(scan);
}
