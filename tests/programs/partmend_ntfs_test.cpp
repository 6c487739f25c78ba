// PARTMEND's NTFS boot record restore on a volume mkntfs made: the first sector rebuilt from the
// backup in the partition's last sector and ntfsinfo reading the volume again; the save file
// always complete before the write; every failure with the disk left as it says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "partmend_fixture.h"
#include "support/messages.h"
#include "support/pipe_runner.h"

namespace fs = std::filesystem;

namespace {

using namespace partmend_test;
using ts::RunResult;

// Drives the repair dialogue on a private copy of one prepared disk whose NTFS boot sector has
// been zeroed, then compares the printed text, the exit status, the save file and the disk image.
// The suite builds the disk once; SetUp copies it, records the good boot sector, zeroes it and
// keeps the resulting image as the reference for what may have changed. Expected images are
// derived from that reference by replacing a single sector, so a stray write anywhere else is
// noticed. Scripted input supplies Enter for "more", 2 for the NTFS partition and then the name of
// the save file.
const std::string heading = "---- NTFSのBPBをバックアップレコードから修復します。----\n";
const std::string save_prompt = "Patchするｾｸﾀｰ情報を保存するﾌｧｲﾙ名を入力して下さい:";
const std::string restored = "\nNTFS のBPBをバックアップレコードから修復しました。\n";
const std::string no_backup_read = "\nBPBのバックアップレコードを読めません。";
const std::string zero_sector_bytes(512, '\0');

const std::string& overwrite_question = ts::text::overwrite_question;

std::string error_line(std::uint32_t lba, const std::string& status) {
  return ts::text::sector_error(lba, status);
}

// The NTFS volume of the fixture disk with its first sector zeroed; PARTMEND lists it as #02.
class PartmendNtfs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new ts::TempDir;
    // Formatting the volumes is done once for all tests. If it fails, pristine_ stays null and
    // each SetUp stops at its first assertion, so no test goes on to use the pointer. The image
    // lives in shared_, which must therefore last as long as pristine_ is used.
    std::optional<ts::DiskFixture> disk = make_partmend_disk(shared_->path(), true);
    if (disk) pristine_ = new ts::DiskFixture(*disk);
  }
  static void TearDownTestSuite() {
    delete pristine_;
    delete shared_;
  }

  void SetUp() override {
    ASSERT_NE(pristine_, nullptr);
    disk_ = dir_.file("disk.img");
    fs::copy_file(pristine_->path, disk_);
    const ts::FixturePartition& ntfs = *pristine_->find(3);
    start_ = ntfs.start_lba;
    // The backup is the partition's last sector: 112455 + 32130 - 1 = 144584.
    backup_ = ntfs.start_lba + ntfs.sector_count - 1;
    // The order matters from here on: the good sector is read before it is zeroed, and damaged_ is
    // read after that, so it is the exact image the program starts from.
    original_ = sector_of(disk_, start_);
    ASSERT_EQ(original_.substr(3, 8), "NTFS    ");
    ASSERT_EQ(sector_of(disk_, backup_).substr(3, 8), "NTFS    ");
    zero_sector(disk_, start_);
    damaged_ = ts::read_file(disk_);
  }

  ts::ProgramRun partmend() const { return partmend_on(disk_, dir_.path()); }

  // What the run printed after the number prompt.
  static std::string after_prompt(const RunResult& r) {
    const std::size_t at = r.output.find(number_prompt);
    // Without a prompt the whole output is returned, so that a failed comparison shows what was
    // printed instead.
    return at == std::string::npos ? r.output : r.output.substr(at + number_prompt.size());
  }

  // The disk image with sector `lba` replaced by `bytes`.
  std::string damaged_with(std::uint32_t lba, const std::string& bytes) const {
    std::string image = damaged_;
    // `bytes` must be exactly 512 long; any other length would shift everything behind the sector
    // and change the size of the image.
    image.replace(std::size_t{lba} * 512, 512, bytes);
    return image;
  }

  bool ntfsinfo_reads_volume() const {
    const ts::FixturePartition& ntfs = *pristine_->find(3);
    const std::string volume = dir_.file("volume.img");
    if (!ts::extract_from_image(disk_, ntfs.start_lba, ntfs.sector_count, volume)) return false;
    // Works on an extracted copy of the partition, so the tool cannot touch the disk image that
    // the tests compare. Success needs both exit status 0 and the text DISKMEND in the output.
    const ts::ToolRun info = ts::run_tool({ts::find_tool("ntfsinfo"), "-m", volume});
    fs::remove(volume);
    return info.status == 0 && info.output.find("DISKMEND") != std::string::npos;
  }

  static ts::TempDir* shared_;
  static ts::DiskFixture* pristine_;
  ts::TempDir dir_;
  std::string disk_;
  std::uint32_t start_ = 0;
  std::uint32_t backup_ = 0;
  std::string original_;
  std::string damaged_;
};

ts::TempDir* PartmendNtfs::shared_ = nullptr;
ts::DiskFixture* PartmendNtfs::pristine_ = nullptr;

