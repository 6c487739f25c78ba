// PARTMEND on disks the GPT governs (labels by sfdisk, a FAT32 volume by mkfs.fat with files by
// mtools and an NTFS volume by mkntfs, on track boundaries and on 1 MiB boundaries): the list
// shows the GPT's partitions with the type byte their own sectors call for, never the protective
// entry; a zeroed FAT32 boot sector comes back through BOOTFX32's choice 3 and a zeroed NTFS boot
// sector from its backup, the disk then byte for byte what the tools made; partitions past
// sector FFFFFFFFh are listed and refused as below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "programs/bootfx_transcript.h"
#include "programs/gpt_fixture.h"
#include "programs/partmend_fixture.h"
#include "support/fixtures.h"
#include "support/gpt_fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"

namespace {

namespace ts = testsupport;
using namespace gpt_test;

using partmend_test::banner;
using partmend_test::number_prompt;
using partmend_test::unsupported;
const std::string cancelled = "処理は、中断されました。\n";

std::string list_line(unsigned number, const std::string& type, std::uint32_t start,
                      std::uint32_t count) {
  char line[128];
  std::snprintf(line, sizeof line, "#%02u %s  Start Adr=%08Xh  Sectors=%08Xh  Size=% 6dMB\n",
                number, type.c_str(), start, count, static_cast<int>(count / 2048));
  return line;
}

// Everything PARTMEND prints up to the number prompt; `between` goes after "-----more-----".
std::string startup(std::uint32_t disk_sectors, const std::string& mbr_listing,
                    const std::string& between, const std::string& lines) {
  const unsigned cylinders = disk_sectors / ts::fixture_cylinder;
  return banner + "指定されたHDD#：80h" + mbr_listing + "\n" +
         ts::text::geometry_lines(cylinders, 255, 63, disk_sectors) + "-----more-----\n\n" +
         between + "===== 論理パーティーション情報 =====\n" + lines + number_prompt;
}

class GptPartmend : public GptDiskTest {
 protected:
  // A fresh copy of the layout's disk, and no save file of an earlier run.
  void fresh_copy() {
    std::filesystem::remove(dir_.file("save.bin"));
    copy_pristine();
  }

  ts::ProgramRun partmend() const { return partmend_test::partmend_on(disk_, dir_.path()); }
};

// The list from the primary entries or the backup's, whatever is left of sector 0's table and of
// the primary header; the type byte from the volumes' own sectors, their backups when the first
// sector is lost.
TEST_P(GptPartmend, ListsTheGptPartitionsWithTheRepairTheirSectorsCallFor) {
  const ts::GptLayout& l = GetParam();
  const std::string fat32 = list_line(1, "0Ch(FAT32)", l.fat32_start, l.fat32_sectors);
  const std::string ntfs = list_line(2, "07h(NTFS )", l.ntfs_start, l.ntfs_sectors);
  const std::string protective = protective_listing(l.disk_sectors);
  struct Case {
    const char* name;
    bool table_cleared;
    std::vector<std::uint32_t> zeroed;
    std::string faults;
    std::string mbr_listing;
    std::string between;
    std::string lines;
    std::string errors = "";  // on standard error
  };
  const std::string from_backup =
      "the primary GPT header at sector 1 is not valid: the partitions are listed from the "
      "backup header at sector " +
      ts::text::hex(l.disk_sectors - 1) + "h\n";
  const Case cases[] = {
      {"healthy", false, {}, "", protective, "", fat32 + ntfs},
      {"primary header zeroed", false, {1}, "", protective, "", fat32 + ntfs, from_backup},
      {"primary header unreadable",
       false,
       {},
       "bad=1",
       protective,
       ts::text::sector_error(1, "10"),
       fat32 + ntfs,
       from_backup},
      {"table cleared, only the backup header", true, {1}, "", "", "", fat32 + ntfs, from_backup},
      {"both boot sectors zeroed: their backups tell",
       false,
       {l.fat32_start, l.ntfs_start},
       "",
       protective,
       "",
       fat32 + ntfs},
      {"FAT32 boot sector and its backup zeroed: its FAT tells",
       false,
       {l.fat32_start, l.fat32_start + 6},
       "",
       protective,
       "",
       fat32 + ntfs},
      {"FAT32 boot sectors and its first FAT's mark zeroed: the second FAT's tells",
       false,
       {l.fat32_start, l.fat32_start + 6, l.fat32_start + 32},
       "",
       protective,
       "",
       fat32 + ntfs},
      {"NTFS boot sector unreadable, its backup tells",
       false,
       {},
       "bad=" + ts::text::hex(l.ntfs_start),
       protective,
       ts::text::sector_error(l.ntfs_start, "10"),
       fat32 + ntfs},
      {"both headers zeroed",
       false,
       {1, l.disk_sectors - 1},
       "",
       protective,
       "",
       "(GPTのヘッダーとパーティーションエントリーを読めません)\n"},
      {"table cleared and both headers zeroed: no table of any kind",
       true,
       {1, l.disk_sectors - 1},
       "",
       "",
       "",
       "",
       "no partition table found: sector 0 holds no entry and no GPT header is valid; tblrebld "
       "/M searches the disk for its volumes and rebuilds the table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_copy();
    if (c.table_cleared) clear_table(disk_);
    for (std::uint32_t lba : c.zeroed) zero_sector(disk_, lba);
    const ts::RunResult r = partmend().faults(0x80, c.faults).input("\n0\n").run();
    EXPECT_EQ(r.output, startup(l.disk_sectors, c.mbr_listing, c.between, c.lines) + cancelled);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.status, 1);
  }
}

// The disk cut short inside the NTFS partition, as a copy onto a smaller disk leaves it: the
// primary header still holds, the NTFS entry runs past the disk's end and is listed with the
// notice, and choosing it is refused with it, nothing written.
TEST_P(GptPartmend, APartitionPastTheDisksEndIsListedWithTheNoticeAndRefused) {
  const ts::GptLayout& l = GetParam();
  const std::uint32_t cut = l.ntfs_start + l.ntfs_sectors / 2;
  std::filesystem::resize_file(disk_, std::uint64_t{cut} * 512);
  const std::string before = ts::read_file(disk_);
  const ts::RunResult r = partmend().input("\n2\n").run();
  const std::string notice_past_end = "\n※このパーティーションはディスクの終わりを越えています。\n";
  const std::string lines = list_line(1, "0Ch(FAT32)", l.fat32_start, l.fat32_sectors) +
                            list_line(2, "00h(Other)", l.ntfs_start, l.ntfs_sectors) +
                            notice_past_end;
  EXPECT_EQ(r.output,
            startup(cut, protective_listing(l.disk_sectors), "", lines) + "\n" + notice_past_end);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ts::read_file(disk_) == before);
}

