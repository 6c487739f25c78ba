// PARTMEND's start-up and list, held against what sfdisk reports of a disk fdisk partitioned:
// the master boot record listing, the drive report, the wait for Enter, the extended chain, the
// numbered list, and what the number prompt does with each kind of answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "partmend_fixture.h"
#include "support/messages.h"

namespace {

using namespace partmend_test;
using ts::RunResult;

// Runs the program with scripted keys and compares its output, whole or from the list onwards,
// with text composed by the fixture helpers. The base class gives each of the fixture's tests a
// fresh disk and reads the partition table with sfdisk before the test touches it, so reported_
// describes the undamaged chain. A test that alters or hides an extended record therefore writes
// its list lines by hand, while the master boot record part still comes from reported_. The run
// with many partitions needs another layout and builds its own disk without the fixture class.
class PartmendListing : public PartmendDiskTest {
 protected:
  std::string startup_text() const {
    return startup(reported_, disk_.total_sectors, partition_list(reported_));
  }
};

// The wait at "more" has to swallow everything before the line feed, including the 5, which would
// otherwise be taken as an answer. Only the 0 on the next line reaches the number prompt and
// cancels. The input literal is split after \x1b because a hex escape takes every hex digit that
// follows, so an unsplit "\x1b5" would be one character.
TEST_F(PartmendListing, ListsWhatSfdiskReportsAndIgnoresKeysOtherThanEnterAtMore) {
  // The keys before the line feed are not Enter; the line feed is.
  const RunResult r = partmend()
                          .input(
                              "x q\x1b"
                              "5\n0\n")
                          .run();
  EXPECT_EQ(r.output, startup_text() + "処理は、中断されました。\n");
  EXPECT_EQ(r.status, 1);
  // Both logical drives lie at absolute addresses, one track after their EBRs.
  EXPECT_NE(r.output.find(list_line(3, 0x06, 80388, 16002)), std::string::npos);
  // Cylinder 6 starts at 6 * 16065 = 96390, where the EBR lies; 63 sectors further is 96453, which
  // leaves 16065 - 63 = 16002 sectors.
  EXPECT_NE(r.output.find(list_line(4, 0x06, 96453, 16002)), std::string::npos);
}

TEST_F(PartmendListing, AnswersThatNameNoPartitionAreRefusedAndNonNumbersAskAgain) {
  struct Case {
    const char* answers;
    std::string after_list;
    int status;
  };
  // The list ends at #04, so 5 is the first number past it. A refused number ends the run, whereas
  // text that is no number brings the prompt back. The last case sends four lines but expects only
  // two further prompts before the cancel message, and its final line shows that a leading blank
  // and trailing text do not spoil the 0.
  const Case cases[] = {
      {"5\n", "\n" + unsupported, 1},
      {"-1\n", "\n" + unsupported, 1},
      {"99999\n", "\n" + unsupported, 1},
      {"abc\n0x1\n\n 0 tail\n",
       "\n" + number_prompt + "\n" + number_prompt + "処理は、中断されました。\n", 1},
  };
  for (const Case& c : cases) {
    // The line feed in front is the Enter for the wait at "more"; without it the first answer
    // would be used up there.
    const RunResult r = partmend().input(std::string("\n") + c.answers).run();
    EXPECT_EQ(r.output, startup_text() + c.after_list) << c.answers;
    EXPECT_EQ(r.status, c.status) << c.answers;
  }
}

TEST_F(PartmendListing, EmptyFirstEntryOfAnExtendedRecordIsListedAsOther) {
  const std::uint32_t first_ebr = disk_.find(5)->ebr_lba;
  std::optional<Sector> ebr = ts::read_image_sector(disk_.path, first_ebr);
  ASSERT_TRUE(ebr);
  // Clears the 16 bytes of the first table entry only. The second entry, at 0x1CE, still links to
  // the next EBR, so the chain goes on and #04 keeps its number. With a relative start of 0 the
  // emptied entry is listed at the address of the EBR itself, with 0 sectors.
  std::fill(ebr->begin() + 0x1BE, ebr->begin() + 0x1CE, std::uint8_t{0});
  ASSERT_TRUE(ts::write_image_sector(disk_.path, first_ebr, *ebr));

  const RunResult r = partmend().input("\n3\n").run();
  const std::string list = "===== 論理パーティーション情報 =====\n" +
                           list_line(1, 0x0C, 63, 80262) + list_line(2, 0x07, 112455, 32130) +
                           list_line(3, 0x00, first_ebr, 0) + list_line(4, 0x06, 96453, 16002);
  EXPECT_EQ(r.output, startup(reported_, disk_.total_sectors, list) + "\n" + unsupported);
  EXPECT_EQ(r.status, 1);
}

TEST_F(PartmendListing, WithoutTheDriveTotalTheTableBoundsTheChain) {
  // With the total withheld, a message takes the place of the drive report, and the list must
  // still hold all four partitions.
  const RunResult r = partmend().faults(0x80, "nototal").input("\n0\n").run();
  const std::string expected = banner + "指定されたHDD#：80h" + mbr_listing(reported_) + "\n" +
                               ts::text::no_total + "-----more-----\n\n" +
                               partition_list(reported_) + number_prompt +
                               "処理は、中断されました。\n";
  EXPECT_EQ(r.output, expected);
}

TEST_F(PartmendListing, UnreadableExtendedRecordEndsTheListThere) {
  const std::uint32_t second_ebr = disk_.find(6)->ebr_lba;
  // The fourth partition is not offered: its EBR could not be read.
  const RunResult r =
      partmend().faults(0x80, "bad=" + ts::hex(second_ebr) + ":40").input("\n4\n").run();
  const std::string list = "===== 論理パーティーション情報 =====\n" +
                           list_line(1, 0x0C, 63, 80262) + list_line(2, 0x07, 112455, 32130) +
                           list_line(3, 0x06, 80388, 16002);
  const std::string error = ts::text::sector_error(second_ebr, "40");
  // The read error stands between "more" and the list heading because the chain is walked before
  // any list line is printed.
  const std::string expected = banner + "指定されたHDD#：80h" + mbr_listing(reported_) +
                               drive_report(disk_.total_sectors) + "-----more-----\n\n" + error +
                               list + number_prompt + "\n" + unsupported;
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.status, 1);
}

