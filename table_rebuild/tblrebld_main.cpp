// TBLREBLD: rebuilds a lost partition table from the boot records still on the disk. It walks
// the disk from sector 0 in windows of two cylinders, takes the FAT16, FAT12, FAT32, NTFS and
// exFAT boot records that begin a track, turns each into a partition and, once asked, writes a
// new table into sector 0 after saving the old sector to MBR_IMG.8n in the current directory.
// With /M it takes records on 1 MiB boundaries as well and searches the whole disk.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/address_text.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "common/gpt.h"
#include "common/partition.h"
#include "common/program_start.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "table_rebuild/boot_search.h"
#include "table_rebuild/new_table.h"

namespace {

constexpr const char* usage = "\nUsage:TBLREBLD Drv_No(80,81,..) [/M]\n";
constexpr const char* too_many_records = "\nBPBが異常に多く発見されています。\n";
constexpr const char* mbr_unreadable = "\nマスターブートレコードを読めません。";

// The classic geometry, or the end of the program when the query gave no heads or no sectors
// per track: the window size and the track test would multiply and divide by 0.
void require_classic_geometry(unsigned heads, unsigned sectors_per_track) {
  if (heads != 0 && sectors_per_track != 0) return;
  fail("\n旧INT 13hからHDDのパラメータを取得できません。\n");
}

// The drive size from function 48h, with both geometry reports.
SearchGeometry geometry_from_probe(std::uint8_t drive, const DriveFigures& figures) {
  report_drive_geometry(frame_break_before, &figures);
  // The search walks the whole disk; what it finds past a table entry's reach is listed only.
  SearchGeometry g;
  g.disk_size = figures.total_sectors;
  g.size_known = true;
  g.heads = static_cast<unsigned>(chs_heads(drive));
  g.sectors_per_track = static_cast<unsigned>(chs_sectors(drive));
  require_classic_geometry(g.heads, g.sectors_per_track);
  const auto cylinders = static_cast<std::uint16_t>(g.disk_size / (g.heads * g.sectors_per_track));
  con::printf("\n旧INT 13hから見えるパラメータ:%uCYL-%uHED-%uSEC\n\n", unsigned{cylinders}, g.heads,
              g.sectors_per_track);
  return g;
}

// The classic geometry and the number of sectors to search, typed by the user.
SearchGeometry geometry_from_user(std::uint8_t drive) {
  const auto cylinders = static_cast<unsigned>(chs_cylinders(drive));
  SearchGeometry g;
  g.heads = static_cast<unsigned>(chs_heads(drive));
  g.sectors_per_track = static_cast<unsigned>(chs_sectors(drive));
  require_classic_geometry(g.heads, g.sectors_per_track);
  con::printf("\n旧INT 13hから見えるパラメータ:%uCYL-%uHED-%uSEC\n", cylinders, g.heads,
              g.sectors_per_track);
  report_drive_geometry(frame_break_before, nullptr);
  g.disk_size = prompt_hex_lba("検索するセクター数を16進数で入力して下さい：");
  con::printf("\n検索するセクター数：%llXh\n\n", lba_arg(g.disk_size));
  return g;
}

SearchGeometry learn_geometry(std::uint8_t drive, std::uint8_t* work) {
  if (clear_and_probe(work, drive) == 0) {
    const DriveFigures figures = drive_figures(work);
    if (figures.total_sectors != 0) return geometry_from_probe(drive, figures);
  }
  return geometry_from_user(drive);
}

const char* kind_label(BootKind kind) {
  switch (kind) {
    case BootKind::fat16: return "FAT16";
    case BootKind::fat32: return "FAT32";
    case BootKind::fat12: return "FAT12";
    case BootKind::exfat: return "exFAT";
    case BootKind::ntfs: break;
  }
  return "NTFS ";
}

// A found record's line; one that no table entry can describe, by its size or by reaching past
// 2 TiB, is also refused on standard error.
void show_found_record(const FoundBootRecord& r, const SearchGeometry& g) {
  con::printf("%08llX---BPB(%s):%08llX\r\n", lba_arg(record_start(r)), kind_label(r.kind),
              lba_arg(record_sectors(r)));
  const bool beyond = why_no_partition(r, g) == NoPartition::beyond_mbr_reach;
  if (!beyond && r.oversize == 0) return;
  con::flush();
  std::fputs((beyond ? beyond_reach_line(r) : oversize_line(r)).c_str(), stderr);
}

SearchResult search_disk(std::uint8_t drive, const SearchGeometry& geometry,
                         const std::uint8_t* work) {
  SearchIo io;
  io.block = work;
  io.read_block = [drive](std::uint64_t lba, unsigned count) {
    return ext_read(lba, count, drive);
  };
  io.before_read = [](std::uint64_t lba) { con::printf("Search Address：%llXh\r", lba_arg(lba)); };
  io.read_failed = [](std::uint64_t lba, int status) { report_sector_error(lba, status); };
  io.record_found = [&geometry](const FoundBootRecord& r) { show_found_record(r, geometry); };
  io.after_block = [] { poll_escape("\nHDDの情報検索は、中断されました。\n"); };
  const SearchResult result = geometry.alignment == Alignment::tracks
                                  ? search_boot_records(geometry, io)
                                  : search_whole_disk(geometry, io);
  if (result.end == SearchEnd::too_many) fail(too_many_records);
  return result;
}

// The partitions the modern search found behind the four of the table, one line each.
void show_left_out(const SearchResult& result) {
  for (const PartitionSpan& span : result.left_out) {
    con::print(left_out_line(span, is_exfat_partition(result, span)));
  }
  const std::uint32_t unnamed =
      result.left_out_count - static_cast<std::uint32_t>(result.left_out.size());
  if (unnamed != 0)
    con::printf("\nほかに%u個のパーティーションがテーブルに入りません。\n", unnamed);
}

// Where a search that found nothing ended, and the starts of the old table it found no boot
// record at, on standard error: the hint that the first boot record may be what is lost.
void explain_nothing_found(const SearchResult& result, const PartitionSector& old_table) {
  con::flush();
  for (const std::string& line : nothing_found_lines(result, old_table)) {
    std::fputs(line.c_str(), stderr);
  }
}

NewTable show_new_table(const SearchResult& result, const PartitionSector& old_table,
                        std::uint8_t drive, const SearchGeometry& g) {
  const std::vector<PartitionSpan>& partitions = result.partitions;
  con::print("\n\n");
  const std::size_t n = new_table_size(partitions);
  if (n == 0) {
    explain_nothing_found(result, old_table);
    fail("\n有効なBIOSパラメータブロックが見つかりませんでした！\n");
  }
  const NewTable table = build_new_table(partitions, drive, g.heads, g.sectors_per_track);
  for (std::size_t k = 0; k < n; ++k) {
    con::print(partition_heading(partitions[k], is_exfat_partition(result, partitions[k])));
    con::print(entry_bytes_text(table[k]));
  }
  return table;
}

// Saves sector 0 as it is now under the fixed backup name (the file-saving dialogue without
// the name prompt, which never writes over a name that is no plain file or is a drive's image).
void save_backup(std::uint8_t drive, const std::uint8_t* sector) {
  save_to_named_file(backup_file_name(drive), sector, sector_size);
}

// Writes sector 0 once, reads it back from the medium and compares.
void write_mbr(std::uint8_t drive) {
  const WriteOutcome outcome = write_and_read_back(0, 1, drive);
  switch (outcome.check) {
    case WriteCheck::ok: return;
    case WriteCheck::write_failed: con::print("\nマスターブートレコードを書き込めません。"); break;
    case WriteCheck::readback_failed: con::print(mbr_unreadable); break;
    case WriteCheck::differs: fail("\n\nVerify Error が発生しました!!\n");
  }
  report_sector_error(0, outcome.status);
  proc::exit(1);
}

void save_and_patch_mbr(std::uint8_t drive, const NewTable& table, std::uint8_t* work) {
  confirm_yes("\n\n修正されたパーティーション情報をPatchしますか？( Y,y / etc):");
  read_mbr_or_exit(drive);  // the search overwrote the sector read at start-up
  save_backup(drive, work);
  patch_partition_table(std::span<std::uint8_t, sector_size>(work, sector_size), table);
  write_mbr(drive);
}

// A disk the GPT governs keeps its protective table: writing an MBR table there would contradict
// the GPT, and mending that table is the business of the GPT tools.
void refuse_gpt_disk(std::uint8_t drive, const PartitionSector& mbr, std::uint8_t* work) {
  const bool header_valid =
      gpt_decides(mbr) && read_drive_gpt(drive, work).source != GptSource::none;
  if (!gpt_governs(mbr, header_valid)) return;
  fail("\nこのディスクはGPTで管理されています。MBRのパーティーションテーブルは書き換えません。\n");
}

}  // namespace

int main(int argc, char** argv) {
  const DriveProgram started = start_drive_program_with_switch(
      Program::tblrebld, argc, argv, usage, ExtCheck::strict, DriveUse::writer, 'M');
  const WorkBuffers& buffers = started.buffers;
  const std::uint8_t drive = started.drive;
  read_mbr_or_exit(drive);
  con::printf("指定されたHDD#：%Xh", drive);
  const PartitionSector old_table = partition_sector_from(sector_at(buffers.work));
  show_partitions(old_table);

  SearchGeometry geometry = learn_geometry(drive, buffers.work);
  refuse_gpt_disk(drive, old_table, buffers.work);
  if (started.switch_given) geometry.alignment = Alignment::tracks_and_mebibytes;
  const SearchResult result = search_disk(drive, geometry, buffers.work);
  show_left_out(result);
  const NewTable table = show_new_table(result, old_table, drive, geometry);
  save_and_patch_mbr(drive, table, buffers.work);
  con::print("\nMBRのパーティーションテーブルは正常に復旧されました。\n");
  proc::exit(0);
}
