// PARTMEND's list of partitions offered for repair: the master boot record's partitions in table
// order, then one logical drive per extended boot record in chain order, and its screen form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/partition.h"

// The list holds 20 partitions; further ones are counted as left out, not offered.
inline constexpr std::size_t partition_list_capacity = 20;

// A partition offered for repair, in 64-bit sector addresses: a GPT entry's extent as the GPT
// gives it (so also beyond 2 TiB, or of 2^32 sectors or more), an MBR entry's span widened.
struct ListedPartition {
  std::uint8_t type_id = 0;  // an MBR entry's own; a GPT entry's the type byte of its repair
  std::uint64_t start_lba = 0;
  std::uint64_t sector_count = 0;
  bool exfat = false;     // a 07h entry that holds an exFAT volume
  bool past_end = false;  // it runs past the disk's last sector (type 00h, its sectors unread)
  friend bool operator==(const ListedPartition&, const ListedPartition&) = default;
};

// An MBR entry's span as listed.
ListedPartition listed_partition(const PartitionSpan& span);

struct PartitionList {
  ListedPartition entries[partition_list_capacity] = {};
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

// Appends `partition`, or marks the list as having left one out when it is full.
void add_partition(PartitionList& list, const ListedPartition& partition);

// Appends the master boot record's entries that are neither empty nor of an extended type, as
// they stand.
void collect_primary_partitions(PartitionList& list, const PartitionSector& mbr);

// Appends the logical drive an extended boot record at `ebr_lba` describes (its entry 1, whatever
// its type, empty included).
void collect_logical_partition(PartitionList& list, std::uint32_t ebr_lba,
                               const PartitionSector& ebr);

// "(FAT12)", "(FAT16)", "(FAT32)", "(NTFS )" or "(Other)".
const char* partition_label(std::uint8_t type_id);

// One line of the list for entry `number` (1-based), ending in "\n": the start and the count in
// eight digits, as many as they take beyond; an entry that holds an exFAT volume is labelled
// "(exFAT)".
std::string partition_line(unsigned number, const ListedPartition& partition);

// The heading, the note when the GPT governs but cannot be read, a line per entry (with the
// past-end notice after one that runs past the disk's end), and the note about left-out
// partitions when there were any.
std::string partition_list_text(const PartitionList& list);
void show_partition_list(const PartitionList& list);

// The lines for standard error about where the list came from: the backup GPT header taken
// because the primary one failed, or no table of any kind found (with the search that can
// rebuild one). Empty when the list came from where it should.
std::string table_source_notes(const PartitionList& list);
