// A map of the sectors a scan or a copy tried: read, unreadable, in a run that failed as a whole,
// or not tried. With DISKMEND_MAPFILE set, SURFSCAN and DUPDISK write it at their end, and on
// every other way out (Escape, a failure, a terminating signal), as a rescue mapfile that other
// recovery tools read (positions and sizes in bytes, hexadecimal; "+" read, "-" an unreadable
// sector, "*" a run that failed and was not read sector by sector, "?" not tried), so a
// technician can go on from where they stopped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `failed` is the rescue tools' "non-trimmed": the run failed, which of its sectors are bad is
// not known, so they are tried again.
enum class MapStatus : char { read = '+', bad = '-', failed = '*', untried = '?' };

struct MapBlock {
  std::uint64_t first = 0;  // sector
  std::uint64_t count = 0;  // sectors
  MapStatus status = MapStatus::untried;
  friend bool operator==(const MapBlock&, const MapBlock&) = default;
};

// The blocks from sector 0 to the end of the domain, in order, neighbours of one status joined.
struct SectorMap {
  std::uint64_t domain = 0;  // sectors
  std::vector<MapBlock> blocks;
  std::uint64_t worked_to = 0;  // the sector after the last one marked
};

SectorMap make_sector_map(std::uint64_t domain_sectors);

// Marks [first, first + count) read or bad. Marks come in ascending order (scans and copies go
// forward); the part of a mark before the sector already worked to is left as it was, and a mark
// past the domain widens it.
void mark_sectors(SectorMap& map, std::uint64_t first, std::uint64_t count, MapStatus status);

// The mapfile text: a comment naming the program, the current position line (the position
// worked to, "+" when `finished`, "?" otherwise, pass 1) and one line per block.
std::string sector_map_text(const SectorMap& map, std::string_view program, bool finished);

// ---- The map of this run ----

// Starts the run's map over `domain_sectors` when DISKMEND_MAPFILE names a file; without it
// nothing is kept and nothing is written. The map is written on every exit through proc::exit
// from here on: a loop that a terminating signal may end runs in a proc::SignalCheckpoints scope.
void start_run_map(std::string_view program, std::uint64_t domain_sectors);
void map_run_sectors(std::uint64_t first, std::uint64_t count, MapStatus status);
// The run went through to its end: the map says so when it is written.
void finish_run_map();