TEST_F(PartmendNtfs, ZeroedFirstSectorIsRestoredFromTheBackupAndNtfsinfoReadsTheVolume) {
  // Shows that the zeroed sector really stops the tool from reading the volume; otherwise the same
  // check after the repair would prove nothing.
  ASSERT_FALSE(ntfsinfo_reads_volume());
  const RunResult r = partmend().input("\n2\nsave.bin\n").run();
  EXPECT_EQ(after_prompt(r), "\n" + heading + save_prompt + "\n" + restored);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sector_of(disk_, start_), original_);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two images of 10 * 16065 * 512
  // bytes, about 82 MB each.
  EXPECT_TRUE(ts::read_file(disk_) == damaged_with(start_, original_)) << "other sectors changed";
  // The save file receives the sector as it was before the patch, here all zeros, and not the data
  // written over it.
  EXPECT_EQ(ts::read_file(dir_.file("save.bin")), zero_sector_bytes);
  EXPECT_TRUE(ntfsinfo_reads_volume());
}

TEST_F(PartmendNtfs, BackupIsCopiedAsItStandsWhateverItsOtherFields) {
  std::string backup = sector_of(disk_, backup_);
  backup.replace(0x40, 6, "edited");
  // The explicit length 2 is needed: as a plain C string the replacement would end at its first
  // zero byte, and the sector would shrink to 510 bytes.
  backup.replace(510, 2, "\0\0", 2);  // no end signature: only the name is looked at
  ts::write_file(dir_.file("backup.bin"), backup);
  ASSERT_TRUE(ts::copy_into_image(dir_.file("backup.bin"), disk_, backup_));
  const RunResult r = partmend().input("\n2\nsave.bin\n").run();
  EXPECT_EQ(r.status, 0) << r.output;
  // Compared with the edited backup, not with original_, so a program that corrected or rebuilt
  // fields would fail here.
  EXPECT_EQ(sector_of(disk_, start_), backup);
}

TEST_F(PartmendNtfs, SectorCountOneOffFindsNoBackupAndChangesNothing) {
  for (const int off : {-1, +1}) {
    std::optional<Sector> mbr = ts::read_image_sector(disk_, 0);
    ASSERT_TRUE(mbr);
    // The third table entry starts at 0x1BE + 2 * 16 = 0x1DE, and its sector count is the
    // little-endian field 12 bytes in.
    const std::span<std::uint8_t, 4> count_field(mbr->data() + 0x1DE + 12, 4);
    // Converting -1 gives 0xFFFFFFFF, and the unsigned addition wraps, so 32130 becomes 32129. The
    // program then looks for the backup one sector too early, at 144583, and with +1 one too late,
    // at 144585.
    put_le32(count_field, get_le32(count_field) + static_cast<std::uint32_t>(off));
    ASSERT_TRUE(ts::write_image_sector(disk_, 0, *mbr));
    const std::string before = ts::read_file(disk_);

    const RunResult r = partmend().input("\n2\nsave.bin\n").run();
    EXPECT_EQ(after_prompt(r), "\n\nNTFS のバックアップBPBが在りません。\n") << off;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ts::read_file(disk_) == before) << off;
    EXPECT_FALSE(fs::exists(dir_.file("save.bin")));
    // Puts the correct table back for the next round. Without this, adding 1 to the 32129 left by
    // the first round would give the right count again and the backup would be found.
    ASSERT_TRUE(ts::write_image_sector(disk_, 0, *ts::read_image_sector(pristine_->path, 0)));
  }
}

TEST_F(PartmendNtfs, DiskFailuresThroughTheFaultList) {
  const std::string backup = sector_of(disk_, backup_);
  struct Case {
    std::string faults;
    std::string tail;
    bool saved;          // the save file holds the first sector as it was
    std::string sector;  // what the first sector holds afterwards
  };
  const std::string dialogue = heading + save_prompt + "\n";
  // The cases follow the order of the repair. Both boot sectors are read before the dialogue, so a
  // read failure there leaves no save file. Write failures come after the save and leave the zeros
  // in place. With vbad the write has succeeded and only reading back fails, so the sector already
  // holds the backup; with lostwrite the write is reported as done but nothing changes, and the
  // comparison afterwards finds that.
  const Case cases[] = {
      {"bad=" + ts::hex(backup_), no_backup_read + error_line(backup_, "10"), false,
       zero_sector_bytes},
      {"bad=" + ts::hex(start_) + ":40",
       "\nBPBセクター(主側)を読めません。" + error_line(start_, "40"), false, zero_sector_bytes},
      {"wbad=" + ts::hex(start_), dialogue + error_line(start_, "CC"), true, zero_sector_bytes},
      {"readonly", dialogue + error_line(start_, "3"), true, zero_sector_bytes},
      {"vbad=" + ts::hex(start_) + ":11", dialogue + error_line(start_, "11"), true, backup},
      {"lostwrite=" + ts::hex(start_), dialogue + "\nPatch処理でVerify Error が、発生しました。\n",
       true, zero_sector_bytes},
  };
  for (const Case& c : cases) {
    // A save file left by the previous case would bring up the overwrite question, and the vbad
    // case leaves a repaired disk, so both are reset.
    fs::remove(dir_.file("save.bin"));
    ts::write_file(disk_, damaged_);
    const RunResult r = partmend().faults(0x80, c.faults).input("\n2\nsave.bin\n").run();
    EXPECT_EQ(after_prompt(r), "\n" + c.tail) << c.faults;
    EXPECT_EQ(r.status, 1) << c.faults;
    EXPECT_TRUE(ts::read_file(disk_) == damaged_with(start_, c.sector)) << c.faults;
    if (c.saved) {
      EXPECT_EQ(ts::read_file(dir_.file("save.bin")), zero_sector_bytes) << c.faults;
    } else {
      EXPECT_FALSE(fs::exists(dir_.file("save.bin"))) << c.faults;
    }
  }
}

