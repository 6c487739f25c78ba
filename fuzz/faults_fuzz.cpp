// The fault-list parsers (BIOS drives and ATA devices) and the queries over a parsed list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/host/faults.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

void check_ranges(const bios::FaultList& list) {
  for (const auto* items : {&list.bad, &list.vbad, &list.wbad}) {
    for (const bios::StatusRange& item : *items) {
      check(item.range.first <= item.range.last);
      check(item.status != 0);
    }
  }
  for (const bios::SectorRange& range : list.lostwrite) check(range.first <= range.last);
}

// A request over [lba, lba + count) stops at a sector inside it, one a bad item covers.
void check_first_failing(const bios::FaultList& list, std::uint64_t lba, unsigned count) {
  const auto failing = bios::first_failing(list.bad, lba, count);
  if (!failing) return;
  check(failing->range.first >= lba && failing->range.first - lba < count);
  bool covered = false;
  for (const bios::StatusRange& item : list.bad)
    covered |= item.range.contains(failing->range.first);
  check(covered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto ata = bios::parse_ata_faults(text)) {
    for (const bios::StatusRange& item : ata->bad) check(item.range.first <= item.range.last);
  }
  const auto list = bios::parse_faults(text);
  if (!list) return 0;
  check_ranges(*list);
  for (const bios::StatusRange& item : list->bad) {
    check_first_failing(*list, item.range.first, 126);
    check_first_failing(*list, item.range.last, 1);
    check_first_failing(*list, item.range.first - 3, 7);
  }
  check_first_failing(*list, 0xFFFFFFF0u, 126);     // a request reaching past 2^32
  check_first_failing(*list, UINT64_MAX - 5, 126);  // and one reaching past the last address
  for (const bios::SlowRange& item : list->slow) {
    (void)bios::extra_delay_ms(*list, item.range.first, 126);
  }
  return 0;
}
