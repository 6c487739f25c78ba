// The block tests of the signature search over arbitrary blocks of sectors, with and without a
// compare pattern: every line fits the line buffer and ends in LF, the lines come test by test
// with addresses inside the block, and the data matches are exactly those a plain comparison at
// every offset finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "signature_search/block_tests.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// The place of a line's test in the order the tests run; the second line of a boot record
// belongs to its first.
int test_of(const std::string& line) {
  if (line.ends_with("---EX_PT\n")) return 0;
  if (line.starts_with("------") || line.find("---BPB(") != std::string::npos ||
      line.ends_with("---FSINFO\n")) {
    return 1;
  }
  if (line.ends_with("---FAT32\n")) return 2;
  if (line.ends_with("---$MFT\n")) return 3;
  if (line.find("---DATA:") != std::string::npos) return 5;
  return 4;
}

// The sector address a line starts with: eight hexadecimal digits, more beyond FFFFFFFFh.
std::uint64_t address_of(const std::string& line) {
  return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
}

// Every (sector, offset) where the pattern lies whole inside a sector, by plain comparison.
std::vector<std::string> plain_matches(const SectorBlock& block, const ComparePattern& p) {
  std::vector<std::string> out;
  if (p.length == 0) return out;
  for (unsigned i = 0; i < block.count; ++i) {
    const std::uint8_t* s = block.data + std::size_t{i} * sector_size;
    for (std::size_t o = 0; o + p.length <= sector_size; ++o) {
      if (std::memcmp(s + o, p.bytes.data(), p.length) != 0) continue;
      char line[32];
      std::snprintf(line, sizeof line, "%08llX---DATA:%03X\n",
                    static_cast<unsigned long long>(block.base + i), static_cast<unsigned>(o));
      out.push_back(line);
    }
  }
  return out;
}

void check_lines(const SectorBlock& block, const std::vector<std::string>& lines) {
  int last_test = 0;
  for (const std::string& line : lines) {
    check(!line.empty() && line.size() < log_line_size && line.back() == '\n');
    const int test = test_of(line);
    check(test >= last_test);
    last_test = test;
    if (line.starts_with("------")) continue;
    check(line.find('-') >= 8);
    const std::uint64_t lba = address_of(line);
    check(lba - block.base < block.count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Six bytes of parameters (base address, compare length), the pattern, then the sectors.
  if (size < 6) return 0;
  ComparePattern pattern;
  const std::uint16_t length_field = get_le16(std::span<const std::uint8_t, 2>(data + 4, 2));
  pattern.length = static_cast<std::uint16_t>(length_field % (sector_size + 1));
  if (size < 6 + std::size_t{pattern.length}) return 0;
  std::memcpy(pattern.bytes.data(), data + 6, pattern.length);
  const std::uint8_t* sectors = data + 6 + pattern.length;
  const std::size_t rest = size - 6 - pattern.length;
  SectorBlock block;
  block.data = sectors;
  block.base = get_le32(std::span<const std::uint8_t, 4>(data, 4));
  block.count = static_cast<unsigned>(std::min<std::size_t>(rest / sector_size, 126));
  if (block.count == 0) return 0;

  std::vector<std::string> lines;
  run_block_tests(block, &pattern, [&](const char* text) { lines.emplace_back(text); });
  check_lines(block, lines);
  std::vector<std::string> data_lines;
  for (const std::string& line : lines) {
    if (test_of(line) == 5) data_lines.push_back(line);
  }
  check(data_lines == plain_matches(block, pattern));

  std::vector<std::string> plain;
  run_block_tests(block, nullptr, [&](const char* text) { plain.emplace_back(text); });
  check(plain.size() + data_lines.size() == lines.size());

  // A carry from a block before can only leave extended record lines out, and is kept or moved
  // to an exFAT boot sector of this block.
  BlockCarry carry{block.base - 1};
  std::vector<std::string> carried;
  run_block_tests(
      block, nullptr, [&](const char* text) { carried.emplace_back(text); }, &carry);
  check(carried.size() <= plain.size());
  check(carry.last_exfat_boot && *carry.last_exfat_boot - (block.base - 1) <= block.count);
  return 0;
}
