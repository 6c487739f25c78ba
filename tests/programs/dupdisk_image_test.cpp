// DUPDISK on a whole disk built by fdisk, sfdisk, mkfs.fat, mtools and mkntfs: the exact
// transcript, then the copy held against the master by cmp and checked by fsck.fat and mtools;
// and a range of 2^32 sectors on drives of that size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;

const std::string banner = "DUPDISK Ver 1.4c  (C) 2026 diskmend\n\n";
const std::string confirmation =
    "\nドライブのイメージコピーを実施します。\n準備ができたら、<Enter>を押してください。<ESC>"
    "で中止。\n";
const std::string finished = "\n\nドライブのイメージコピーは、終了しました。\n";

std::string progress(std::uint32_t lba) { return "コピー中セクター：" + ts::hex(lba) + "h\r"; }

ts::RunResult run_dupdisk(const std::vector<std::string>& args, const std::string& master,
                          const std::string& work, const std::string& input) {
  return ts::ProgramRun("dupdisk")
      .drive(0x80, master)
      .drive(0x81, work)
      .args(args)
      .input(input)
      .timeout(240)
      .masking_dates()
      .run();
}

TEST(DupdiskImage, CopiesAPartitionedDiskThatCmpFsckAndMtoolsAccept) {
  ts::TempDir dir;
  const std::optional<ts::DiskFixture> disk = ts::make_standard_disk(dir.path());
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->total_sectors, 160650u);  // 10 cylinders: exactly 1275 runs, no rest run
  const std::string copy = dir.file("copy.img");
  ts::write_file(copy, std::string(std::size_t{disk->total_sectors} * 512, '\xEE'));

  const ts::RunResult r = run_dupdisk({"80-81"}, disk->path, copy, "\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  const std::string geometry =
      "拡張INT 13hから見えるパラメータ:10CYL-255HED-63SEC\n総物理セクター数：2738Ah\n";
  std::string expected = banner + "現在日時：<date>\nマスターHDD#：80h\n" + geometry +
                         "\nワークHDD#：81h\n" + geometry + confirmation + "\n";
  for (std::uint32_t at = 0; at < disk->total_sectors; at += 126) expected += progress(at);
  expected += progress(0x27389) + finished;
  EXPECT_TRUE(r.output == expected)
      << "transcript differs; first difference at byte "
      << std::mismatch(r.output.begin(), r.output.end(), expected.begin(), expected.end()).first -
             r.output.begin();

  const ts::ToolRun cmp = ts::run_tool({"cmp", disk->path, copy});
  EXPECT_EQ(cmp.status, 0) << cmp.output << cmp.errors;

  // fsck.fat reads a volume from its first byte: each FAT partition of the copy is taken out
  // into a file of its own.
  for (unsigned number : {1u, 2u, 5u}) {
    const ts::FixturePartition* p = disk->find(number);
    ASSERT_NE(p, nullptr);
    const std::string volume = dir.file("part" + std::to_string(number) + ".img");
    ASSERT_TRUE(ts::extract_from_image(copy, p->start_lba, p->sector_count, volume));
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
    EXPECT_EQ(fsck.status, 0) << "partition " << number << "\n" << fsck.output << fsck.errors;
  }
  // mtools reads the files of both trees straight out of the copy.
  for (unsigned number : {1u, 2u}) {
    const std::string target = ts::mtools_target(copy, disk->find(number)->start_lba);
    for (const ts::TreeFile& f : ts::standard_tree_files()) {
      const auto text = ts::tool_output({"mtype", "-i", target, "::/" + f.path}, ts::mtools_env());
      ASSERT_TRUE(text) << f.path;
      EXPECT_TRUE(*text == f.contents) << "partition " << number << " " << f.path;
    }
  }
}

// A range of all 2^32 sector addresses must not wrap to a count of 0 (nothing copied, reported
// as a success): it is copied run by run like any other, here until Escape after the first run.
TEST(DupdiskImage, TheRangeOfEveryAddressIsNotAnEmptyCopy) {
  ts::TempDir dir;
  const std::string master = dir.file("master.img");
  const std::string work = dir.file("work.img");
  constexpr off_t two_tib = off_t{1} << 41;
  for (const std::string& path : {master, work}) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, two_tib) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "the file system here cannot hold a sparse 2 TiB file";
  }
  // Sectors 1 to 125 carry data; sector 0 stays empty (an empty partition table).
  std::string first_run(125 * 512, '\0');
  for (std::size_t i = 0; i < first_run.size(); ++i) first_run[i] = static_cast<char>(i * 13 + 1);
  const std::string data_file = dir.file("data.bin");
  ts::write_file(data_file, first_run);
  ASSERT_TRUE(ts::copy_into_image(data_file, master, 1));

  const ts::RunResult r = run_dupdisk({"80-81", "/a:0-FFFFFFFF"}, master, work, "\na\x1b");
  EXPECT_EQ(r.status, 1);
  // Function 48h reports 2^32 sectors, and so do both drives' reports.
  const std::string drive_lines =
      "拡張INT 13hから見えるパラメータ:5205CYL-255HED-63SEC\n総物理セクター数：100000000h\n";
  EXPECT_EQ(r.output, banner + "現在日時：<date>\nマスターHDD#：80h\n" + drive_lines +
                          "\nワークHDD#：81h\n" + drive_lines +
                          "\n指定されたセクター領域：0h - FFFFFFFFh \n" + confirmation + "\n" +
                          progress(0) + "\n\n処理が、強制中断されました。\n");
  const auto copied = ts::read_image_sectors(work, 1, 125);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(*copied == first_run);
}

}  // namespace
