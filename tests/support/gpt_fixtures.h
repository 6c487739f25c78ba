// Disks with a GUID partition table written by sfdisk, each holding a FAT32 volume made by
// mkfs.fat (with the standard tree, through mtools) and an NTFS volume made by mkntfs, and the
// checks of what GPT tools think of them afterwards (sgdisk -v).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace testsupport {

// Where the two partitions of a GPT fixture lie (partition 1 FAT32, partition 2 NTFS).
struct GptLayout {
  std::string name;
  std::uint32_t disk_sectors = 0;
  std::uint32_t fat32_start = 0;
  std::uint32_t fat32_sectors = 0;
  std::uint32_t ntfs_start = 0;
  std::uint32_t ntfs_sectors = 0;
};

inline void PrintTo(const GptLayout& layout, std::ostream* out) { *out << layout.name; }

// Partitions on track boundaries of 255 x 63 (FAT32 at sector 63, NTFS at cylinder 5).
GptLayout track_aligned_gpt_layout();
// Partitions on 1 MiB boundaries (FAT32 at sector 2048), as partitioning tools align them now.
GptLayout mebibyte_aligned_gpt_layout();

// The GPT sectors sfdisk writes: the protective table, the header and its 128 entries at the
// start, the backup entries and header in the last 33 sectors.
inline constexpr std::uint32_t gpt_head_sectors = 34;
inline constexpr std::uint32_t gpt_tail_sectors = 33;

// Builds the disk `path` with sfdisk (fixed disk and partition GUIDs), the two volumes copied in.
bool make_gpt_disk(const std::string& path, const GptLayout& layout, const std::string& work_dir);

// sgdisk -v on the image: its output when it reports no problems, nothing (and a test failure
// with its output) otherwise.
std::optional<std::string> sgdisk_verify_clean(const std::string& path);

}  // namespace testsupport
