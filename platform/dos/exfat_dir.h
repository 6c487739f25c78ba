// exFAT volumes on the DOS drive letters (see dos_drive.h): their directories read from the
// cluster heap, the file entry sets in them, and the directory search of dos_files.h answering
// on an exFAT drive as on a FAT one.
//
// A directory is a run of 32-byte entries. Each file or directory is one entry set: a file entry
// (85h), then its stream extension (C0h: flags, name length, first cluster, data length), then
// its file-name entries (C1h, 15 UTF-16 characters each), then perhaps others; the file entry's
// set checksum covers the whole set. A set whose checksum fails, or whose entries are not in
// that order, is skipped (and counted); an entry of type 00h ends the directory.
//
// A directory whose stream extension says it is contiguous (NoFatChain) is read as that many
// consecutive clusters whatever the FAT holds; the root and every other directory along the
// FAT, an entry that is free, bad, past the volume or a cluster already read ending it. No
// directory is read past 256 MiB, the largest an exFAT directory may be.
//
// Names are UTF-16 and given in UTF-8 under the rules a FAT long name follows (dos_files.h):
// one that is empty, ".", "..", holds '/', '\' or a NUL, is no valid UTF-16 or is longer than a
// host file name may be is not used. The search matches a file control block's 11-byte name
// against each name's 8.3 form: the part before the last '.' and the part after it, blanks and
// other dots left out, ASCII letters in upper case, every character that an 8.3 name cannot
// hold written as '_', cut to 8 and 3 characters ("Long name.txt" is "LONGNAMETXT").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/exfat_layout.h"
#include "platform/dos/dos_files.h"

namespace dos {

// The three entries of a set that the DOS layer reads.
struct ExfatFileEntry {
  std::uint8_t type;             // 85h
  std::uint8_t secondary_count;  // the entries behind this one in the set: 2 to 18
  std::uint8_t set_checksum[2];  // of the whole set, this field left out
  std::uint8_t attributes[2];    // the FAT attribute bits
  std::uint8_t reserved1[2];
  std::uint8_t timestamps[12];  // created, modified, accessed
  std::uint8_t ten_ms[2];       // created, modified
  std::uint8_t utc_offsets[3];  // created, modified, accessed
  std::uint8_t reserved2[7];
};
static_assert(sizeof(ExfatFileEntry) == 32);
static_assert(offsetof(ExfatFileEntry, set_checksum) == 2);
static_assert(offsetof(ExfatFileEntry, attributes) == 4);

struct ExfatStreamEntry {
  std::uint8_t type;   // C0h
  std::uint8_t flags;  // bit 0 allocation possible, bit 1 NoFatChain
  std::uint8_t reserved1;
  std::uint8_t name_length;  // in UTF-16 characters
  std::uint8_t name_hash[2];
  std::uint8_t reserved2[2];
  std::uint8_t valid_data_length[8];  // written so far
  std::uint8_t reserved3[4];
  std::uint8_t first_cluster[4];
  std::uint8_t data_length[8];  // the file's length in bytes
};
static_assert(sizeof(ExfatStreamEntry) == 32);
static_assert(offsetof(ExfatStreamEntry, name_length) == 3);
static_assert(offsetof(ExfatStreamEntry, valid_data_length) == 8);
static_assert(offsetof(ExfatStreamEntry, first_cluster) == 20);
static_assert(offsetof(ExfatStreamEntry, data_length) == 24);

struct ExfatNameEntry {
  std::uint8_t type;  // C1h
  std::uint8_t flags;
  std::uint8_t name[30];  // 15 UTF-16 characters
};
static_assert(sizeof(ExfatNameEntry) == 32);
static_assert(offsetof(ExfatNameEntry, name) == 2);

// One file or directory of an exFAT directory: an entry set whose checksum holds.
struct ExfatItem {
  std::size_t entry = 0;  // the index of its file entry
  std::uint16_t attributes = 0;
  std::optional<std::string> name;        // in UTF-8, when it may be used
  std::array<std::uint8_t, 11> name11{};  // its 8.3 form, what the search matches
  std::uint32_t first_cluster = 0;
  std::uint64_t data_length = 0;
  bool contiguous = false;  // NoFatChain: the clusters are consecutive, the FAT not used
};

// The set checksum of an entry set's bytes (its own field, bytes 2 and 3, left out).
std::uint16_t exfat_set_checksum(std::span<const std::uint8_t> set);

// The entry sets of a directory's bytes, in order; `damaged` (when given) counts the file
// entries whose set was skipped.
std::vector<ExfatItem> exfat_items(std::span<const std::uint8_t> directory,
                                   std::size_t* damaged = nullptr);

// The layout of volume drive `index` when its boot sector is an exFAT one that can be used.
std::optional<ExfatLayout> exfat_drive_layout(std::uint8_t index);

// The bytes of a directory of an exFAT drive: the root when `item` is nothing, otherwise the
// directory `item` is. False when a needed sector cannot be read; `bytes` then holds what was
// read before.
bool read_exfat_directory(std::uint8_t index, const ExfatLayout& layout, const ExfatItem* item,
                          std::vector<std::uint8_t>* bytes);

// The search of functions 11h and 12h on an exFAT drive (find_first and find_next hand it on):
// the normal files of the drive's current directory whose 8.3 form matches `pattern`. `found`
// gets the drive and an entry in the form of a FAT directory entry: the 8.3 form, the
// attributes, the first cluster, and the length (FFFFFFFFh for one of 4 GiB or more).
int exfat_find_first(std::uint8_t index, const std::uint8_t* pattern, FoundFile* found);
int exfat_find_next(FoundFile* found);
// Whether the last search begun was one on an exFAT drive.
bool exfat_search_in_use();
// Ends it (a search begun on a FAT drive does).
void exfat_end_search();

// What a file the last search found on an exFAT drive is: its name (the host form of its own
// name when that may be used), where it begins, how long it is and whether it is contiguous.
struct ExfatFoundFile {
  std::optional<std::string> name;
  std::uint32_t first_cluster = 0;
  std::uint64_t data_length = 0;
  bool contiguous = false;
};
// 0 and the file, or -1 when the last search was on no exFAT drive or found nothing.
int found_exfat_file(ExfatFoundFile* file);

}  // namespace dos
