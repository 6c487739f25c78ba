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

#include "base/text_scan.h"

namespace bios {
namespace {

constexpr unsigned max_slow_ms = 600000;

// "A" or "A-B".
std::optional<SectorRange> parse_range(std::string_view text) {
  constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  std::size_t dash = text.find('-');
  auto first = scan_hex_digits(text.substr(0, dash), max);
  if (!first) return std::nullopt;
  if (dash == std::string_view::npos) return SectorRange{*first, *first};
  auto last = scan_hex_digits(text.substr(dash + 1), max);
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

bool* flag_named(FaultList& list, std::string_view name) {
  if (name == "readonly") return &list.readonly;
  if (name == "noext") return &list.noext;
  if (name == "nobx") return &list.nobx;
  if (name == "noparams") return &list.noparams;
  if (name == "nototal") return &list.nototal;
  if (name == "nochs") return &list.nochs;
  return nullptr;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Adds one item to `list`; false when it is malformed.
bool add_item(FaultList& list, std::string_view item) {
  std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) {
    bool* flag = flag_named(list, item);
    if (!flag) return false;
    *flag = true;
    return true;
  }
  std::string_view name = item.substr(0, equals);
  std::string_view value = item.substr(equals + 1);
  if (name == "bad" || name == "vbad" || name == "wbad" || name == "wfail") {
    const bool write = name == "wbad" || name == "wfail";
    auto parsed = parse_status_range(value, write ? 0xCC : 0x10);
    if (!parsed) return false;
    (name == "bad"    ? list.bad
     : name == "vbad" ? list.vbad
     : name == "wbad" ? list.wbad
                      : list.wfail)
        .push_back(*parsed);
    return true;
  }
  if (name == "lostwrite") {
    auto parsed = parse_range(value);
    if (!parsed) return false;
    list.lostwrite.push_back(*parsed);
    return true;
  }
  if (name == "slow") {
    auto parsed = parse_slow_range(value);
    if (!parsed) return false;
    list.slow.push_back(*parsed);
    return true;
  }
  return false;
}

// Whether [lba, end) and `range` share a sector; end is exclusive and may pass 2^32.
bool touches(const SectorRange& range, std::uint32_t lba, std::uint64_t end) {
  return lba < end && range.first < end && range.last >= lba;
}

bool* ata_flag_named(AtaFaultList& list, std::string_view name) {
  if (name == "identfail") return &list.identfail;
  if (name == "nopioflag") return &list.nopioflag;
  if (name == "nopio4") return &list.nopio4;
  if (name == "nosetfeatures") return &list.nosetfeatures;
  return nullptr;
}

bool add_ata_item(AtaFaultList& list, std::string_view item) {
  std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) {
    bool* flag = ata_flag_named(list, item);
    if (!flag) return false;
    *flag = true;
    return true;
  }
  std::string_view name = item.substr(0, equals);
  std::string_view value = item.substr(equals + 1);
  if (name == "bad" || name == "wbad") {
    auto parsed = parse_status_range(value, name == "bad" ? 0x40 : 0x04);
    if (!parsed) return false;
    (name == "bad" ? list.bad : list.wbad).push_back(*parsed);
    return true;
  }
  if (name == "slow") {
    auto parsed = parse_slow_range(value);
    if (!parsed) return false;
    list.slow.push_back(*parsed);
    return true;
  }
  return false;
}

// Splits `text` at ';' and hands every non-empty item, blanks trimmed, to `add`.
template <typename List, typename Add>
std::optional<List> parse_items(std::string_view text, Add add) {
  List list;
  while (true) {
    std::size_t semicolon = text.find(';');
    std::string_view item = trim_blanks(text.substr(0, semicolon));
    if (!item.empty() && !add(list, item)) return std::nullopt;
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return list;
}

}  // namespace

std::optional<FaultList> parse_faults(std::string_view text) {
  return parse_items<FaultList>(text, add_item);
}

std::optional<AtaFaultList> parse_ata_faults(std::string_view text) {
  return parse_items<AtaFaultList>(text, add_ata_item);
}

std::optional<StatusRange> first_failing(const std::vector<StatusRange>& items, std::uint32_t lba,
                                         unsigned count) {
  std::uint64_t end = std::uint64_t{lba} + count;
  std::optional<StatusRange> found;
  for (const StatusRange& item : items) {
    if (!touches(item.range, lba, end)) continue;
    std::uint32_t sector = std::max(item.range.first, lba);
    if (!found || sector < found->range.first) found = StatusRange{{sector, sector}, item.status};
  }
  return found;
}

unsigned extra_delay_ms(const FaultList& faults, std::uint32_t lba, unsigned count) {
  return extra_delay_ms(faults.slow, lba, count);
}

unsigned extra_delay_ms(const std::vector<SlowRange>& slow, std::uint32_t lba, unsigned count) {
  std::uint64_t end = std::uint64_t{lba} + count;
  std::uint64_t total = 0;
  for (const SlowRange& item : slow) {
    if (touches(item.range, lba, end)) total += item.milliseconds;
  }
  return static_cast<unsigned>(
      std::min<std::uint64_t>(total, std::numeric_limits<unsigned>::max()));
}

}  // namespace bios
