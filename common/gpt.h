// The GUID partition table: its header (at LBA 1, and its backup in the drive's last sector), the
// partition entry array the header points at, the CRC32 both are checked with, and the rule that
// decides whether the GPT or the master boot record's own table governs a disk.
//
// Everything read here is data from the disk: every count and offset is bounded before it is
// used, so a hostile header can neither make the reader run past a buffer nor read without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "common/disk.h"
#include "common/partition.h"

// The type ID of the protective entry a GPT disk keeps in sector 0's table.
inline constexpr std::uint8_t partition_gpt_protective = 0xEE;

// GPT header (the first 92 bytes of its sector; header_size may claim up to the whole sector).
struct GptHeader {
  std::uint8_t signature[8];         // 00h: "EFI PART"
  std::uint8_t revision[4];          // 08h: not examined
  std::uint8_t header_size[4];       // 0Ch: bytes covered by header_crc32, 92 to 512
  std::uint8_t header_crc32[4];      // 10h: CRC32 of header_size bytes, this field taken as 0
  std::uint8_t reserved[4];          // 14h
  std::uint8_t my_lba[8];            // 18h: where this header lies
  std::uint8_t alternate_lba[8];     // 20h: where the other header lies
  std::uint8_t first_usable_lba[8];  // 28h
  std::uint8_t last_usable_lba[8];   // 30h
  std::uint8_t disk_guid[16];        // 38h
  std::uint8_t entries_lba[8];       // 48h: first sector of the partition entry array
  std::uint8_t entry_count[4];       // 50h: entries in the array
  std::uint8_t entry_size[4];        // 54h: bytes per entry, a multiple of 128
  std::uint8_t entries_crc32[4];     // 58h: CRC32 of entry_count x entry_size bytes
};
static_assert(sizeof(GptHeader) == 92);
static_assert(offsetof(GptHeader, header_size) == 0x0C);
static_assert(offsetof(GptHeader, header_crc32) == 0x10);
static_assert(offsetof(GptHeader, my_lba) == 0x18);
static_assert(offsetof(GptHeader, disk_guid) == 0x38);
static_assert(offsetof(GptHeader, entries_lba) == 0x48);
static_assert(offsetof(GptHeader, entry_count) == 0x50);
static_assert(offsetof(GptHeader, entry_size) == 0x54);
static_assert(offsetof(GptHeader, entries_crc32) == 0x58);

// The part of a GPT partition entry the tools read (an entry may be longer; the rest is skipped).
struct GptEntry {
  std::uint8_t type_guid[16];    // 00h: all zero = unused entry
  std::uint8_t unique_guid[16];  // 10h
  std::uint8_t first_lba[8];     // 20h: first sector
  std::uint8_t last_lba[8];      // 28h: last sector, inclusive
  std::uint8_t attributes[8];    // 30h
  std::uint8_t name[72];         // 38h: UTF-16LE, not examined
};
static_assert(sizeof(GptEntry) == 128);
static_assert(offsetof(GptEntry, first_lba) == 0x20);
static_assert(offsetof(GptEntry, last_lba) == 0x28);
static_assert(offsetof(GptEntry, name) == 0x38);

// The CRC32 of the GPT (reflected polynomial EDB88320h), continued from `crc` over `bytes`:
// gpt_crc32(b) of a whole buffer, or gpt_crc32(second, gpt_crc32(first)) piece by piece.
std::uint32_t gpt_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// The largest entry array the tools accept: 1 MiB, 8192 entries of 128 bytes (real tables hold
// 128). Bounds the reads a header can ask for.
inline constexpr std::uint64_t gpt_max_array_bytes = std::uint64_t{1} << 20;

// The fields of a header that passed its checks.
struct GptHeaderFields {
  std::uint64_t entries_lba = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t entry_size = 0;
  std::uint32_t entries_crc32 = 0;
  std::uint64_t my_lba = 0;  // where the header says it lies
  std::uint64_t first_usable_lba = 0;
  std::uint64_t last_usable_lba = 0;
  // Sectors the entry array covers (entry_count x entry_size rounded up to whole sectors).
  std::uint32_t array_sectors() const;
};