// A DOS table written over the GPT with the GPT sectors left in place: an MBR disk, listed from
// its table as before.
TEST_P(GptPartmend, TableWithEntriesOverGptRemnantsIsListedFromTheTable) {
  const ts::GptLayout& l = GetParam();
  const std::string script =
      "label: dos\nlabel-id: 0x0d15c020\nstart=" + std::to_string(l.ntfs_start) +
      ", size=" + std::to_string(l.ntfs_sectors) + ", type=7\n";
  ASSERT_TRUE(ts::tool_output(
      {"sfdisk", "-q", "--wipe", "never", "--no-reread", "--no-tell-kernel", disk_}, {}, script));
  ASSERT_EQ(ts::read_image_sectors(disk_, 1, 1).value_or("").substr(0, 8), "EFI PART");
  const ts::RunResult r = partmend().input("\n0\n").run();
  const std::string lines = list_line(1, "07h(NTFS )", l.ntfs_start, l.ntfs_sectors);
  EXPECT_NE(r.output.find("-----more-----\n\n===== 論理パーティーション情報 =====\n" + lines +
                          number_prompt),
            std::string::npos)
      << r.output;
}

TEST_P(GptPartmend, ZeroedFat32BootSectorComesBackThroughBootfx32) {
  const ts::GptLayout& l = GetParam();
  zero_sector(disk_, l.fat32_start);
  char echo[64];
  std::snprintf(echo, sizeof echo, ">BOOTFX32 80 %x %x\n", l.fat32_start, l.fat32_sectors);
  const ts::RunResult r =
      partmend().input("\n1\nsave.bin\n").reply("0...処理を中断する。\n:", "3").timeout(120).run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(echo), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nミラー側BPBを、HDDのマスターBPBにPatchしました。\n"),
            std::string::npos)
      << r.output;

  EXPECT_EQ(ts::read_file(dir_.file("save.bin")), std::string(512, '\0'));
  EXPECT_TRUE(disk_as_made()) << "the disk differs from what sfdisk and mkfs.fat made";
  EXPECT_TRUE(ts::sgdisk_verify_clean(disk_));
  const std::string volume = dir_.file("fat32.img");
  ASSERT_TRUE(ts::extract_from_image(disk_, l.fat32_start, l.fat32_sectors, volume));
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
  EXPECT_EQ(fsck.status, 0) << fsck.output << fsck.errors;
  for (const ts::TreeFile& f : ts::standard_tree_files()) {
    const std::optional<std::string> read_back = ts::tool_output(
        {"mtype", "-i", ts::mtools_target(disk_, l.fat32_start), "::" + f.path}, ts::mtools_env());
    EXPECT_TRUE(read_back && *read_back == f.contents) << f.path;
  }
}

