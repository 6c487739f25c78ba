// The sector map, its mapfile text and its reading back, and the map of this run with its saves.
#include "common/sector_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "common/file_read.h"
#include "platform/host/atomic_file.h"
#include "platform/host/drive_lines.h"
#include "platform/process/process.h"

namespace {

// Joins the new stretch to the last block when the status is the same and the two touch: {0, 8,
// read} followed by 8 more read sectors from 8 becomes {0, 16, read}. A count of zero adds
// nothing, so callers may pass an empty gap untested. The order is not checked here: `first` must
// not lie before the end of the last block.
void append_block(SectorMap& map, std::uint64_t first, std::uint64_t count, MapStatus status) {
  if (count == 0) return;
  if (!map.blocks.empty() && map.blocks.back().status == status &&
      map.blocks.back().first + map.blocks.back().count == first) {
    map.blocks.back().count += count;
    return;
  }
  map.blocks.push_back({first, count, status});
}

// The first sector after the last block, 0 for a map without blocks. It looks at the last block
// only and so depends on the blocks being in ascending order.
std::uint64_t blocks_end(const SectorMap& map) {
  return map.blocks.empty() ? 0 : map.blocks.back().first + map.blocks.back().count;
}

// The blocks up to the domain's end: the sectors after the last block were not tried.
std::vector<MapBlock> closed_blocks(const SectorMap& map) {
  // Works on a copy: the untried tail must not enter the stored map, where the next mark is
  // appended right after the last block.
  SectorMap closed = map;
  const std::uint64_t end = blocks_end(closed);
  append_block(closed, end, map.domain > end ? map.domain - end : 0, MapStatus::untried);
  return closed.blocks;
}

std::string hex_bytes(std::uint64_t sectors) {
  char text[32];
  // Eight digits are the least, not the most: a larger position simply gets longer, and 16 digits
  // with "0x" still fit the buffer.
  std::snprintf(text, sizeof text, "0x%08llX",
                static_cast<unsigned long long>(sectors * sector_size));
  return text;
}

// ---- reading a mapfile back ----

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    // "\r" counts as a blank, so a text with CR LF line ends reads the same, and a line holding
    // only blanks gives no words.
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    // When no blank follows, the search gives npos, the largest value, which min turns into the
    // end of the line.
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// A byte count as the rescue tools write it: hexadecimal after "0x", or decimal.
std::optional<std::uint64_t> byte_number(std::string_view word) {
  int base = 10;
  // A bare "0x" is not taken as hexadecimal; it is then read as decimal, stops at the "x" and is
  // refused below.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    word.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  // The whole word has to be a number: "12z" stops early and is refused, as is a value that does
  // not fit 64 bits.
  if (error != std::errc{} || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return value;
}

std::optional<MapStatus> block_status(std::string_view word) {
  if (word.size() != 1) return std::nullopt;
  switch (word[0]) {
    case '+': return MapStatus::read;
    case '-': return MapStatus::bad;
    case '*':
    // MapStatus has no value of its own for "/", so such a block is written back as "*".
    case '/': return MapStatus::failed;
    case '?': return MapStatus::untried;
    default: return std::nullopt;
  }
}

// Lets the parser store the reason and return nothing in one statement. `why` is written without a
// test, so it must not be null.
std::optional<SectorMap> refuse_line(std::string* why, const char* what, std::size_t line) {
  *why = std::string(what) + " (line " + std::to_string(line) + ")";
  return std::nullopt;
}

// One block line added to `map`; the reason when it does not fit.
const char* add_block_line(SectorMap& map, const std::vector<std::string_view>& words) {
  if (words.size() != 3) return "not a map";
  const std::optional<std::uint64_t> pos = byte_number(words[0]);
  const std::optional<std::uint64_t> size = byte_number(words[1]);
  const std::optional<MapStatus> status = block_status(words[2]);
  if (!pos || !size || !status) return "not a map";
  if (*pos % sector_size != 0 || *size % sector_size != 0) return "not in whole sectors";
  // blocks_end is 0 for an empty map, so the test below also makes the first block start at
  // position 0. The sum of position and size wraps to less than the position when it overflows 64
  // bits, which refuses the line.
  const std::uint64_t first = *pos / sector_size;
  const std::uint64_t count = *size / sector_size;
  // The end of every block is a byte position too, as the map's text gives it.
  if (first != blocks_end(map) || count == 0 || *pos + *size < *pos) {
    return "blocks that do not follow one another";
  }
  // Neighbouring lines of one status are joined here, so the map read back can have fewer blocks
  // than the text has lines.
  append_block(map, first, count, *status);
  return nullptr;
}

// The position line: a position, a status character and, from some writers, a pass number.
bool position_line(const std::vector<std::string_view>& words) {
  // Only the form is checked: any single character passes as the status, and the position is not
  // kept.
  return (words.size() == 2 || words.size() == 3) && byte_number(words[0]) &&
         words[1].size() == 1 && (words.size() == 2 || byte_number(words[2]));
}

// ---- the map of this run ----

std::uint64_t steady_now_ms() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::uint64_t (*clock_ms)() = steady_now_ms;

struct RunMap {
  std::string path;
  std::string program;
  SectorMap map;
  // Kept apart from `map`, so forgetting marks of this run uncovers what the earlier map said
  // instead of losing it.
  std::optional<SectorMap> base;
  bool finished = false;
  std::uint64_t saved_at_ms = 0;
  std::string reported;  // the reason of the last failed save said on standard error
  // The position worked to when the program last said its marks were done (save_run_map_if_due).
  std::uint64_t done_to = 0;
  bool (*settle_on_exit)() = nullptr;  // makes what was marked durable before the last save
};

// Empty while no map is kept. The marking and saving calls test it first, so a program can make
// them whether or not a mapfile is named.
std::optional<RunMap> run_map;

// Writes the whole map anew each time. `run_map` must be set, which both callers check. A failed
// save does not stop the run; it is only reported.
void save_run_map() {
  const SectorMap shown = run_map->base ? map_over(*run_map->base, run_map->map) : run_map->map;
  const std::string text = sector_map_text(shown, run_map->program, run_map->finished);
  std::string why;
  if (replace_file_atomically(run_map->path, text, &why)) return;
  // Said once, not at every save of a long run.
  if (why == run_map->reported) return;
  // A different reason later on is said again; only a repeat of the last one stays quiet.
  run_map->reported = why;
  tell_about_map(run_map->path, why);
}

// The save on the way out. A copy's work drive is settled first, so the map saved follows what
// the drive holds; when that fails, the marks made since the last done point are not saved, since
// a failed flush leaves unknown which of the writes they stand for reached the medium.
void write_run_map() {
  if (!run_map) return;
  if (run_map->settle_on_exit != nullptr && !run_map->settle_on_exit()) {
    // With marks up to sector 5000 and the last done point at 4096, sectors 4096 to 4999 lose
    // their marks and show what the base map says, or untried without one.
    forget_marks_from(run_map->map, run_map->done_to);
  }
  save_run_map();
  // Dropping the map makes a second call of this exit hook do nothing.
  run_map.reset();
}

constexpr std::string_view map_heading = "# Mapfile. Created by diskmend ";

// The program a map of this system's names in its first line; empty for another writer's.
std::string program_of(std::string_view text) {
  if (!text.starts_with(map_heading)) return {};
  text.remove_prefix(map_heading.size());
  return std::string(text.substr(0, text.find_first_of("\r\n")));
}

// A map larger than this is not one of a disk's; reading it is refused rather than tried.
constexpr off_t largest_map_bytes = off_t{64} << 20;

NamedMap refused(NamedMap named, std::string why) {
  named.found = NamedMap::Found::refused;
  named.why = std::move(why);
  return named;
}

}  // namespace

SectorMap make_sector_map(std::uint64_t domain_sectors) {
  SectorMap map;
  map.domain = domain_sectors;
  return map;
}

// Appends only past `worked_to`. With 100 sectors worked to, a mark of 20 from 90 adds just
// sectors 100 to 109, while a mark from 150 first records 100 to 149 as untried. This keeps the
// blocks free of gaps and overlaps, which blocks_end and the text rely on.
void mark_sectors(SectorMap& map, std::uint64_t first, std::uint64_t count, MapStatus status) {
  const std::uint64_t end = first + count;
  if (end <= map.worked_to) return;
  first = std::max(first, map.worked_to);
  append_block(map, map.worked_to, first - map.worked_to, MapStatus::untried);
  append_block(map, first, end - first, status);
  map.worked_to = end;
  map.domain = std::max(map.domain, end);
}

// Drops the blocks that start at or after `sector`, then shortens the one that crosses it: for
// blocks 0 to 99 and 100 to 149, sector 120 leaves the second with 20 sectors. The domain stays,
// so the sectors taken back turn up as untried in closed_blocks, and mark_sectors can mark them
// again.
void forget_marks_from(SectorMap& map, std::uint64_t sector) {
  if (sector >= map.worked_to) return;
  while (!map.blocks.empty() && map.blocks.back().first >= sector) map.blocks.pop_back();
  if (!map.blocks.empty()) {
    MapBlock& last = map.blocks.back();
    last.count = std::min(last.count, sector - last.first);
  }
  map.worked_to = sector;
}

std::string sector_map_text(const SectorMap& map, std::string_view program, bool finished) {
  std::string text = std::string(map_heading) + std::string(program) + "\n";
  text += "# current_pos  current_status  current_pass\n";
  text += hex_bytes(map.worked_to) + "     " + (finished ? '+' : '?') + "               1\n";
  text += "#      pos        size  status\n";
  for (const MapBlock& block : closed_blocks(map)) {
    // The values of MapStatus are the mapfile's own characters, so the cast is the whole
    // translation.
    text += hex_bytes(block.first) + "  " + hex_bytes(block.count) + "  " +
            static_cast<char>(block.status) + "\n";
  }
  return text;
}

std::optional<SectorMap> parse_sector_map(std::string_view text, std::string* why) {
  SectorMap map;
  bool position_seen = false;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t newline = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, newline);
    // The last line may lack its newline; the min keeps the removal within the text.
    text.remove_prefix(std::min(newline + 1, text.size()));
    ++line_number;
    const std::vector<std::string_view> words = words_of(line);
    // Skipped lines have already been counted, so the line number in a refusal is the one an
    // editor shows.
    if (words.empty() || words[0].starts_with('#')) continue;
    // The first line that is neither empty nor a comment has to be the position line; the ones
    // after it are blocks.
    if (!position_seen) {
      if (!position_line(words)) return refuse_line(why, "not a map", line_number);
      position_seen = true;
      continue;
    }
    if (const char* wrong = add_block_line(map, words)) {
      return refuse_line(why, wrong, line_number);
    }
  }
  if (map.blocks.empty()) {
    *why = "not a map (no blocks)";
    return std::nullopt;
  }
  // The end of the blocks serves as both domain and position worked to; the position given in the
  // text plays no part.
  map.domain = map.worked_to = blocks_end(map);
  return map;
}

