// The fixture of the program tests on disks the GPT governs: each layout's disk (labels by
// sfdisk, volumes by mkfs.fat and mkntfs) built once for the test program, each test on its own
// copy; and what those tests do to a disk: zero a sector, clear sector 0's table, and the
// protective entry's listing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fixtures.h"
#include "support/gpt_fixtures.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace gpt_test {

namespace ts = testsupport;

inline void zero_sector(const std::string& image, std::uint32_t lba) {
  ASSERT_TRUE(ts::write_image_sector(image, lba, Sector{}));
}

// Sector 0 with its four entries cleared (boot code and signature kept).
inline void clear_table(const std::string& image) {
  std::optional<Sector> mbr = ts::read_image_sector(image, 0);
  ASSERT_TRUE(mbr);
  std::fill(mbr->begin() + 0x1BE, mbr->begin() + 0x1FE, 0);
  ASSERT_TRUE(ts::write_image_sector(image, 0, *mbr));
}

// The protective entry as sfdisk writes it: CHS 0/0/2 to the clamped 1023/255/63, from sector 1
// to the disk's end.
inline std::string protective_listing(std::uint32_t disk_sectors) {
  return "\n物理パーテーション＃1:\n　Boot標識: 0　　ﾊﾟｰﾃｰｼｮﾝ種別: EE \n"
         "　ｽﾀｰﾄｱﾄﾞﾚｽ: 0CYL-0HED-2SEC　　ｴﾝﾄﾞｱﾄﾞﾚｽ: 1023CYL-255HED-63SEC \n"
         "　ｽﾀｰﾄ論理ｱﾄﾞﾚｽ: 1h　　総セクター数: " +
         ts::hex(disk_sectors - 1) + "h \n";
}

// A test on its own copy of the layout's disk, `disk_` in `dir_`.
class GptDiskTest : public ::testing::TestWithParam<ts::GptLayout> {
 protected:
  static void SetUpTestSuite() { shared_ = new ts::TempDir; }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  // The layout's pristine disk, built once per layout.
  void SetUp() override {
    const ts::GptLayout& layout = GetParam();
    pristine_ = shared_->file(layout.name + ".img");
    if (!std::filesystem::exists(pristine_)) {
      ASSERT_TRUE(ts::make_gpt_disk(pristine_ + ".part", layout, shared_->path()));
      std::filesystem::rename(pristine_ + ".part", pristine_);
    }
    copy_pristine();
  }

  void copy_pristine() {
    disk_ = dir_.file("disk.img");
    ASSERT_EQ(ts::run_tool({"cp", "--sparse=always", pristine_, disk_}).status, 0);
  }
  bool disk_as_made() const { return ts::run_tool({"cmp", "-s", pristine_, disk_}).status == 0; }

  static inline ts::TempDir* shared_ = nullptr;
  ts::TempDir dir_;
  std::string pristine_;
  std::string disk_;
};

}  // namespace gpt_test
