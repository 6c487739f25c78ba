// PARTMEND's list of partitions offered for repair: the master boot record's partitions in table
// order, then one logical drive per extended boot record in chain order, and its screen form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/partition.h"

// The list holds 20 partitions; further ones are counted as left out, not offered.
inline constexpr std::size_t partition_list_capacity = 20;

// A partition that starts or ends past sector FFFFFFFFh (a GPT partition of a disk over 2 TiB):
// listed with its full extent and the type byte of its repair. The NTFS restore reaches it; the
// generators, whose arguments are 32-bit, and the exFAT restore do not: those are listed with the
// 2 TiB notice and refused.
struct FarExtent {
  bool present = false;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::uint8_t type_id = 0;  // the type byte of its repair, 00h when unread
  bool exfat = false;
};

// Whether a partition beyond 2 TiB can be repaired here: an NTFS volume's.
bool far_partition_repairable(const FarExtent& far);

struct PartitionList {
  PartitionSpan entries[partition_list_capacity] = {};
  FarExtent far[partition_list_capacity] = {};  // entries out of 32-bit reach
  bool past_end[partition_list_capacity] = {};  // entries that run past the disk's last sector
  bool exfat[partition_list_capacity] = {};     // 07h entries that hold an exFAT volume
  std::size_t count = 0;
  bool left_out = false;         // more partitions were found than the list holds
  bool gpt_unreadable = false;   // the GPT governs the disk, but neither header is valid
  bool from_backup_gpt = false;  // the primary GPT header failed: listed from the backup's
  std::uint64_t backup_gpt_lba = 0;
  bool no_table = false;  // sector 0 holds no entry and no GPT header is valid
};

// The notice after an entry that runs past the disk's end; choosing it is refused with it.
inline constexpr const char* past_disk_end_notice =
    "\n※このパーティーションはディスクの終わりを越えています。\n";

// Appends `span`, or marks the list as having left one out when it is full.
void add_partition(PartitionList& list, const PartitionSpan& span);

// Appends a partition out of 32-bit reach (an entry of type 00h, its extent kept in `far`).
void add_far_partition(PartitionList& list, const FarExtent& far);

// Appends a partition that runs past the disk's last sector: its type 00h, its sectors unread
// (its end is not there to be read), listed with past_disk_end_notice.
void add_past_end_partition(PartitionList& list, std::uint32_t start, std::uint32_t count);

// Whether entry `number` (1-based) of the list lies out of 32-bit reach, runs past the end, or
// holds an exFAT volume.
bool is_far_partition(const PartitionList& list, int number);
bool is_past_end_partition(const PartitionList& list, int number);
bool is_exfat_partition_entry(const PartitionList& list, int number);

// Appends the master boot record's entries that are neither empty nor of an extended type, as
// they stand.
void collect_primary_partitions(PartitionList& list, const PartitionSector& mbr);

// Appends the logical drive an extended boot record at `ebr_lba` describes (its entry 1, whatever
// its type, empty included).
void collect_logical_partition(PartitionList& list, std::uint32_t ebr_lba,
                               const PartitionSector& ebr);

// "(FAT12)", "(FAT16)", "(FAT32)", "(NTFS )" or "(Other)".
const char* partition_label(std::uint8_t type_id);

// One line of the list for entry `number` (1-based), ending in "\n"; an entry that holds an
// exFAT volume is labelled "(exFAT)".
std::string partition_line(unsigned number, const PartitionSpan& span, bool exfat = false);

// The line of an entry out of 32-bit reach: its type byte and label, the start and the count in
// as many digits as they take, followed by the 2 TiB notice unless it can be repaired here.
std::string far_partition_line(unsigned number, const FarExtent& far);

// The heading, the note when the GPT governs but cannot be read, a line per entry, and the note
// about left-out partitions when there were any.
std::string partition_list_text(const PartitionList& list);
void show_partition_list(const PartitionList& list);

// The lines for standard error about where the list came from: the backup GPT header taken
// because the primary one failed, or no table of any kind found (with the search that can
// rebuild one). Empty when the list came from where it should.
std::string table_source_notes(const PartitionList& list);
