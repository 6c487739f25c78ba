// The partition table rebuild from boot records: the windowed search over a small simulated
// disk and the new table built from what it finds, patched into a sector image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "table_rebuild/boot_search.h"
#include "table_rebuild/new_table.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

struct Disk {
  const std::uint8_t* sectors = nullptr;
  std::size_t count = 0;
  std::uint32_t failing_block_mask = 0;  // a read whose block number has these bits set fails
  unsigned spacing = 1;                  // input sector k lies at sector k x spacing, zeros between
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(std::size_t{run_block} * sector_size);
  static constexpr unsigned run_block = 126;

  // The input repeats over the whole address space, so a small one reaches every window.
  int read(std::uint32_t lba) {
    if (failing_block_mask != 0 && ((lba / run_block) & failing_block_mask) == failing_block_mask) {
      return 0x10;
    }
    for (unsigned i = 0; i < run_block; ++i) {
      const std::uint64_t at = std::uint64_t{lba} + i;
      std::uint8_t* to = block.data() + std::size_t{i} * sector_size;
      if (count == 0 || at % spacing != 0) {
        std::memset(to, 0, sector_size);
      } else {
        std::memcpy(to, sectors + (at / spacing) % count * sector_size, sector_size);
      }
    }
    return 0;
  }
};

void check_table(const std::vector<PartitionSpan>& partitions, const SearchGeometry& g,
                 std::uint8_t drive) {
  const NewTable table = build_new_table(partitions, drive, g.heads, g.sectors_per_track);
  const std::size_t n = new_table_size(partitions);
  check(n == partitions.size());
  for (std::size_t k = 0; k < partition_entry_count; ++k) {
    const PartitionEntry& e = table[k];
    if (k >= n) {
      check(entry_type(e) == 0 && entry_start(e) == 0 && entry_count(e) == 0);
      continue;
    }
    check(entry_type(e) == partitions[k].type_id);
    check(entry_start(e) == partitions[k].start_lba &&
          entry_count(e) == partitions[k].sector_count);
    check(e.boot_flag[0] == ((k == 0 && drive == 0x80) ? 0x80 : 0));
    check(entry_bytes_text(e).size() == 64);
  }
  Sector sector{};
  sector[0] = 0xEB;
  check(patch_partition_table(sector, table));  // no signature yet: it is added
  check(sector[0] == 0xEB && sector[0x1FE] == 0x55 && sector[0x1FF] == 0xAA);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  // Eight bytes of parameters (heads, sectors per track, the failing-block mask, the drive and
  // whether the sectors lie one per track, the disk size), then the disk's sectors.
  SearchGeometry g;
  g.heads = 1u + data[0] % 16u;  // windows of at most 2 x 16 x 63 sectors keep runs short
  g.sectors_per_track = 1u + data[1] % 63u;
  Disk disk;
  disk.failing_block_mask = data[2];
  const auto drive = static_cast<std::uint8_t>(0x80 | (data[3] & 7));
  disk.spacing = (data[3] & 8) != 0 ? g.sectors_per_track : 1;
  g.disk_size = get_le32(std::span<const std::uint8_t, 4>(data + 4, 4));
  disk.sectors = data + 8;
  disk.count = (size - 8) / sector_size;

  SearchIo io;
  unsigned reads = 0;
  unsigned records = 0;
  io.block = disk.block.data();
  io.read_block = [&disk](std::uint32_t lba) { return disk.read(lba); };
  io.before_read = [&reads](std::uint32_t) { ++reads; };
  io.read_failed = [](std::uint32_t, int status) { check(status != 0); };
  io.record_found = [&](const FoundBootRecord& r) {
    ++records;
    check(r.span.start_lba % g.sectors_per_track == 0);
    check(r.span.type_id == 0x06 || r.span.type_id == 0x0C || r.span.type_id == 0x07);
  };
  io.after_block = [] {};
  const SearchResult result = search_boot_records(g, io);

  // At most five windows are read: four that yield a partition and one that ends the search.
  check(reads <= 5 * window_blocks(g));
  check(result.partitions.size() <= max_new_partitions);
  check(result.end != SearchEnd::four_found || result.partitions.size() == max_new_partitions);
  check(records <= 5 * (max_records_per_window + 1));
  if (result.end != SearchEnd::too_many) check_table(result.partitions, g, drive);
  return 0;
}
