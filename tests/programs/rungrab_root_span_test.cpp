// RUNGRAB on a FAT16 volume whose root entry count is not a multiple of the 16 entries of a
// sector: 520 entries end half-way into the root's 33rd sector, which the volume still gives
// over whole to the root, so cluster 2 lies 33 sectors behind the FATs, not 32.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;

std::string contents_of(const std::string& name, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + name.size() * 31 + i / 512) & 0xFF);
  }
  return bytes;
}

TEST(RungrabRootSpan, ARootOf520EntriesIsRoundedUpToWholeSectors) {
  ts::TempDir dir;
  const std::string volume = dir.file("volume.img");
  // mkfs.fat -a keeps a root of 528 entries (33 sectors) as asked; mcopy puts two files in and
  // fsck.fat passes the volume. The count is then set to 520, which takes the same 33 sectors
  // (mtools itself would now look for cluster 2 one sector early, so it checks the volume before).
  ts::FatVolumeOptions options{ts::FatKind::fat16, 4, 0, 0x5200520, "ROOT520", 0, 528, true};
  ASSERT_TRUE(ts::make_fat_volume(volume, 20000, options));
  const std::string first = contents_of("FIRST.BIN", 5000);
  const std::string second = contents_of("SECOND.TXT", 40000);
  ts::write_file(dir.file("FIRST.BIN"), first);
  ts::write_file(dir.file("SECOND.TXT"), second);
  for (const char* name : {"FIRST.BIN", "SECOND.TXT"}) {
    ASSERT_TRUE(ts::tool_output({"mcopy", "-i", volume, dir.file(name), std::string("::/") + name},
                                ts::mtools_env()));
  }
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", "-v", volume});
  ASSERT_EQ(fsck.status, 0) << fsck.output;
  const std::optional<ts::FsckFigures> figures = ts::parse_fsck_figures(fsck.output);
  ASSERT_TRUE(figures);
  ASSERT_EQ(figures->data_area_sector - figures->root_dir_sector, 33u);
  std::optional<Sector> boot = ts::read_image_sector(volume, 0);
  ASSERT_TRUE(boot);
  put_le16(std::span<std::uint8_t, 2>(boot->data() + 0x11, 2), 520);
  ASSERT_TRUE(ts::write_image_sector(volume, 0, *boot));

  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  const ts::RunResult r =
      ts::ProgramRun("rungrab")
          .args({"*.*", "g:"})
          .env({{"DOSDRIVE_E", volume}, {"DOSCURDRIVE", "E"}, {"DOSDRIVE_G", out}})
          .in(dir.path())
          .run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  // The first file lies in cluster 2, which RUNGRAB now finds where the volume keeps it.
  const std::string address = "ファイル論理アドレス：" + ts::hex(figures->data_area_sector) + "h\n";
  EXPECT_NE(r.output.find(address), std::string::npos) << r.output;
  EXPECT_TRUE(ts::read_file(out + "/FIRST.BIN") == first);
  EXPECT_TRUE(ts::read_file(out + "/SECOND.TXT") == second);
}

}  // namespace
