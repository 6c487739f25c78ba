// The DOS file services of the drive letters (see dos_drive.h): the file control block search
// (INT 21h functions 11h and 12h) and the long-name query (function 7160h, CX = 8002h) over a
// volume drive's own directory entries, and the creates (functions 3Ch and 716Ch), writes and
// closes of files on a directory drive.
//
// On an exFAT drive the search and the long name of what it found are exfat_dir.h's.
//
// The search looks in the current directory of the drive (DOSCURDIR_x, walked from the root;
// directories read along their FAT chain as read_directory does). It finds normal files only
// (no directory, volume label, hidden or system entry, no long-name entry) and skips deleted
// entries; an entry whose first byte is 00h ends the directory.
//
// A long name is taken only from the long-name entries right before a short entry, in order,
// each carrying the short name's checksum. One that holds '/', '\', a NUL, is empty, "." or
// "..", cannot be written as UTF-8 or is longer in UTF-8 than a host file name may be (255
// bytes) is never used: the 8.3 name stands in for it.
//
// Files are created only directly inside the host directory behind a directory drive, never
// through a symbolic link, and only as regular files that are not the medium of a mapped drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dos {

// A standard file control block; drive 0 is the default drive, 1 is A.
struct FileControlBlock {
  std::uint8_t drive;
  std::uint8_t name[11];  // 8 name and 3 extension characters, blank padded; '?' matches any
  std::uint8_t rest[25];  // block, record size, file size, date, time, reserved, records
};
static_assert(sizeof(FileControlBlock) == 37);
static_assert(offsetof(FileControlBlock, name) == 1);

// What functions 11h and 12h leave in the disk transfer area: the drive (1 = A) and the file's
// directory entry as it stands on the volume.
struct FoundFile {
  std::uint8_t drive;
  std::uint8_t entry[32];
};
static_assert(sizeof(FoundFile) == 33);

inline constexpr std::size_t entry_bytes = 32;

// Whether an 11-byte directory name matches an 11-byte search name ('?' matches any byte;
// letters compare without regard to case).
bool fcb_name_matches(const std::uint8_t* pattern, const std::uint8_t* name);

// The checksum that every long-name entry of a file carries: of the 11 bytes of its short name.
std::uint8_t short_name_checksum(const std::uint8_t* name);

// The long name of the short entry with index `entry` in a directory's bytes, as UTF-8, when
// the entries right before it form its long name; nothing otherwise or when the name may not be
// used (see above).
std::optional<std::string> long_name_before(std::span<const std::uint8_t> directory,
                                            std::size_t entry);

// Whether `name` may name a file directly inside a host directory: not empty, not "." or "..",
// no '/', '\' or NUL.
bool is_single_host_name(std::string_view name);

// UTF-16 as UTF-8; nothing for a surrogate without its partner.
std::optional<std::string> utf8_from_utf16(std::u16string_view units);
// Whether a long name in UTF-8 may be used as a host name: a single host name no longer than a
// host file name may be.
bool is_usable_long_name(std::string_view name);

// Function 11h: the first normal file of the current directory of the FCB's drive that matches
// its name, into `found`. 0 when one was found, FFh when none was (or the drive is no volume, or
// its current directory cannot be found).
int find_first(const FileControlBlock& fcb, FoundFile* found);
// Function 12h: the next match of the search find_first began; FFh when there is none.
int find_next(const FileControlBlock& fcb, FoundFile* found);

// Function 7160h with CX = 8002h: the long path ("E:\DOCS\Long name.txt") of the file named by
// `short_name` (8.3 form, "NAME.EXT"; "NAME" or "NAME." without extension) in the current
// directory of the default drive. Each part is the long name where one may be used and the
// short name otherwise. 0 and the path, or -1 (carry set) when there is no such entry.
int long_path_name(std::string_view short_name, std::string* long_path);

// The long name of the file the last find_first or find_next found, taken from the long-name
// entries right before that file's own entry, never looked up by its short name (two entries may
// share one): 0 and the name, or -1 when it has none that may be used (or nothing was found).
int found_long_name(std::string* long_name);

// Function 716Ch actions and access bits.
inline constexpr unsigned action_open = 0x01;
inline constexpr unsigned action_truncate = 0x02;
inline constexpr unsigned action_create = 0x10;
inline constexpr unsigned access_mode_mask = 0x0007;      // 0 read, 1 write, 2 read and write
inline constexpr unsigned access_extended_size = 0x1000;  // the file may grow past 2 GiB - 1

// Function 3Ch: creates the file `path` ("E:NAME", "E:.\NAME" or "E:\NAME") on a directory
// drive, or empties it when it exists; the handle is open for reading and writing. -1 (carry
// set) when it cannot be.
int create_file(std::string_view path, unsigned attributes);

// Function 716Ch: opens or creates `path` as `action` says (action_open: an existing file;
// action_create: create when absent; action_truncate: empty when present), with `access`.
// The handle, or -1.
int extended_open(std::string_view path, unsigned access, unsigned attributes, unsigned action);

// Function 40h: writes `size` bytes at the handle's position. The bytes written, fewer when the
// medium is full, a file-size limit is met or a handle without access_extended_size would pass
// 2 GiB - 1; -1 for a handle that is not open for writing.
long write_file(int handle, const std::uint8_t* data, std::size_t size);

// Function 3Eh: closes the handle. 0, or -1 when the handle is not open or the host reports a
// failure of the file's last writes.
int close_file(int handle);

}  // namespace dos
