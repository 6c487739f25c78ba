// PARTMEND on exFAT cards made by mkfs.exfat and filled through an exfat-fuse mount, with an MBR
// entry and with a GPT: the volume is listed as 07h(exFAT), its main boot region comes back from
// the backup region after each damage the main region takes (fsck.exfat clean, every file equal
// by SHA-256, the replaced region saved first), and each refusal writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "programs/partmend_fixture.h"
#include "support/exfat_fixtures.h"
#include "support/fixtures.h"
#include "support/program_run.h"

namespace {

namespace ts = testsupport;
using partmend_test::number_prompt;

// The answers are piped in and not echoed, so the output of a repair runs straight from this file
// name prompt into `restored`, which begins with its own line feed.
const std::string restoring =
    "---- exFATのブート領域をバックアップ領域から修復します。----\n"
    "Patchするｾｸﾀｰ情報を保存するﾌｧｲﾙ名を入力して下さい:\n";
const std::string restored = "\nexFAT のブート領域をバックアップ領域から修復しました。\n";

// The fixture's `list_line` labels every 07h entry NTFS, so exFAT needs its own formatter. The
// size divides by 2048 sectors of 512 bytes per MB: 20000h sectors are 131072 / 2048 = 64 MB. The
// fixed #01 requires the volume to be the first one listed.
std::string exfat_line(const ts::ExfatCardLayout& l) {
  char line[128];
  std::snprintf(line, sizeof line, "#01 07h(exFAT)  Start Adr=%08Xh  Sectors=%08Xh  Size=% 6dMB\n",
                l.volume_start, l.volume_sectors, static_cast<int>(l.volume_sectors / 2048));
  return line;
}

class PartmendExfat : public testing::TestWithParam<ts::ExfatCardLayout> {
 protected:
  void SetUp() override {
    if (!ts::exfat_unavailable_reason().empty()) GTEST_SKIP() << ts::exfat_unavailable_reason();
    // Making a card is slow work with outside tools, so each layout is built once per process and
    // shared by the tests. They only read this image and do their damage on a copy in their own
    // `dir_`.
    static std::map<std::string, std::unique_ptr<ts::TempDir>> built;
    // `first` is true only when the name was new. The entry stays even if the build below fails,
    // so a later test on the same layout does not build again.
    auto [at, first] = built.try_emplace(GetParam().name);
    if (first) {
      at->second = std::make_unique<ts::TempDir>();
      ASSERT_TRUE(
          ts::make_exfat_card(at->second->file("card.img"), GetParam(), at->second->path()));
    }
    pristine_ = ts::read_file(at->second->file("card.img"));
    ASSERT_FALSE(pristine_.empty());
  }

  // A fresh copy of the card with `damage` done, and no save file of an earlier run.
  void fresh_card(std::optional<ts::ExfatDamage> damage) {
    // A save file left by an earlier case would break the check that a refusal creates none.
    std::filesystem::remove(dir_.file("save.bin"));
    ts::write_file(card(), pristine_);
    if (damage) {
      ASSERT_TRUE(ts::damage_exfat_card(card(), GetParam(), *damage));
    }
  }
  std::string card() const { return dir_.file("card.img"); }
  // Reads the 12 sectors of a boot region; `first` counts from the volume's start, 0 for the main
  // region and 12 for the backup.
  std::string region(std::uint32_t first) const {
    return ts::read_image_sectors(card(), GetParam().volume_start + first, 12).value_or("");
  }
  // The empty line answers the wait at "more", 1 picks the volume, and the last line names the
  // save file. A refusal ends before that name is asked for.
  ts::RunResult choose_the_volume() const {
    return partmend_test::partmend_on(card(), dir_.path()).input("\n1\nsave.bin\n").run();
  }

  ts::TempDir dir_;
  std::string pristine_;
};

TEST_P(PartmendExfat, TheMainRegionComesBackFromTheBackupAfterEachDamage) {
  const ts::ExfatCardLayout& l = GetParam();
  for (const ts::ExfatDamage damage :
       {ts::ExfatDamage::main_boot_sector, ts::ExfatDamage::main_region,
        ts::ExfatDamage::checksum_sector}) {
    SCOPED_TRACE(static_cast<int>(damage));
    fresh_card(damage);
    // Taken before the run, which overwrites these sectors; the save file must hold exactly them.
    const std::string damaged_main = region(0);
    const ts::RunResult r = choose_the_volume();
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    // Named exFAT even with its boot sector lost: the backup region's names it.
    EXPECT_NE(r.output.find(exfat_line(l) + number_prompt), std::string::npos) << r.output;
    EXPECT_TRUE(r.output.ends_with(number_prompt + "\n" + restoring + restored)) << r.output;
    EXPECT_TRUE(ts::read_file(dir_.file("save.bin")) == damaged_main);
    EXPECT_TRUE(region(0) == region(12));
    EXPECT_TRUE(ts::fsck_exfat_clean(card(), l.volume_start, l.volume_sectors));
    EXPECT_TRUE(
        ts::exfat_files_match(card(), l.volume_start, l.volume_sectors, ts::exfat_tree_files()));
  }
}

TEST_P(PartmendExfat, EachRefusalSaysWhyAndWritesNothing) {
  const ts::ExfatCardLayout& l = GetParam();
  struct Case {
    const char* name;
    std::vector<ts::ExfatDamage> damage;
    bool backup_checksum_changed;
    std::string message;
  };
  const Case cases[] = {
      {"both regions good: nothing to do",
       {},
       false,
       "\nexFAT のブート領域(主側)のチェックサムは正常です。修復の必要はありません。\n"},
      {"main region good, its backup lost: the main region is never written",
       {ts::ExfatDamage::backup_region},
       false,
       "\nexFAT のブート領域(主側)のチェックサムは正常です。修復の必要はありません。\n"},
      {"main checksum wrong and the backup lost",
       {ts::ExfatDamage::checksum_sector, ts::ExfatDamage::backup_region},
       false,
       "\nexFAT のバックアップブート領域が在りません。\n"},
      {"main boot sector lost, the backup's checksum wrong",
       {ts::ExfatDamage::main_boot_sector},
       true,
       "\nexFAT のバックアップブート領域のチェックサムが一致しません。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_card(std::nullopt);
    for (const ts::ExfatDamage d : c.damage) {
      ASSERT_TRUE(ts::damage_exfat_card(card(), l, d));
    }
    if (c.backup_checksum_changed) {
      // The checksum is the last sector of the 12-sector region, so the backup's is at 12 + 11 =
      // 23.
      Sector checksum = ts::read_image_sector(card(), l.volume_start + 23).value_or(Sector{});
      // The sector repeats one 4-byte checksum throughout. Byte 100 lies in copy 25, counting from
      // 0, so the first copy still matches and only a comparison that reaches further finds the
      // change.
      checksum[100] ^= 0x01;
      ASSERT_TRUE(ts::write_image_sector(card(), l.volume_start + 23, checksum));
    }
    // Taken after the damage, so the comparison shows that the run itself left every byte of the
    // card alone.
    const std::string before = ts::read_file(card());
    const ts::RunResult r = choose_the_volume();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.ends_with(number_prompt + "\n" + c.message)) << r.output;
    EXPECT_TRUE(ts::read_file(card()) == before);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("save.bin")));
  }
}

// The layout's name becomes the test name's suffix, where gtest accepts only letters, digits and
// underscores. It is also the key of the cards built in `SetUp`, so two layouts must not share
// one.
INSTANTIATE_TEST_SUITE_P(Cards, PartmendExfat,
                         testing::Values(ts::mbr_exfat_layout(), ts::gpt_exfat_layout()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
