// The decisions of RUNGRAB that depend on no drive: the search name of the file name argument,
// the volume figures of a boot sector, where a file's first cluster lies, how many sectors a
// chunk reads, and the paths of the files it writes (their names: host_names.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fat_layout.h"

inline constexpr std::uint32_t chunk_bytes = 0x8000;  // one work_buffer

// The 11-character search name: the characters go to positions 0, 1, 2, ... (those past the
// extension are left out); a "." moves on to position 8; "*" fills the rest of its field (name
// or extension) with "?" and the characters after it up to the next "." are ignored. ASCII
// letters are made upper case.
std::array<std::uint8_t, 11> search_name(std::string_view file_name);

enum class FileSystem { fat32, fat1x };

// The figures of a volume from its boot sector: the type its record names and the layout it
// declares (where cluster 2 lies behind the reserved area, the FATs and the root region).
struct ExtractFigures {
  FileSystem type = FileSystem::fat32;
  FatLayout layout;
  std::uint32_t chunk = 0;  // sectors per chunk
};

// "FAT32" at 52h gives the FAT32 figures, otherwise "FAT1" at 36h the FAT16/FAT12 figures.
// Nothing when neither type text is there, or when bytes_per_sector is none of 512, 1024, 2048
// and 4096 (a chunk would then not fit the work buffer, or the figures would divide by zero).
// A layout that cannot be used otherwise is returned with its fault, for the caller to refuse.
// `boot` holds at least 512 bytes.
std::optional<ExtractFigures> extract_figures(const std::uint8_t* boot);

// The first sector of the file's first cluster in the volume's layout, modulo 2^32.
std::uint32_t start_sector(const ExtractFigures& figures, std::uint32_t first_cluster);

// The sectors a read of `bytes` needs: the bytes rounded up to whole sectors.
unsigned sectors_for(std::uint32_t bytes, std::uint32_t bytes_per_sector);

// The letter, ":.\" and the name: the file in the current directory of that drive.
std::string destination_path(char letter, std::string_view name);
