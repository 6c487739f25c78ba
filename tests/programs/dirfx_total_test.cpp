// DIRFX16 on a volume whose boot record declares FFFFFFFFh sectors: the scan ends at the drive's
// last sector, as DOS counts the volume, instead of failing chunk after chunk behind it.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;

TEST(DirfxTotal, AScanOfATotalOfFFFFFFFFhEndsAtTheDrivesLastSector) {
  ts::TempDir dir;
  const std::string volume = dir.file("volume.img");
  constexpr std::uint32_t sectors = 63 * 261;  // 130 chunks of 126 and a rest of 63
  ASSERT_TRUE(ts::make_fat_volume(volume, sectors, {ts::FatKind::fat16, 1, 0, 0x1616, "", 0, 0}));
  ASSERT_TRUE(ts::tool_output({"mmd", "-i", volume, "::/ONE", "::/TWO"}, ts::mtools_env()));
  std::optional<Sector> boot = ts::read_image_sector(volume, 0);
  ASSERT_TRUE(boot);
  put_le16(std::span<std::uint8_t, 2>(boot->data() + 0x13, 2), 0);
  put_le32(std::span<std::uint8_t, 4>(boot->data() + 0x20, 4), 0xFFFFFFFF);
  ASSERT_TRUE(ts::write_image_sector(volume, 0, *boot));

  const ts::RunResult r = ts::ProgramRun("dirfx16")
                              .args({"E:"})
                              .env("DOSDRIVE_E", volume)
                              .input("root.bin\n")
                              .in(dir.path())
                              .run();
  EXPECT_EQ(r.status, 1);  // the input ends at the Patch question
  EXPECT_NE(r.output.find("ボリュームの総セクター数：FFFFFFFFh"), std::string::npos);
  // Whole chunks of 126 sectors, the rest, then the drive's last sector; no read fails.
  std::string scan;
  std::uint32_t at = 0;
  for (; at + 126 <= sectors; at += 126) scan += "読み取り中セクター：" + ts::hex(at) + "h\r";
  ASSERT_LT(at, sectors);
  scan += "読み取り中セクター：" + ts::hex(at) + "h\r";
  scan += "読み取り中セクター：" + ts::hex(sectors - 1) + "h\r";
  const std::string found = "\n\nルート直下のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが 2 つ検出されました。\n";
  EXPECT_NE(r.output.find("入力して下さい:\n" + scan + found), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("セクターを読み取れませんでした"), std::string::npos);
}

}  // namespace
