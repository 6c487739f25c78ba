// The exFAT card fixtures themselves, checked with the tools that did not make them.
#include "support/exfat_fixtures.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/gpt_fixtures.h"
#include "support/run_program.h"

namespace ts = testsupport;

namespace {

// Builds one card image per test in a temporary directory and checks it through outside tools and
// raw sector reads. The suite at the end supplies the layout, so both tests run on an MBR, a
// track, a GPT and a bare card. The first test takes the card as made and compares partition
// table, boot sector, both boot regions and file tree with the layout; the second damages it in
// several ways and asks which boot region still holds.
class ExfatCard : public testing::TestWithParam<ts::ExfatCardLayout> {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here keeps the test body from running, so the tests may rely on
    // the card being there.
    if (!ts::exfat_unavailable_reason().empty()) GTEST_SKIP() << ts::exfat_unavailable_reason();
    ASSERT_TRUE(ts::make_exfat_card(card(), GetParam(), dir_.path()));
  }
  std::string card() const { return dir_.file("card.img"); }
  std::uint32_t start() const { return GetParam().volume_start; }
  std::uint32_t sectors() const { return GetParam().volume_sectors; }

 private:
  ts::TempDir dir_;
};

TEST_P(ExfatCard, VolumeIsCleanWhereTheTableSaysAndHoldsTheTree) {
  const ts::ExfatCardLayout& l = GetParam();
  if (l.table == ts::ExfatTable::mbr) {
    const auto parts = ts::sfdisk_partitions(card());
    ASSERT_TRUE(parts);
    const std::vector<ts::FixturePartition> expected = {
        {1, 0x07, l.volume_start, l.volume_sectors, 0}};
    EXPECT_EQ(*parts, expected);
  } else if (l.table == ts::ExfatTable::gpt) {
    EXPECT_TRUE(ts::sgdisk_verify_clean(card()));
  }
  const auto boot = ts::read_image_sector(card(), start());
  ASSERT_TRUE(boot);
  // The name sits behind the three bytes of the jump instruction and is padded with blanks to
  // eight characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot->data()) + 3, 8), "EXFAT   ");
  EXPECT_EQ(le32_at(boot->data(), 0x40), l.volume_start);  // the partition offset
  EXPECT_EQ(le32_at(boot->data(), 0x64), 0x1234ABCDu);     // the serial number
  EXPECT_TRUE(ts::exfat_region_valid(card(), start(), 0));
  EXPECT_TRUE(ts::exfat_region_valid(card(), start(), ts::exfat_backup_region));
  EXPECT_TRUE(ts::fsck_exfat_clean(card(), start(), sectors()));
  EXPECT_TRUE(ts::exfat_files_match(card(), start(), sectors(), ts::exfat_tree_files()));
}

TEST_P(ExfatCard, EachDamageBreaksWhatItNames) {
  struct Row {
    ts::ExfatDamage damage;
    bool main_holds;
    bool backup_holds;
  };
  // With the volume at sector 0, disk sector 0 is its main boot sector, so the main region must
  // fail; on a partitioned card that sector lies outside the volume and both regions hold.
  const Row rows[] = {
      {ts::ExfatDamage::main_boot_sector, false, true},
      {ts::ExfatDamage::main_region, false, true},
      {ts::ExfatDamage::checksum_sector, false, true},
      {ts::ExfatDamage::backup_region, true, false},
      {ts::ExfatDamage::disk_sector_0, GetParam().volume_start != 0, true},
  };
  const std::string pristine = ts::read_file(card());
  for (const Row& row : rows) {
    // Each damage starts from the undamaged card, otherwise the failures of earlier rows would add
    // up.
    ts::write_file(card(), pristine);
    ASSERT_TRUE(ts::damage_exfat_card(card(), GetParam(), row.damage));
    EXPECT_EQ(ts::exfat_region_valid(card(), start(), 0), row.main_holds)
        << static_cast<int>(row.damage);
    EXPECT_EQ(ts::exfat_region_valid(card(), start(), ts::exfat_backup_region), row.backup_holds)
        << static_cast<int>(row.damage);
  }
  // Nothing restores the card after the loop, so it still carries the last row's damage, which
  // must stay disk_sector_0: that one leaves the sector all zeros.
  const auto mbr = ts::read_image_sector(card(), 0);
  ASSERT_TRUE(mbr);
  EXPECT_EQ(*mbr, Sector{});
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExfatCard,
                         testing::Values(ts::mbr_exfat_layout(), ts::track_exfat_layout(),
                                         ts::gpt_exfat_layout(), ts::bare_exfat_layout()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
