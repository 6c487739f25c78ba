// The tests the signature search applies to every block of sectors it reads, and the log lines
// each one writes. Each test recognises one kind of structure by fixed bytes at fixed offsets and
// nothing more: the log records candidates, the technician judges them.
//
// The tests run in a fixed order, each over the whole block before the next starts, so the lines
// of one block are grouped by test, not by sector. The one thing a block hands the next is where
// the last exFAT boot sector lay (BlockCarry).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "common/partition.h"

// The size of the buffer one log line is formatted in; every line of the log is shorter.
inline constexpr std::size_t log_line_size = 0x80;

// Up to 126 sectors lying one after another, sector i at byte 512 x i and disk address base + i.
struct SectorBlock {
  const std::uint8_t* data = nullptr;
  std::uint64_t base = 0;
  unsigned count = 0;
};

// A search of `sectors` sectors from sector 0 in blocks of 126: the whole blocks, then the
// sectors left for one last, shorter block.
struct ScanBlocks {
  std::uint64_t whole_blocks = 0;
  std::uint32_t rest = 0;
};
ScanBlocks scan_blocks(std::uint64_t sectors);

// The byte pattern of the data-compare mode: the first `length` bytes of the compare file.
struct ComparePattern {
  std::uint16_t length = 0;  // 1 to 512
  std::array<std::uint8_t, sector_size> bytes{};
};

// What one block hands the next: the address of the last exFAT boot sector seen, whose eight
// extended boot sectors may lie at the start of the next block.
struct BlockCarry {
  std::optional<std::uint64_t> last_exfat_boot;
};

// "%08lX---EX_PT\n" for every sector with the shape of an extended boot record, but for the
// eight extended boot sectors behind an exFAT boot sector (main or backup), which have that
// shape too: an exFAT boot sector in the block, or the one `carry` names, tells them apart.
void find_extended_records(const SectorBlock& block, const LogSink& sink,
                           const BlockCarry* carry = nullptr);

// Sectors ending in 55h AAh: FAT16, FAT12, FAT32, NTFS, exFAT boot record or FSINFO, the first
// that matches in that order. Boot records give two lines ending in CR-LF; FSINFO one line
// ending in LF. A FAT volume's size is the 32-bit total, or the 16-bit one when that is 0; an
// exFAT volume's is its volume length, in as many digits as it takes.
void find_boot_records(const SectorBlock& block, const LogSink& sink);

// "%08lX---FAT32\n" for every sector that starts with the first two FAT32 entries (the second
// 0FFFFFFFh or 07FFFFFFh).
void find_fat32_tables(const SectorBlock& block, const LogSink& sink);

// "%08lX---$MFT\n" for every sector that starts with "FILE" and holds the name "$MFT" in
// UTF-16LE (its first seven bytes) at some offset; at most one line per sector.
void find_mft_records(const SectorBlock& block, const LogSink& sink);

// "%08lX---%08lX---%08lX\n" with the first clusters of "." and ".." for every sector that starts
// with those two directory entries.
void find_directory_starts(const SectorBlock& block, const LogSink& sink);

// "%08lX---DATA:%03X\n" for every offset of every sector where the pattern lies whole inside the
// sector, overlapping matches included. A pattern of length 0 or above 512 matches nowhere.
void find_data_pattern(const SectorBlock& block, const ComparePattern& pattern,
                       const LogSink& sink);

// The tests above in their order; the data-compare test only when `pattern` is given. `carry`,
// when given, comes from the block before and is updated for the next.
void run_block_tests(const SectorBlock& block, const ComparePattern* pattern, const LogSink& sink,
                     BlockCarry* carry = nullptr);
