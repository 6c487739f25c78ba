// The new partition table built from the partitions the search derived, its printed form, and
// the patch of sector 0 that keeps the boot code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/partition.h"

using NewTable = std::array<PartitionEntry, partition_entry_count>;

// Entry `index` (0 for entry 1) for `partition` on a drive of `heads` x `sectors_per_track`:
// active only as entry 1 on drive 80h; both CHS addresses from chs_from_lba (start, and start +
// count - 1), the type, start and count copied.
PartitionEntry new_table_entry(const PartitionSpan& partition, unsigned index, std::uint8_t drive,
                               unsigned heads, unsigned sectors_per_track);

// Entries 1 to 4 from the partitions in disk order; the list ends at its end or at an entry of
// type 00h, and the entries without a partition stay all zero.
NewTable build_new_table(const std::vector<PartitionSpan>& partitions, std::uint8_t drive,
                         unsigned heads, unsigned sectors_per_track);

// The number of partitions build_new_table turns into entries.
std::size_t new_table_size(const std::vector<PartitionSpan>& partitions);

// "\nFAT32パーティーション:%lXh ---- %lXh\n" (or NTFS, FAT16, FAT12) with start and size; an
// entry of type 07h whose volume is exFAT (`exfat`) is named so.
std::string partition_heading(const PartitionSpan& partition, bool exfat = false);
// "\nテーブルに入らないFAT32パーティーション:%lXh ---- %lXh\n" (or NTFS, FAT16, FAT12): a partition
// found behind the four that the table holds.
std::string left_out_line(const PartitionSpan& partition, bool exfat = false);
// The entry's sixteen bytes in table order, each as "%02X  ".
std::string entry_bytes_text(const PartitionEntry& entry);

// Copies the table over bytes 1BEh-1FDh of a sector image, leaving the boot code as it is. A
// sector without 55h AAh at 1FEh gets it, since no system reads a table without it; returns
// whether it was added.
bool patch_partition_table(std::span<std::uint8_t, sector_size> sector, const NewTable& table);

// "MBR_IMG.80" with the last digit from the drive's low three bits.
std::string backup_file_name(std::uint8_t drive);
