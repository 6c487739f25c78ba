// Partition table layouts, CHS addresses, the two listings and the extended chain walk.
#include "common/partition.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "common/dialogue.h"
#include "common/disk.h"
#include "platform/console/console.h"

PartitionSector partition_sector_from(SectorView sector) {
  PartitionSector record;
  std::memcpy(&record, sector.data(), sizeof record);
  return record;
}

void store_partition_sector(const PartitionSector& record, std::uint8_t* bytes) {
  std::memcpy(bytes, &record, sizeof record);
}

ChsFields decode_chs(const ChsAddress& chs) {
  ChsFields f;
  f.sector = chs.sector[0] & 0x3Fu;
  f.cylinder = ((chs.sector[0] & 0xC0u) << 2) | chs.cylinder_low[0];
  f.head = chs.head[0];
  return f;
}

std::optional<ChsAddress> chs_from_lba(std::uint32_t lba, unsigned heads,
                                       unsigned sectors_per_track) {
  if (heads == 0 || heads > 256 || sectors_per_track == 0 || sectors_per_track > 63) {
    return std::nullopt;
  }
  // At most 256 x 63 = 16128, so the product fits the 16 bits the BIOS arithmetic used.
  const auto track_group = static_cast<std::uint16_t>(heads * sectors_per_track);
  const std::uint32_t cylinder = lba / track_group;
  const std::uint32_t rest = lba % track_group;
  const unsigned head = rest / sectors_per_track;
  const unsigned sector = rest % sectors_per_track + 1;

  ChsAddress chs;
  chs.head[0] = static_cast<std::uint8_t>(head);
  chs.sector[0] = static_cast<std::uint8_t>(sector | ((cylinder & 0x300u) >> 2));
  chs.cylinder_low[0] = static_cast<std::uint8_t>(cylinder & 0xFFu);
  if (cylinder > 1023) {
    // Past the reach of CHS: the address reads as cylinder 1023, head and sector as computed.
    chs.cylinder_low[0] = 0xFF;
    chs.sector[0] = static_cast<std::uint8_t>(chs.sector[0] | 0xC0u);
  }
  return chs;
}

std::uint32_t mbr_extent(const PartitionSector& record) {
  std::uint32_t largest = 0;
  for (const PartitionEntry& e : record.entries) {
    if (entry_type(e) == partition_empty) continue;
    const std::uint32_t end = entry_start(e) + entry_count(e);  // wraps as the tools' sums do
    if (end > largest) largest = end;
  }
  return largest;
}

std::uint32_t mbr_extended_start(const PartitionSector& record) {
  std::uint32_t start = 0;
  for (const PartitionEntry& e : record.entries) {
    if (is_extended_type(entry_type(e))) start = entry_start(e);
  }
  return start;
}

namespace {

void show_entry(unsigned number, const PartitionEntry& e) {
  const ChsFields start = decode_chs(e.start_chs);
  const ChsFields end = decode_chs(e.end_chs);
  con::printf("\n物理パーテーション＃%u:\n", number);
  con::printf("　Boot標識: %X　　ﾊﾟｰﾃｰｼｮﾝ種別: %X \n", unsigned{e.boot_flag[0]},
              unsigned{entry_type(e)});
  con::printf("　ｽﾀｰﾄｱﾄﾞﾚｽ: %uCYL-%uHED-%uSEC　　", start.cylinder, start.head, start.sector);
  con::printf("ｴﾝﾄﾞｱﾄﾞﾚｽ: %uCYL-%uHED-%uSEC \n", end.cylinder, end.head, end.sector);
  con::printf("　ｽﾀｰﾄ論理ｱﾄﾞﾚｽ: %Xh　　総セクター数: %Xh \n", unsigned{entry_start(e)},
              unsigned{entry_count(e)});
}

// Formats one piece of the log listing and hands it to the sink. 128 bytes is the size of the
// log's line buffer; the longest piece is 57 characters.
template <typename... Args>
void log_piece(const LogSink& sink, const char* format, Args... args) {
  char line[128];
  std::snprintf(line, sizeof line, format, args...);
  sink(line);
}

void log_entry(unsigned number, const PartitionEntry& e, const LogSink& sink) {
  const ChsFields start = decode_chs(e.start_chs);
  const ChsFields end = decode_chs(e.end_chs);
  log_piece(sink, "\nPartition#%u", number);
  log_piece(sink, "   Boot:%02X  Id:%02X \n", unsigned{e.boot_flag[0]}, unsigned{entry_type(e)});
  log_piece(sink, "Start adr:%04uCYL-%03uHED-%02uSEC    ", start.cylinder, start.head,
            start.sector);
  log_piece(sink, "End adr:%04uCYL-%03uHED-%02uSEC \n", end.cylinder, end.head, end.sector);
  log_piece(sink, "Logical adr:%08Xh             All Sectors:%08Xh \n", unsigned{entry_start(e)},
            unsigned{entry_count(e)});
}

}  // namespace

