// An exFAT volume in PARTMEND: told from an NTFS one behind the same type byte 07h, and its main
// boot region (volume sectors 0 to 11) restored from the backup region behind it (12 to 23) when
// the main region's checksum fails and the backup's holds. The region about to be replaced is
// saved to a file the user names first; the write is read back and compared.
#pragma once

#include <cstdint>
#include <span>

#include "partition_repair/gpt_list.h"
#include "partition_repair/partition_list.h"

// Whether the partition holds an exFAT volume: its first sector names exFAT, or, that sector
// naming neither exFAT nor NTFS (lost), the first sector of its backup region does.
bool is_exfat_partition(const ListedPartition& partition, const SectorReader& read);

// Marks the list's 07h entries that hold exFAT volumes (not those past the end):
// the entries of sector 0's table and the extended chain, whose type byte says 07h for both.
void mark_exfat_partitions(PartitionList& list, const SectorReader& read);

// What the two regions as read call for. The fields the checksum leaves out (VolumeFlags,
// PercentInUse) differ between a card's two regions and say nothing of damage, so a main region
// whose checksum holds is never replaced, whatever its backup holds.
enum class ExfatRestore {
  restore,          // the main region's checksum fails, the backup's holds
  main_holds,       // nothing to do
  backup_missing,   // the backup's boot sector does not name exFAT or lacks its signature
  backup_checksum,  // the backup names exFAT but its checksum does not hold
};
ExfatRestore exfat_restore_decision(std::span<const std::uint8_t> main,
                                    std::span<const std::uint8_t> backup);

// Restores the main boot region from the backup; returns only after the write was read back
// from the medium and found equal. Every refusal and failure prints its message and ends the
// program with status 1, the disk unwritten unless the write itself failed. The partition's
// addresses are 64-bit: a volume beyond 2 TiB, or larger than 2 TiB, is restored alike.
void restore_exfat_boot(std::uint8_t drive, const ListedPartition& partition);