// Both FAT32 boot sectors lost: the FAT's mark types the entry, BOOTFX32 gets it, and the record
// it generates (checked against the volume first) leaves fsck.fat and mtools reading it whole.
TEST_P(GptPartmend, Fat32WithBothBootSectorsLostIsRebuiltByBootfx32) {
  const ts::GptLayout& l = GetParam();
  zero_sector(disk_, l.fat32_start);
  zero_sector(disk_, l.fat32_start + 6);
  const ts::RunResult r =
      partmend().input("\n1\nsave.bin\n").reply("0...処理を中断する。\n:", "1").timeout(120).run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\n修復したBPBをHDDにPatchしました。\n"), std::string::npos) << r.output;
  const std::string volume = dir_.file("fat32.img");
  ASSERT_TRUE(ts::extract_from_image(disk_, l.fat32_start, l.fat32_sectors, volume));
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
  // The record sizes the volume by its partition, which mkfs.fat rounded down on 1 MiB
  // boundaries: the free count FSInfo keeps is then short by those clusters.
  std::string remarks = bootfx::unexplained_fsck_remarks(fsck.output + fsck.errors, "DISKMEND");
  if (remarks.starts_with("Free cluster summary wrong")) remarks.erase(0, remarks.find("\n  ") + 1);
  if (remarks.starts_with("  Auto-correcting.\n")) remarks.erase(0, remarks.find('\n') + 1);
  EXPECT_EQ(remarks, "");
  for (const ts::TreeFile& f : ts::standard_tree_files()) {
    const std::optional<std::string> read_back =
        ts::tool_output({"mtype", "-i", volume, "::" + f.path}, ts::mtools_env());
    EXPECT_TRUE(read_back && *read_back == f.contents) << f.path;
  }
}

TEST_P(GptPartmend, ZeroedNtfsBootSectorComesBackFromItsBackup) {
  const ts::GptLayout& l = GetParam();
  zero_sector(disk_, l.ntfs_start);
  const ts::RunResult r = partmend().input("\n2\nsave.bin\n").run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.output.ends_with(number_prompt +
                                 "\n---- NTFSのBPBをバックアップレコードから修復します。----\n"
                                 "Patchするｾｸﾀｰ情報を保存するﾌｧｲﾙ名を入力して下さい:\n"
                                 "\nNTFS のBPBをバックアップレコードから修復しました。\n"))
      << r.output;

  EXPECT_EQ(ts::read_file(dir_.file("save.bin")), std::string(512, '\0'));
  EXPECT_TRUE(disk_as_made()) << "the disk differs from what sfdisk and mkntfs made";
  EXPECT_TRUE(ts::sgdisk_verify_clean(disk_));
  const std::string volume = dir_.file("ntfs.img");
  ASSERT_TRUE(ts::extract_from_image(disk_, l.ntfs_start, l.ntfs_sectors, volume));
  const std::optional<std::string> info = ts::tool_output({"ntfsinfo", "-m", volume});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("DISKMEND"), std::string::npos) << *info;
}

INSTANTIATE_TEST_SUITE_P(Layouts, GptPartmend,
                         ::testing::Values(ts::track_aligned_gpt_layout(),
                                           ts::mebibyte_aligned_gpt_layout()),
                         [](const auto& layout) { return layout.param.name; });

// A FAT16 volume on a GPT disk goes to BOOTFX16 with its start and size, as a 06h entry does.
TEST(GptPartmendFat16, Fat16VolumeIsHandedToBootfx16) {
  ts::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_TRUE(ts::create_image(disk, 0x9000));
  ASSERT_TRUE(ts::tool_output({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk}, {},
                              "label: gpt\nfirst-lba: 34\nstart=2048, size=32768\n"));
  ts::FatVolumeOptions options;
  options.kind = ts::FatKind::fat16;
  options.hidden_sectors = 2048;
  ASSERT_TRUE(ts::make_fat_volume(dir.file("fat16.img"), 32768, options));
  ASSERT_TRUE(ts::copy_into_image(dir.file("fat16.img"), disk, 2048));
  const ts::RunResult r =
      ts::ProgramRun("partmend").drive(0x80, disk).args({"80"}).in(dir.path()).input("\n1\n").run();
  const std::string list = "===== 論理パーティーション情報 =====\n" +
                           list_line(1, "06h(FAT16)", 2048, 32768) + number_prompt +
                           "\n>BOOTFX16 80 800 8000\nBOOTFX16 Ver 0.9";
  EXPECT_NE(r.output.find(list), std::string::npos) << r.output;
  EXPECT_EQ(r.status, 1) << "BOOTFX16 ends at the end of input";
}

