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

// One sector of the disk, or nothing when it cannot be read (the reader reports the failure).
using SectorReader = std::function<std::optional<Sector>(std::uint32_t lba)>;

// Where a partition's first FAT may lie: behind its boot sector, within the reserved area a
// 16-bit field can declare.
inline constexpr std::uint32_t fat_mark_climb_limit = 0x10000;

// The type byte a partition's FAT calls for when its boot sectors are lost: climbing from its
// second sector, 0Ch when the first FAT mark met is FAT32's, 06h when it is FAT16's. The climb
// stops, 00h, at a subdirectory start (the data area: no FAT lies ahead), at a sector that
// cannot be read, at fat_mark_climb_limit sectors or at the partition's end.
std::uint8_t type_from_fat_mark(const PartitionSpan& span, const SectorReader& read);

// The type byte of the repair `span`'s sectors call for, reading no more of them than needed:
// 0Ch when its first sector is a FAT32 boot record, 06h a FAT16 one, 01h a FAT12 one, 07h an
// NTFS one; failing those, 0Ch when a FAT32 backup boot record sits at start + 6, 07h when its
// last sector is an NTFS boot record (the backup the NTFS restore copies), then the type its
// FAT marks call for (type_from_fat_mark); 00h otherwise.
std::uint8_t repair_type_of(const PartitionSpan& span, const SectorReader& read);

// Appends a GPT partition: within 32-bit addresses with the type byte of its repair, past them
// as a partition out of reach, over the end of a disk of `disk_size` sectors (0: unknown) as
// one that runs past the end. A full list only counts it as left out, its sectors unread.
void add_gpt_partition(PartitionList& list, const GptPartition& partition, std::uint32_t disk_size,
                       const SectorReader& read);

// On a disk the GPT governs, fills `list` from the GPT (the primary header's entries, or the
// backup's, which the list then notes), prints the error line of every GPT sector that could not
// be read, and gives true.
// Gives false, having printed nothing, on an MBR disk. Reads go through the work buffer.
bool collect_gpt_partitions(PartitionList& list, std::uint8_t drive, const PartitionSector& mbr,
                            std::uint8_t* work);
