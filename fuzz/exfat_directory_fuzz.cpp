// exFAT boot sectors and directories over arbitrary bytes: the layout of the first 512 bytes, the
// entry sets of all of them with their names and 8.3 forms, and RUNGRAB's host names and run of
// every file found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/exfat_layout.h"
#include "file_extract/exfat_extract.h"
#include "file_extract/host_names.h"
#include "platform/dos/exfat_dir.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

void check_host_name(std::string_view name) {
  check(dos::is_single_host_name(name));
  for (const char c : name) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ExfatLayout layout;
  layout.bytes_per_sector = 512;
  layout.sectors_per_cluster = 8;
  layout.heap_offset = 0x800;
  layout.cluster_count = 0x10000;
  if (size >= sector_size) {
    const ExfatLayout read = read_exfat_layout(sector_at(data));
    if (read.fault == ExfatLayoutFault::none) {
      check(read.bytes_per_sector >= 512 && read.bytes_per_sector <= 4096);
      check(std::uint64_t{read.bytes_per_sector} * read.sectors_per_cluster <= (32u << 20));
      layout = read;
    }
    (void)exfat_region_holds(std::span(data, size), 512);
  }
  std::size_t damaged = 0;
  for (const dos::ExfatItem& item : dos::exfat_items(std::span(data, size), &damaged)) {
    check(item.entry < size / 32);
    if (item.name) check_host_name(host_name_from_long(*item.name));
    check_host_name(host_name_from_short(item.name11.data()));
    (void)exfat_file_run(layout, item.first_cluster, item.data_length, item.contiguous);
  }
  check(damaged <= size / 32);
  return 0;
}
