// GPT fixture disks made by sfdisk, mkfs.fat, mtools and mkntfs.
#include "support/gpt_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

namespace testsupport {

// Builds disk images holding a GUID partition table and two file systems, and checks them
// afterwards. A layout function fixes sector positions; make_gpt_disk turns them into an sfdisk
// script, then has each volume made as a separate image and copied to its partition's start. In
// this layout FAT32 runs from sector 63 up to cylinder 5, exactly where NTFS begins, and NTFS ends
// at cylinder 7, leaving the eighth cylinder for the backup table.
GptLayout track_aligned_gpt_layout() {
  GptLayout l;
  l.name = "TrackAligned";
  l.disk_sectors = 8 * fixture_cylinder;
  l.fat32_start = fixture_sectors_per_track;
  l.fat32_sectors = 5 * fixture_cylinder - fixture_sectors_per_track;
  l.ntfs_start = 5 * fixture_cylinder;
  l.ntfs_sectors = 2 * fixture_cylinder;
  return l;
}

GptLayout mebibyte_aligned_gpt_layout() {
  // Counted in 512-byte sectors. FAT32 fills MiB 1 to 41 and NTFS 41 to 57, so 3 MiB stay free at
  // the end for the backup table.
  constexpr std::uint32_t mebibyte = 2048;
  GptLayout l;
  l.name = "MebibyteAligned";
  l.disk_sectors = 60 * mebibyte;
  l.fat32_start = mebibyte;
  l.fat32_sectors = 40 * mebibyte;
  l.ntfs_start = 41 * mebibyte;
  l.ntfs_sectors = 16 * mebibyte;
  return l;
}

namespace {

constexpr const char* basic_data_type = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

std::string sfdisk_gpt_script(const GptLayout& l) {
  // The shared uuid prefix stops mid-group; the digit 1 or 2 appended below completes it, giving
  // 0D15C0DE-0001-... and 0D15C0DE-0002-.... The first-lba line is needed because sfdisk's default
  // of 2048 would refuse a start at sector 63.
  const std::string common = ", type=" + std::string(basic_data_type) + ", uuid=0D15C0DE-000";
  return "label: gpt\nlabel-id: 0D15C0DE-0000-4000-8000-000000000020\nfirst-lba: 34\n"
         "start=" +
         std::to_string(l.fat32_start) + ", size=" + std::to_string(l.fat32_sectors) + common +
         "1-4000-8000-000000000020\n" + "start=" + std::to_string(l.ntfs_start) +
         ", size=" + std::to_string(l.ntfs_sectors) + common + "2-4000-8000-000000000020\n";
}

bool put_fat32_volume(const std::string& path, const GptLayout& l, const std::string& dir) {
  const std::string volume = dir + "/gpt-fat32.img";
  FatVolumeOptions options;
  options.kind = FatKind::fat32;
  options.hidden_sectors = l.fat32_start;
  const bool ok = make_fat_volume(volume, l.fat32_sectors, options) &&
                  fill_standard_tree(volume, 0, dir) &&
                  copy_into_image(volume, path, l.fat32_start);
  // Removed on failure too; remove() just returns false if the volume was never created.
  std::filesystem::remove(volume);
  return ok;
}

bool put_ntfs_volume(const std::string& path, const GptLayout& l, const std::string& dir) {
  const std::string volume = dir + "/gpt-ntfs.img";
  const bool ok = make_ntfs_volume(volume, l.ntfs_sectors, l.ntfs_start) &&
                  copy_into_image(volume, path, l.ntfs_start);
  std::filesystem::remove(volume);
  return ok;
}

}  // namespace

bool make_gpt_disk(const std::string& path, const GptLayout& layout, const std::string& work_dir) {
  if (!create_image(path, layout.disk_sectors)) {
    ADD_FAILURE() << "cannot create " << path;
    return false;
  }
  if (!tool_output({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", path}, {},
                   sfdisk_gpt_script(layout))) {
    return false;
  }
  return put_fat32_volume(path, layout, work_dir) && put_ntfs_volume(path, layout, work_dir);
}

std::optional<std::string> sgdisk_verify_clean(const std::string& path) {
  const ToolRun run = run_tool({"sgdisk", "-v", path});
  // Both the exit status and the message must agree; a zero status alone does not pass.
  if (run.status == 0 && run.output.find("No problems found") != std::string::npos) {
    return run.output;
  }
  ADD_FAILURE() << "sgdisk -v " << path << " (status " << run.status << "):\n"
                << run.output << run.errors;
  return std::nullopt;
}

}  // namespace testsupport