TEST_F(PartmendListing, StartUpFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string faults;
    std::string tail;
  };
  const std::string usage = "\nUsage:PARTMEND Drv_No(80,81,..)\n";
  const Case cases[] = {
      {{}, "", usage},
      {{"8"}, "", usage},
      {{"800"}, "", usage},
      {{"90"}, "", usage},
      {{"80", "81"}, "", usage},
      {{"80"}, "noext", ts::text::no_ext},
      {{"80"}, "nobx", ts::text::no_ext},
      {{"80"}, "bad=0:20", ts::text::mbr_unreadable + ts::text::sector_error(0, "20")},
  };
  // The input would answer both prompts, so a run that got past its failure would print more than
  // the tail and fail the comparison.
  for (const Case& c : cases) {
    const RunResult r = partmend().faults(0x80, c.faults).args(c.args).input("\n1\n").run();
    EXPECT_EQ(r.output, banner + c.tail) << c.faults << " " << c.args.size();
    EXPECT_EQ(r.status, 1);
  }
}

// fdisk's chain of 22 logical drives behind one primary partition: the list offers 20.
TEST(PartmendManyPartitions, FirstTwentyAreListedAndOffered) {
  ts::TempDir dir;
  ts::DiskPlan plan;
  plan.cylinders = 23;
  plan.disk_id = 0xD15C0022;
  plan.partitions = {{1, 0x0C, 0, 1}, {2, 0x0F, 1, 22}};
  for (unsigned i = 0; i < 22; ++i) plan.partitions.push_back({5 + i, 0x06, 1 + i, 1});
  std::optional<ts::DiskFixture> disk = ts::make_partitioned_disk(dir.file("many.img"), plan);
  ASSERT_TRUE(disk);

  std::string list = "===== 論理パーティーション情報 =====\n" +
                     list_line(1, 0x0C, disk->find(1)->start_lba, disk->find(1)->sector_count);
  // One primary and 19 logical drives fill the 20 places. Logical drives count from 5 and follow
  // #01, so drive 5 is shown as #02 (5 - 3) and drive 23 as #20.
  for (unsigned n = 5; n < 5 + 19; ++n) {
    const ts::FixturePartition& p = *disk->find(n);
    list += list_line(n - 3, p.type_id, p.start_lba, p.sector_count);
  }
  list += "(21番目以降のパーティーションは表示していません)\n";

  // The disk holds 23 partitions in all: 21 is the first one left off the list and 23 the last,
  // and neither may be chosen although both exist.
  for (const char* number : {"21", "23"}) {
    const RunResult r =
        partmend_on(disk->path, dir.path()).input(std::string("\n") + number + "\n").run();
    const std::size_t at = r.output.find("===== ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(at), list + number_prompt + "\n" + unsupported) << number;
    EXPECT_EQ(r.status, 1);
  }
}

// fdisk's chain whose third EBR lies before the second (a logical drive added in the gap before
// existing ones): every logical drive sfdisk reports is listed, in chain order, and the FAT16
// and FAT32 drives behind the link that points back are handed to their generators.
TEST(PartmendBackwardChain, ListsEveryLogicalDriveSfdiskReportsAndOffersThem) {
  ts::TempDir dir;
  const std::optional<ts::DiskFixture> disk = ts::make_backward_chain_disk(dir.path());
  ASSERT_TRUE(disk);
  const auto reported = ts::sfdisk_partitions(disk->path);
  ASSERT_TRUE(reported);
  ASSERT_EQ(reported->size(), 6u);
  ASSERT_LT(disk->find(7)->start_lba, disk->find(6)->start_lba) << "the chain points back";

  const RunResult listed = partmend_on(disk->path, dir.path()).input("\n0\n").run();
  EXPECT_EQ(listed.output, startup(*reported, disk->total_sectors, partition_list(*reported)) +
                               "処理は、中断されました。\n");
  struct Case {
    const char* number;
    const char* generator;
    unsigned partition;
  };
  const Case cases[] = {{"4", "BOOTFX16", 7}, {"5", "BOOTFX32", 8}};
  for (const Case& c : cases) {
    const ts::FixturePartition& p = *disk->find(c.partition);
    const RunResult r =
        partmend_on(disk->path, dir.path()).input(std::string("\n") + c.number + "\n").run();
    char echo[64];
    std::snprintf(echo, sizeof echo, "\n>%s 80 %x %x\n", c.generator, p.start_lba, p.sector_count);
    EXPECT_NE(r.output.find(number_prompt + echo), std::string::npos) << c.number << r.output;
  }
}

// A FAT12 volume (mkfs.fat -F 12) behind type 01h is named, and refused: no generator rebuilds a
// FAT12 boot record.
TEST(PartmendFat12, TypeOneIsNamedFat12AndRefused) {
  ts::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_TRUE(ts::make_sfdisk_image(disk, 20480, 0xD15C0112, "start=63, size=16002, type=1\n"));
  ts::FatVolumeOptions options;
  options.kind = ts::FatKind::fat12;
  options.sectors_per_cluster = 4;
  options.hidden_sectors = 63;
  ASSERT_TRUE(ts::make_fat_volume(dir.file("fat12.img"), 16002, options));
  ASSERT_TRUE(ts::copy_into_image(dir.file("fat12.img"), disk, 63));
  const std::string before = ts::read_file(disk);
  const RunResult r = partmend_on(disk, dir.path()).input("\n1\n").run();
  EXPECT_NE(
      r.output.find("===== 論理パーティーション情報 =====\n"
                    "#01 01h(FAT12)  Start Adr=0000003Fh  Sectors=00003E82h  Size=     7MB\n" +
                    number_prompt + "\n" + unsupported),
      std::string::npos)
      << r.output;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ts::read_file(disk) == before);
}

}  // namespace
