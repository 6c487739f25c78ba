// RUNGRAB's decisions that depend on no drive.
#include "file_extract/extract_plan.h"

#include <cstring>

#include "base/bytes.h"

// Turns a command-line file name and a boot sector into the plain values a copy run works from,
// without touching a disk. The search pattern is built in a fixed 11-byte array that starts out
// blank, so short fields come out padded. The volume figures feed the start sector sum, and the
// rounding helper serves both the root directory span and the read lengths. No state is kept
// between calls.
std::array<std::uint8_t, 11> search_name(std::string_view file_name) {
  std::array<std::uint8_t, 11> name;
  name.fill(' ');
  std::size_t at = 0;
  bool skipping = false;  // after a "*": up to the next "."
  for (const char c : file_name) {
    if (c == '.') {
      // A later dot returns here as well: "A.B.C" writes B at position 8, then C over it.
      at = 8;
      skipping = false;
    } else if (skipping) {
      continue;
    } else if (c == '*') {
      // "A*.T*" becomes A and seven "?", then T and two "?".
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
  ExtractFigures f;
  if (std::memcmp(boot + 0x52, "FAT32", 5) == 0) {
    f.type = FileSystem::fat32;
  } else if (std::memcmp(boot + 0x36, "FAT1", 4) == 0) {
    f.type = FileSystem::fat1x;
  } else {
    return std::nullopt;
  }
  f.bytes_per_sector = le16_at(boot, 0x0B);
  if (f.bytes_per_sector != 512 && f.bytes_per_sector != 1024 && f.bytes_per_sector != 2048 &&
      f.bytes_per_sector != 4096) {
    return std::nullopt;
  }
  f.reserved = le16_at(boot, 0x0E);
  f.sectors_per_cluster = boot[0x0D];
  if (f.type == FileSystem::fat32) {
    f.fat_size = le32_at(boot, 0x24);
    f.root_sectors = 0;
  } else {
    f.fat_size = le16_at(boot, 0x16);
    // A root whose entries end inside a sector still occupies that whole sector: the span is
    // rounded up, as the DOS layer counts it.
    f.root_sectors = sectors_for(std::uint32_t{le16_at(boot, 0x11)} * 32, f.bytes_per_sector);
  }
  // Exact for the four accepted sizes: 32768 / 512 = 64, 32768 / 4096 = 8.
  f.chunk = chunk_bytes / f.bytes_per_sector;
  return f;
}

// Data clusters are numbered from 2. With cluster 5, 8 sectors per cluster, FAT size 100, no root
// sectors and 32 reserved: 24 + 200 + 32 = 256.
std::uint32_t start_sector(const ExtractFigures& f, std::uint32_t first_cluster) {
  return (first_cluster - 2) * f.sectors_per_cluster + 2 * f.fat_size + f.root_sectors + f.reserved;
}

// The sum is taken in 64 bits so that a size near 2^32 does not wrap; 0 bytes need 0 sectors, 513
// bytes at 512 need 2.
unsigned sectors_for(std::uint32_t bytes, std::uint32_t bytes_per_sector) {
  return static_cast<unsigned>((std::uint64_t{bytes} + bytes_per_sector - 1) / bytes_per_sector);
}

std::string destination_path(char letter, std::string_view name) {
  return std::string(1, letter) + ":.\\" + std::string(name);
}
