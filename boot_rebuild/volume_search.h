// The common core of the two boot record generators: a climb through the partition in chunks of
// 126 sectors looking for a FAT32 backup boot record, the first sector of a FAT copy and the first
// sectors of two subdirectories, and the volume geometry worked out from what was found.
//
// The "." entry heading a subdirectory names the cluster that holds it, so two subdirectories
// found at sectors s1 and s2 naming clusters c1 and c2 fix the cluster size as
// (s2 - s1) / (c2 - c1) and cluster 2 at s1 - (c1 - 2) x cluster size; the FAT's position then
// gives the FAT size and the reserved area.
//
// Sector addresses are 64-bit, so a volume beyond 2 TiB is searched and derived at its own
// sectors, never at addresses cut to 32 bits. The volume's own quantities (its size, the cluster
// numbers and their distances, the FAT and reserved sizes, the distances of its parts from S)
// are 32-bit, as the boot record holds them, and their arithmetic is unsigned 32-bit and wraps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

enum class VolumeKind { fat32, fat16 };

// The size argument that asks for the volume to be sized from its FAT.
inline constexpr std::uint32_t size_from_fat = 0xFFFFFFFF;

// FAT marks recorded after the first one: enough to find the second FAT behind the first.
inline constexpr unsigned max_later_marks = 8;

// Findings of the search and the values derived from them; absolute sector addresses.
struct VolumeGeometry {
  std::uint64_t start = 0;  // S, the partition's first sector
  std::uint32_t size = 0;   // T, its sector count, or size_from_fat
  std::uint64_t backup_at =
      0;                     // FAT32: the first FAT32 boot record found (S + 6 or 0 once settled)
  std::uint64_t fat_at = 0;  // the first sector carrying the FAT mark, 0 when none
  std::array<std::uint64_t, max_later_marks> later_marks{};  // the marks found behind it
  unsigned later_mark_count = 0;
  std::uint32_t dir_count = 0;  // subdirectory starts recorded, 0 to 2
  std::uint32_t dir1_cluster = 0;
  std::uint64_t dir1_sector = 0;
  std::uint32_t dir2_cluster = 0;
  std::uint64_t dir2_sector = 0;
  std::uint32_t cluster_size = 0;   // sectors per cluster
  std::uint64_t data_start = 0;     // cluster 2
  std::uint32_t fat_size = 0;       // sectors per FAT
  std::uint32_t reserved_area = 0;  // sectors from S to the first FAT
  std::uint32_t fat_count = 2;      // 1 only for a volume read as keeping a single FAT
  std::uint32_t root_sectors = 0;   // FAT16: the root directory's sectors
  std::uint32_t total = 0;          // the sector count the record will carry
  bool backup_found = false;        // the first find of each kind is kept, later ones ignored
  bool fat_found = false;
  std::uint64_t drive_size = 0;  // the drive's sectors when it reports them, else 0
};

// The first sector searched: S + 1 on FAT32, S + 2 on FAT16 (behind the boot sector and, on
// FAT16, the first FAT's first sector, which follows the single reserved sector).
std::uint64_t first_searched_sector(VolumeKind kind, std::uint64_t start);

// The whole chunks of 126 sectors that fit in the partition behind the sectors skipped; the
// remainder is not searched. `size` must be at least the skipped count (the command line refuses
// 0 and 1), or the count wraps.
std::uint32_t search_chunk_count(VolumeKind kind, std::uint32_t size);

// The chunks the search reads: search_chunk_count, but for a size to come from the FAT on a
// drive that reports its size, only the whole chunks that lie on the drive (no wrap to sector 0,
// no read past the drive's end).
std::uint32_t searched_chunks(VolumeKind kind, const VolumeGeometry& g);

// The landmark tests over `count` sectors held at `sectors`, the first of them being sector
// `first`. Each records only what the search has not found yet.
void find_backup_record(VolumeGeometry& g, const std::uint8_t* sectors, std::uint64_t first,
                        unsigned count);
void find_fat_mark(VolumeGeometry& g, VolumeKind kind, const std::uint8_t* sectors,
                   std::uint64_t first, unsigned count);
void find_dir_starts(VolumeGeometry& g, const std::uint8_t* sectors, std::uint64_t first,
                     unsigned count);

