// The block tests of the signature search.
#include "signature_search/block_tests.h"

#include <cstdio>
#include <cstring>

#include "common/bootrec.h"
#include "common/disk_steps.h"

namespace {

SectorView sector_of(const SectorBlock& block, unsigned i) {
  return sector_at(block.data + std::size_t{i} * sector_size);
}

template <typename... Args>
void emit(const LogSink& sink, const char* format, Args... args) {
  char line[log_line_size];
  std::snprintf(line, sizeof line, format, args...);
  sink(line);
}

void log_fat16_boot_record(std::uint32_t lba, SectorView sector, const LogSink& sink) {
  const std::uint8_t* s = sector.data();
  emit(sink, "%08X---BPB(FAT16):%08X\r\n", lba, fat_volume_sectors(sector));
  emit(sink, "------%02X---%08X---%08X\r\n",
       unsigned{s[offsetof(BootRecordCommon, sectors_per_cluster)]},
       unsigned{le16_at(s, offsetof(BootRecordCommon, fat_size_16))}, 0u);
}

void log_fat32_boot_record(std::uint32_t lba, SectorView sector, const LogSink& sink) {
  const std::uint8_t* s = sector.data();
  emit(sink, "%08X---BPB(FAT32):%08X\r\n", lba,
       le32_at(s, offsetof(BootRecordCommon, total_sectors_32)));
  emit(sink, "------%02X---%08X---%08X\r\n",
       unsigned{s[offsetof(BootRecordCommon, sectors_per_cluster)]},
       le32_at(s, offsetof(BootRecord32, fat_size_32)),
       le32_at(s, offsetof(BootRecord32, root_cluster)));
}

void log_ntfs_boot_record(std::uint32_t lba, SectorView sector, const LogSink& sink) {
  const std::uint8_t* s = sector.data();
  // The stored total leaves out the backup boot record in the partition's last sector.
  const std::uint32_t partition_size = le32_at(s, offsetof(NtfsBootRecord, total_sectors_64)) + 1;
  emit(sink, "%08X---BPB(NTFS ):%08X\r\n", lba, partition_size);
  emit(sink, "------%02X---%08X---%08X\r\n",
       unsigned{s[offsetof(NtfsBootRecord, sectors_per_cluster)]},
       le32_at(s, offsetof(NtfsBootRecord, mft_cluster)),
       le32_at(s, offsetof(NtfsBootRecord, mft_mirror_cluster)));
}

// The first place at or after `at`, and before `end`, where the n bytes of `needle` (n >= 1)
// begin; nullptr when there is none. Candidates are found by their first byte, so most offsets
// cost no comparison at all. The caller makes sure n bytes lie behind every start before `end`.
const std::uint8_t* next_match(const std::uint8_t* at, const std::uint8_t* end,
                               const std::uint8_t* needle, std::size_t n) {
  while (at < end) {
    at = static_cast<const std::uint8_t*>(
        std::memchr(at, needle[0], static_cast<std::size_t>(end - at)));
    if (at == nullptr) return nullptr;
    if (std::memcmp(at + 1, needle + 1, n - 1) == 0) return at;
    ++at;
  }
  return nullptr;
}

// Quick looks at the bytes a test checks first, made inline before the full test: almost every
// sector fails them, so a block costs a few byte comparisons per sector and test, and the search
// keeps up with the disk.
bool ends_in_55aa(SectorView s) { return s[0x1FE] == 0x55 && s[0x1FF] == 0xAA; }
bool starts_with(SectorView s, std::uint8_t byte) { return s[0] == byte; }

// "$MFT" in UTF-16LE without the zero byte of its last character.
constexpr std::uint8_t mft_name[7] = {0x24, 0x00, 0x4D, 0x00, 0x46, 0x00, 0x54};

}  // namespace

void find_extended_records(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (ends_in_55aa(s) && is_extended_record(s)) emit(sink, "%08X---EX_PT\n", block.base + i);
  }
}

void find_boot_records(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (!ends_in_55aa(s)) continue;
    const std::uint32_t lba = block.base + i;
    if (is_fat16_boot_record(s)) {
      log_fat16_boot_record(lba, s, sink);
    } else if (is_fat32_boot_record(s)) {
      log_fat32_boot_record(lba, s, sink);
    } else if (is_ntfs_boot_record(s)) {
      log_ntfs_boot_record(lba, s, sink);
    } else if (is_fsinfo_sector(s)) {
      emit(sink, "%08X---FSINFO\n", lba);
    }
  }
}

void find_fat32_tables(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (starts_with(s, 0xF8) && is_fat32_mark_or_07(s)) {
      emit(sink, "%08X---FAT32\n", block.base + i);
    }
  }
}

void find_mft_records(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (std::memcmp(s.data(), "FILE", 4) != 0) continue;
    const std::uint8_t* const end = s.data() + sector_size - sizeof mft_name + 1;  // 0 to 505
    if (next_match(s.data(), end, mft_name, sizeof mft_name) != nullptr) {
      emit(sink, "%08X---$MFT\n", block.base + i);
    }
  }
}

void find_directory_starts(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (!starts_with(s, '.') || !is_subdirectory_start(s)) continue;
    const DirEntry dot = dir_entry_from(s.data());
    const DirEntry dotdot = dir_entry_from(s.data() + sizeof(DirEntry));
    emit(sink, "%08X---%08X---%08X\n", block.base + i, first_cluster(dot), first_cluster(dotdot));
  }
}

void find_data_pattern(const SectorBlock& block, const ComparePattern& pattern,
                       const LogSink& sink) {
  const std::size_t length = pattern.length;
  if (length == 0 || length > sector_size) return;
  const std::uint8_t* const needle = pattern.bytes.data();
  const std::size_t last_offset = sector_size - length;
  // Candidates by their first byte over the whole block, in address order; a candidate counts
  // only where the pattern lies whole inside its sector. Every match is reported, overlapping
  // ones too: the search goes on one byte after each candidate.
  const std::uint8_t* const end = block.data + std::size_t{block.count} * sector_size;
  for (const std::uint8_t* at = block.data; at < end; ++at) {
    at = static_cast<const std::uint8_t*>(
        std::memchr(at, needle[0], static_cast<std::size_t>(end - at)));
    if (at == nullptr) return;
    const auto position = static_cast<std::size_t>(at - block.data);
    const std::size_t offset = position % sector_size;
    if (offset <= last_offset && std::memcmp(at + 1, needle + 1, length - 1) == 0) {
      const auto sector = static_cast<std::uint32_t>(position / sector_size);
      emit(sink, "%08X---DATA:%03X\n", block.base + sector, static_cast<unsigned>(offset));
    }
  }
}

void run_block_tests(const SectorBlock& block, const ComparePattern* pattern, const LogSink& sink) {
  find_extended_records(block, sink);
  find_boot_records(block, sink);
  find_fat32_tables(block, sink);
  find_mft_records(block, sink);
  find_directory_starts(block, sink);
  if (pattern != nullptr) find_data_pattern(block, *pattern, sink);
}

ScanBlocks scan_blocks(std::uint64_t sectors) {
  return {static_cast<std::uint32_t>(sectors / run_sectors),
          static_cast<std::uint32_t>(sectors % run_sectors)};
}
