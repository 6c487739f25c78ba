// PARTMEND's list of partitions and its screen form.
#include "partition_repair/partition_list.h"

#include <cstdio>

#include "base/address_text.h"
#include "platform/console/console.h"

ListedPartition listed_partition(const PartitionSpan& span) {
  return ListedPartition{span.type_id, span.start_lba, span.sector_count};
}

// `count` is both the number of entries and the index of the next free slot. A full list stays as
// it is and only sets left_out, which partition_list_text turns into a closing notice.
void add_partition(PartitionList& list, const ListedPartition& partition) {
  if (list.count == partition_list_capacity) {
    list.left_out = true;
    return;
  }
  list.entries[list.count++] = partition;
}

void collect_primary_partitions(PartitionList& list, const PartitionSector& mbr) {
  for (const PartitionEntry& e : mbr.entries) {
    const std::uint8_t type_id = entry_type(e);
    // An extended entry is only a container; its partitions come in through
    // collect_logical_partition. Skipped entries take no number, so with table slot 2 empty, slot
    // 3 is listed as #02.
    if (type_id == partition_empty || is_extended_type(type_id)) continue;
    add_partition(list, listed_partition(PartitionSpan{type_id, entry_start(e), entry_count(e)}));
  }
}

void collect_logical_partition(PartitionList& list, std::uint32_t ebr_lba,
                               const PartitionSector& ebr) {
  add_partition(list, listed_partition(logical_partition(ebr, ebr_lba)));
}

// Each label is seven characters wide, as is "(exFAT)" in partition_line, so the columns after it
// line up. An exFAT volume would get the NTFS label here, which is why partition_line looks at the
// exfat flag first.
const char* partition_label(std::uint8_t type_id) {
  if (is_fat12_type(type_id)) return "(FAT12)";
  if (is_fat16_type(type_id)) return "(FAT16)";
  if (is_fat32_type(type_id)) return "(FAT32)";
  if (is_ntfs_type(type_id)) return "(NTFS )";
  return "(Other)";
}

// The size counts 512-byte sectors and rounds down: 204800 sectors show as 100 MB, 2047 as 0.
// Eight hex digits are a minimum width, so larger addresses widen the line and are not cut.
std::string partition_line(unsigned number, const ListedPartition& partition) {
  char line[160];
  std::snprintf(line, sizeof line,
                "#%02u %02Xh%s  Start Adr=%08llXh  Sectors=%08llXh  Size=% 6lldMB\n", number,
                unsigned{partition.type_id},
                partition.exfat ? "(exFAT)" : partition_label(partition.type_id),
                lba_arg(partition.start_lba), lba_arg(partition.sector_count),
                static_cast<long long>(partition.sector_count / 2 / 1024));
  return line;
}

std::string partition_list_text(const PartitionList& list) {
  std::string text = "===== 論理パーティーション情報 =====\n";
  if (list.gpt_unreadable) text += "(GPTのヘッダーとパーティーションエントリーを読めません)\n";
  for (std::size_t k = 0; k < list.count; ++k) {
    const auto number = static_cast<unsigned>(k + 1);
    text += partition_line(number, list.entries[k]);
    if (list.entries[k].past_end) text += past_disk_end_notice;
  }
  if (list.left_out) text += "(21番目以降のパーティーションは表示していません)\n";
  return text;
}

void show_partition_list(const PartitionList& list) { con::print(partition_list_text(list)); }

// Gives at most one note: the backup header's comes first, and no_table is looked at only without
// it. An empty text means there is nothing to tell.
std::string table_source_notes(const PartitionList& list) {
  char line[160];
  if (list.from_backup_gpt) {
    std::snprintf(line, sizeof line,
                  "the primary GPT header at sector 1 is not valid: the partitions are listed "
                  "from the backup header at sector %llXh\n",
                  lba_arg(list.backup_gpt_lba));
    return line;
  }
  if (list.no_table) {
    return "no partition table found: sector 0 holds no entry and no GPT header is valid; "
           "tblrebld /M searches the disk for its volumes and rebuilds the table\n";
  }
  return "";
}
