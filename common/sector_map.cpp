// The sector map and its mapfile text.
#include "common/sector_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/bytes.h"
#include "platform/host/atomic_file.h"
#include "platform/process/process.h"

namespace {

void append_block(SectorMap& map, std::uint64_t first, std::uint64_t count, MapStatus status) {
  // Lets callers pass a gap or a tail without testing whether it is empty.
  if (count == 0) return;
  // Joins only a block that starts exactly where the last one ends: after sectors 0-7 read, a read
  // mark of 4 sectors at 8 makes one block of 12.
  if (!map.blocks.empty() && map.blocks.back().status == status &&
      map.blocks.back().first + map.blocks.back().count == first) {
    map.blocks.back().count += count;
    return;
  }
  map.blocks.push_back({first, count, status});
}

// The blocks up to the domain's end: the sectors after the last mark were not tried.
std::vector<MapBlock> closed_blocks(const SectorMap& map) {
  // Works on a copy, so the untried tail does not enter the map itself and marking can go on after
  // the text was made.
  SectorMap closed = map;
  const std::uint64_t end = closed.worked_to;
  // The comparison keeps the unsigned subtraction from wrapping. A domain of 100 worked to 40 gets
  // 60 untried sectors from 40.
  append_block(closed, end, map.domain > end ? map.domain - end : 0, MapStatus::untried);
  return closed.blocks;
}

std::string hex_bytes(std::uint64_t sectors) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX",
                static_cast<unsigned long long>(sectors * sector_size));
  return text;
}

struct RunMap {
  std::string path;
  std::string program;
  SectorMap map;
  bool finished = false;
};

// Empty unless start_run_map found a path; the other routines of the run's map test this first and
// then do nothing.
std::optional<RunMap> run_map;

void write_run_map() {
  if (!run_map) return;
  const std::string text = sector_map_text(run_map->map, run_map->program, run_map->finished);
  std::string why;
  if (!replace_file_atomically(run_map->path, text, &why)) {
    // A map that cannot be written is only reported on standard error; the exit under way goes on.
    std::fprintf(stderr, "DISKMEND_MAPFILE=%s: %s\n", run_map->path.c_str(), why.c_str());
  }
  // A second call finds no map and writes nothing.
  run_map.reset();
}

}  // namespace

SectorMap make_sector_map(std::uint64_t domain_sectors) {
  SectorMap map;
  map.domain = domain_sectors;
  return map;
}

void mark_sectors(SectorMap& map, std::uint64_t first, std::uint64_t count, MapStatus status) {
  // Taken from the unclipped `first`, so it must stay ahead of the max below.
  const std::uint64_t end = first + count;
  if (end <= map.worked_to) return;
  // Clipping comes before the gap is computed, or first - worked_to could wrap. Worked to 100, a
  // mark of 90-109 becomes 100-109 with no gap, while a mark of 120-129 first adds 100-119 as
  // untried.
  first = std::max(first, map.worked_to);
  append_block(map, map.worked_to, first - map.worked_to, MapStatus::untried);
  append_block(map, first, end - first, status);
  map.worked_to = end;
  map.domain = std::max(map.domain, end);
}

std::string sector_map_text(const SectorMap& map, std::string_view program, bool finished) {
  std::string text = "# Mapfile. Created by diskmend " + std::string(program) + "\n";
  text += "# current_pos  current_status  current_pass\n";
  text += hex_bytes(map.worked_to) + "     " + (finished ? '+' : '?') + "               1\n";
  text += "#      pos        size  status\n";
  for (const MapBlock& block : closed_blocks(map)) {
    text += hex_bytes(block.first) + "  " + hex_bytes(block.count) + "  " +
            static_cast<char>(block.status) + "\n";
  }
  return text;
}

void start_run_map(std::string_view program, std::uint64_t domain_sectors) {
  const char* path = std::getenv("DISKMEND_MAPFILE");
  if (path == nullptr || *path == '\0') return;
  // `finished` stays false until finish_run_map is called, so a run that ends early is written
  // with "?".
  run_map = RunMap{path, std::string(program), make_sector_map(domain_sectors), false};
  proc::on_exit(write_run_map);
}

void map_run_sectors(std::uint64_t first, std::uint64_t count, MapStatus status) {
  if (run_map) mark_sectors(run_map->map, first, count, status);
}

void finish_run_map() {
  if (run_map) run_map->finished = true;
}
