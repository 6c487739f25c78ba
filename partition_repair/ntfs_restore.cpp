// The NTFS boot record restore.
#include "partition_repair/ntfs_restore.h"

#include <cstdint>
#include <string_view>

#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/disk.h"
#include "common/disk_steps.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

// The save file name: 64 characters and the terminator.
constexpr std::size_t name_buffer_size = 65;

void read_backup_or_exit(std::uint64_t backup, std::uint8_t drive) {
  read_or_exit(backup, 1, drive, "\nBPBのバックアップレコードを読めません。");
}

}  // namespace

void restore_ntfs_boot(std::uint8_t drive, std::uint64_t start, std::uint64_t count) {
  const std::uint64_t primary = start;
  // The last sector of the extent: start 63 and count 100 give 162. `count` must be at least 1, or
  // the address falls before the partition.
  const std::uint64_t backup = start + count - 1;
  const std::uint8_t* work = registered_xfer_buffer();
  declare_drive_writer(drive);

  read_backup_or_exit(backup, drive);
  if (!has_ntfs_name(sector_at(work))) fail("\nNTFS のバックアップBPBが在りません。\n");
  // Replaces the backup in the work buffer with the primary sector, which is what the save below
  // then writes to the file.
  read_or_exit(primary, 1, drive, "\nBPBセクター(主側)を読めません。");
  describe_drives_for_writer();
  con::print("---- NTFSのBPBをバックアップレコードから修復します。----\n");
  save_buffer_to_file("Patchするｾｸﾀｰ情報を保存するﾌｧｲﾙ名を入力して下さい:", name_buffer_size, work,
                      sector_size);

  // The write takes its data from the work buffer, which still holds the old primary sector;
  // without this second read that sector would be written back over itself.
  read_backup_or_exit(backup, drive);
  write_verified_or_exit(primary, 1, drive, "\nPatch処理でVerify Error が、発生しました。\n");
  con::print("\nNTFS のBPBをバックアップレコードから修復しました。\n");
}
