// Disk fixtures made by real, independent tools at test time: partitioned disk images (fdisk,
// sfdisk), FAT volumes (mkfs.fat) filled with files (mtools), NTFS volumes (mkntfs), and the
// helpers that read what those tools report back (sfdisk --dump, fsck.fat, minfo, ntfsinfo).
//
// Every builder is deterministic: fixed disk identifiers and volume ids, fixed time stamps.
// Builders record a test failure with the tool's own output when a tool is missing or fails,
// and return nothing; callers ASSERT on the result.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace testsupport {

// ---- Running tools ----

struct ToolRun {
  std::string output;
  std::string errors;
  int status = -1;  // 127 when the tool was not found
};

// Finds a tool on PATH or in /usr/sbin and /sbin; empty when it is not installed.
std::string find_tool(const std::string& name);

// Runs the tool named by argv[0] without a shell, with a minimal environment plus `env`, and
// `input` on standard input.
ToolRun run_tool(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {}, const std::string& input = {});

// run_tool that records a test failure (command, status and both outputs) when the tool is
// missing or ends with a status other than 0; gives its standard output otherwise.
std::optional<std::string> tool_output(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& env = {},
                                       const std::string& input = {});

// ---- Image files ----

inline constexpr unsigned fixture_heads = 255;
inline constexpr unsigned fixture_sectors_per_track = 63;
inline constexpr std::uint32_t fixture_cylinder = fixture_heads * fixture_sectors_per_track;

// Creates (or replaces) a sparse file of `sectors` zero sectors.
bool create_image(const std::string& path, std::uint64_t sectors);
std::optional<Sector> read_image_sector(const std::string& path, std::uint64_t lba);
bool write_image_sector(const std::string& path, std::uint64_t lba, const Sector& sector);
// `count` sectors from `lba` as one string of bytes (nothing when the file is too short).
std::optional<std::string> read_image_sectors(const std::string& path, std::uint64_t lba,
                                              std::uint32_t count);
// Writes the whole file `source` into `image` at sector `lba`.
bool copy_into_image(const std::string& source, const std::string& image, std::uint64_t lba);
// Copies `count` sectors from `lba` of `image` into a new file `destination`.
bool extract_from_image(const std::string& image, std::uint64_t lba, std::uint32_t count,
                        const std::string& destination);

// ---- Numbered images ----

// The bytes of sector `lba` of a numbered image: its own address in the first four bytes
// (little-endian, so sector 0 begins with zeros), then zeros, or with `patterned` bytes derived
// from the address, so that any sector moved, lost or half-written shows.
std::string numbered_sector(std::uint32_t lba, bool patterned = false);
// `sectors` such sectors.
std::string numbered_image_bytes(std::uint32_t sectors, bool patterned = false);
// Such an image written to `path`; its bytes.
std::string write_numbered_image(const std::string& path, std::uint32_t sectors,
                                 bool patterned = false);

// A numbered image written to `path`, then given a DOS partition table by sfdisk: `partitions`
// are sfdisk script lines ("start=63, size=700, type=6\n"), `label_id` the disk identifier.
// Returns the image's bytes as sfdisk left them.
std::optional<std::string> make_sfdisk_image(const std::string& path, std::uint32_t sectors,
                                             std::uint32_t label_id, const std::string& partitions,
                                             bool patterned = false);

// Sector `lba` of a salted test pattern written at `at`: its own address in the first four
// bytes, then bytes of address, offset and salt (another salt gives other contents).
void fill_pattern_sector(std::uint8_t* at, std::uint32_t lba, std::uint8_t salt = 0);
// `count` such sectors from `first`.
std::vector<std::uint8_t> pattern_sectors(std::uint32_t first, unsigned count,
                                          std::uint8_t salt = 0);
// `count` sectors of a file from `first` (a test failure when they cannot all be read).
std::vector<std::uint8_t> file_sectors(const std::string& path, std::uint32_t first,
                                       unsigned count);

// The disk the sector viewers are shown: 8192 sectors with one FAT16 entry written by sfdisk
// (start 800h, 1800h sectors, disk identifier 12345678h); sector 1 a probe of the byte classes
// (41 80 FF 20 7F 1F 7E 30 at 0, the Shift-JIS "あ" 82 A0 at 1F0h), sector 7 `word` at 100h,
// every other sector before the partition zero.
bool make_viewer_disk(const std::string& path, const std::string& word);
// Three rows of that disk's master boot record as a viewer dumps them: the disk identifier at
// 1B8h, the entry at 1BEh (CHS start 0/32/33, type 06h, start 800h, 1800h sectors), the
// signature at 1FEh.
std::vector<std::string> viewer_disk_mbr_rows();