// Sweeps both maps at once, moving `at` from one block edge to the next, so the status is constant
// in each piece. With base 0 to 99 read and run 0 to 49 untried, 50 to 59 bad, the result is 0 to
// 49 read, 50 to 59 bad, 60 to 99 read.
SectorMap map_over(const SectorMap& base, const SectorMap& run) {
  const std::vector<MapBlock> below = closed_blocks(base);
  // Taken without an untried tail: past its last block the run has nothing to say and the base
  // shows through.
  const std::vector<MapBlock>& above = run.blocks;
  SectorMap result;
  result.domain = std::max(base.domain, run.domain);
  std::size_t b = 0, a = 0;
  for (std::uint64_t at = 0; at < result.domain;) {
    while (b < below.size() && below[b].first + below[b].count <= at) ++b;
    while (a < above.size() && above[a].first + above[a].count <= at) ++a;
    const bool in_below = b < below.size() && below[b].first <= at;
    const bool in_above = a < above.size() && above[a].first <= at;
    // Blocks ending at or before `at` were skipped above, so each edge looked at below lies after
    // `at` and the loop moves on every time.
    std::uint64_t next = result.domain;
    if (b < below.size())
      next = std::min(next, in_below ? below[b].first + below[b].count : below[b].first);
    if (a < above.size())
      next = std::min(next, in_above ? above[a].first + above[a].count : above[a].first);
    MapStatus status = in_below ? below[b].status : MapStatus::untried;
    // Any status but untried wins over the base, so a sector the base calls read becomes bad when
    // this run failed to read it.
    if (in_above && above[a].status != MapStatus::untried) status = above[a].status;
    append_block(result, at, next - at, status);
    at = next;
  }
  result.worked_to = run.worked_to;
  return result;
}

