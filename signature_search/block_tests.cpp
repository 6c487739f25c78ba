// The block tests of the signature search.
#include "signature_search/block_tests.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "base/address_text.h"
#include "base/exfat_layout.h"
#include "base/fat_layout.h"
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

// FAT12 and FAT16 records share one form, the kind named in the first line. The size is the
// volume's, as every FAT reader takes it; the FAT size is the 16-bit field as the record holds it.
void log_fat1x_boot_record(const char* kind, std::uint64_t lba, SectorView sector,
                           const LogSink& sink) {
  const FatLayout layout = read_fat_layout(sector);
  const BootRecord16 record = boot_record16_from(sector);
  emit(sink, "%08llX---BPB(%s):%08X\r\n", lba_arg(lba), kind, layout.total_sectors);
  emit(sink, "------%02X---%08X---%08X\r\n", layout.sectors_per_cluster,
       unsigned{get_le16(record.common.fat_size_16)}, 0u);
}

void log_fat32_boot_record(std::uint64_t lba, SectorView sector, const LogSink& sink) {
  const FatLayout layout = read_fat_layout(sector);
  const BootRecord32 record = boot_record32_from(sector);
  emit(sink, "%08llX---BPB(FAT32):%08X\r\n", lba_arg(lba), layout.total_sectors);
  emit(sink, "------%02X---%08X---%08X\r\n", layout.sectors_per_cluster,
       get_le32(record.fat_size_32), layout.root_cluster);
}

// The exFAT boot sector in the form of the others: the volume length, then the sectors per
// cluster (0 when the record's shifts are out of range), the FAT's length and the root cluster.
void log_exfat_boot_sector(std::uint64_t lba, SectorView sector, const LogSink& sink) {
  const ExfatLayout layout = read_exfat_layout(sector);
  emit(sink, "%08llX---BPB(exFAT):%08llX\r\n", lba_arg(lba), lba_arg(layout.volume_length));
  emit(sink, "------%02X---%08X---%08X\r\n", layout.sectors_per_cluster, layout.fat_length,
       layout.root_cluster);
}

void log_ntfs_boot_record(std::uint64_t lba, SectorView sector, const LogSink& sink) {
  const NtfsBootRecord record = ntfs_boot_record_from(sector);
  // The stored total leaves out the backup boot record in the partition's last sector.
  // The size is the log's 32-bit field, as the records below 2 TiB always showed it.
  const std::uint32_t partition_size =
      static_cast<std::uint32_t>(get_le64(record.total_sectors_64)) + 1;
  emit(sink, "%08llX---BPB(NTFS ):%08X\r\n", lba_arg(lba), partition_size);
  emit(sink, "------%02X---%08X---%08X\r\n", unsigned{record.sectors_per_cluster[0]},
       static_cast<std::uint32_t>(get_le64(record.mft_cluster)),
       static_cast<std::uint32_t>(get_le64(record.mft_mirror_cluster)));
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

// The pattern search looks first at two of the pattern's bytes at each start position, 64
// positions at a time, and compares the whole pattern only where both agree: on most data that
// is one position in tens of thousands, so the block costs about one pass over its bytes. The
// two bytes are the first and the last that are neither 00h nor FFh (the bytes blank and erased
// areas are made of), or the pattern's first and last when it has none.
struct PatternProbe {
  std::size_t first_at = 0;
  std::size_t second_at = 0;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

// Sixteen positions per vector, four vectors per step (64 positions).
constexpr std::size_t vector_width = 16;
constexpr std::size_t probe_width = 4 * vector_width;
using ProbeBytes = std::uint8_t __attribute__((vector_size(vector_width)));

bool is_blank_byte(std::uint8_t b) { return b == 0x00 || b == 0xFF; }

PatternProbe probe_for(const ComparePattern& pattern) {
  const std::size_t length = pattern.length;
  const std::uint8_t* bytes = pattern.bytes.data();
  PatternProbe probe;
  probe.second_at = length - 1;
  for (std::size_t i = 0; i < length; ++i) {
    if (!is_blank_byte(bytes[i])) {
      probe.first_at = i;
      break;
    }
  }
  for (std::size_t i = length; i-- > 0;) {
    if (!is_blank_byte(bytes[i])) {
      probe.second_at = i;
      break;
    }
  }
  probe.first = bytes[probe.first_at];
  probe.second = bytes[probe.second_at];
  return probe;
}

ProbeBytes load_probe_bytes(const std::uint8_t* at) {
  ProbeBytes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Lane k all ones when the start position at + k has both probe bytes in place.
ProbeBytes probe_vector(const std::uint8_t* at, const PatternProbe& probe) {
  const ProbeBytes first = load_probe_bytes(at + probe.first_at);
  const ProbeBytes second = load_probe_bytes(at + probe.second_at);
  return static_cast<ProbeBytes>((first == probe.first) & (second == probe.second));
}

bool any_lane(ProbeBytes v) {
  std::uint64_t halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Bit k set when lane k is.
std::uint64_t lane_bits(ProbeBytes v) {
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < vector_width; ++k) {
    if (v[k] != 0) bits |= std::uint64_t{1} << k;
  }
  return bits;
}

// Bit k set when the start position at + k has both probe bytes in place, k below 64.
std::uint64_t probe_hits(const std::uint8_t* at, const PatternProbe& probe) {
  const ProbeBytes a = probe_vector(at, probe);
  const ProbeBytes b = probe_vector(at + vector_width, probe);
  const ProbeBytes c = probe_vector(at + 2 * vector_width, probe);
  const ProbeBytes d = probe_vector(at + 3 * vector_width, probe);
  if (!any_lane(a | b | c | d)) return 0;  // the usual case
  return lane_bits(a) | lane_bits(b) << vector_width | lane_bits(c) << 2 * vector_width |
         lane_bits(d) << 3 * vector_width;
}

}  // namespace

namespace {

// The extended boot sectors of an exFAT boot region follow its boot sector.
constexpr std::uint32_t exfat_extended_sectors = 8;

// Whether the sector at index `i` of the block is one of the extended boot sectors behind an
// exFAT boot sector: one of the eight sectors before it in the block, or the carried one.
bool is_exfat_extended_sector(const SectorBlock& block, unsigned i, const BlockCarry* carry) {
  for (unsigned back = 1; back <= exfat_extended_sectors && back <= i; ++back) {
    if (is_exfat_boot_sector(sector_of(block, i - back))) return true;
  }
  if (carry == nullptr || !carry->last_exfat_boot || i >= exfat_extended_sectors) return false;
  const std::uint64_t distance = block.base + i - *carry->last_exfat_boot;
  return distance >= 1 && distance <= exfat_extended_sectors;
}

}  // namespace

void find_extended_records(const SectorBlock& block, const LogSink& sink, const BlockCarry* carry) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (!ends_in_55aa(s) || !is_extended_record(s)) continue;
    if (is_exfat_extended_sector(block, i, carry)) continue;
    emit(sink, "%08llX---EX_PT\n", lba_arg(block.base + i));
  }
}

