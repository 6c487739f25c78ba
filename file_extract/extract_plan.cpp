// RUNGRAB's decisions that depend on no drive.
#include "file_extract/extract_plan.h"

#include <cstring>

#include "base/bytes.h"
#include "common/bootrec.h"

// Turns the file name argument into an 11-byte search field and a boot sector into the figures for
// later sector arithmetic. extract_figures comes first: start_sector needs the layout it returns,
// and sectors_for divides by a sector size that it has checked. No function here keeps state
// between calls.
std::array<std::uint8_t, 11> search_name(std::string_view file_name) {
  std::array<std::uint8_t, 11> name;
  name.fill(' ');
  std::size_t at = 0;
  bool skipping = false;  // after a "*": up to the next "."
  for (const char c : file_name) {
    if (c == '.') {
      at = 8;
      skipping = false;
    } else if (skipping) {
      continue;
    } else if (c == '*') {
      // With "AB*.C", at is 2 here, so positions 2 to 7 become "?", and the "." then sets at to 8
      // for the C.
      const std::size_t field_end = at < 8 ? 8 : 11;
      while (at < field_end) name[at++] = '?';
      skipping = true;
    } else if (at < name.size()) {
      name[at++] = static_cast<std::uint8_t>(c);
    }
  }
  for (std::uint8_t& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
  }
  return name;
}

std::optional<ExtractFigures> extract_figures(const std::uint8_t* boot) {
  const SectorView sector = sector_at(boot);
  ExtractFigures f;
  if (has_fat32_name(sector)) {
    f.type = FileSystem::fat32;
  } else if (has_fat1x_name(sector)) {
    f.type = FileSystem::fat1x;
  } else {
    return std::nullopt;
  }
  f.layout = read_fat_layout(sector);
  if (f.layout.fault == FatLayoutFault::odd_sector_size) return std::nullopt;
  f.chunk = chunk_bytes / f.layout.bytes_per_sector;
  return f;
}

std::uint32_t start_sector(const ExtractFigures& f, std::uint32_t first_cluster) {
  return fat_cluster_sector(f.layout, first_cluster);
}

unsigned sectors_for(std::uint32_t bytes, std::uint32_t bytes_per_sector) {
  // The sum is 64-bit so that a count near 2^32 cannot wrap; 513 bytes in 512-byte sectors give
  // 1024 / 512 = 2.
  return static_cast<unsigned>((std::uint64_t{bytes} + bytes_per_sector - 1) / bytes_per_sector);
}

std::string destination_path(char letter, std::string_view name) {
  return std::string(1, letter) + ":.\\" + std::string(name);
}