std::vector<MapBlock> areas_not_read(const SectorMap& map, std::uint64_t first, std::uint64_t end) {
  SectorMap areas;
  for (const MapBlock& block : closed_blocks(map)) {
    // Clips the block to the range asked for: block 0 to 99 with the range from 40 up to 60 gives
    // 40 to 59. A block wholly outside ends up with `from` at or past `to` and is skipped.
    const std::uint64_t from = std::max(block.first, first);
    const std::uint64_t to = std::min(block.first + block.count, end);
    if (block.status == MapStatus::read || from >= to) continue;
    // append_block would join equal statuses only; here touching stretches are joined whatever
    // their status, and the first one's is kept.
    if (!areas.blocks.empty() && blocks_end(areas) == from) {
      areas.blocks.back().count += to - from;
    } else {
      areas.blocks.push_back({from, to - from, block.status});
    }
  }
  // Past the map's domain nothing was tried.
  const std::uint64_t tail = std::max(first, std::max(map.domain, blocks_end(map)));
  if (tail < end) {
    if (!areas.blocks.empty() && blocks_end(areas) == tail) {
      areas.blocks.back().count += end - tail;
    } else {
      areas.blocks.push_back({tail, end - tail, MapStatus::untried});
    }
  }
  return areas.blocks;
}

