// The check of a generated record against the volume, and the choice among readings of the marks.
#include "boot_rebuild/record_check.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/address_text.h"
#include "base/fat_layout.h"
#include "common/bootrec.h"

namespace {

constexpr std::uint8_t entry_free = 0x00;
constexpr std::uint8_t entry_deleted = 0xE5;
constexpr std::uint8_t entry_kanji_e5 = 0x05;  // a name whose first byte is E5h stored as 05h
constexpr std::uint8_t attribute_long_name = 0x0F;
constexpr std::uint8_t attributes_defined = 0x3F;
constexpr std::size_t entries_per_sector = sector_size / sizeof(DirEntry);
// Root sectors looked through for an entry of a subdirectory found (a root of 1024 entries).
constexpr std::uint32_t root_sectors_looked_at = 64;

bool has_kind_mark(VolumeKind kind, SectorView sector) {
  return kind == VolumeKind::fat32 ? is_fat32_mark(sector) : is_fat16_mark(sector);
}

bool is_zero(SectorView sector) {
  return std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; });
}

bool short_name_printable(const DirEntry& e) {
  if (e.dir_name[0] == ' ') return false;
  for (std::size_t i = 0; i < sizeof e.dir_name; ++i) {
    const std::uint8_t c = e.dir_name[i];
    if (i == 0 && c == entry_kanji_e5) continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

DirEntry entry_of(SectorView sector, std::size_t k) {
  return dir_entry_from(sector.data() + k * sizeof(DirEntry));
}

// The record's FAT copies by their first sectors: the first must carry the mark of its type (it
// is the one readers use), a second the mark or nothing at all (a lost sector).
RecordCheck check_fats(const FatLayout& layout, VolumeKind kind, std::uint64_t start,
                       const VolumeReader& read) {
  RecordCheck check;
  const std::uint64_t first = start + fat_copy_sector(layout, 0);
  const std::optional<Sector> fat = read(first);
  if (!fat || !has_kind_mark(kind, *fat)) return {RecordFault::first_fat, first, 0, false};
  check.fat_marks = 1;
  if (layout.fat_count == 2) {
    const std::uint64_t second = start + fat_copy_sector(layout, 1);
    const std::optional<Sector> copy = read(second);
    if (copy && has_kind_mark(kind, *copy)) {
      ++check.fat_marks;
    } else if (copy && !is_zero(*copy)) {
      return {RecordFault::second_fat, second, check.fat_marks, false};
    }
  }
  return check;
}

// Whether the directory's entries in `sector` name one of the subdirectories found; `ended` is
// set at the first free entry, behind which the directory holds nothing.
bool names_a_find(SectorView sector, const VolumeGeometry& g, bool& ended) {
  for (std::size_t k = 0; k < entries_per_sector; ++k) {
    const DirEntry e = entry_of(sector, k);
    if (e.dir_name[0] == entry_free) {
      ended = true;
      return false;
    }
    if (e.dir_name[0] == entry_deleted || e.attributes[0] == attribute_long_name) continue;
    if ((e.attributes[0] & attribute_directory) == 0) continue;
    const std::uint32_t cluster = first_cluster(e);
    if (cluster == g.dir1_cluster || cluster == g.dir2_cluster) return true;
  }
  return false;
}

// The hidden sectors field of a generated record: the partition's start where it fits.
std::uint32_t hidden_sectors_of(const VolumeGeometry& g) {
  return start_fits_hidden_sectors(g) ? static_cast<std::uint32_t>(g.start) : 0;
}

}  // namespace

bool start_fits_hidden_sectors(const VolumeGeometry& g) { return g.start <= 0xFFFFFFFFu; }

Sector generated_record(VolumeKind kind, const VolumeGeometry& g, const BiosGeometry& bios) {
  Sector record{};
  if (kind == VolumeKind::fat32) {
    Fat32RecordValues v;
    v.sectors_per_cluster = g.cluster_size;
    v.fat_count = g.fat_count;
    v.reserved_sectors = g.reserved_area;
    v.fat_size = g.fat_size;
    v.total_sectors = g.total;
    v.bios_heads = static_cast<std::uint32_t>(bios.heads);
    v.bios_sectors_per_track = static_cast<std::uint32_t>(bios.sectors_per_track);
    v.hidden_sectors = hidden_sectors_of(g);
    store_record(build_fat32_boot_record(v), record.data());
  } else {
    Fat16RecordValues v;
    v.sectors_per_cluster = g.cluster_size;
    v.reserved_sectors = g.reserved_area;
    v.fat_count = g.fat_count;
    v.root_dir_sectors = g.root_sectors;
    v.fat_size = g.fat_size;
    v.total_sectors = g.total;
    v.bios_heads = static_cast<std::uint32_t>(bios.heads);
    v.bios_sectors_per_track = static_cast<std::uint32_t>(bios.sectors_per_track);
    v.hidden_sectors = hidden_sectors_of(g);
    store_record(build_fat16_boot_record(v), record.data());
  }
  return record;
}

bool is_directory_sector(SectorView sector) {
  for (std::size_t k = 0; k < entries_per_sector; ++k) {
    const DirEntry e = entry_of(sector, k);
    if (e.dir_name[0] == entry_free) return true;
    if (e.dir_name[0] == entry_deleted) continue;
    if (e.attributes[0] == attribute_long_name) {
      // A long-name piece keeps 0 where a short entry keeps its first cluster.
      if (get_le16(e.first_cluster_low) != 0) return false;
      continue;
    }
    if ((e.attributes[0] & ~attributes_defined) != 0 || !short_name_printable(e)) return false;
  }
  return true;
}

RecordCheck check_record(SectorView record, VolumeKind kind, const VolumeGeometry& g,
                         const VolumeReader& read) {
  const FatLayout layout = read_fat_layout(record);
  // Every reader takes the FAT type from the cluster count: a count of the other type would be
  // read with the wrong entry width.
  const FatType type = kind == VolumeKind::fat32 ? FatType::fat32 : FatType::fat16;
  if (layout.fault != FatLayoutFault::none || layout.type != type) {
    return {RecordFault::unusable_layout, g.start, 0, false};
  }
  RecordCheck check = check_fats(layout, kind, g.start, read);
  if (check.fault != RecordFault::none) return check;
  // FAT32 keeps its root in cluster 2 of a generated record, FAT16 in the region behind the FATs.
  const std::uint64_t root =
      g.start + (kind == VolumeKind::fat32 ? fat_cluster_sector(layout, layout.root_cluster)
                                           : layout.root_dir_start);
  const std::uint32_t root_sectors =
      std::min(kind == VolumeKind::fat32 ? layout.sectors_per_cluster : layout.root_dir_sectors,
               root_sectors_looked_at);
  const std::optional<Sector> head = read(root);
  if (!head || !is_directory_sector(*head) || is_subdirectory_start(*head)) {
    return {RecordFault::root_not_directory, root, check.fat_marks, false};
  }
  bool ended = false;
  check.root_holds_finds = names_a_find(*head, g, ended);
  for (std::uint32_t i = 1; i < root_sectors && !check.root_holds_finds && !ended; ++i) {
    const std::optional<Sector> sector = read(root + i);
    if (!sector) break;
    check.root_holds_finds = names_a_find(*sector, g, ended);
  }
  return check;
}

namespace {

bool better_evidence(const RecordCheck& a, const RecordCheck& b) {
  if (a.root_holds_finds != b.root_holds_finds) return a.root_holds_finds;
  return a.fat_marks > b.fat_marks;
}

}  // namespace

ReadingChoice choose_reading(const std::vector<VolumeGeometry>& readings, VolumeKind kind,
                             const BiosGeometry& bios, const VolumeReader& read) {
  ReadingChoice choice;
  std::optional<std::size_t> best;
  std::vector<RecordCheck> checks;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Sector record = generated_record(kind, readings[i], bios);
    checks.push_back(check_record(record, kind, readings[i], read));
    if (checks[i].fault != RecordFault::none) continue;
    if (!best || better_evidence(checks[i], checks[*best])) best = i;
  }
  if (!best) {
    if (!checks.empty()) choice.refusal = checks.front();
    return choice;
  }
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (i == *best || checks[i].fault != RecordFault::none) continue;
    if (!better_evidence(checks[*best], checks[i])) {
      choice.ambiguous = true;
      return choice;
    }
  }
  choice.reading = readings[*best];
  return choice;
}

