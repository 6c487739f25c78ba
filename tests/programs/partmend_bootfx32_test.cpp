// A repair end to end: PARTMEND lists the disk, the technician picks the FAT32 partition whose
// first sector was zeroed, and the real BOOTFX32 it starts copies the backup boot record back
// (menu choice 3). Everything is typed into PARTMEND's standard input, a pipe: the partition
// number, then BOOTFX32's save file name in the same stream, and the menu key once the search
// has ended (a key waiting during the search is taken by the Escape poll).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "partmend_fixture.h"
#include "support/pipe_runner.h"

namespace fs = std::filesystem;

namespace {

using namespace partmend_test;

TEST(PartmendWithBootfx32, ZeroedFat32BootSectorComesBackFromItsBackup) {
  ts::TempDir dir;
  std::optional<ts::DiskFixture> disk = make_partmend_disk(dir.path(), true);
  ASSERT_TRUE(disk);
  const ts::FixturePartition& fat = *disk->find(1);
  const std::string volume_before =
      ts::read_image_sectors(disk->path, fat.start_lba, fat.sector_count).value_or("");
  ASSERT_EQ(volume_before.substr(0x52, 8), "FAT32   ");
  zero_sector(disk->path, fat.start_lba);

  ts::PipeRunner runner;
  ASSERT_TRUE(ts::ProgramRun("partmend")
                  .drive(0x80, disk->path)
                  .args({"80"})
                  .in(dir.path())
                  .start_on(runner))
      << runner.error();
  runner.send("\n1\nsave.bin\n");
  ASSERT_TRUE(runner.expect(">BOOTFX32 80 3f 13986\n", 20000)) << runner.output();
  ASSERT_TRUE(
      runner.expect("3...見つかったBPBのBackupをマスターにPatch。\n0...処理を中断する。\n:", 60000))
      << runner.output() << runner.errors();
  runner.send("3");
  EXPECT_EQ(runner.wait_exit(20000), 0) << runner.output();
  EXPECT_NE(runner.output().find("\nミラー側BPBを、HDDのマスターBPBにPatchしました。\n"),
            std::string::npos)
      << runner.output();

  EXPECT_EQ(ts::read_file(dir.file("save.bin")), std::string(512, '\0'));
  const std::string volume_after =
      ts::read_image_sectors(disk->path, fat.start_lba, fat.sector_count).value_or("x");
  EXPECT_TRUE(volume_after == volume_before) << "the volume differs from what mkfs.fat made";
  ASSERT_TRUE(
      ts::extract_from_image(disk->path, fat.start_lba, fat.sector_count, dir.file("vol.img")));
  const ts::ToolRun fsck = ts::run_tool({ts::find_tool("fsck.fat"), "-n", dir.file("vol.img")});
  EXPECT_EQ(fsck.status, 0) << fsck.output << fsck.errors;
}

}  // namespace
