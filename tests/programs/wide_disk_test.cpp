// The programs on sparse 3 TiB disks: SURFSCAN, DUPDISK, SECTGET, SECTPUT and SECTVIEW at
// addresses beyond 2^32 sectors. Every run names a range near 2 TiB or a few sectors, so nothing
// reads more than a few hundred sectors of the terabytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/sector_map.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/sparse_disk.h"

namespace {

namespace ts = testsupport;
using ts::ProgramRun;
using ts::RunResult;

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}

// The geometry lines of a 3 TiB drive: the cylinder word as the query reports it (its low 16
// bits), the true total beside it.
std::string drive_lines() {
  const std::uint64_t cylinders = (ts::three_tib_sectors / (255 * 63)) & 0xFFFF;
  return "拡張INT 13hから見えるパラメータ:" + std::to_string(cylinders) +
         "CYL-255HED-63SEC\n総物理セクター数：180000000h\n";
}

// Sectors whose bytes tell them apart, `count` of them from `first`.
std::string marked_sectors(std::uint64_t first, unsigned count) {
  std::string bytes(std::size_t{count} * 512, '\0');
  for (unsigned i = 0; i < count; ++i) {
    const std::string mark = "sector " + hex(first + i);
    bytes.replace(std::size_t{i} * 512, mark.size(), mark);
    bytes[std::size_t{i} * 512 + 511] = static_cast<char>(i);
  }
  return bytes;
}

class WideDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("3tib.img");
    if (auto why = ts::make_sparse_disk(disk_, ts::three_tib_sectors)) GTEST_SKIP() << *why;
  }
  // `bytes` written into the disk at sector `lba`.
  void place(const std::string& image, std::uint64_t lba, const std::string& bytes) {
    const std::string file = dir_.file("place.bin");
    ts::write_file(file, bytes);
    ASSERT_TRUE(ts::copy_into_image(file, image, lba));
  }

  ts::TempDir dir_;
  std::string disk_;
};

TEST_F(WideDisk, SurfscanTestsARangeBeyond2TiBAndNamesItsBadSectors) {
  const std::string map = dir_.file("surf.map");
  const RunResult r = ProgramRun("surfscan")
                          .drive(0x80, disk_)
                          .faults(0x80, "bad=100000005;bad=5")
                          .args({"80", "/S", "/A:FFFFFFF0-10000000F"})
                          .env("DISKMEND_MAPFILE", map)
                          .masking_dates()
                          .run();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(drive_lines()), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("2TiB"), std::string::npos);
  EXPECT_NE(r.output.find("指定されたセクター領域：FFFFFFF0h - 10000000Fh \n"), std::string::npos);
  EXPECT_NE(r.output.find("エラー発生セクター：100000005h ステータス：10h"), std::string::npos);
  // Sector 5 below 2 TiB shares the low 32 bits of the bad one: a cut address would find it.
  EXPECT_EQ(r.output.find("エラー発生セクター：5h"), std::string::npos);
  EXPECT_NE(r.output.find("読み取り中セクター：10000000Fh\r"), std::string::npos);

  // The map covers the whole disk and marks the range at its own place.
  std::string why;
  const auto parsed = parse_sector_map(ts::read_file(map), &why);
  ASSERT_TRUE(parsed) << why;
  EXPECT_EQ(parsed->domain, ts::three_tib_sectors);
  const std::vector<MapBlock> expected = {
      {0, 0xFFFFFFF0, MapStatus::untried},
      {0xFFFFFFF0, 0x15, MapStatus::read},
      {0x100000005, 1, MapStatus::bad},
      {0x100000006, 0xA, MapStatus::read},
      {0x100000010, ts::three_tib_sectors - 0x100000010, MapStatus::untried},
  };
  EXPECT_EQ(parsed->blocks, expected);
}

TEST_F(WideDisk, SurfscanRefusesARangeThatEndsPastTheLastSector) {
  const RunResult r =
      ProgramRun("surfscan").drive(0x80, disk_).args({"80", "/A:17FFFFFF0-180000000"}).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("\n指定された、最大セクター数が大きすぎます。\n"), std::string::npos);
}

