// SECTPUT end to end: patches made from files the real SECTGET saved, checked against the whole
// expected disk image; exact transcripts; every failure row with the disk left as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"

namespace {

using namespace testsupport;

const std::string banner = "\r\nSECTPUT Ver 1.2  (C) 2026 diskmend\n\n";
const std::string lba_prompt = "Patchする論理セクターアドレスを入力(HexDecimal)：";
const std::string count_prompt = "Patchするセクター数を入力(Decimal)：";
const std::string image_prompt = "\nPatchイメージファイル名を入力して下さい:";
const std::string patched = "\n\n正常にPatch処理を終了しました。\n";
const std::string& aborted = text::aborted;

std::string reading(const std::string& lba) { return "読み取り中セクター：" + lba + "h\n"; }
std::string writing(const std::string& lba) { return "\n書き込み中セクター：" + lba + "h\r"; }
std::string to_backup_name(const std::string& lba) {
  return banner + lba_prompt + "\n" + count_prompt + "\n" + reading(lba) + text::save_name_prompt +
         "\n";
}
// The console up to the image name prompt (no line break follows its answer).
std::string to_image_name(const std::string& lba) {
  return to_backup_name(lba) + text::sectors_saved + image_prompt;
}
std::string whole_patch(const std::string& lba) {
  return to_image_name(lba) + writing(lba) + patched;
}

// The sectors in which two disk images differ ("" when they are the same), so that a failure
// names sectors instead of printing megabytes.
std::string differing_sectors(const std::string& actual, const std::string& expected) {
  if (actual.size() != expected.size()) return "sizes differ";
  std::string list;
  for (std::size_t at = 0; at < actual.size(); at += 512) {
    if (actual.compare(at, 512, expected, at, 512) != 0) list += std::to_string(at / 512) + " ";
  }
  return list;
}

// An 8 MiB disk partitioned by sfdisk (FAT16 at 800h, FAT32 at 2800h); every sector after the
// table carries its own number, so any sector written in the wrong place shows.
class SectPut : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = testsupport::make_sfdisk_image(
        disk_, 16384, 0x5EC7B075,
        "start=2048, size=8192, type=6\nstart=10240, size=6144, type=b\n");
    ASSERT_TRUE(made);
    image_ = *made;
    testsupport::write_file(dir_.file("patch.bin"), std::string(1024, 'P'));
  }

  // `program` on drive 80 in the test's directory, answering with `input`.
  ProgramRun on_disk(const std::string& program, const std::string& input) const {
    return ProgramRun(program).drive(0x80, disk_).args({"80"}).input(input).in(dir_.path());
  }
  RunResult put(const std::string& input, const std::string& faults = "") const {
    return on_disk("sectput", input).faults(0x80, faults).run();
  }

  std::string original(std::uint32_t lba, std::uint32_t count) const {
    return image_.substr(std::size_t{lba} * 512, std::size_t{count} * 512);
  }
  // The original image with `bytes` in place from sector `lba` on.
  std::string original_with(std::uint32_t lba, const std::string& bytes) const {
    std::string expected = image_;
    expected.replace(std::size_t{lba} * 512, bytes.size(), bytes);
    return expected;
  }

  TempDir dir_;
  std::string disk_ = dir_.file("disk.img");
  std::string image_;
};

TEST_F(SectPut, PatchesTheMbrSectgetSavedFromADiskSfdiskChanged) {
  // A copy of the disk whose first entry sfdisk retypes to 0Ch; SECTGET saves its sector 0.
  const std::string retyped = dir_.file("retyped.img");
  testsupport::write_file(retyped, image_);
  ASSERT_TRUE(testsupport::tool_output({"sfdisk", "--quiet", "--part-type", retyped, "1", "c"}));
  const RunResult got = on_disk("sectget", "0\n1\nnew_mbr.bin\n").drive(0x80, retyped).run();
  ASSERT_EQ(got.status, 0) << got.output;

  const RunResult r = put("0\n1\nold_mbr.bin\nnew_mbr.bin\n");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, whole_patch("0"));
  // The whole disk, byte for byte, is the disk sfdisk changed.
  EXPECT_EQ(differing_sectors(read_file(disk_), read_file(retyped)), "");
  EXPECT_EQ(read_file(dir_.file("old_mbr.bin")), original(0, 1));
  const auto parts = testsupport::sfdisk_partitions(disk_);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].type_id, 0x0C);
  EXPECT_EQ((*parts)[0].start_lba, 2048u);

  // The backup undoes the patch.
  const RunResult undo = put("0\n1\nagain.bin\nold_mbr.bin\n");
  EXPECT_EQ(undo.status, 0);
  EXPECT_EQ(differing_sectors(read_file(disk_), image_), "");
}