// ---- Partitioned disks ----

// One partition of a planned disk, on cylinder boundaries of 255 x 63: a partition in cylinder
// 0 starts at sector 63; a logical partition starts one track after its EBR, which lies on the
// cylinder boundary. Numbers are those of fdisk and sfdisk: 1-4 primary, 5 on logical.
struct PlannedPartition {
  unsigned number = 0;
  std::uint8_t type_id = 0;  // 05h or 0Fh makes the extended partition
  std::uint32_t first_cylinder = 0;
  std::uint32_t cylinders = 0;
};

struct DiskPlan {
  std::uint32_t cylinders = 0;      // disk size in cylinders
  std::uint32_t extra_sectors = 0;  // sectors after the last whole cylinder
  std::uint32_t disk_id = 0xD15C0001;
  std::vector<PlannedPartition> partitions;  // primaries and extended first, then logicals
};

// A partition as the disk holds it (absolute start).
struct FixturePartition {
  unsigned number = 0;
  std::uint8_t type_id = 0;
  std::uint32_t start_lba = 0;
  std::uint32_t sector_count = 0;
  std::uint32_t ebr_lba = 0;  // logical partitions: the sector of their EBR
  friend bool operator==(const FixturePartition&, const FixturePartition&) = default;
};

struct DiskFixture {
  std::string path;
  std::uint32_t total_sectors = 0;
  std::vector<FixturePartition> partitions;  // in number order
  const FixturePartition* find(unsigned number) const;
};

// Builds the disk with `fdisk -c=dos -u=sectors -H 255 -S 63` (scripted on standard input),
// which, unlike sfdisk, puts every EBR on a cylinder boundary as DOS did; types are then set with
// `sfdisk --part-type`. The result is checked against `sfdisk --dump`.
std::optional<DiskFixture> make_partitioned_disk(const std::string& path, const DiskPlan& plan);

// The partitions sfdisk reports for an image (sfdisk --dump), in its order; ebr_lba is 0.
std::optional<std::vector<FixturePartition>> sfdisk_partitions(const std::string& path);

// Layouts of the common fixtures:
//   standard: 1 FAT16 (06h) cyl 0-1, 2 FAT32 (0Ch) cyl 2-6, 3 extended (0Fh) cyl 7-9 holding
//             5 FAT16 (06h) cyl 7 and 6 NTFS (07h) cyl 8-9; 10 cylinders.
//   single:   1 FAT32 (0Ch) cyl 0-4 on a disk of 5 cylinders.
//   entries 1 and 3: 1 FAT16 (06h) cyl 0-1, 3 NTFS (07h) cyl 3-4, entries 2 and 4 empty.
//   logical:  1 FAT32 (0Ch) cyl 0-4, 2 extended (0Fh) cyl 5-11 holding 5 FAT16 (06h) cyl 5-9
//             and 6 FAT16 (06h) cyl 10-11, 3 NTFS (07h) cyl 12-14; 20 cylinders.
DiskPlan standard_disk_plan();
DiskPlan single_partition_plan();
DiskPlan entries_1_and_3_plan();
//   backward chain: 1 FAT16 (06h) cyl 0-1, 2 extended (0Fh) cyl 2-11 holding 5 FAT16 (06h) cyl 2
//             and 6 FAT32 (0Ch) cyl 9-11, then 7 FAT16 (06h) cyl 3-4 and 8 FAT32 (0Ch) cyl 5-8
//             added in the gap between them: fdisk links 6's EBR back to 7's; 12 cylinders.
DiskPlan logical_drives_plan();
DiskPlan backward_chain_plan();

// ---- Volumes ----

enum class FatKind { fat16, fat32, fat12 };

