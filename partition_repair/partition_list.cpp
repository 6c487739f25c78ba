// PARTMEND's list of partitions and its screen form.
#include "partition_repair/partition_list.h"

#include <cstdio>

#include "platform/console/console.h"

void add_partition(PartitionList& list, const PartitionSpan& span) {
  if (list.count == partition_list_capacity) {
    list.left_out = true;
    return;
  }
  list.entries[list.count++] = span;
}

void collect_primary_partitions(PartitionList& list, const PartitionSector& mbr) {
  for (const PartitionEntry& e : mbr.entries) {
    const std::uint8_t type_id = entry_type(e);
    if (type_id == partition_empty || is_extended_type(type_id)) continue;
    add_partition(list, PartitionSpan{type_id, entry_start(e), entry_count(e)});
  }
}

void collect_logical_partition(PartitionList& list, std::uint32_t ebr_lba,
                               const PartitionSector& ebr) {
  add_partition(list, logical_partition(ebr, ebr_lba));
}

const char* partition_label(std::uint8_t type_id) {
  if (is_fat16_type(type_id)) return "(FAT16)";
  if (is_fat32_type(type_id)) return "(FAT32)";
  if (is_ntfs_type(type_id)) return "(NTFS )";
  return "(Other)";
}

std::string partition_line(unsigned number, const PartitionSpan& span) {
  char line[128];
  const long megabytes = static_cast<long>(span.sector_count / 2 / 1024);
  std::snprintf(line, sizeof line, "#%02u %02Xh%s  Start Adr=%08Xh  Sectors=%08Xh  Size=% 6ldMB\n",
                number, unsigned{span.type_id}, partition_label(span.type_id), span.start_lba,
                span.sector_count, megabytes);
  return line;
}

std::string partition_list_text(const PartitionList& list) {
  std::string text = "===== 論理パーティーション情報 =====\n";
  for (std::size_t k = 0; k < list.count; ++k) {
    text += partition_line(static_cast<unsigned>(k + 1), list.entries[k]);
  }
  if (list.left_out) text += "(21番目以降のパーティーションは表示していません)\n";
  return text;
}

void show_partition_list(const PartitionList& list) { con::print(partition_list_text(list)); }