// The tests of the kind in their order: backup record (FAT32 only), FAT mark, subdirectories.
void test_landmarks(VolumeGeometry& g, VolumeKind kind, const std::uint8_t* sectors,
                    std::uint64_t first, unsigned count);

// FAT32: keeps the backup record's address only when it lies at exactly S + 6.
void settle_backup(VolumeGeometry& g);

// The cluster size the two finds give, or nothing when they disagree: the same cluster named
// twice, a sector distance that is not a multiple of the cluster distance, or a quotient that is
// not one of 1, 2, 4, ... 128.
std::optional<std::uint32_t> derived_cluster_size(const VolumeGeometry& g);

// The total a record carries for a partition of T sectors, with cluster 2, the cluster size and
// the FAT size set: T, unless T's clusters outnumber the FAT's entries by fewer than one FAT
// sector holds (128 on FAT32, 256 on FAT16). A formatter that rounds the volume down to whole
// tracks leaves such a partition up to a track longer than its volume, with a FAT sized for the
// volume; the total is then the FAT's reach, cluster 2's offset from S plus the clusters the
// FAT holds, which ends inside the partition. A larger shortfall keeps T, for the layout check
// to refuse: no correctly read FAT falls that short.
std::uint32_t total_for_partition(const VolumeGeometry& g, VolumeKind kind);

// Whether the record's total was cut to the FAT's reach, short of the partition's size.
bool total_cut_to_fat(const VolumeGeometry& g);

// With cluster_size set: cluster 2, the FAT size, the reserved area, the FAT16 root directory
// size and the total. A FAT32 search that found no FAT mark takes it at S + 20h.
void derive_layout(VolumeGeometry& g, VolumeKind kind);

// Whether a derived layout agrees with itself: the FAT holds an entry for every cluster of the
// volume, the reserved area (at least the boot sector) ends before the first FAT, a FAT16 root
// directory fits between the FATs and cluster 2 (its entries in 16 bits), and the volume holds
// the area before cluster 2 and both subdirectories found.
bool layout_is_consistent(const VolumeGeometry& g, VolumeKind kind);

// With cluster_size set: every consistent reading of the marks, each once, derive_layout's
// first when it is consistent, then the others the marks allow: the first mark is the first FAT
// (reserved area = mark - S), with a second FAT where a later mark lies (FAT32: at the first FAT
// + the FAT size), or a single FAT when no later mark lies before cluster 2 (FAT16: a root of
// 32 sectors); on FAT16 also the first mark as the second FAT behind a root of 32 sectors, the
// first FAT's mark lost. Which one the volume bears out is for the check of the record.
std::vector<VolumeGeometry> consistent_readings(const VolumeGeometry& g, VolumeKind kind);

// With cluster_size set: the first of consistent_readings into `g`; false, `g` as derive_layout
// leaves it, when no reading is consistent.
bool derive_consistent_layout(VolumeGeometry& g, VolumeKind kind);

// settle_backup (FAT32), derived_cluster_size and derive_consistent_layout in one step, without
// printing: false when the cluster size disagrees or no layout is consistent.
bool derive_values(VolumeGeometry& g, VolumeKind kind);

// The BIOS geometry of the drive as function 08h reports it.
struct BiosGeometry {
  int heads = 0;
  int sectors_per_track = 0;
};

// Searches the partition on `drive` chunk by chunk through the work buffer: "Search Address："
// progress, the sector error line for an unreadable chunk (the search goes on), the Escape poll
// between chunks. Returns once two subdirectory starts are recorded; Escape, and a search that
// ends with fewer, print their message and end the program with status 1.
void search_partition(std::uint8_t drive, VolumeKind kind, VolumeGeometry& g);

// Prints the findings and the BIOS geometry; a cluster size mismatch, or a layout that no
// reading makes consistent, prints the mismatch message and ends the program with status 1.
// Gives the consistent readings, the cluster size set in `g`.
std::vector<VolumeGeometry> report_and_derive(VolumeKind kind, const BiosGeometry& bios,
                                              VolumeGeometry& g);

// The derived values of the reading the record is built from (report lines 8 to 13).
void report_derived(VolumeKind kind, const VolumeGeometry& g);
