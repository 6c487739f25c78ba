// A generated boot record checked against the volume before it is offered: the record's own
// layout must find the volume's parts where it puts them (a FAT's first sector at its first FAT,
// its second FAT where the count puts it, a directory as its root), and of several readings of
// the FAT marks only the one the volume bears out is built. A record the volume contradicts would
// make a repair reported done on a volume that no reader can use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "boot_rebuild/volume_search.h"

// One sector of the disk by absolute address, or nothing when it cannot be read (the reader
// reports the failure).
using VolumeReader = std::function<std::optional<Sector>(std::uint64_t lba)>;

// Whether the partition's start fits the boot record's 32-bit hidden sectors field.
bool start_fits_hidden_sectors(const VolumeGeometry& g);

// The record a generator builds from a reading: the derived values, the BIOS geometry, the
// partition's start as its hidden sectors. A start beyond FFFFFFFFh does not fit that field and
// 0 is written there, as formatters do when they are not given the start: the field matters
// only to a boot loader starting from the volume, and no reader uses it to find the volume.
Sector generated_record(VolumeKind kind, const VolumeGeometry& g, const BiosGeometry& bios);

// Whether `sector` reads as a sector of directory entries: every entry up to the first free one
// (first byte 0) is deleted, a long-name piece, or a short entry with a name of printable
// characters and no attribute bits beyond the six defined. An empty (zero) sector is one: a
// directory whose entries were all cleared is still a directory.
bool is_directory_sector(SectorView sector);

enum class RecordFault {
  none,
  unusable_layout,     // the layout cannot be used (FAT count, cluster 2 past the end) or its
                       // cluster count makes another FAT type
  first_fat,           // its first FAT's sector is unreadable or holds no FAT mark of its type
  second_fat,          // its second FAT's sector holds something else than a FAT mark
  root_not_directory,  // its root (FAT32: cluster 2) is unreadable or is no root directory
};

struct RecordCheck {
  RecordFault fault = RecordFault::none;
  std::uint64_t at = 0;           // the sector the fault was found at
  unsigned fat_marks = 0;         // FAT copies whose first sector carries the mark
  bool root_holds_finds = false;  // the root names one of the two subdirectories found
};

// The record in `record`, for the volume `g` describes (its start, the subdirectories found),
// checked on the volume. A second FAT whose first sector is lost (unreadable or zero) passes:
// the first FAT, which readers use, holds.
RecordCheck check_record(SectorView record, VolumeKind kind, const VolumeGeometry& g,
                         const VolumeReader& read);

// The reading to build the record from, or why none is.
struct ReadingChoice {
  std::optional<VolumeGeometry> reading;
  bool ambiguous = false;  // several readings pass and the volume tells none of them apart
  RecordCheck refusal;     // with no reading passing: the first reading's check
};

// Checks each consistent reading's record on the volume and keeps the one that passes; of
// several that pass, the one whose root names a subdirectory found, then the one whose FAT
// copies all carry their mark. Readings still alike by those are ambiguous: none is taken.
ReadingChoice choose_reading(const std::vector<VolumeGeometry>& readings, VolumeKind kind,
                             const BiosGeometry& bios, const VolumeReader& read);

// The message that says why no record is offered.
std::string refusal_message(VolumeKind kind, const ReadingChoice& choice);
