// PARTMEND's list on a disk the GPT governs: the GPT's partitions in entry order, each shown with
// the type byte of the repair its own sectors call for, since a GPT entry carries no such byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.h"
#include "common/gpt.h"
#include "common/partition.h"
#include "partition_repair/partition_list.h"

// One sector of the disk at its own 64-bit address, or nothing when it cannot be read (the
// reader reports the failure).
using SectorReader = std::function<std::optional<Sector>(std::uint64_t lba)>;

// Single sectors of `drive` through the work buffer `work`, a failed read's error line printed
// with its own address.
SectorReader drive_sector_reader(std::uint8_t drive, const std::uint8_t* work);

// Where a partition's first FAT may lie: behind its boot sector, within the reserved area a
// 16-bit field can declare.
inline constexpr std::uint32_t fat_mark_climb_limit = 0x10000;

// The type byte a partition's FAT calls for when its boot sectors are lost: climbing from its
// second sector, 0Ch when the first FAT mark met is FAT32's, 06h when it is FAT16's. The climb
// stops, 00h, at a subdirectory start (the data area: no FAT lies ahead), at a sector that
// cannot be read, at fat_mark_climb_limit sectors or at the partition's end.
std::uint8_t type_from_fat_mark(const ListedPartition& partition, const SectorReader& read);

// The type byte of the repair `partition`'s sectors call for (its extent; its type byte is not
// looked at), reading no more of them than needed:
// 0Ch when its first sector is a FAT32 boot record, 06h a FAT16 one, 01h a FAT12 one, 07h an
// NTFS or an exFAT one; failing those, 0Ch when a FAT32 backup boot record sits at start + 6,
// 07h when an exFAT backup boot region begins at start + 12 or its last sector is an NTFS boot
// record (the backups the restores copy), then the type its FAT marks call for
// (type_from_fat_mark); 00h otherwise.
std::uint8_t repair_type_of(const ListedPartition& partition, const SectorReader& read);

// repair_type_of, and whether the 07h it gives is an exFAT volume's (its boot sector, or that of
// its backup region, names exFAT), from the same reads.
struct RepairKind {
  std::uint8_t type_id = 0;
  bool exfat = false;
};
RepairKind repair_kind_of(const ListedPartition& partition, const SectorReader& read);

// Appends a GPT partition at its own 64-bit extent, beyond 2 TiB and beyond 2^32 sectors alike,
// with the type byte of its repair; one over the end of a disk of `disk_size` sectors (0: unknown)
// as one that runs past the end, its sectors unread. A full list only counts it as left out, its
// sectors unread.
void add_gpt_partition(PartitionList& list, const GptPartition& partition, std::uint64_t disk_size,
                       const SectorReader& read);

// On a disk the GPT governs, fills `list` from the GPT (the primary header's entries, or the
// backup's, which the list then notes), prints the error line of every GPT sector that could not
// be read, and gives true.
// Gives false, having printed nothing, on an MBR disk. Reads go through the work buffer.
bool collect_gpt_partitions(PartitionList& list, std::uint8_t drive, const PartitionSector& mbr,
                            std::uint8_t* work);