TEST_F(PartmendNtfs, BackupUnreadableAfterTheSaveLeavesTheSaveCompleteAndTheDiskUntouched) {
  ts::PipeRunner runner;
  ASSERT_TRUE(partmend().start_on(runner)) << runner.error();
  runner.send("\n2\n");
  // Waiting for the prompt guarantees that the first read of the backup is over before the image
  // is cut. Cutting earlier would make that first read fail, and the dialogue would never appear.
  ASSERT_TRUE(runner.expect(save_prompt, 10000)) << runner.output();
  // The backup sector goes missing between the first read and the second: the image now ends
  // right before it.
  ASSERT_EQ(truncate(disk_.c_str(), static_cast<off_t>(backup_) * 512), 0);
  runner.send("save.bin\n");
  EXPECT_EQ(runner.wait_exit(10000), 1);
  const std::size_t at = runner.output().find(save_prompt);
  EXPECT_EQ(runner.output().substr(at + save_prompt.size()),
            "\n" + no_backup_read + error_line(backup_, "A"));
  EXPECT_EQ(ts::read_file(dir_.file("save.bin")), zero_sector_bytes);
  // The shortened image must equal the same stretch of the starting image, which includes the boot
  // sector still being zero.
  EXPECT_TRUE(ts::read_file(disk_) == damaged_.substr(0, std::size_t{backup_} * 512));
}

TEST_F(PartmendNtfs, SaveDialogueFailuresLeaveTheDiskUntouched) {
  struct Case {
    std::string name;
    long file_size_limit;
    std::string tail;
  };
  // The first name fails when the file is created, because its directory does not exist. The
  // second can be created, but a limit of 100 bytes cannot take the 512 of a sector.
  const Case cases[] = {
      {"no/such/dir/save.bin", -1, ts::text::cannot_create},
      {"small.bin", 100, ts::text::medium_full},
  };
  for (const Case& c : cases) {
    const RunResult r =
        partmend().input("\n2\n" + c.name + "\n").file_size_limit(c.file_size_limit).run();
    EXPECT_EQ(after_prompt(r), "\n" + heading + save_prompt + "\n" + c.tail) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(ts::read_file(disk_) == damaged_) << c.name;
  }
}

TEST_F(PartmendNtfs, SecondRunWithTheSameNameAsksBeforeOverwriting) {
  ASSERT_EQ(partmend().input("\n2\nsave.bin\n").run().status, 0);
  const std::string repaired = ts::read_file(disk_);

  // The question is answered by a single key with no line feed. The expected texts show that y is
  // echoed and n is not.
  const RunResult refused = partmend().input("\n2\nsave.bin\nn").run();
  EXPECT_EQ(after_prompt(refused),
            "\n" + heading + save_prompt + "\n" + overwrite_question + ts::text::aborted);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(ts::read_file(dir_.file("save.bin")), zero_sector_bytes);
  EXPECT_TRUE(ts::read_file(disk_) == repaired);

  const RunResult accepted = partmend().input("\n2\nsave.bin\ny").run();
  EXPECT_EQ(after_prompt(accepted),
            "\n" + heading + save_prompt + "\n" + overwrite_question + "y\n" + restored);
  EXPECT_EQ(accepted.status, 0);
  // The disk was already repaired by the first run, so the sector saved this time is the good one.
  // Finding it in place of the zeros proves that the file was replaced.
  EXPECT_EQ(ts::read_file(dir_.file("save.bin")), original_);
  EXPECT_TRUE(ts::read_file(disk_) == repaired);
}

TEST_F(PartmendNtfs, NameOfSixtyFourCharactersIsTakenWholeALongerOneAsksAgain) {
  // One character over the limit. The prompt has to come back with the whole long line discarded;
  // if its last character were kept, it would end up in the next name and the file checked below
  // would not exist.
  const std::string long_name(65, 'n');
  const std::string name(64, 'm');
  const RunResult r = partmend().input("\n2\n" + long_name + "\n" + name + "\n").run();
  EXPECT_EQ(after_prompt(r), "\n" + heading + save_prompt + "\n" + save_prompt + "\n" + restored);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ts::read_file(dir_.file(name)), zero_sector_bytes);
  EXPECT_FALSE(fs::exists(dir_.file(long_name)));
}

}  // namespace
