// The partition table rebuild from boot records: the windowed search (or the whole-disk search
// of /M) over a small simulated disk and the new table built from what it finds, patched into a
// sector image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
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
  int read(std::uint64_t lba, unsigned length) {
    check(length >= 1 && length <= run_block);
    if (failing_block_mask != 0 && ((lba / run_block) & failing_block_mask) == failing_block_mask) {
      return 0x10;
    }
    for (unsigned i = 0; i < length; ++i) {
      const std::uint64_t at = lba + i;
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

// Partitions of the whole-disk search lie in disk order, inside the disk, without overlap.
void check_disk_order(const SearchResult& result, const SearchGeometry& g) {
  std::uint64_t end = 0;
  for (const PartitionSpan& p : result.partitions) {
    check(p.start_lba >= end && p.sector_count != 0);
    end = std::uint64_t{p.start_lba} + p.sector_count;
    check(!g.size_known || end <= g.disk_size);
  }
  check(result.left_out.size() <= result.left_out_count);
  check(result.left_out_count == 0 || result.partitions.size() == max_new_partitions);
}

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
  // Eight bytes of parameters (heads, sectors per track, the failing-block mask, the drive,
  // whether the sectors lie one per track, whether the size is the drive's own, the /M search,
  // the disk size), then the disk's sectors.
  SearchGeometry g;
  g.heads = 1u + data[0] % 16u;  // windows of at most 2 x 16 x 63 sectors keep runs short
  g.sectors_per_track = 1u + data[1] % 63u;
  Disk disk;
  disk.failing_block_mask = data[2];
  const auto drive = static_cast<std::uint8_t>(0x80 | (data[3] & 7));
  disk.spacing = (data[3] & 8) != 0 ? g.sectors_per_track : 1;
  g.disk_size = get_le32(std::span<const std::uint8_t, 4>(data + 4, 4));
  g.size_known = (data[3] & 16) != 0;
  const bool whole_disk = (data[3] & 32) != 0;
  if (whole_disk) {
    g.alignment = Alignment::tracks_and_mebibytes;
    g.disk_size %= 64u * 126u;  // the whole disk is read: keep it small
  }
  disk.sectors = data + 8;
  disk.count = (size - 8) / sector_size;

  SearchIo io;
  unsigned reads = 0;
  unsigned records = 0;
  io.block = disk.block.data();
  io.read_block = [&disk](std::uint64_t lba, unsigned count) { return disk.read(lba, count); };
  io.before_read = [&reads](std::uint64_t) { ++reads; };
  io.read_failed = [](std::uint64_t, int status) { check(status != 0); };
  io.record_found = [&](const FoundBootRecord& r) {
    ++records;
    check(starts_on_boundary(record_start(r), g));
    check(r.span.type_id == 0x06 || r.span.type_id == 0x0C || r.span.type_id == 0x07 ||
          r.span.type_id == 0x01);
    check(r.oversize == 0 ||
          (r.kind == BootKind::exfat && r.span.sector_count == 0 && r.oversize > 0xFFFFFFFFu));
  };
  io.after_block = [] {};
  if (whole_disk) {
    const SearchResult result = search_whole_disk(g, io);
    check(result.end == SearchEnd::disk_end && reads <= g.disk_size);
    check_disk_order(result, g);
    check_table(result.partitions, g, drive);
    return 0;
  }
  const SearchResult result = search_boot_records(g, io);

  // At most five windows are read: four that yield a partition and one that ends the search.
  check(reads <= 5 * window_blocks(g));
  check(result.partitions.size() <= max_new_partitions);
  check(result.end != SearchEnd::four_found || result.partitions.size() == max_new_partitions);
  // Records that are no partition show their line without counting towards the window's nine.
  check(records <= 5 * window_blocks(g) * 126);
  for (const PartitionSpan& p : result.partitions) check(is_partition(p, g));
  if (result.end != SearchEnd::too_many) check_table(result.partitions, g, drive);
  return 0;
}
