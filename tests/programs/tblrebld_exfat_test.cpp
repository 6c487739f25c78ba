// TBLREBLD on cards holding one exFAT volume by mkfs.exfat behind an MBR entry by sfdisk, their
// table wiped: the volume is found on a track boundary, or with /M on a 1 MiB boundary, and the
// entry proposed and written is the one sfdisk made (type 07h, the volume's length); the volume
// is then clean for fsck.exfat. A volume whose length no entry holds is refused on standard
// error, and a card formatted whole gets no table over its boot region.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "programs/tblrebld_expect.h"
#include "support/exfat_fixtures.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;
using namespace tblrebld_expect;

// A card of `layout`'s size with its table by sfdisk and its volume by mkfs.exfat (not filled:
// the table is what is rebuilt), then sector 0's table wiped; the partitions sfdisk read first.
std::optional<std::vector<ts::FixturePartition>> make_wiped_card(const ts::TempDir& dir,
                                                                 const ts::ExfatCardLayout& l) {
  const std::string card = dir.file("card.img");
  const std::string script = "start=" + std::to_string(l.volume_start) +
                             ", size=" + std::to_string(l.volume_sectors) + ", type=7\n";
  if (!ts::make_sfdisk_image(card, l.disk_sectors, 0x0E4FA7C2, script)) return std::nullopt;
  const auto made = ts::sfdisk_partitions(card);
  const std::string volume = dir.file("volume.img");
  if (!made ||
      !ts::make_exfat_volume(volume, l.volume_sectors,
                             {4096, "CARD", 0x1234ABCD, l.volume_start}) ||
      !ts::copy_into_image(volume, card, l.volume_start)) {
    return std::nullopt;
  }
  std::optional<Sector> mbr = ts::read_image_sector(card, 0);
  if (!mbr) return std::nullopt;
  std::fill(mbr->begin() + 0x1BE, mbr->begin() + 0x1FE, std::uint8_t{0});
  if (!ts::write_image_sector(card, 0, *mbr)) return std::nullopt;
  return made;
}

ts::RunResult tblrebld(const ts::TempDir& dir, const std::vector<std::string>& args) {
  return ts::ProgramRun("tblrebld")
      .drive(0x80, dir.file("card.img"))
      .args(args)
      .in(dir.path())
      .reply(patch_question, "y")
      .run();
}

TEST(TblrebldExfat, TheCardsEntryComesBackFromItsVolume) {
  struct Case {
    ts::ExfatCardLayout layout;
    std::vector<std::string> args;
  };
  const Case cases[] = {{ts::track_exfat_layout(), {"80"}}, {ts::mbr_exfat_layout(), {"80", "/M"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.name);
    ts::TempDir dir;
    const auto made = make_wiped_card(dir, c.layout);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->size(), 1u);
    const ts::RunResult r = tblrebld(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    const Record found{"exFAT", c.layout.volume_start, c.layout.volume_sectors};
    EXPECT_NE(r.output.find(record_line(found)), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n\n" + heading(found)), std::string::npos) << r.output;
    EXPECT_TRUE(r.output.ends_with(patch_question + "y\n" + recovered)) << r.output;
    EXPECT_EQ(ts::sfdisk_partitions(dir.file("card.img")), made);
    EXPECT_TRUE(
        ts::fsck_exfat_clean(dir.file("card.img"), c.layout.volume_start, c.layout.volume_sectors));
  }
}

TEST(TblrebldExfat, AVolumeLongerThanAnEntryHoldsIsRefusedOnStandardError) {
  ts::TempDir dir;
  const ts::ExfatCardLayout layout = ts::track_exfat_layout();
  ASSERT_TRUE(make_wiped_card(dir, layout));
  const std::string card = dir.file("card.img");
  std::optional<Sector> boot = ts::read_image_sector(card, layout.volume_start);
  ASSERT_TRUE(boot);
  put_le64(std::span<std::uint8_t, 8>(boot->data() + 0x48, 8), 0x100000000);
  ASSERT_TRUE(ts::write_image_sector(card, layout.volume_start, *boot));
  const std::string before = ts::read_file(card);

  const ts::RunResult r = tblrebld(dir, {"80"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("0000003F---BPB(exFAT):100000000\r\n"), std::string::npos) << r.output;
  EXPECT_NE(r.errors.find("a boot record at 3Fh declares 100000000h sectors, more than a table "
                          "entry holds: no partition proposed for it\n"),
            std::string::npos)
      << r.errors;
  EXPECT_NE(r.output.find("有効なBIOSパラメータブロックが見つかりませんでした！"),
            std::string::npos);
  EXPECT_TRUE(ts::read_file(card) == before);
}

// A card formatted whole, its boot region from sector 0: no table goes over that region, with
// /M or without, and standard error says why.
TEST(TblrebldExfat, ACardFormattedWholeGetsNoTable) {
  const ts::ExfatCardLayout layout = ts::bare_exfat_layout();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"80"}, {"80", "/M"}}) {
    SCOPED_TRACE(args.size());
    ts::TempDir dir;
    const std::string card = dir.file("card.img");
    ASSERT_TRUE(ts::make_exfat_volume(card, layout.volume_sectors, {}));
    const std::string before = ts::read_file(card);
    const ts::RunResult r = tblrebld(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(record_line({"exFAT", 0, layout.volume_sectors})), std::string::npos)
        << r.output;
    EXPECT_NE(r.errors.find("sector 0 holds an exFAT boot sector: the disk is one exFAT volume "
                            "without a partition table, and no table is written over its boot "
                            "region\n"),
              std::string::npos)
        << r.errors;
    EXPECT_TRUE(ts::read_file(card) == before);
    EXPECT_TRUE(ts::fsck_exfat_clean(card, 0, layout.volume_sectors));
  }
}

}  // namespace
