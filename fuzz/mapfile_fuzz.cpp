// The mapfile reader: a map it accepts covers its domain with blocks that follow one another,
// reads back the same from its own text, and gives stretches to copy that lie inside the range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/sector_map.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

void check_covers(const SectorMap& map) {
  std::uint64_t at = 0;
  for (const MapBlock& block : map.blocks) {
    check(block.first == at && block.count != 0);
    at += block.count;
  }
  check(at == map.domain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto map = parse_sector_map(text, &why);
  if (!map) {
    check(!why.empty());
    return 0;
  }
  check_covers(*map);
  const auto again = parse_sector_map(sector_map_text(*map, "DUPDISK", false), &why);
  check(again && again->blocks == map->blocks);
  const SectorMap over = map_over(*map, make_sector_map(map->domain));
  check(over.blocks == map->blocks);
  const std::uint64_t first = map->domain / 3;
  const std::uint64_t end = map->domain - map->domain / 5 + 7;
  std::uint64_t after = first;
  for (const MapBlock& area : areas_not_read(*map, first, end)) {
    check(area.first >= after && area.count != 0 && area.first + area.count <= end);
    after = area.first + area.count;
  }
  return 0;
}
