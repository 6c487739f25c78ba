// DOS drive letters A to Z on a Linux backing: the absolute disk services (INT 25h, INT 26h,
// INT 21h function 7305h), the default drive (function 19h), each volume drive's current
// directory, its directories read along the FAT chain, and the command interpreter's "LOCK d:"
// and "UNLOCK d:".
//
// DOSDRIVE_x names a FAT or exFAT volume (an image file of the volume, a whole-disk image with the
// volume's first sector in DOSDRIVE_x_START, hexadecimal up to 64 bits, or a partition device)
// or a host directory.
// DOSDRIVE_x_FAULTS is a fault list (see faults.h) with volume-relative sector addresses.
// DOSCURDRIVE is the default drive letter, DOSCURDIR_x a volume drive's current directory as a
// DOS path. A drive is examined on its first use and stays open until exit; a variable that
// cannot be used leaves the drive absent and is named in one line on standard error, as is one
// that is unset or empty ("DOSDRIVE_E: not set").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

inline constexpr unsigned drive_count = 26;  // A to Z; index 0 is A

enum class DriveKind { absent, volume, directory };

// The drive index of a letter (a-z or A-Z), nothing for any other character.
std::optional<std::uint8_t> drive_index(char letter);

// What DOSDRIVE_x maps drive `index` to.
DriveKind drive_kind(std::uint8_t index);

// Declares that this program writes volume drive `index`: it is then opened read-write (a block
// device exclusively, so a mounted one is refused and written as write-protected). Should come
// before the drive's first use; a drive already opened read-only is reopened on its next use.
// For a directory drive it records only that files will be created there.
void declare_writer(std::uint8_t index);

// Bytes per sector of a volume drive: its boot record's bytes_per_sector (an exFAT boot
// sector's 1 << BytesPerSectorShift) when that is 512, 1024, 2048 or 4096 at the first use,
// otherwise 512. 0 when the drive is no volume.
unsigned sector_bytes(std::uint8_t index);

// Sectors in a volume drive: its boot record's total (total_sectors_32, or total_sectors_16
// when that is 0) when the boot record has its end signature and the backing holds that many
// (an exFAT boot sector's VolumeLength when the backing holds that many), otherwise the sectors
// up to the backing's end. 0 when the drive is no volume.
std::uint32_t volume_sectors(std::uint8_t index);

// Absolute disk read (INT 25h, or function 7305h with SI = 0): `count` volume sectors from
// `sector` into `buffer` (count x sector_bytes bytes). Returns 0, or -1 (carry set) when the
// drive is no volume, the transfer reaches past the volume's end, or the backing or a fault
// fails it; the sectors before the failing one have then been moved.
int absolute_read(std::uint8_t index, std::uint32_t sector, unsigned count, std::uint8_t* buffer);

// The same read taken from the medium rather than the host's cache wherever the host allows it
// (what a read-back after a write must see); vbad faults apply as well.
int absolute_read_medium(std::uint8_t index, std::uint32_t sector, unsigned count,
                         std::uint8_t* buffer);

// Absolute disk write (INT 26h, or function 7305h with SI = 4001h): the data is on the medium
// when the call returns. Returns 0 or -1; the sectors before the failing one were written.
int absolute_write(std::uint8_t index, std::uint32_t sector, unsigned count,
                   const std::uint8_t* buffer);

// Function 19h: the default drive's index from DOSCURDRIVE ("E" or "E:", any case); nothing
// when none is current.
std::optional<std::uint8_t> default_drive();
// The same for a program that cannot work without a default drive: an unset or empty
// DOSCURDRIVE is named on standard error ("DOSCURDRIVE: not set") the first time.
std::optional<std::uint8_t> needed_default_drive();

// The current directory of drive `index` from DOSCURDIR_x, as its components ("\DOCS\2003"
// gives DOCS and 2003, upper-cased; the root gives none). Nothing when the text is not a DOS
// path: a component that is empty inside the path, ".", "..", or holds '/', ':' or a NUL.
std::optional<std::vector<std::string>> current_directory(std::uint8_t index);

// The host directory behind a directory drive, with a trailing '/'; empty for other drives.
std::string directory_root(std::uint8_t index);

// The bytes of a directory of a volume drive: cluster 0 is the root directory (FAT12/16: its
// fixed region; FAT32: the chain from root_cluster). Clusters are followed along the first FAT;
// an entry that is free, reserved, bad or out of range ends the directory after the cluster
// that points to it, as does an entry naming a cluster the directory already holds (a loop);
// a directory ends after 65536 entries.
// The volume's parts are where its boot record's layout puts them (base/fat_layout.h): as many
// FATs as it counts, the FAT type from its cluster count. False when the volume is not a FAT
// volume (its layout cannot be used: a FAT count other than 1 or 2, or cluster 2 past its end)
// or a needed sector cannot be read; `bytes` then holds what was read before.
bool read_directory(std::uint8_t index, std::uint32_t cluster, std::vector<std::uint8_t>* bytes);

// The command interpreter: runs one command line and waits. Understood are "LOCK d:" and
// "UNLOCK d:" (any case, blanks around the words): LOCK takes an exclusive lock on drive d's
// backing (advisory flock for a file, an O_EXCL open for a block device), UNLOCK releases it.
// Nothing is handed to a shell. Returns 0 when the command was carried out, -1 otherwise (an
// unknown command, an unmapped drive, or a lock held by another process).
int run_command(std::string_view line);

// Lists on standard error every drive examined so far (host::drive_line: "DOSDRIVE_E=path: N
// sectors, will be written", "DOSDRIVE_G=path: directory, read only"): a writer prints it before
// its first question, so a wrong letter shows before anything is written. False when a volume
// declared to be written is in use by another holder (its device mounted, or held open
// exclusively), which its line says.
bool describe_open_drives();

// Whether this process holds drive `index`'s lock (for tests).
bool holds_lock(std::uint8_t index);

// Closes every drive and forgets writer declarations and locks, as at program start (for tests
// that change the environment between cases).
void reset_all();

}  // namespace dos