TEST_F(WideDisk, DupdiskCopiesARangeBeyond2TiBOfA3TiBPair) {
  const std::string work = dir_.file("work.img");
  if (auto why = ts::make_sparse_disk(work, ts::three_tib_sectors)) GTEST_SKIP() << *why;
  const std::uint64_t first = 0xFFFFFF00;
  const std::string data = marked_sectors(first, 0x200);
  place(disk_, first, data);
  const std::string map = dir_.file("copy.map");
  const RunResult r = ProgramRun("dupdisk")
                          .drive(0x80, disk_)
                          .drive(0x81, work)
                          .args({"80-81", "/a:FFFFFF00-1000000FF"})
                          .env("DISKMEND_MAPFILE", map)
                          .input("\n")
                          .timeout(240)
                          .masking_dates()
                          .run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.output.find("マスターHDD#：80h\n" + drive_lines()), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nワークHDD#：81h\n" + drive_lines()), std::string::npos);
  EXPECT_NE(r.output.find("\n指定されたセクター領域：FFFFFF00h - 1000000FFh \n"),
            std::string::npos);
  EXPECT_NE(r.output.find("コピー中セクター：1000000FFh\r"), std::string::npos);
  // The drive lines on standard error give the true count of both drives.
  EXPECT_NE(r.errors.find("6442450944 sectors"), std::string::npos) << r.errors;

  EXPECT_EQ(ts::read_image_sectors(work, first, 0x200), data);
  EXPECT_EQ(ts::read_image_sectors(work, 0, 1), std::string(512, '\0'));
  std::string why;
  const auto parsed = parse_sector_map(ts::read_file(map), &why);
  ASSERT_TRUE(parsed) << why;
  EXPECT_EQ(parsed->domain, ts::three_tib_sectors);
  const std::vector<MapBlock> expected = {
      {0, first, MapStatus::untried},
      {first, 0x200, MapStatus::read},
      {first + 0x200, ts::three_tib_sectors - first - 0x200, MapStatus::untried},
  };
  EXPECT_EQ(parsed->blocks, expected);
}

TEST_F(WideDisk, SectgetSavesAndSectputPatchesSectorsAcross2TiB) {
  const std::uint64_t first = 0xFFFFFFFE;  // two sectors below 2 TiB, two beyond
  const std::string data = marked_sectors(first, 4);
  place(disk_, first, data);
  const RunResult saved = ProgramRun("sectget")
                              .drive(0x80, disk_)
                              .args({"80"})
                              .input("FFFFFFFE\n4\nwide.bin\n")
                              .in(dir_.path())
                              .run();
  ASSERT_EQ(saved.status, 0) << saved.output;
  EXPECT_NE(saved.output.find("読み取り中セクター：FFFFFFFEh\n"), std::string::npos);
  EXPECT_EQ(ts::read_file(dir_.file("wide.bin")), data);

  const std::string patch = marked_sectors(0x17FFFFFFE, 2);  // the disk's last two sectors
  ts::write_file(dir_.file("patch.bin"), patch);
  const RunResult patched = ProgramRun("sectput")
                                .drive(0x80, disk_)
                                .args({"80"})
                                .input("17FFFFFFE\n2\nbackup.bin\npatch.bin\n")
                                .in(dir_.path())
                                .run();
  ASSERT_EQ(patched.status, 0) << patched.output;
  EXPECT_NE(patched.output.find("書き込み中セクター：17FFFFFFEh\r"), std::string::npos);
  EXPECT_EQ(ts::read_image_sectors(disk_, 0x17FFFFFFE, 2), patch);
  EXPECT_EQ(ts::read_file(dir_.file("backup.bin")), std::string(1024, '\0'));
  // Below 2 TiB, at the same low 32 bits, nothing was written.
  EXPECT_EQ(ts::read_image_sectors(disk_, 0x7FFFFFFE, 2), std::string(1024, '\0'));

  // An address past the last sector is a sector error, not a sector near 0.
  const RunResult past = ProgramRun("sectget")
                             .drive(0x80, disk_)
                             .args({"80"})
                             .input("180000000\n1\n")
                             .in(dir_.path())
                             .run();
  EXPECT_EQ(past.status, 1);
  EXPECT_NE(past.output.find("エラー発生セクター：180000000h ステータス：Ah"), std::string::npos)
      << past.output;
}