// mkfs.fat's default FAT16 (its reserved area padded) with the standard tree, on a GPT disk, its
// boot sector lost: its FAT's mark types it 06h, BOOTFX16 gets it and its record, patched,
// leaves a volume fsck.fat and mtools read whole.
TEST(GptPartmendFat16, LostFat16BootSectorIsTypedByItsFatAndRebuiltByBootfx16) {
  ts::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_TRUE(ts::create_image(disk, 0x9000));
  ASSERT_TRUE(ts::tool_output({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk}, {},
                              "label: gpt\nfirst-lba: 34\nstart=2048, size=32768\n"));
  ts::FatVolumeOptions options;
  options.kind = ts::FatKind::fat16;
  options.sectors_per_cluster = 4;
  options.hidden_sectors = 2048;
  const std::string volume = dir.file("fat16.img");
  ASSERT_TRUE(ts::make_fat_volume(volume, 32768, options));
  ASSERT_TRUE(ts::fill_standard_tree(volume, 0, dir.path()));
  ASSERT_TRUE(ts::copy_into_image(volume, disk, 2048));
  ASSERT_TRUE(ts::write_image_sector(disk, 2048, Sector{}));
  const ts::RunResult r = ts::ProgramRun("partmend")
                              .drive(0x80, disk)
                              .args({"80"})
                              .in(dir.path())
                              .input("\n1\nsave.bin\n")
                              .reply("0...処理を中断する。\n:", "1")
                              .timeout(120)
                              .run();
  EXPECT_NE(r.output.find(list_line(1, "06h(FAT16)", 2048, 32768) + number_prompt +
                          "\n>BOOTFX16 80 800 8000\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\n修復したBPBをHDDにPatchしました。\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(ts::extract_from_image(disk, 2048, 32768, volume));
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
  EXPECT_EQ(bootfx::unexplained_fsck_remarks(fsck.output + fsck.errors, "DISKMEND"), "");
  for (const ts::TreeFile& f : ts::standard_tree_files()) {
    const std::optional<std::string> read_back =
        ts::tool_output({"mtype", "-i", volume, "::" + f.path}, ts::mtools_env());
    EXPECT_TRUE(read_back && *read_back == f.contents) << f.path;
  }
}

// A disk of more than 2^32 sectors (a sparse file) labelled by sgdisk: a partition below sector
// FFFFFFFFh, one across it and one beyond it, all empty. Each is read at its own sectors, found
// holding no volume and listed 00h as below 2 TiB, and choosing one is refused as a type nobody
// repairs. With the disk cut short inside the third, that one runs past the end: listed and
// refused with the past-end notice, its sectors unread.
TEST(GptPartmendBeyond2TiB, PartitionsPastFFFFFFFFhAreListedAndRefusedAsBelow) {
  ts::TempDir dir;
  const std::string disk = dir.file("big.img");
  const std::uint64_t sectors = (std::uint64_t{1} << 32) + 0x10000;
  if (ts::run_tool({"truncate", "-s", std::to_string(sectors * 512), disk}).status != 0) {
    GTEST_SKIP() << "the file system here cannot hold a sparse file over 2 TiB";
  }
  ASSERT_TRUE(ts::tool_output(
      {"sgdisk", "-n", "1:2048:+1M", "-n", "2:4294965248:+2M", "-n", "3:4294971392:+1M", disk}));
  const std::string past_end = "\n※このパーティーションはディスクの終わりを越えています。\n";
  const std::string first_two =
      list_line(1, "00h(Other)", 2048, 2048) +
      "#02 00h(Other)  Start Adr=FFFFF800h  Sectors=00001000h  Size=     2MB\n";
  const std::string third =
      "#03 00h(Other)  Start Adr=100001000h  Sectors=00000800h  Size=     1MB\n";
  struct Case {
    std::uint64_t disk_sectors;
    std::string number;
    std::string lines;
    std::string refusal;
  };
  const Case cases[] = {
      {sectors, "2", first_two + third, unsupported},
      {sectors, "3", first_two + third, unsupported},
      {0x100001400, "3", first_two + third + past_end, past_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk_sectors);
    std::filesystem::resize_file(disk, c.disk_sectors * 512);
    // Function 48h's cylinders as the report shows them: the low 16 bits.
    const auto cylinders = static_cast<unsigned>(c.disk_sectors / ts::fixture_cylinder & 0xFFFF);
    const std::string start = banner + "指定されたHDD#：80h" + protective_listing(0) + "\n" +
                              ts::text::geometry_lines(cylinders, 255, 63, c.disk_sectors) +
                              "-----more-----\n\n===== 論理パーティーション情報 =====\n" + c.lines +
                              number_prompt;
    const ts::RunResult r = ts::ProgramRun("partmend")
                                .drive(0x80, disk)
                                .args({"80"})
                                .in(dir.path())
                                .input("\n" + c.number + "\n")
                                .run();
    EXPECT_EQ(r.output, start + "\n" + c.refusal);
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