TEST_F(SectPut, WritesOneHundredTwentySixSectorsExactlyWhereTyped) {
  // A FAT16 boot area made by mkfs.fat, saved by SECTGET from drive 81, put at the partition.
  const std::string volume = dir_.file("volume.img");
  testsupport::FatVolumeOptions options;
  options.kind = testsupport::FatKind::fat16;
  options.hidden_sectors = 2048;
  ASSERT_TRUE(testsupport::make_fat_volume(volume, 8192, options));
  const RunResult got =
      on_disk("sectget", "0\n126\nboot_area.bin\n").drive(0x81, volume).args({"81"}).run();
  ASSERT_EQ(got.status, 0) << got.output;
  const std::string boot_area = read_file(volume).substr(0, 126 * 512);
  ASSERT_EQ(read_file(dir_.file("boot_area.bin")), boot_area);

  const RunResult r = put("800\n126\nbefore.bin\nboot_area.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, whole_patch("800"));
  EXPECT_EQ(differing_sectors(read_file(disk_), original_with(0x800, boot_area)), "");
  EXPECT_EQ(read_file(dir_.file("before.bin")), original(0x800, 126));
  // mtools reads the patched partition as the volume mkfs.fat made.
  const auto info = testsupport::tool_output(
      {"minfo", "-i", testsupport::mtools_target(disk_, 2048), "::"}, testsupport::mtools_env());
  ASSERT_TRUE(info);
  EXPECT_EQ(testsupport::parse_minfo(*info)["hidden sectors"], "2048") << *info;
}

TEST_F(SectPut, ImageLengthAndTheBackupAsImage) {
  // A longer image: only the first byte count bytes are used.
  const RunResult longer = put("1F\n1\nb1.bin\npatch.bin\n");
  EXPECT_EQ(longer.status, 0);
  EXPECT_EQ(longer.output, whole_patch("1F"));
  EXPECT_EQ(differing_sectors(read_file(disk_), original_with(0x1F, std::string(512, 'P'))), "");

  // The backup file itself as the image writes the sectors' own contents back.
  const std::string now = read_file(disk_);
  const RunResult same = put("3E80\n3\nsame.bin\nsame.bin\n");
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.output, whole_patch("3E80"));
  EXPECT_EQ(differing_sectors(read_file(disk_), now), "");
  EXPECT_EQ(read_file(dir_.file("same.bin")), original(0x3E80, 3));
}

TEST_F(SectPut, NonNumbersAskAgainAndTheWriteGoesWhereTyped) {
  const std::string long_name(76, 'n');
  const RunResult r =
      put("zz\n-\n0x\n7ff\ntwo\n2\n" + long_name + "\nb.bin\n" + long_name + "\npatch.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + lba_prompt + "\n" + lba_prompt + "\n" + lba_prompt + "\n" +
                          lba_prompt + "\n" + count_prompt + "\n" + count_prompt + "\n" +
                          reading("7FF") + text::save_name_prompt + "\n" + text::save_name_prompt +
                          "\n" + text::sectors_saved + image_prompt + image_prompt +
                          writing("7FF") + patched);
  EXPECT_EQ(differing_sectors(read_file(disk_), original_with(0x7FF, std::string(1024, 'P'))), "");
}

