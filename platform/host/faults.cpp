// Parser and queries for simulated drive fault lists.
//
// Grammar (items separated by ';', blanks around an item ignored, empty items skipped):
//   bad=A[-B][:S]  vbad=A[-B][:S]  wbad=A[-B][:S]  wfail=A[-B][:S]  lostwrite=A[-B]
//   slow=A[-B]:MS
//   readonly  noext  nobx  noparams  nototal  nochs
// and for ATA devices: bad=A[-B][:E]  wbad=A[-B][:E]  slow=A[-B]:MS
//   identfail  nopioflag  nopio4  nosetfeatures
// A, B and S are hexadecimal (A <= B, 1 <= S <= FFh: a status of 0 would report a failure as
// success); MS is decimal milliseconds, at most ten minutes. Anything else makes the whole list
// malformed, so a mistyped fault is never silently dropped.
#include "platform/host/faults.h"

#include <algorithm>
#include <limits>
#include <span>

#include "base/text_scan.h"

namespace bios {
namespace {

constexpr unsigned max_slow_ms = 600000;

// "A" or "A-B".
std::optional<SectorRange> parse_range(std::string_view text) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::size_t dash = text.find('-');
  auto first = scan_hex_address(text.substr(0, dash), max);
  if (!first) return std::nullopt;
  if (dash == std::string_view::npos) return SectorRange{*first, *first};
  auto last = scan_hex_address(text.substr(dash + 1), max);
  if (!last || *last < *first) return std::nullopt;
  return SectorRange{*first, *last};
}

// "A[-B][:S]" with `fallback` as the status when ":S" is absent.
std::optional<StatusRange> parse_status_range(std::string_view text, std::uint8_t fallback) {
  std::size_t colon = text.find(':');
  auto range = parse_range(text.substr(0, colon));
  if (!range) return std::nullopt;
  if (colon == std::string_view::npos) return StatusRange{*range, fallback};
  auto status = scan_hex_digits(text.substr(colon + 1), 0xFF);
  if (!status || *status == 0) return std::nullopt;
  return StatusRange{*range, static_cast<std::uint8_t>(*status)};
}

// "A[-B]:MS", the delay required.
std::optional<SlowRange> parse_slow_range(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto range = parse_range(text.substr(0, colon));
  auto ms = scan_decimal_digits(text.substr(colon + 1), max_slow_ms);
  if (!range || !ms) return std::nullopt;
  return SlowRange{*range, *ms};
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether [lba, end) and `range` share a sector; end is exclusive.
bool touches(const SectorRange& range, std::uint64_t lba, std::uint64_t end) {
  return lba < end && range.first < end && range.last >= lba;
}

// What the names of one kind of fault list mean: flags, ranges with a status (and the status
// when ":S" is left out), plain ranges, and the slow ranges every list has.
template <typename List>
struct FlagItem {
  std::string_view name;
  bool List::*flag;
};
template <typename List>
struct StatusItem {
  std::string_view name;
  std::vector<StatusRange> List::*items;
  std::uint8_t fallback;
};
template <typename List>
struct RangeItem {
  std::string_view name;
  std::vector<SectorRange> List::*items;
};
template <typename List>
struct Grammar {
  std::span<const FlagItem<List>> flags;
  std::span<const StatusItem<List>> status_ranges;
  std::span<const RangeItem<List>> ranges;
  std::vector<SlowRange> List::*slow;
};

constexpr FlagItem<FaultList> bios_flags[] = {
    {"readonly", &FaultList::readonly}, {"noext", &FaultList::noext},
    {"nobx", &FaultList::nobx},         {"noparams", &FaultList::noparams},
    {"nototal", &FaultList::nototal},   {"nochs", &FaultList::nochs},
};
constexpr StatusItem<FaultList> bios_status_ranges[] = {
    {"bad", &FaultList::bad, 0x10},
    {"vbad", &FaultList::vbad, 0x10},
    {"wbad", &FaultList::wbad, 0xCC},
    {"wfail", &FaultList::wfail, 0xCC},
};
constexpr RangeItem<FaultList> bios_ranges[] = {{"lostwrite", &FaultList::lostwrite}};
constexpr Grammar<FaultList> bios_grammar{bios_flags, bios_status_ranges, bios_ranges,
                                          &FaultList::slow};

constexpr FlagItem<AtaFaultList> ata_flags[] = {
    {"identfail", &AtaFaultList::identfail},
    {"nopioflag", &AtaFaultList::nopioflag},
    {"nopio4", &AtaFaultList::nopio4},
    {"nosetfeatures", &AtaFaultList::nosetfeatures},
};
constexpr StatusItem<AtaFaultList> ata_status_ranges[] = {
    {"bad", &AtaFaultList::bad, 0x40},
    {"wbad", &AtaFaultList::wbad, 0x04},
};
constexpr Grammar<AtaFaultList> ata_grammar{ata_flags, ata_status_ranges, {}, &AtaFaultList::slow};

template <typename T>
bool append(std::vector<T>& items, const std::optional<T>& parsed) {
  if (!parsed) return false;
  items.push_back(*parsed);
  return true;
}

template <typename List>
bool set_flag(const Grammar<List>& grammar, List& list, std::string_view name) {
  for (const FlagItem<List>& item : grammar.flags) {
    if (item.name != name) continue;
    list.*item.flag = true;
    return true;
  }
  return false;
}

// Adds one item to `list`; false when it is malformed or `grammar` does not name it.
template <typename List>
bool add_item(const Grammar<List>& grammar, List& list, std::string_view item) {
  const std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) return set_flag(grammar, list, item);
  const std::string_view name = item.substr(0, equals);
  const std::string_view value = item.substr(equals + 1);
  for (const StatusItem<List>& kind : grammar.status_ranges) {
    if (kind.name == name)
      return append(list.*kind.items, parse_status_range(value, kind.fallback));
  }
  for (const RangeItem<List>& kind : grammar.ranges) {
    if (kind.name == name) return append(list.*kind.items, parse_range(value));
  }
  if (name == "slow") return append(list.*grammar.slow, parse_slow_range(value));
  return false;
}

// Splits `text` at ';' and adds every non-empty item, blanks trimmed, by `grammar`.
template <typename List>
std::optional<List> parse_items(std::string_view text, const Grammar<List>& grammar) {
  List list;
  while (true) {
    std::size_t semicolon = text.find(';');
    std::string_view item = trim_blanks(text.substr(0, semicolon));
    if (!item.empty() && !add_item(grammar, list, item)) return std::nullopt;
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return list;
}

}  // namespace

std::optional<FaultList> parse_faults(std::string_view text) {
  return parse_items(text, bios_grammar);
}

std::optional<AtaFaultList> parse_ata_faults(std::string_view text) {
  return parse_items(text, ata_grammar);
}

namespace {

// The end of [lba, lba+count), held to the last address rather than wrapping past it.
std::uint64_t request_end(std::uint64_t lba, unsigned count) {
  return lba + count < lba ? std::numeric_limits<std::uint64_t>::max() : lba + count;
}

}  // namespace

std::optional<StatusRange> first_failing(const std::vector<StatusRange>& items, std::uint64_t lba,
                                         unsigned count) {
  std::uint64_t end = request_end(lba, count);
  std::optional<StatusRange> found;
  for (const StatusRange& item : items) {
    if (!touches(item.range, lba, end)) continue;
    std::uint64_t sector = std::max(item.range.first, lba);
    if (!found || sector < found->range.first) found = StatusRange{{sector, sector}, item.status};
  }
  return found;
}

unsigned extra_delay_ms(const FaultList& faults, std::uint64_t lba, unsigned count) {
  return extra_delay_ms(faults.slow, lba, count);
}

unsigned extra_delay_ms(const std::vector<SlowRange>& slow, std::uint64_t lba, unsigned count) {
  std::uint64_t end = request_end(lba, count);
  std::uint64_t total = 0;
  for (const SlowRange& item : slow) {
    if (touches(item.range, lba, end)) total += item.milliseconds;
  }
  return static_cast<unsigned>(
      std::min<std::uint64_t>(total, std::numeric_limits<unsigned>::max()));
}

}  // namespace bios
