// A map of the sectors a scan or a copy tried: read, unreadable, in a run that failed as a whole,
// or not tried. With DISKMEND_MAPFILE set, SURFSCAN and DUPDISK write it while they run (at least
// every 30 seconds of marks), at their end, and on every other way out (Escape, a failure, a
// terminating signal), as a rescue mapfile that other recovery tools read (positions and sizes in
// bytes, hexadecimal; "+" read, "-" an unreadable sector, "*" a run that failed and was not read
// sector by sector, "?" not tried). DUPDISK's "+" is a sector on the work drive (the save on the
// way out comes after the drive's last flush), and DUPDISK goes on from its own map.
#pragma once

#include <cstdint>
#include <optional>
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

// Undoes the marks from `sector` on: the sectors there are not tried, the position worked to is
// at most `sector`.
void forget_marks_from(SectorMap& map, std::uint64_t sector);

// The mapfile text: a comment naming the program, the current position line (the position
// worked to, "+" when `finished`, "?" otherwise, pass 1) and one line per block.
std::string sector_map_text(const SectorMap& map, std::string_view program, bool finished);

// A mapfile read back: comment and empty lines, the current position line, then the blocks in
// order from position 0, one after the other, in whole sectors (numbers hexadecimal with "0x" or
// decimal). A block of "/" (tried, some sectors not yet read) counts as failed. Nothing, with
// the reason in *why, for a text that is not such a map. The map's blocks cover its domain.
std::optional<SectorMap> parse_sector_map(std::string_view text, std::string* why);

// What `run` marked laid over `base`: a sector `run` did not try keeps what `base` says of it.
// The position worked to is `run`'s.
SectorMap map_over(const SectorMap& base, const SectorMap& run);

// The stretches of [first, end) that `map` does not call read, in order, each as long as it
// goes (statuses "-", "*" and "?" joined; the status given is the first one's).
std::vector<MapBlock> areas_not_read(const SectorMap& map, std::uint64_t first, std::uint64_t end);

// ---- The map of this run ----

// "DISKMEND_MAPFILE=<path>: <what>" on standard error at once, the line every word about the
// map file takes.
void tell_about_map(const std::string& path, std::string_view what);

// The map DISKMEND_MAPFILE names, as the host holds it before a run: no variable or no such file
// (none), a map read (loaded), or a file that cannot be read or is not a map (refused, with why).
struct NamedMap {
  enum class Found { none, loaded, refused };
  Found found = Found::none;
  std::string path;
  SectorMap map;
  std::string why;
  std::string made_by;  // the program named in a map this system wrote ("SURFSCAN"), or empty
};
NamedMap read_named_map();

// Starts the run's map over `domain_sectors` when DISKMEND_MAPFILE names a file; without it
// nothing is kept (a map started before is dropped unwritten) and nothing is written. The map
// is written on every exit through proc::exit from here on: a loop that a terminating signal
// may end runs in a proc::SignalCheckpoints scope. With `base` (a map read before the run, of
// the same domain) the run's marks are laid over it.
void start_run_map(std::string_view program, std::uint64_t domain_sectors,
                   const SectorMap* base = nullptr);
// Marks sectors of the run's map.
void map_run_sectors(std::uint64_t first, std::uint64_t count, MapStatus status);
// Takes back the run's marks from `sector` on, as forget_marks_from does: a copy's writes there
// turned out not to be confirmed on its work drive. The save on the way out keeps none of them.
void forget_run_marks_from(std::uint64_t sector);
// Saves the map as it now stands (the run going on, current status "?") once
// `run_map_save_interval_ms` have passed since it was last saved. A program calls it where what
// it marked is done: a scan after a read, a copy once what it marked is durable on the medium.
// What was marked before the call is done, whether the map is saved or not.
void save_run_map_if_due();
// A copy's marks stand for writes that are on its work drive only once the drive is flushed.
// With `settle` given (a flush of the work drive, true when it succeeds), the save on the way
// out calls it first, so the map is saved after everything written is durable; when it fails,
// the marks made since save_run_map_if_due was last called are saved as not tried.
void settle_run_map_on_exit(bool (*settle)());
// Whether the map is due to be saved: a copy then makes its writes durable first.
bool run_map_save_due();
// The run went through to its end: the map says so when it is written.
void finish_run_map();

inline constexpr std::uint64_t run_map_save_interval_ms = 30000;
// The clock the saves while the run goes on are timed by (milliseconds; the host's steady clock
// unless a test drives its own).
void set_run_map_clock(std::uint64_t (*now_ms)());
