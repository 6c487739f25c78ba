// exFAT fixtures made by real, independent tools at test time: volumes formatted by mkfs.exfat,
// filled with files written through an exfat-fuse mount of a loop device over the volume, put on
// cards with an MBR entry (sfdisk), with a GUID partition table (sfdisk) or bare; the damage a
// card comes back with; and the judges of the result (fsck.exfat -n, the files read back through
// a read-only mount, compared by SHA-256).
//
// Making and filling a volume needs root, /dev/fuse, a free loop device and the tools (exfatprogs,
// exfat-fuse): exfat_unavailable_reason() says what is missing, and a test skips with it.
// The volume serial number and partition offset are fixed after formatting (the boot checksum
// of both boot regions recomputed); the files' time stamps are those of the run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// Why exFAT fixtures cannot be built here (not root, no /dev/fuse or loop device, a tool not
// installed, or a trial mount that fails, with the tool's words); empty when they can. Found
// once per test program.
const std::string& exfat_unavailable_reason();

// A file put on a volume: its path from the root with '/' between the parts (any UTF-8 name),
// its contents, and whether it was written interleaved with other files, so that its clusters
// are not consecutive and its directory entry does not say it is contiguous.
struct ExfatFile {
  std::string path;
  std::string contents;
  bool fragmented = false;
};

// The tree the card fixtures hold: the directories (in creation order) and the files. The root
// holds README.TXT, a long name with blanks, a Japanese name, a name with '%', an empty file;
// DCIM\100CARD holds photos and CLIP0001.MOV, the one fragmented file; DCIM\100CARD's photos
// are written between the pieces of the clip.
std::vector<std::string> exfat_tree_directories();
std::vector<ExfatFile> exfat_tree_files();
// The files of one directory of the tree ("" for the root, "DCIM/100CARD"), in tree order.
std::vector<ExfatFile> exfat_tree_files_in(const std::string& directory);

struct ExfatVolumeOptions {
  std::uint32_t cluster_bytes = 4096;
  std::string label = "DISKMEND";
  std::uint32_t serial = 0x1234ABCD;
  std::uint32_t partition_offset = 0;  // the volume's first sector on its disk
  // 4096: formatted through a loop device of 4096-byte blocks, so the volume has sectors of
  // 4096 bytes (the partition offset is then counted in them).
  std::uint32_t sector_bytes = 512;
};

// Formats the file `path` of `sectors` sectors of 512 bytes with mkfs.exfat, then sets the
// serial number and partition offset in both boot regions.
bool make_exfat_volume(const std::string& path, std::uint32_t sectors,
                       const ExfatVolumeOptions& options);

// Creates the directories and writes the files on the volume in the file `path` through an
// exfat-fuse mount; the fragmented files are written a cluster at a time, each piece followed by
// one of the files that are not (those left over afterwards). Every write reaches the volume
// before this returns. The volume is then checked by fsck.exfat -n.
bool fill_exfat_volume(const std::string& path, const std::vector<std::string>& directories,
                       const std::vector<ExfatFile>& files, std::uint32_t cluster_bytes = 4096);

// The file contents of the volume at `start` of `image` (`sectors` long), read through a
// read-only mount: path from the root ('/' between parts) to contents, directories walked
// whole. Nothing (and a test failure) when it cannot be mounted.
std::optional<std::map<std::string, std::string>> exfat_volume_files(const std::string& image,
                                                                     std::uint32_t start,
                                                                     std::uint32_t sectors);

// fsck.exfat -n on the volume at `start` of `image`: its output when it finds the volume clean,
// nothing (and a test failure with its output) otherwise.
std::optional<std::string> fsck_exfat_clean(const std::string& image, std::uint32_t start,
                                            std::uint32_t sectors);
// fsck.exfat -n's status on that volume (0 clean), without a test failure.
int fsck_exfat_status(const std::string& image, std::uint32_t start, std::uint32_t sectors);

// The SHA-256 of `bytes` in lower-case hexadecimal (by sha256sum).
std::string sha256_hex(const std::string& bytes);

// Whether the volume's files are exactly `files` (by SHA-256), the mismatches recorded as test
// failures with the path.
bool exfat_files_match(const std::string& image, std::uint32_t start, std::uint32_t sectors,
                       const std::vector<ExfatFile>& files);

// ---- Cards ----

enum class ExfatTable { mbr, gpt, none };

// Where the volume of a card lies. A card with a table holds one partition (MBR type 07h, or a
// GPT basic data partition); a bare card is the volume alone, from sector 0.
struct ExfatCardLayout {
  std::string name;
  ExfatTable table = ExfatTable::mbr;
  std::uint32_t disk_sectors = 0;
  std::uint32_t volume_start = 0;
  std::uint32_t volume_sectors = 0;
};

inline void PrintTo(const ExfatCardLayout& layout, std::ostream* out) { *out << layout.name; }

ExfatCardLayout mbr_exfat_layout();    // MBR entry at 1 MiB (sector 2048), as cards come
ExfatCardLayout track_exfat_layout();  // MBR entry at sector 63 (a track of 63 sectors)
ExfatCardLayout gpt_exfat_layout();    // GPT partition at 1 MiB
ExfatCardLayout bare_exfat_layout();   // no table: the volume from sector 0

// Builds the card `path`: its table (sfdisk; fixed disk identifier 0E4FA7C0h, GUIDs fixed), the
// volume made, filled with the tree and copied in; `work_dir` holds the volume file meanwhile.
bool make_exfat_card(const std::string& path, const ExfatCardLayout& layout,
                     const std::string& work_dir);

// ---- The boot region ----

// A boot region: boot sector, 8 extended boot sectors, OEM parameters, reserved, checksum.
inline constexpr std::uint32_t exfat_region_sectors = 12;
inline constexpr std::uint32_t exfat_backup_region = 12;  // the backup's first volume sector

// The boot checksum of a region's first 11 sectors (`bytes` holds them, `sector_bytes` each):
// VolumeFlags and PercentInUse of the boot sector left out.
std::uint32_t exfat_boot_checksum(const std::string& bytes, std::uint32_t sector_bytes = 512);

// Replaces the checksum sector of the region at volume sector `region` (in volume sectors of
// `sector_bytes`; `volume_start` in 512-byte sectors) with the checksum of its first 11.
bool rewrite_exfat_checksum(const std::string& image, std::uint32_t volume_start,
                            std::uint32_t region, std::uint32_t sector_bytes = 512);

// Whether the region at volume sector `region` is a boot region: its boot sector names exFAT
// and ends in 55h AAh, and its checksum sector holds the checksum of its first 11 sectors (a
// zeroed region holds its checksum of zeros, but is none).
bool exfat_region_valid(const std::string& image, std::uint32_t volume_start, std::uint32_t region);

// The damage a card comes back with.
enum class ExfatDamage {
  main_boot_sector,  // the volume's sector 0 zeroed
  main_region,       // volume sectors 0 to 11 zeroed
  checksum_sector,   // one byte of the main checksum sector changed
  backup_region,     // volume sectors 12 to 23 zeroed
  disk_sector_0,     // the disk's sector 0 (its MBR or protective MBR) zeroed
};

// Does that damage to the card; false when the image cannot be written.
bool damage_exfat_card(const std::string& image, const ExfatCardLayout& layout, ExfatDamage damage);

}  // namespace testsupport
