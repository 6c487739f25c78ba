// PARTMEND: lists the partitions of a fixed disk and repairs the boot record of the one chosen:
// a FAT partition through its boot record generator, an NTFS partition from its backup.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/text_scan.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/gpt.h"
#include "common/partition.h"
#include "partition_repair/exfat_restore.h"
#include "partition_repair/gpt_list.h"
#include "partition_repair/partition_list.h"
#include "partition_repair/repair.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

// The disk size that bounds the chain walk: the reported total, or the largest end of the table.
std::uint32_t report_disk_size(std::uint8_t* work, std::uint8_t drive, std::uint32_t largest_end) {
  std::optional<DriveFigures> figures;
  if (clear_and_probe(work, drive) == 0) figures = drive_figures(work);
  const bool reported = report_drive_geometry(frame_break_before, figures ? &*figures : nullptr);
  if (!reported) return largest_end;
  // The chain's 32-bit links reach no further than FFFFFFFFh.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(figures->total_sectors, 0xFFFFFFFFu));
}

// The master boot record's partitions, then the logical drives along the extended chain.
void collect_mbr_partitions(PartitionList& list, std::uint8_t drive, const PartitionSector& mbr,
                            const PartitionListing& listing, std::uint32_t disk_size,
                            const std::uint8_t* work) {
  collect_primary_partitions(list, mbr);
  walk_extended_chain(drive, listing.extended_start, disk_size, work,
                      [&list](std::uint32_t lba, const PartitionSector& ebr) {
                        collect_logical_partition(list, lba, ebr);
                      });
}

// Where the list came from, when not from where it should: on standard error, so the list on
// the console reads as before.
void explain_table_source(const PartitionList& list) {
  const std::string notes = table_source_notes(list);
  if (notes.empty()) return;
  con::flush();
  std::fputs(notes.c_str(), stderr);
}

void wait_for_enter() {
  con::print("-----more-----");
  while (con::read_key() != 0x0D) {}
  con::print("\n\n");
}

// A number that is not decimal asks again.
int prompt_partition_number() {
  for (;;) {
    con::print("\n復旧するパーティーション番号を入力(0:ｷｬﾝｾﾙ)：");
    const std::optional<std::int16_t> number = scan_decimal_answer(con::read_answer());
    if (number) return *number;
    con::print("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  PartitionList list;
  // The drive is opened read-only here: a generator started later opens it for writing itself,
  // and only the NTFS restore declares this program a writer.
  const DriveProgram started = start_drive_program(
      Program::partmend, argc, argv, "\nUsage:PARTMEND Drv_No(80,81,..)\n", ExtCheck::strict);
  // What follows the partition number in the input belongs to the generator started for it.
  con::read_no_further_ahead();
  const std::uint8_t drive = started.drive;
  const std::string drive_text = argv[1];

  read_mbr_or_exit(drive);
  con::printf("指定されたHDD#：%Xh", unsigned{drive});
  const PartitionSector mbr = partition_sector_from(sector_at(started.buffers.work));
  const PartitionListing listing = show_partitions(mbr);
  const std::uint32_t disk_size =
      report_disk_size(started.buffers.work, drive, listing.largest_end);
  wait_for_enter();

  if (!collect_gpt_partitions(list, drive, mbr, started.buffers.work)) {
    list.no_table = has_no_entry(mbr);
    collect_mbr_partitions(list, drive, mbr, listing, disk_size, started.buffers.work);
    mark_exfat_partitions(list, drive_sector_reader(drive, started.buffers.work));
  }
  show_partition_list(list);
  explain_table_source(list);
  const int number = prompt_partition_number();
  if (number == 0) fail("処理は、中断されました。\n");
  con::print("\n");
  proc::exit(dispatch_repair(list, number, drive, drive_text));
}