TEST_F(WideDisk, SectviewStepsAcross2TiBAndWrapsAtTheLastSector) {
  place(disk_, 0xFFFFFFFF, "BELOW");
  place(disk_, 0x100000000, "BEYOND");
  const RunResult r = ProgramRun("sectview")
                          .drive(0x80, disk_)
                          .args({"80"})
                          .input("FFFFFFFF\n +  - a17FFFFFFF\n +  \x1b")
                          .run();
  EXPECT_EQ(r.status, 0) << r.output.substr(0, 600);
  const char* in_turn[] = {"ダンプ・セクター：FFFFFFFFh", "ダンプ・セクター：100000000h",
                           "ダンプ・セクター：FFFFFFFFh", "ダンプ・セクター：17FFFFFFFh",
                           "ダンプ・セクター：00000000h"};
  std::size_t at = 0;
  for (const char* line : in_turn) {
    at = r.output.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.output.substr(0, 2000);
    at += std::string(line).size();
  }
  EXPECT_NE(r.output.find("42 45 59 4F 4E 44"), std::string::npos);  // "BEYOND"
}

// A FAT32 volume filled by mcopy and placed beyond 2 TiB: RUNGRAB reads its files through
// DOSDRIVE_E_START as from any other volume.
TEST_F(WideDisk, RungrabCopiesTheFilesOfAVolumeBeyond2TiB) {
  const std::string volume = dir_.file("fat32.img");
  ts::FatVolumeOptions o;
  o.kind = ts::FatKind::fat32;
  ASSERT_TRUE(ts::make_fat_volume(volume, 80000, o));
  const std::string contents = marked_sectors(0, 9).substr(0, 9 * 512 - 100);
  ts::write_file(dir_.file("far.bin"), contents);
  ASSERT_TRUE(ts::tool_output({"mcopy", "-i", volume, dir_.file("far.bin"), "::/FAR.BIN"},
                              ts::mtools_env()));
  const std::uint64_t start = ts::sector_2tib + 0x800;
  ASSERT_TRUE(ts::copy_into_image(volume, disk_, start));
  const std::string out = dir_.file("out");
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  const RunResult r = ProgramRun("rungrab")
                          .env({{"DOSDRIVE_E", disk_},
                                {"DOSDRIVE_E_START", hex(start)},
                                {"DOSCURDRIVE", "E"},
                                {"DOSDRIVE_G", out}})
                          .args({"*.*", "g:"})
                          .in(dir_.path())
                          .run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.output.find("ファイル名：FAR     BIN\nクラスタアドレス：3h\nファイル容量：4508"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(ts::read_file(out + "/FAR.BIN"), contents);
}

// An NTFS volume made by mkntfs on a GPT partition sgdisk placed beyond 2 TiB, its first sector
// zeroed: PARTMEND lists it at its wide start, without the 2 TiB notice, and restores the first
// sector from the backup in its last; ntfsinfo reads the volume again.
TEST_F(WideDisk, PartmendRestoresTheNtfsBootRecordOfAVolumeBeyond2TiB) {
  const std::uint64_t start = ts::sector_2tib + 0x800;
  const std::uint32_t sectors = 0x5000;
  ASSERT_TRUE(ts::tool_output({"sgdisk", "-n",
                               "1:" + std::to_string(start) + ":+" + std::to_string(sectors) + "",
                               "-t", "1:0700", disk_}));
  const std::string volume = dir_.file("ntfs.img");
  ASSERT_TRUE(ts::make_ntfs_volume(volume, sectors, 0));
  ASSERT_TRUE(ts::copy_into_image(volume, disk_, start));
  const std::optional<std::string> original = ts::read_image_sectors(disk_, start, 1);
  ASSERT_TRUE(original);
  place(disk_, start, std::string(512, '\0'));
  const auto ntfsinfo_reads = [&] {
    const std::string back = dir_.file("back.img");
    if (!ts::extract_from_image(disk_, start, sectors, back)) return false;
    const ts::ToolRun info = ts::run_tool({ts::find_tool("ntfsinfo"), "-m", back});
    return info.status == 0 && info.output.find("DISKMEND") != std::string::npos;
  };
  ASSERT_FALSE(ntfsinfo_reads());

  const RunResult r = ProgramRun("partmend")
                          .drive(0x80, disk_)
                          .args({"80"})
                          .in(dir_.path())
                          .input("\n1\nsave.bin\n")
                          .run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.output.find("===== 論理パーティーション情報 =====\n"
                          "#01 07h(NTFS )  Start Adr=100000800h  Sectors=00005000h  Size=    10MB\n"
                          "\n復旧するパーティーション番号を入力"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\nNTFS のBPBをバックアップレコードから修復しました。\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(ts::read_image_sectors(disk_, start, 1), original);
  EXPECT_EQ(ts::read_file(dir_.file("save.bin")), std::string(512, '\0'));
  EXPECT_TRUE(ntfsinfo_reads());
}

}  // namespace