TEST_F(SectPut, EveryFailureEndsWithItsMessageAndNothingUnexpectedWritten) {
  testsupport::write_file(dir_.file("short.bin"), std::string(1023, 'S'));
  std::filesystem::create_directory(dir_.file("adir"));
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  const std::string error = "\n\nエラー発生セクター：10h ステータス：";
  struct Case {
    std::string name, input, faults, expected_tail;
    bool backup_saved;
    unsigned sectors_written = 0;  // of the two, before the failure
  };
  const std::string to_image = to_image_name("10").substr(banner.size());
  const std::vector<Case> cases = {
      {"count 0", "10\n0\n", "", lba_prompt + "\n" + count_prompt + "\n" + text::count_zero, false},
      {"count 127", "10\n127\n", "",
       lba_prompt + "\n" + count_prompt + "\n" + "\nPatchするセクター数が大きすぎます。\n", false},
      {"count -1", "10\n-1\n", "",
       lba_prompt + "\n" + count_prompt + "\n" + "\nPatchするセクター数が大きすぎます。\n", false},
      {"backup read fails", "10\n2\nb.bin\npatch.bin\n", "bad=11:40",
       lba_prompt + "\n" + count_prompt + "\n" + reading("10") + error + "40h\n\n", false},
      {"backup past the end", "3FFF\n2\nb.bin\npatch.bin\n", "",
       lba_prompt + "\n" + count_prompt + "\n" + reading("3FFF") + text::sector_error(0x3FFF, "A"),
       false},
      {"backup cannot be created", "10\n2\nno/dir/b.bin\npatch.bin\n", "",
       to_backup_name("10").substr(banner.size()) + text::cannot_create, false},
      {"image missing", "10\n2\nb.bin\nmissing.bin\n", "",
       to_image + "\nPatch ｲﾒｰｼﾞﾌｧｲﾙが見つかりません。\n", true},
      {"image is a directory", "10\n2\nb.bin\nadir\n", "",
       to_image + "\nPatch ｲﾒｰｼﾞﾌｧｲﾙが見つかりません。\n", true},
      {"image one byte short", "10\n2\nb.bin\nshort.bin\n", "",
       to_image + "\nｲﾒｰｼﾞﾌｧｲﾙの容量が不足です。\n", true},
      // A FIFO nobody writes to: no wait for a writer, and no data.
      {"image is an idle FIFO", "10\n2\nb.bin\nfifo\n", "",
       to_image + "\nｲﾒｰｼﾞﾌｧｲﾙの容量が不足です。\n", true},
      {"end of input at the image name", "10\n2\nb.bin\n", "", to_image + aborted, true},
      {"write fails at its start", "10\n2\nb.bin\npatch.bin\n", "wbad=10",
       to_image + writing("10") + error + "CCh\n\n", true},
      {"write fails midway", "10\n2\nb.bin\npatch.bin\n", "wbad=11:4",
       to_image + writing("10") + error + "4h\n\n", true, 1},
      {"write protected", "10\n2\nb.bin\npatch.bin\n", "readonly",
       to_image + writing("10") + error + "3h\n\n", true},
      // The patch is on the disk, but reading it back from the medium fails.
      {"read-back fails", "10\n2\nb.bin\npatch.bin\n", "vbad=11:40",
       to_image + writing("10") + error + "40h\n\n", true, 2},
      {"write lost", "10\n2\nb.bin\npatch.bin\n", "lostwrite=10-11",
       to_image + writing("10") + "\n\nVerify Error !!\n", true},
      {"second sector lost", "10\n2\nb.bin\npatch.bin\n", "lostwrite=11",
       to_image + writing("10") + "\n\nVerify Error !!\n", true, 1},
  };
  for (const Case& c : cases) {
    testsupport::write_file(disk_, image_);
    std::filesystem::remove(dir_.file("b.bin"));
    const RunResult r = put(c.input, c.faults);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, banner + c.expected_tail) << c.name;
    const std::string written(c.sectors_written * 512, 'P');
    EXPECT_EQ(differing_sectors(read_file(disk_), original_with(0x10, written)), "") << c.name;
    EXPECT_EQ(std::filesystem::exists(dir_.file("b.bin")), c.backup_saved) << c.name;
    if (c.backup_saved) {
      EXPECT_EQ(read_file(dir_.file("b.bin")), original(0x10, 2)) << c.name;
    }
  }
}

TEST_F(SectPut, OverwriteQuestionOfTheBackupFile) {
  const std::string backup = dir_.file("old.bin");
  const std::string old_contents(3000, 'o');
  for (const std::string refusal : {"n", "\n", "N", ""}) {
    testsupport::write_file(backup, old_contents);
    const RunResult r = put("20\n1\nold.bin\n" + refusal + "patch.bin\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, to_backup_name("20") + text::overwrite_question + aborted);
    EXPECT_EQ(read_file(backup), old_contents);
    EXPECT_EQ(differing_sectors(read_file(disk_), image_), "");
  }
  testsupport::write_file(backup, old_contents);
  const RunResult yes = put("20\n1\nold.bin\nypatch.bin\n");
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(yes.output, to_backup_name("20") + text::overwrite_question + "y\n" +
                            text::sectors_saved + image_prompt + writing("20") + patched);
  EXPECT_EQ(read_file(backup), original(0x20, 1));  // replaced completely
  EXPECT_EQ(differing_sectors(read_file(disk_), original_with(0x20, std::string(512, 'P'))), "");
}

TEST_F(SectPut, ImageIsOpenedForReadingOnly) {
  // The running test program itself cannot be opened for writing (text file busy), not even by
  // root: a patch from it only works when the image is opened for reading alone.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const int fd = ::open(self.c_str(), O_RDWR);
  if (fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "this kernel lets a running program be opened for writing";
  }
  std::filesystem::create_symlink(self, dir_.file("busy.img"));
  const RunResult r = put("30\n2\nb.bin\nbusy.img\n");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string image = read_file(self).substr(0, 1024);
  EXPECT_EQ(differing_sectors(read_file(disk_), original_with(0x30, image)), "");
}

TEST_F(SectPut, ReadOnlyDiskFileAnswersWriteProtected) {
  // A backing that cannot be opened for writing at all: a running program again.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const int fd = ::open(self.c_str(), O_RDWR);
  if (fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "this kernel lets a running program be opened for writing";
  }
  const std::string before = read_file(self);
  const RunResult r = on_disk("sectput", "0\n1\nb.bin\npatch.bin\n").drive(0x80, self).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, to_image_name("0") + writing("0") + text::sector_error(0, "3"));
  EXPECT_EQ(read_file(dir_.file("b.bin")), before.substr(0, 512));
  EXPECT_EQ(differing_sectors(read_file(self), before), "");
}

}  // namespace