std::string refusal_message(VolumeKind kind, const ReadingChoice& choice) {
  if (choice.ambiguous) {
    return "\nFATの位置の読み方が複数あり、ボリュームからどれとも決められません。"
           "BPBは作成しません。\n";
  }
  char text[192];
  const unsigned long long at = lba_arg(choice.refusal.at);
  switch (choice.refusal.fault) {
    case RecordFault::first_fat:
      std::snprintf(text, sizeof text,
                    "\n算出したFATの位置(%08llXh)にFATの先頭がありません。"
                    "BPBは作成しません。\n",
                    at);
      return text;
    case RecordFault::second_fat:
      std::snprintf(text, sizeof text,
                    "\n算出した第2FATの位置(%08llXh)にFATの先頭がありません。"
                    "BPBは作成しません。\n",
                    at);
      return text;
    case RecordFault::root_not_directory:
      std::snprintf(text, sizeof text,
                    kind == VolumeKind::fat32
                        ? "\n0002h Cluster(%08llXh)がルートディレクトリーではありません。"
                          "BPBは作成しません。\n"
                        : "\nRoot Directoryの位置(%08llXh)がディレクトリーではありません。"
                          "BPBは作成しません。\n",
                    at);
      return text;
    case RecordFault::unusable_layout:
    case RecordFault::none: break;
  }
  return "\nクラスタ当たりのセクター数の計算が不一致です。\n";
}