// The header in `sector` when it has the signature, a header size of 92 to 512 bytes and a
// matching CRC32, an entry size that is a nonzero multiple of 128 and an entry count of at least
// 1 with an array of at most gpt_max_array_bytes; nothing otherwise.
std::optional<GptHeaderFields> parse_gpt_header(SectorView sector);

// A used entry (type GUID not zero) whose sectors run forward.
struct GptPartition {
  std::uint64_t first_lba = 0;
  std::uint64_t last_lba = 0;  // inclusive
  friend bool operator==(const GptPartition&, const GptPartition&) = default;
};

// Whether a header read from sector `lba` may be used with the entries it points at: it says it
// lies there (a copy of the other header, or one left behind at an old disk end, does not), and
// every used entry lies within the usable area it declares (an entry over the header or its
// array belongs to no table the header describes).
bool gpt_header_fits(const GptHeaderFields& header, std::uint64_t lba,
                     std::span<const GptPartition> partitions);

// Takes in the entry array in pieces of any length, in order: keeps its CRC32 and the used
// entries. Bytes past entry_count x entry_size are not taken in.
class GptArrayReader {
 public:
  explicit GptArrayReader(const GptHeaderFields& header);
  void take(std::span<const std::uint8_t> bytes);
  // True once the whole array was taken in and its CRC32 matches the header.
  bool matches() const;
  // The used entries in entry order (unused ones, and ones whose last sector lies before their
  // first, name no partition and are left out).
  const std::vector<GptPartition>& partitions() const { return partitions_; }

 private:
  void entry_complete();

  GptHeaderFields header_;
  std::uint64_t array_bytes_ = 0;
  std::uint64_t taken_ = 0;
  std::uint32_t crc_ = 0;
  std::uint8_t entry_[sizeof(GptEntry)] = {};
  std::vector<GptPartition> partitions_;
};

// Sector 0's table holds a protective EEh entry.
bool has_protective_entry(const PartitionSector& mbr);
// Sector 0's table holds no entry at all (every type 00h).
bool has_no_entry(const PartitionSector& mbr);

// Whether the GPT governs the disk: sector 0's table holds a protective entry, or holds no entry
// at all while a GPT header is valid. A table with entries and no EEh entry is an MBR disk,
// whatever GPT remnant lies at LBA 1 or at the end.
bool gpt_governs(const PartitionSector& mbr, bool gpt_header_valid);

// Whether the GPT must be read to decide: only for a table with no entry at all.
inline bool gpt_decides(const PartitionSector& mbr) { return has_no_entry(mbr); }

enum class GptSource { none, primary, backup };

// A read of the GPT sectors that failed (the caller decides whether to report it).
struct GptFailedRead {
  std::uint64_t lba = 0;
  int status = 0;
};

struct GptTable {
  GptSource source = GptSource::none;  // none: neither header with its entries is valid
  std::vector<GptPartition> partitions;
  std::vector<GptFailedRead> failed_reads;
  std::uint64_t backup_lba = 0;  // where the backup header was looked for, 0 when it was not
  std::uint64_t disk_size = 0;   // the drive's sectors, 0 when unknown
};

// The sector the backup header lies in, the drive's last sector, when the figures of function
// 48h give one; nothing otherwise.
std::optional<std::uint64_t> gpt_backup_lba(const DriveFigures* figures);

// Reads the GPT of `drive` through ext_read into the transfer buffer `work_buffer` (what it
// held is overwritten): the primary header at LBA 1 with its entries, or, when they fail, the
// backup header at `backup_lba` with its entries. `disk_size` (0 when unknown) bounds where an
// entry array may lie. Prints nothing.
GptTable read_gpt(std::uint8_t drive, std::optional<std::uint64_t> backup_lba,
                  std::uint64_t disk_size, const std::uint8_t* work_buffer);

// read_gpt with the backup's place and the disk size taken from function 48h (ext_probe over
// the cleared work buffer, as clear_and_probe runs it).
GptTable read_drive_gpt(std::uint8_t drive, std::uint8_t* work_buffer);
