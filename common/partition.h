// The partition table of a master boot record and of the extended boot records chained behind
// it: sector and entry layouts, cylinder/head/sector addresses, the type IDs the tools act on,
// the largest-end rule, the two listings and the walk of the extended chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.h"

// The partition type IDs the tools interpret; no other value means anything to them (04h in
// particular is not FAT). 01h, FAT12, is named but repaired by no program.
enum PartitionType : std::uint8_t {
  partition_empty = 0x00,
  partition_fat12 = 0x01,
  partition_extended = 0x05,
  partition_fat16 = 0x06,
  partition_ntfs = 0x07,
  partition_fat32 = 0x0B,
  partition_fat32_lba = 0x0C,
  partition_fat16_lba = 0x0E,
  partition_extended_lba = 0x0F,
};

constexpr bool is_extended_type(std::uint8_t type_id) {
  return type_id == partition_extended || type_id == partition_extended_lba;
}
constexpr bool is_fat12_type(std::uint8_t type_id) { return type_id == partition_fat12; }
constexpr bool is_fat16_type(std::uint8_t type_id) {
  return type_id == partition_fat16 || type_id == partition_fat16_lba;
}
constexpr bool is_fat32_type(std::uint8_t type_id) {
  return type_id == partition_fat32 || type_id == partition_fat32_lba;
}
constexpr bool is_ntfs_type(std::uint8_t type_id) { return type_id == partition_ntfs; }

// Cylinder/head/sector address of a table entry (3 bytes).
struct ChsAddress {
  std::uint8_t head[1];          // 00h: head 0-255
  std::uint8_t sector[1];        // 01h: bits 0-5 sector 1-63, bits 6-7 cylinder bits 8-9
  std::uint8_t cylinder_low[1];  // 02h: cylinder bits 0-7
};
static_assert(sizeof(ChsAddress) == 3);
static_assert(offsetof(ChsAddress, sector) == 0x01);
static_assert(offsetof(ChsAddress, cylinder_low) == 0x02);

// One entry of a partition table (16 bytes).
struct PartitionEntry {
  std::uint8_t boot_flag[1];     // 00h: 80h active, 00h otherwise; shown, never interpreted
  ChsAddress start_chs;          // 01h: first sector
  std::uint8_t type_id[1];       // 04h: partition type ID, 00h = empty entry
  ChsAddress end_chs;            // 05h: last sector
  std::uint8_t start_lba[4];     // 08h: first sector (MBR: absolute; EBR: see walk)
  std::uint8_t sector_count[4];  // 0Ch: sectors in the partition
};
static_assert(sizeof(PartitionEntry) == 16);
static_assert(offsetof(PartitionEntry, start_chs) == 0x01);
static_assert(offsetof(PartitionEntry, type_id) == 0x04);
static_assert(offsetof(PartitionEntry, end_chs) == 0x05);
static_assert(offsetof(PartitionEntry, start_lba) == 0x08);
static_assert(offsetof(PartitionEntry, sector_count) == 0x0C);

inline constexpr std::size_t partition_entry_count = 4;

// A master boot record or an extended boot record (one sector).
struct PartitionSector {
  std::uint8_t boot_code[446];                    // 000h: only bytes 0-15 are ever examined
  PartitionEntry entries[partition_entry_count];  // 1BEh, 1CEh, 1DEh, 1EEh: entries 1-4
  std::uint8_t signature[2];                      // 1FEh: 55h AAh
};
static_assert(sizeof(PartitionSector) == sector_size);
static_assert(offsetof(PartitionSector, entries) == 0x1BE);
static_assert(offsetof(PartitionSector, signature) == 0x1FE);

// Copies a sector image into the record, and back.
PartitionSector partition_sector_from(SectorView sector);
void store_partition_sector(const PartitionSector& record, std::uint8_t* bytes);

inline std::uint8_t entry_type(const PartitionEntry& e) { return e.type_id[0]; }
inline std::uint32_t entry_start(const PartitionEntry& e) { return get_le32(e.start_lba); }
inline std::uint32_t entry_count(const PartitionEntry& e) { return get_le32(e.sector_count); }

