// TBLREBLD on a sparse 3 TiB disk: the search goes past 2^32 sectors at the disk's own addresses,
// and a volume there, made by mkfs.fat, is listed with its line on standard error and left out
// of the table, which an MBR entry cannot describe; the volume below is proposed and written.
// The first volume declares nearly 2 TiB, so the second window already lies across 2^32 and
// the run reads two windows of the terabytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "programs/tblrebld_expect.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/sparse_disk.h"

namespace {

namespace ts = testsupport;
using namespace tblrebld_expect;

constexpr std::uint32_t first_size = 0xFFFFC000;  // sectors 3Fh to FFFFC03Eh
// On a track boundary past 2^32, inside the window that starts first_size after sector 0.
constexpr std::uint64_t far_start = 0x1000000F8;

TEST(TblrebldWide, AVolumeBeyond2TiBIsListedAndLeftOutOfTheTable) {
  ts::TempDir dir;
  const std::string disk = dir.file("3tib.img");
  if (auto why = ts::make_sparse_disk(disk, ts::three_tib_sectors)) GTEST_SKIP() << *why;
  // Below 2 TiB the boot record of a FAT32 volume, its size raised to nearly 2 TiB.
  const std::string volume = dir.file("fat32.img");
  ts::FatVolumeOptions o;
  o.kind = ts::FatKind::fat32;
  o.hidden_sectors = 63;
  ASSERT_TRUE(ts::make_fat_volume(volume, 80000, o));
  std::optional<Sector> boot = ts::read_image_sector(volume, 0);
  ASSERT_TRUE(boot);
  put_le32(std::span<std::uint8_t, 4>(boot->data() + 0x20, 4), first_size);
  ts::write_file(dir.file("boot.bin"), std::string(boot->begin(), boot->end()));
  ASSERT_TRUE(ts::copy_into_image(dir.file("boot.bin"), disk, 63));
  // Beyond 2 TiB a FAT32 volume of 40000 KiB formatted in place.
  ASSERT_TRUE(ts::tool_output({"mkfs.fat", "-F", "32", "-s", "1", "-i", "1234ABCD",
                               "--offset=" + std::to_string(far_start), disk, "40000"}));
  const std::optional<Sector> far = ts::read_image_sector(disk, far_start);
  ASSERT_TRUE(far);
  const std::uint32_t far_size = get_le32(std::span<const std::uint8_t, 4>(far->data() + 0x20, 4));

  const ts::RunResult r = ts::ProgramRun("tblrebld")
                              .drive(0x80, disk)
                              .args({"80"})
                              .in(dir.path())
                              .reply(patch_question, "y")
                              .run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output.find("2TiB"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(record_line({"FAT32", 63, first_size})), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Search Address：1000000F8h\r"), std::string::npos) << r.output;
  char far_line[48];
  std::snprintf(far_line, sizeof far_line, "1000000F8---BPB(FAT32):%08X\r\n", far_size);
  EXPECT_NE(r.output.find(far_line), std::string::npos) << r.output;
  EXPECT_NE(r.errors.find("a boot record at 1000000F8h declares " + ts::hex(far_size) +
                          "h sectors, a volume reaching past sector FFFFFFFFh, which a partition "
                          "table entry cannot describe: listed, not written into the table (a "
                          "disk beyond 2 TiB wants a GPT)\n"),
            std::string::npos)
      << r.errors;
  EXPECT_NE(r.output.find("\n\n" + heading({"FAT32", 63, first_size})), std::string::npos)
      << r.output;
  EXPECT_TRUE(r.output.ends_with(patch_question + "y\n" + recovered)) << r.output;
  EXPECT_EQ(ts::sfdisk_partitions(disk),
            (std::vector<ts::FixturePartition>{{1, 0x0C, 63, first_size, 0}}));
}

}  // namespace
