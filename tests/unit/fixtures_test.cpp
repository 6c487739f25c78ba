// The disk fixtures themselves, checked with the tools that did not make them.
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_program.h"

namespace ts = testsupport;

namespace {

// The positions the fixture reports are checked against the raw image first, then each volume is
// cut out and handed to a checker for its own file system.
TEST(StandardDisk, LayoutIsDosLikeAndVolumesAreClean) {
  ts::TempDir dir;
  const auto disk = ts::make_standard_disk(dir.path());
  ASSERT_TRUE(disk);

  // EBRs lie on cylinder boundaries, one track before their logical drive.
  for (unsigned n : {5u, 6u}) {
    const ts::FixturePartition& p = *disk->find(n);
    EXPECT_EQ(p.ebr_lba % ts::fixture_cylinder, 0u) << n;
    EXPECT_EQ(p.start_lba - p.ebr_lba, ts::fixture_sectors_per_track) << n;
    // Read from the image itself, so the reported plan is compared with the bytes on disk. Entry 1
    // starts at 0x1BE and its type byte is 4 bytes in, at 0x1C2.
    const auto ebr = ts::read_image_sector(disk->path, p.ebr_lba);
    ASSERT_TRUE(ebr);
    EXPECT_EQ((*ebr)[0x1FE], 0x55);
    EXPECT_EQ((*ebr)[0x1C2], p.type_id);  // entry 1 type
  }

  for (unsigned n : {1u, 2u, 5u}) {
    const ts::FixturePartition& p = *disk->find(n);
    const std::string volume = dir.file("check.img");
    ASSERT_TRUE(ts::extract_from_image(disk->path, p.start_lba, p.sector_count, volume));
    // With -n fsck.fat only checks and changes nothing; status 0 means it found no errors.
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
    EXPECT_EQ(fsck.status, 0) << n << "\n" << fsck.output << fsck.errors;
  }
  const ts::FixturePartition& ntfs = *disk->find(6);
  const std::string volume = dir.file("ntfs.img");
  ASSERT_TRUE(ts::extract_from_image(disk->path, ntfs.start_lba, ntfs.sector_count, volume));
  const auto info = ts::tool_output({"ntfsinfo", "-m", "-t", volume});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Volume Name: DISKMEND"), std::string::npos);
}

TEST(StandardDisk, TreeReadsBackThroughMtoolsInsideTheDisk) {
  ts::TempDir dir;
  const auto disk = ts::make_standard_disk(dir.path());
  ASSERT_TRUE(disk);
  for (unsigned n : {1u, 2u}) {
    // The target carries the partition's start sector, so mtools reads the volume in place,
    // without extracting it.
    const std::string target = ts::mtools_target(disk->path, disk->find(n)->start_lba);
    for (const ts::TreeFile& f : ts::standard_tree_files()) {
      const auto contents =
          ts::tool_output({"mtype", "-i", target, "::/" + f.path}, ts::mtools_env());
      ASSERT_TRUE(contents) << f.path;
      EXPECT_EQ(*contents, f.contents) << n << " " << f.path;
      // mshowfat prints the cluster runs, e.g. "<8-9> <13>": more than one run is a fragment.
      const auto runs =
          ts::tool_output({"mshowfat", "-i", target, "::/" + f.path}, ts::mtools_env());
      ASSERT_TRUE(runs);
      // Each run opens with one '<', so "<8-9> <13>" counts 2. The comparison works both ways: a
      // file not marked fragmented must have at most one run.
      const auto count = std::count(runs->begin(), runs->end(), '<');
      EXPECT_EQ(count > 1, f.fragmented) << n << " " << *runs;
    }
    const auto gone = ts::run_tool({"mtype", "-i", target, "::/PHOTOS/TEMP.BIN"}, ts::mtools_env());
    EXPECT_NE(gone.status, 0);
  }
}

// Two builds in separate directories must match in every sector, so a clock time or random serial
// number in the image would fail here.
TEST(StandardDisk, BuildIsDeterministic) {
  ts::TempDir a, b;
  const auto first = ts::make_standard_disk(a.path());
  const auto second = ts::make_standard_disk(b.path());
  ASSERT_TRUE(first && second);
  const auto bytes_a = ts::read_image_sectors(first->path, 0, first->total_sectors);
  const auto bytes_b = ts::read_image_sectors(second->path, 0, second->total_sectors);
  ASSERT_TRUE(bytes_a && bytes_b);
  EXPECT_TRUE(*bytes_a == *bytes_b);
}

TEST(SmallDisks, SfdiskReportsThePlannedEntries) {
  ts::TempDir dir;
  const auto single = ts::make_partitioned_disk(dir.file("one.img"), ts::single_partition_plan());
  ASSERT_TRUE(single);
  ASSERT_EQ(single->partitions.size(), 1u);
  EXPECT_EQ(single->partitions[0].start_lba, 63u);
  EXPECT_EQ(single->partitions[0].type_id, 0x0C);

  const auto sparse = ts::make_partitioned_disk(dir.file("13.img"), ts::entries_1_and_3_plan());
  ASSERT_TRUE(sparse);
  const auto mbr = ts::read_image_sector(sparse->path, 0);
  ASSERT_TRUE(mbr);
  // Entries are 16 bytes from 0x1BE on, so entry 2 fills 0x1CE to 0x1DD and entry 4 ends at 0x1FD,
  // just before the signature.
  for (std::size_t at = 0x1CE; at < 0x1DE; ++at) EXPECT_EQ((*mbr)[at], 0) << at;  // entry 2
  for (std::size_t at = 0x1EE; at < 0x1FE; ++at) EXPECT_EQ((*mbr)[at], 0) << at;  // entry 4
  // Entry 3 starts at 0x1DE; its type byte is at 0x1DE + 4.
  EXPECT_EQ((*mbr)[0x1E2], 0x07);
}

TEST(Tools, MissingToolIsReportedNotRun) {
  const ts::ToolRun run = ts::run_tool({"no-such-fixture-tool"});
  // 127 is also the status a shell gives for a command it cannot find.
  EXPECT_EQ(run.status, 127);
  EXPECT_NE(run.errors.find("not installed"), std::string::npos);
}

TEST(ImageFiles, SectorsRoundTripAndShortReadsFail) {
  ts::TempDir dir;
  const std::string image = dir.file("x.img");
  ASSERT_TRUE(ts::create_image(image, 4));
  Sector s{};
  // The values wrap at 256 (byte 37 is 259, stored as 3) and repeat only after 256 bytes, so most
  // shifts within the sector would show.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(ts::write_image_sector(image, 3, s));
  EXPECT_EQ(ts::read_image_sector(image, 3), s);
  EXPECT_FALSE(ts::read_image_sector(image, 4));
  // Sectors 2 and 3 exist but 4 does not: the whole read fails instead of returning the two.
  EXPECT_FALSE(ts::read_image_sectors(image, 2, 3));
}

}  // namespace