struct FatVolumeOptions {
  FatKind kind = FatKind::fat32;
  unsigned sectors_per_cluster = 1;
  std::uint32_t hidden_sectors = 0;  // the partition start
  std::uint32_t volume_id = 0x1234ABCD;
  std::string label = "DISKMEND";  // empty: no label ("NO NAME", nothing in the root)
  unsigned reserved_sectors = 0;   // 0 = mkfs.fat's choice
  unsigned root_entries = 0;       // FAT16; 0 = mkfs.fat's choice
  bool unaligned = false;          // -a: the FATs right behind the reserved sectors, as DOS did
  unsigned fat_count = 0;          // -f; 0 = mkfs.fat's choice (two FATs)
};

// Makes a FAT volume of `sectors` sectors in the file `path` with mkfs.fat (512-byte sectors,
// geometry 255/63, fixed volume id and time stamps).
bool make_fat_volume(const std::string& path, std::uint32_t sectors,
                     const FatVolumeOptions& options);

// Makes an NTFS volume of `sectors` sectors in the file `path` with mkntfs, for a partition at
// `partition_start` (512-byte sectors, geometry 255/63, times fixed to 0).
bool make_ntfs_volume(const std::string& path, std::uint32_t sectors, std::uint32_t partition_start,
                      const std::string& label = "DISKMEND");

// The file tree put on FAT fixture volumes: directories \DOCS, \DOCS\2003, \PHOTOS and these
// files. Contents are deterministic. \PHOTOS\VIEW.JPG is written into the hole left by a deleted
// file and so is fragmented; the others are contiguous (each is written in one piece).
struct TreeFile {
  std::string path;  // DOS path from the root, e.g. "DOCS/2003/REPORT.TXT"
  std::string contents;
  bool fragmented = false;
};
std::vector<std::string> standard_tree_directories();  // in creation order
std::vector<TreeFile> standard_tree_files();           // the files that remain

// The mtools drive of a volume: the image path, with "@@offset" for a volume inside a disk.
std::string mtools_target(const std::string& image, std::uint32_t start_lba = 0);
// The environment mtools runs under here (no geometry checks, UTC, fixed time stamps).
std::map<std::string, std::string> mtools_env();

// Fills a FAT volume with the standard tree through mtools; `work_dir` holds the source files.
bool fill_standard_tree(const std::string& image, std::uint32_t start_lba,
                        const std::string& work_dir);

// The standard disk with its volumes: 1 and 5 FAT16 (4 sectors per cluster), 2 FAT32 (1 sector
// per cluster), 1 and 2 holding the standard tree, 6 NTFS. Built in `dir` as "disk.img".
std::optional<DiskFixture> make_standard_disk(const std::string& dir);

// The logical-drives disk with its volumes: 1 FAT32 (1 sector per cluster), 5 FAT16 (4 sectors
// per cluster, more than 65535 sectors: its size is in the 32-bit total), 6 FAT16 (2 sectors per
// cluster, fewer than 65536 sectors: its size is in the 16-bit total), each holding the standard
// tree, and 3 NTFS. Built in `dir` as "disk.img".
std::optional<DiskFixture> make_logical_drives_disk(const std::string& dir);

// The backward-chain disk with its volumes: 1, 5 and 7 FAT16, 6 and 8 FAT32 of fewer than 65536
// sectors (their size is in the 16-bit total, and mtools, counting their clusters, takes them
// for FAT16), 1 sector per cluster on FAT32, 2 on FAT16; 7 holds the standard tree. Built in `dir` as "disk.img".
std::optional<DiskFixture> make_backward_chain_disk(const std::string& dir);

// Figures of a FAT volume as fsck.fat -v -n reports them.
struct FsckFigures {
  std::uint32_t bytes_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t first_fat_sector = 0;
  std::uint32_t fat_sectors = 0;
  std::uint32_t data_area_sector = 0;
  std::uint32_t root_dir_sector = 0;  // FAT16 only
  std::uint32_t root_entries = 0;     // FAT16 only
  std::uint32_t root_cluster = 0;     // FAT32 only
  std::uint32_t total_sectors = 0;
  std::uint32_t hidden_sectors = 0;
};
std::optional<FsckFigures> parse_fsck_figures(const std::string& fsck_output);

// The number (decimal, or hexadecimal with base 16) after the first `marker` in `text`, blanks
// skipped.
std::optional<std::uint32_t> number_after(const std::string& text, const std::string& marker,
                                          int base = 10);

// Values of "name: value" / "name=value" lines of minfo output (key as minfo prints it).
std::map<std::string, std::string> parse_minfo(const std::string& minfo_output);

}  // namespace testsupport
