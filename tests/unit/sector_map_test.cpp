// The sector map's blocks and its mapfile text, built from marks as a scan or a copy makes them.
#include <gtest/gtest.h>

#include "common/sector_map.h"

namespace {

TEST(SectorMap, MarksJoinNeighboursAndLeaveGapsUntried) {
  SectorMap map = make_sector_map(100);
  mark_sectors(map, 0, 10, MapStatus::read);
  mark_sectors(map, 10, 5, MapStatus::read);  // joins the block before it
  mark_sectors(map, 15, 1, MapStatus::bad);
  mark_sectors(map, 20, 4, MapStatus::read);  // 16..19 were never tried
  mark_sectors(map, 22, 4, MapStatus::bad);   // overlaps what is done: only 24..25 count
  mark_sectors(map, 5, 2, MapStatus::bad);    // behind the work: left as it was
  const std::vector<MapBlock> expected = {
      {0, 15, MapStatus::read}, {15, 1, MapStatus::bad}, {16, 4, MapStatus::untried},
      {20, 4, MapStatus::read}, {24, 2, MapStatus::bad},
  };
  EXPECT_EQ(map.blocks, expected);
  EXPECT_EQ(map.worked_to, 26u);
}

TEST(SectorMap, TextCoversTheWholeDomainInBytes) {
  SectorMap map = make_sector_map(0x200);
  mark_sectors(map, 0x100, 0x7E, MapStatus::read);
  mark_sectors(map, 0x17E, 1, MapStatus::bad);
  EXPECT_EQ(sector_map_text(map, "SURFSCAN", false),
            "# Mapfile. Created by diskmend SURFSCAN\n"
            "# current_pos  current_status  current_pass\n"
            "0x0002FE00     ?               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00020000  ?\n"
            "0x00020000  0x0000FC00  +\n"
            "0x0002FC00  0x00000200  -\n"
            "0x0002FE00  0x00010200  ?\n");
  // A mark past the domain widens it; nothing untried is left after a finished run to its end.
  mark_sectors(map, 0x17F, 0x100, MapStatus::read);
  const std::string finished = sector_map_text(map, "DUPDISK", true);
  EXPECT_NE(finished.find("0x0004FE00     +               1\n"), std::string::npos);
  EXPECT_EQ(finished.substr(finished.size() - 26), "0x0002FE00  0x00020000  +\n");
}

TEST(SectorMap, AnEmptyDomainHasNoBlocks) {
  EXPECT_EQ(sector_map_text(make_sector_map(0), "SURFSCAN", true),
            "# Mapfile. Created by diskmend SURFSCAN\n"
            "# current_pos  current_status  current_pass\n"
            "0x00000000     +               1\n"
            "#      pos        size  status\n");
}

}  // namespace
