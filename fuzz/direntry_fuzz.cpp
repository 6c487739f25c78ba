// Directory entries as the root directory regenerators and the DOS drive layer read them. The
// input is a volume image of whole sectors, written to a file behind drive Z: the layer reads
// its root and every subdirectory the root names along the FAT chain; the regenerators' figures
// are taken from its boot sector and their subdirectory test runs over its sectors.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fuzz/input_image.h"
#include "platform/dos/dos_drive.h"
#include "rootdir_rebuild/root_scan.h"

namespace {

constexpr std::uint8_t drive_z = 25;
constexpr std::size_t max_directory_bytes = 65536 * 32;
std::vector<std::uint8_t> entry_buffer(root_buffer_bytes);

using fuzz_support::check;

std::uint32_t cluster_of(const std::uint8_t* entry) {
  return static_cast<std::uint32_t>(le16_at(entry, 0x14)) << 16 | le16_at(entry, 0x1A);
}

// The root and the directories it names, read through the layer.
void read_directories() {
  std::vector<std::uint8_t> root, sub;
  if (!dos::read_directory(drive_z, 0, &root)) return;
  const unsigned sector = dos::sector_bytes(drive_z);
  check(root.size() % sector == 0 && root.size() <= max_directory_bytes);
  for (std::size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) {
    if ((root[at + 0x0B] & 0x10) == 0 || root[at] == 0xE5) continue;
    if (dos::read_directory(drive_z, cluster_of(&root[at]), &sub)) {
      check(!sub.empty() && sub.size() % sector == 0 && sub.size() <= max_directory_bytes);
    }
  }
}

// The subdirectory test over the image's sectors with the figures of its boot sector.
void scan(const VolumeParams& params, const std::uint8_t* data, std::size_t size) {
  std::memset(entry_buffer.data(), 0, entry_buffer.size());
  EntryTable table{entry_buffer.data(), 0, std::min<std::uint32_t>(params.entry_capacity, 2016)};
  const auto sectors = static_cast<std::uint32_t>(size / params.sector_bytes);
  const bool fits = test_subdir_start(params, data, 0, sectors, table);
  check(fits == (table.count <= table.capacity));
  for (unsigned k = 1; k <= std::min<unsigned>(table.count, table.capacity); ++k) {
    const std::uint8_t* e = &entry_buffer[(k - 1) * 32];
    check(e[0] == 'A' && e[0x0B] == 0x10);
    // Each entry names a cluster whose first sector is in the image and is that directory's.
    const std::uint32_t at = cluster_sector(params, cluster_of(e));
    check(at < sectors);
    check(first_level_subdir(params, data + std::size_t{at} * params.sector_bytes, at) ==
          cluster_of(e));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::map_input_image("DOSDRIVE_Z", "direntry");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sector_size || size > 128 * sector_size) return 0;
  if (fuzz_support::image_path().empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  if (!fuzz_support::write_input_image(data, size)) return 0;
  dos::reset_all();
  read_directories();
  if (const auto p32 = fat32_params(data)) scan(*p32, data, size);
  if (const auto p16 = fat16_params(data)) scan(*p16, data, size);
  return 0;
}
