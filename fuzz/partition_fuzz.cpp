// The partition records and the extended chain walk. The input is a disk image of whole sectors,
// written to a file behind drive 80h, so the walk runs exactly as the programs run it: through
// the disk layer, the BIOS drive and the host backing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/bytes.h"
#include "common/disk.h"
#include "common/partition.h"
#include "fuzz/input_image.h"
#include "platform/bios/bios_disk.h"

namespace {

using fuzz_support::check;

Sector work_buffer[126];

void examine_entries(const PartitionSector& record) {
  for (const PartitionEntry& e : record.entries) {
    (void)decode_chs(e.start_chs);
    (void)decode_chs(e.end_chs);
    (void)chs_from_lba(entry_start(e), record.boot_code[0], record.boot_code[1]);
  }
  (void)mbr_extent(record);
  log_partitions(record, [](const char* text) { check(text != nullptr); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The walk prints an error line for an unreadable record: nowhere, while fuzzing.
  std::freopen("/dev/null", "w", stdout);
  fuzz_support::map_input_image("HDD80", "partition");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sector_size || size > 64 * sector_size) return 0;
  if (fuzz_support::image_path().empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  if (!fuzz_support::write_input_image(data, size)) return 0;
  bios::reset_all();
  set_xfer_buffer(work_buffer[0].data());

  const PartitionSector mbr = partition_sector_from(sector_at(data));
  examine_entries(mbr);
  const std::uint32_t extended = mbr_extended_start(mbr);
  const auto disk_size = static_cast<std::uint32_t>(size / sector_size);
  std::set<std::uint32_t> visited;
  walk_extended_chain(0x80, extended, disk_size, work_buffer[0].data(),
                      [&](std::uint32_t lba, const PartitionSector& record) {
                        // No EBR is visited twice and every one lies on the disk, so the walk
                        // ends, whichever way the links point.
                        check(visited.insert(lba).second);
                        check(lba < disk_size);
                        check(visited.size() <= max_chain_records);
                        examine_entries(record);
                        (void)logical_partition(record, lba);
                      });
  return 0;
}