PartitionListing show_partitions(const PartitionSector& record) {
  for (unsigned n = 0; n < partition_entry_count; ++n) {
    // Numbers are table positions, so a listing may show entries 1 and 3 only.
    if (entry_type(record.entries[n]) == partition_empty) continue;
    show_entry(n + 1, record.entries[n]);
  }
  return PartitionListing{mbr_extent(record), mbr_extended_start(record)};
}

void log_partitions(const PartitionSector& record, const LogSink& sink) {
  for (unsigned n = 0; n < partition_entry_count; ++n) {
    if (entry_type(record.entries[n]) == partition_empty) continue;
    log_entry(n + 1, record.entries[n], sink);
  }
}

bool is_extended_record(SectorView sector) {
  static constexpr std::uint8_t zeros[16] = {};
  // The last 14 bytes of the fourth entry, then the signature: 1F0h-1FFh.
  static constexpr std::uint8_t tail[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0xAA};
  constexpr std::size_t tail_offset = offsetof(PartitionSector, signature) + 2 - sizeof tail;
  return std::memcmp(sector.data() + offsetof(PartitionSector, boot_code), zeros, sizeof zeros) ==
             0 &&
         std::memcmp(sector.data() + tail_offset, tail, sizeof tail) == 0;
}

ChainStep next_chain_record(const PartitionSector& record, std::uint32_t extended_start,
                            std::uint32_t disk_size) {
  const PartitionEntry& link = record.entries[1];
  if (!is_extended_type(entry_type(link))) return {std::nullopt, ChainEnd::no_link};
  // Links count from the start of the extended partition named in the master boot record.
  const std::uint64_t next = std::uint64_t{extended_start} + entry_start(link);
  const std::uint32_t last_sector = disk_size - 1;  // FFFFFFFFh when the size is unknown (0)
  if (next > last_sector) return {std::nullopt, ChainEnd::beyond_disk};
  return {static_cast<std::uint32_t>(next), ChainEnd::no_link};
}

ChainEnd walk_extended_chain(std::uint8_t drive, std::uint32_t extended_start,
                             std::uint32_t disk_size, const std::uint8_t* work_buffer,
                             const ChainVisit& visit) {
  if (extended_start == 0) return ChainEnd::no_chain;
  // Ends because no EBR is read twice; the record cap bounds the number of reads regardless of
  // the disk size.
  std::set<std::uint32_t> visited;
  std::uint32_t current = extended_start;
  while (visited.size() < max_chain_records) {
    const int status = ext_read(current, 1, drive);
    if (status != 0) {
      report_sector_error(current, status);
      return ChainEnd::read_failed;
    }
    if (!is_extended_record(sector_at(work_buffer))) return ChainEnd::not_extended;
    const PartitionSector record = partition_sector_from(sector_at(work_buffer));
    visited.insert(current);
    visit(current, record);
    const ChainStep step = next_chain_record(record, extended_start, disk_size);
    if (!step.next) return step.end;
    if (visited.contains(*step.next)) return ChainEnd::revisited;
    current = *step.next;
  }
  return ChainEnd::record_limit;
}

PartitionSpan logical_partition(const PartitionSector& record, std::uint32_t ebr_lba) {
  const PartitionEntry& e = record.entries[0];
  return PartitionSpan{entry_type(e), ebr_lba + entry_start(e), entry_count(e)};
}