void find_boot_records(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (!ends_in_55aa(s)) continue;
    const std::uint64_t lba = block.base + i;
    if (is_fat16_boot_record(s)) {
      log_fat1x_boot_record("FAT16", lba, s, sink);
    } else if (is_fat12_boot_record(s)) {
      log_fat1x_boot_record("FAT12", lba, s, sink);
    } else if (is_fat32_boot_record(s)) {
      log_fat32_boot_record(lba, s, sink);
    } else if (is_ntfs_boot_record(s)) {
      log_ntfs_boot_record(lba, s, sink);
    } else if (is_exfat_boot_sector(s)) {
      log_exfat_boot_sector(lba, s, sink);
    } else if (is_fsinfo_sector(s)) {
      emit(sink, "%08llX---FSINFO\n", lba_arg(lba));
    }
  }
}

void find_fat32_tables(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (starts_with(s, 0xF8) && is_fat32_mark_or_07(s)) {
      emit(sink, "%08llX---FAT32\n", lba_arg(block.base + i));
    }
  }
}

void find_mft_records(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (std::memcmp(s.data(), "FILE", 4) != 0) continue;
    const std::uint8_t* const end = s.data() + sector_size - sizeof mft_name + 1;  // 0 to 505
    if (next_match(s.data(), end, mft_name, sizeof mft_name) != nullptr) {
      emit(sink, "%08llX---$MFT\n", lba_arg(block.base + i));
    }
  }
}

void find_directory_starts(const SectorBlock& block, const LogSink& sink) {
  for (unsigned i = 0; i < block.count; ++i) {
    const SectorView s = sector_of(block, i);
    if (!starts_with(s, '.') || !is_subdirectory_start(s)) continue;
    const DirEntry dot = dir_entry_from(s.data());
    const DirEntry dotdot = dir_entry_from(s.data() + sizeof(DirEntry));
    emit(sink, "%08llX---%08X---%08X\n", lba_arg(block.base + i), first_cluster(dot),
         first_cluster(dotdot));
  }
}

void find_data_pattern(const SectorBlock& block, const ComparePattern& pattern,
                       const LogSink& sink) {
  const std::size_t length = pattern.length;
  if (length == 0 || length > sector_size || block.count == 0) return;
  const PatternProbe probe = probe_for(pattern);
  const std::size_t last_offset = sector_size - length;
  const std::size_t total = std::size_t{block.count} * sector_size;
  // Candidates in address order over the whole block as one span; a candidate counts only where
  // the pattern lies whole inside its sector. Every match is reported, overlapping ones too.
  auto report_if_match = [&](std::size_t position) {
    const std::size_t offset = position % sector_size;
    if (offset > last_offset) return;
    if (std::memcmp(block.data + position, pattern.bytes.data(), length) != 0) return;
    const std::uint64_t sector = position / sector_size;
    emit(sink, "%08llX---DATA:%03X\n", lba_arg(block.base + sector), static_cast<unsigned>(offset));
  };
  const std::size_t last_start = total - length;
  std::size_t position = 0;
  for (; position + probe_width - 1 <= last_start; position += probe_width) {
    if (std::uint64_t hits = probe_hits(block.data + position, probe)) {
      for (; hits != 0; hits &= hits - 1) {
        report_if_match(position + static_cast<std::size_t>(std::countr_zero(hits)));
      }
    }
  }
  for (; position <= last_start; ++position) {
    if (block.data[position + probe.first_at] == probe.first &&
        block.data[position + probe.second_at] == probe.second) {
      report_if_match(position);
    }
  }
}

void run_block_tests(const SectorBlock& block, const ComparePattern* pattern, const LogSink& sink,
                     BlockCarry* carry) {
  find_extended_records(block, sink, carry);
  find_boot_records(block, sink);
  find_fat32_tables(block, sink);
  find_mft_records(block, sink);
  find_directory_starts(block, sink);
  if (pattern != nullptr) find_data_pattern(block, *pattern, sink);
  if (carry == nullptr) return;
  for (unsigned i = block.count; i-- > 0;) {
    if (!ends_in_55aa(sector_of(block, i)) || !is_exfat_boot_sector(sector_of(block, i))) continue;
    carry->last_exfat_boot = block.base + i;
    break;
  }
}

ScanBlocks scan_blocks(std::uint64_t sectors) {
  return {sectors / run_sectors, static_cast<std::uint32_t>(sectors % run_sectors)};
}