// A partition reduced to what the repair tools act on; start_lba is absolute.
struct PartitionSpan {
  std::uint8_t type_id = 0;
  std::uint32_t start_lba = 0;
  std::uint32_t sector_count = 0;
  friend bool operator==(const PartitionSpan&, const PartitionSpan&) = default;
};

struct ChsFields {
  unsigned cylinder = 0;  // 0-1023
  unsigned head = 0;      // 0-255
  unsigned sector = 0;    // 0-63 as stored (1-63 when valid)
  friend bool operator==(const ChsFields&, const ChsFields&) = default;
};

ChsFields decode_chs(const ChsAddress& chs);

// The address written into a new entry for `lba` on a drive of `heads` x `sectors_per_track`.
// Cylinders past 1023 read as 1023 while head and sector keep their computed values. Nothing when
// the geometry cannot encode an address (no heads, or sectors per track outside 1-63, or more
// than 256 heads): the division would be by zero or the fields would overflow into each other.
std::optional<ChsAddress> chs_from_lba(std::uint32_t lba, unsigned heads,
                                       unsigned sectors_per_track);

// The largest start + count (32-bit, wrapping) over the non-empty entries; 0 when all are empty.
std::uint32_t mbr_extent(const PartitionSector& record);

// The start of the last entry, in table order, of an extended type; 0 when there is none.
std::uint32_t mbr_extended_start(const PartitionSector& record);

struct PartitionListing {
  std::uint32_t largest_end = 0;     // as mbr_extent
  std::uint32_t extended_start = 0;  // as mbr_extended_start
};

// Prints the Japanese listing of the four entries on the console and gives the two results.
PartitionListing show_partitions(const PartitionSector& record);

// Receives one finished piece of log text; the log's owner writes it in one request and decides
// what a short write means.
using LogSink = std::function<void(const char* text)>;

// Writes the English listing of the four entries of a master or extended boot record, five
// pieces per non-empty entry, each through one call of `sink`.
void log_partitions(const PartitionSector& record, const LogSink& sink);

// True when the sector has the shape of an extended boot record: bytes 0-15 zero, bytes
// 1F0h-1FDh zero and 55h AAh at 1FEh.
bool is_extended_record(SectorView sector);

// Why a walk of the extended chain stopped.
enum class ChainEnd {
  no_chain,      // extended start 0
  read_failed,   // the error line was printed
  not_extended,  // the sector does not have the shape of an EBR
  no_link,       // entry 2 is not an extended link
  revisited,     // the next EBR was visited already: the chain loops
  beyond_disk,   // the next EBR would lie past the last sector
  record_limit,  // max_chain_records EBRs were visited
};

// Bound on the chain, on top of the rules that no EBR is visited twice and every link stays on
// the disk: a crafted chain of tiny steps on a large disk would otherwise be followed for
// billions of reads. One EBR per logical drive; no real table comes near this many.
inline constexpr unsigned max_chain_records = 4096;

using ChainVisit = std::function<void(std::uint32_t lba, const PartitionSector& record)>;

// Follows the chain from `extended_start` on `drive` by its links, whichever way each one
// points (a logical drive added in a gap before existing ones links back), until a link leads to
// an EBR already visited: each EBR is read with ext_read into the transfer buffer, which must be
// `work_buffer` (the master boot record there is overwritten), and `visit` is called for each one
// that has the EBR shape. A failed read prints the sector error line and ends the walk; every
// other end is silent.
ChainEnd walk_extended_chain(std::uint8_t drive, std::uint32_t extended_start,
                             std::uint32_t disk_size, const std::uint8_t* work_buffer,
                             const ChainVisit& visit);

// The EBR an EBR links to, or why there is none: no link, or a link past the disk's last
// sector (a sum past 32 bits included). Whether it was visited already is the walk's test.
struct ChainStep {
  std::optional<std::uint32_t> next;
  ChainEnd end = ChainEnd::no_link;
};
ChainStep next_chain_record(const PartitionSector& record, std::uint32_t extended_start,
                            std::uint32_t disk_size);

// The logical partition an EBR describes (entry 1, start relative to the EBR itself).
PartitionSpan logical_partition(const PartitionSector& record, std::uint32_t ebr_lba);
