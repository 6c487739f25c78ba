// RUNGRAB's decisions that need no drive: the search name of the file name argument, the
// destination path of a found file, the figures of a boot sector and the start
// sector arithmetic, and how many sectors a chunk reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file_extract/extract_plan.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;

std::string as_text(const std::array<std::uint8_t, 11>& name) {
  return std::string(name.begin(), name.end());
}

TEST(RungrabPlan, SearchNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"readme.txt", "README  TXT"},   {"abcdefghtx", "ABCDEFGHTX "},
      {"ABCDEFGHIJKL", "ABCDEFGHIJK"},  // past the extension: left out
      {"a.b.c", "A       C  "},         // each dot moves on to the extension
      {"*.*", "???????????"},          {"*", "????????   "},
      {"r*me.t*", "R???????T??"},      {"abcdefgh*", "ABCDEFGH???"},  // "*" in the extension
      {"*x.txt", "????????TXT"},       {"CHUNK?.BIN", "CHUNK?  BIN"},
      {".txt", "        TXT"},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(as_text(search_name(argument)), expected) << argument;
  }
}

TEST(RungrabPlan, TheDestinationIsInTheCurrentDirectoryOfItsDrive) {
  EXPECT_EQ(destination_path('d', "Long name.txt"), "d:.\\Long name.txt");
}

// The figures of boot sectors made by mkfs.fat, held against fsck.fat's data area.
TEST(RungrabPlan, TheFirstClusterLiesAtTheDataAreaOfEachFatType) {
  ts::TempDir dir;
  struct Case {
    const char* fat;
    std::uint32_t sectors;
    FileSystem type;
  };
  for (const Case& c : {Case{"12", 4000, FileSystem::fat1x}, Case{"16", 40000, FileSystem::fat1x},
                        Case{"32", 140000, FileSystem::fat32}}) {
    SCOPED_TRACE(c.fat);
    const std::string volume = dir.file(std::string("v") + c.fat);
    ASSERT_TRUE(ts::create_image(volume, c.sectors));
    ASSERT_TRUE(ts::tool_output({"mkfs.fat", "--invariant", "-F", c.fat, "-s", "2", volume}));
    const auto fsck = ts::parse_fsck_figures(ts::run_tool({"fsck.fat", "-v", "-n", volume}).output);
    ASSERT_TRUE(fsck);
    const Sector boot = *ts::read_image_sector(volume, 0);
    const std::optional<ExtractFigures> f = extract_figures(boot.data());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, c.type);
    EXPECT_EQ(f->chunk, 64u);
    EXPECT_EQ(start_sector(*f, 2), fsck->data_area_sector);
    EXPECT_EQ(start_sector(*f, 7), fsck->data_area_sector + 10);
    EXPECT_EQ(start_sector(*f, 0), fsck->data_area_sector - 4);
    Sector odd = boot;
    odd[0x0B] = 0x00;
    odd[0x0C] = 0x01;  // 256 bytes per sector: 128 sectors a chunk would overrun the buffer
    EXPECT_EQ(extract_figures(odd.data()), std::nullopt);
  }
  Sector blank{};
  EXPECT_EQ(extract_figures(blank.data()), std::nullopt);
}

TEST(RungrabPlan, AChunkReadsTheSectorsItsBytesNeed) {
  EXPECT_EQ(sectors_for(0, 512), 0u);
  EXPECT_EQ(sectors_for(1, 512), 1u);
  EXPECT_EQ(sectors_for(0x8000, 512), 64u);
  EXPECT_EQ(sectors_for(0x8000, 4096), 8u);
  EXPECT_EQ(sectors_for(4097, 4096), 2u);
}

}  // namespace
