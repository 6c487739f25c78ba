// PARTMEND's list of partitions offered for repair: the master boot record's partitions in table
// order, then one logical drive per extended boot record in chain order, and its screen form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/partition.h"

// The list holds 20 partitions; further ones are counted as left out, not offered.
inline constexpr std::size_t partition_list_capacity = 20;

struct PartitionList {
  PartitionSpan entries[partition_list_capacity] = {};
  std::size_t count = 0;
  bool left_out = false;  // more partitions were found than the list holds
};

// Appends `span`, or marks the list as having left one out when it is full.
void add_partition(PartitionList& list, const PartitionSpan& span);

// Appends the master boot record's entries that are neither empty nor of an extended type, as
// they stand.
void collect_primary_partitions(PartitionList& list, const PartitionSector& mbr);

// Appends the logical drive an extended boot record at `ebr_lba` describes (its entry 1, whatever
// its type, empty included).
void collect_logical_partition(PartitionList& list, std::uint32_t ebr_lba,
                               const PartitionSector& ebr);

// "(FAT16)", "(FAT32)", "(NTFS )" or "(Other)".
const char* partition_label(std::uint8_t type_id);

// One line of the list for entry `number` (1-based), ending in "\n".
std::string partition_line(unsigned number, const PartitionSpan& span);

// The heading, a line per entry, and the note about left-out partitions when there were any.
std::string partition_list_text(const PartitionList& list);
void show_partition_list(const PartitionList& list);
