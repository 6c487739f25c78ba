// PARTMEND's dispatch of the chosen partition to its repair.
#include "partition_repair/repair.h"

#include <cstdio>
#include <optional>

#include "common/dialogue.h"
#include "partition_repair/exfat_restore.h"
#include "partition_repair/ntfs_restore.h"
#include "platform/console/console.h"
#include "platform/process/loader.h"

namespace {

std::string lower_hex(std::uint64_t value) {
  char text[24];
  // A 64-bit value takes at most 16 hex digits, so 24 bytes hold it with its terminator; zero
  // gives "0".
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// The generators build and check a FAT boot record, whose total is 32-bit.
constexpr const char* beyond_fat_record_total =
    "\nこのパーティーションのセクター数はFFFFFFFFhを超えていて、FATのブートレコードに収まりません。"
    "\n";

// Echoes the command, starts the generator and waits for it; its status, or 1 with the message
// when it cannot be found or started.
int run_generator(Repair repair, std::string_view drive_text, const ListedPartition& partition) {
  // Checked before the echo, so a refused partition shows no command line. A count of FFFFFFFFh
  // still passes, 100000000h does not.
  if (!fits_fat_record(partition)) fail(beyond_fat_record_total);
  const std::vector<std::string> arguments =
      generator_arguments(generator_name(repair), drive_text, partition);
  con::print(generator_echo(arguments));
  const std::optional<std::string> file = loader::find_program(generator_file(repair));
  // When no file was found this stays as constructed, and the test of `started` below then covers
  // both a missing program and one that failed to start.
  loader::ChildEnd end;
  if (file) end = loader::run_and_wait(*file, arguments);
  if (!end.started) {
    con::printf("\n修復プログラム %s を起動できません。\n", generator_name(repair));
    return 1;
  }
  return end.status;
}

}  // namespace

Repair repair_for_type(std::uint8_t type_id) {
  if (is_fat16_type(type_id)) return Repair::fat16_generator;
  if (is_fat32_type(type_id)) return Repair::fat32_generator;
  if (is_ntfs_type(type_id)) return Repair::ntfs_restore;
  return Repair::unsupported;
}

ListedPartition chosen_partition(const PartitionList& list, int number) {
  // Zero has to be caught here, as it would otherwise index entries[-1]. With a count of 3, number
  // 3 gives entries[2] and number 4 the default entry.
  if (number < 1 || static_cast<std::size_t>(number) > list.count) return ListedPartition{};
  return list.entries[number - 1];
}

bool fits_fat_record(const ListedPartition& partition) {
  return partition.sector_count <= 0xFFFFFFFFu;
}

const char* generator_name(Repair repair) {
  // Every value but fat16_generator gives the FAT32 name, so callers pass only the two generator
  // repairs, as dispatch_repair does.
  return repair == Repair::fat16_generator ? "BOOTFX16" : "BOOTFX32";
}

const char* generator_file(Repair repair) {
  return repair == Repair::fat16_generator ? "bootfx16" : "bootfx32";
}

std::vector<std::string> generator_arguments(std::string_view name, std::string_view drive_text,
                                             const ListedPartition& partition) {
  // A start of 63 and a count of 16450497 become "3f" and "fb03c1".
  return {std::string(name), std::string(drive_text), lower_hex(partition.start_lba),
          lower_hex(partition.sector_count)};
}

std::string generator_echo(const std::vector<std::string>& arguments) {
  std::string line = ">";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  return line + "\n";
}

int dispatch_repair(const PartitionList& list, int number, std::uint8_t drive,
                    std::string_view drive_text) {
  // A number outside the list yields a default entry with both flags false, so it passes the next
  // two checks and is settled by its type 00h.
  const ListedPartition partition = chosen_partition(list, number);
  if (partition.past_end) fail(past_disk_end_notice);
  // Tested before the type, because an exFAT volume shares type 07h with NTFS and the type alone
  // would not tell them apart.
  if (partition.exfat) {
    restore_exfat_boot(drive, partition);
    return 0;
  }
  const Repair repair = repair_for_type(partition.type_id);
  switch (repair) {
    case Repair::fat16_generator:
    case Repair::fat32_generator: return run_generator(repair, drive_text, partition);
    case Repair::ntfs_restore:
      restore_ntfs_boot(drive, partition.start_lba, partition.sector_count);
      return 0;
    case Repair::unsupported: break;
  }
  // Ends the program, which is why no return value follows.
  fail("\nこのパーティーションIDの修復はサポートしていません。\n");
}