NamedMap read_named_map() {
  NamedMap named;
  const char* path = std::getenv("DISKMEND_MAPFILE");
  if (path == nullptr || *path == '\0') return named;
  named.path = path;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which is then
  // refused as not a regular file.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A file that does not exist yet is no error: `found` stays none, with the path filled in.
    if (errno == ENOENT) return named;
    return refused(std::move(named), std::strerror(errno));
  }
  struct stat st {};
  std::string text;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && st.st_size <= largest_map_bytes) {
    text.resize(static_cast<std::size_t>(st.st_size));
    // Cuts the text to what was really read, so a short read leaves no zero bytes at the end for
    // the parser.
    text.resize(read_up_to(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  }
  ::close(fd);
  if (!regular) return refused(std::move(named), "not a regular file");
  if (st.st_size > largest_map_bytes) return refused(std::move(named), "too large for a map");
  std::string why;
  const std::optional<SectorMap> map = parse_sector_map(text, &why);
  if (!map) return refused(std::move(named), why);
  named.found = NamedMap::Found::loaded;
  named.map = *map;
  named.made_by = program_of(text);
  return named;
}

void start_run_map(std::string_view program, std::uint64_t domain_sectors, const SectorMap* base) {
  // Comes before the look at the variable, so an earlier map is dropped even when no new one is
  // started.
  run_map.reset();
  const char* path = std::getenv("DISKMEND_MAPFILE");
  if (path == nullptr || *path == '\0') return;
  // The exit hook is registered once per process, however often a map is started; it does nothing
  // while `run_map` is empty.
  static bool hooked = false;
  if (!hooked) proc::on_exit(write_run_map);
  hooked = true;
  // The save time starts at the present clock, so the first timed save comes a full interval after
  // the start. Members not listed keep their defaults, so a `settle_on_exit` set for an earlier
  // map does not carry over.
  run_map = RunMap{
      path, std::string(program), make_sector_map(domain_sectors), std::nullopt, false, clock_ms(),
      {}};
  if (base != nullptr) run_map->base = *base;
}

void map_run_sectors(std::uint64_t first, std::uint64_t count, MapStatus status) {
  if (run_map) mark_sectors(run_map->map, first, count, status);
}

void forget_run_marks_from(std::uint64_t sector) {
  if (!run_map) return;
  forget_marks_from(run_map->map, sector);
  // Without this, sectors marked again between `sector` and the old done point would count as
  // done, and a failed flush on the way out would leave them marked.
  run_map->done_to = std::min(run_map->done_to, sector);
}

bool run_map_save_due() {
  // Saved at 10000 ms, the map is due from 40000 ms on. Without a map nothing is ever due.
  return run_map && clock_ms() - run_map->saved_at_ms >= run_map_save_interval_ms;
}

void save_run_map_if_due() {
  // Stands before the due test, so the done point moves on even when the call returns without
  // saving.
  if (run_map) run_map->done_to = run_map->map.worked_to;
  if (!run_map_save_due()) return;
  save_run_map();
  // Set after a failed save too, so the next attempt waits a full interval.
  run_map->saved_at_ms = clock_ms();
}

// Has an effect only after start_run_map, which builds the record the function is kept in.
void settle_run_map_on_exit(bool (*settle)()) {
  if (run_map) run_map->settle_on_exit = settle;
}

// Sets the flag only; the "+" reaches the file with the next save, normally the one on the way
// out.
void finish_run_map() {
  if (run_map) run_map->finished = true;
}

void set_run_map_clock(std::uint64_t (*now_ms)()) {
  // Null puts the steady clock back.
  clock_ms = now_ms != nullptr ? now_ms : steady_now_ms;
}

void tell_about_map(const std::string& path, std::string_view what) {
  host::tell(host::setting_line(host::setting_text("DISKMEND_MAPFILE", path), what));
}
