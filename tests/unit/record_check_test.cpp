// The check of a generated record against the volume and the choice among readings of the FAT
// marks, on volumes held in memory: what reads as a directory, which reading the volume bears
// out, and when it bears out none or several alike.
#include "boot_rebuild/record_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "common/bootrec.h"

namespace {

// Packs name and attribute pairs into consecutive 32-byte directory entries, with the attribute at
// byte 11. Bytes not given stay zero, the cluster words included, and an empty list leaves the
// sector cleared. Nothing checks the list: a name may have at most 11 bytes, and a 512-byte sector
// holds 16 entries.
Sector entries(std::vector<std::pair<std::string, std::uint8_t>> list) {
  Sector s{};
  for (std::size_t k = 0; k < list.size(); ++k) {
    std::memcpy(s.data() + 32 * k, list[k].first.data(), list[k].first.size());
    s[32 * k + 11] = list[k].second;
  }
  return s;
}

TEST(RecordCheck, WhatReadsAsADirectorySector) {
  Sector fat16 = entries({});
  // As 16-bit little-endian FAT entries this reads FFF8h, FFFFh, 3, 4: cluster 2 goes on at 3, and
  // 3 at 4. Byte 11 stays zero, so the attribute byte alone does not give the FAT away.
  const std::uint8_t fat_head[] = {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x04, 0x00};
  std::memcpy(fat16.data(), fat_head, sizeof fat_head);
  Sector long_name = entries({{"\x41m\0y\0f\0i\0l", 0x0F}, {"MYFILE  TXT", 0x20}});
  Sector long_name_with_cluster = long_name;
  // 1Ah is the low cluster word of an entry, which is zero in every piece of a long name.
  long_name_with_cluster[0x1A] = 7;
  Sector text{};
  // Byte 11 of this text is the blank after "ipsum", 20h, which as an attribute is an ordinary
  // file's archive bit; the attribute alone would let the text pass.
  std::memcpy(text.data(), "Lorem ipsum dolor sit amet,\nconsectetur", 39);
  struct Case {
    const char* name;
    Sector sector;
    bool directory;
  };
  // The six attribute bits run from 01h to 20h, so 40h is the lowest one outside them, while 21h
  // combines two that are allowed.
  const Case cases[] = {
      {"cleared (an empty directory)", Sector{}, true},
      {"label, a directory, a deleted entry, a file",
       entries({{"DISKMEND   ", 0x08},
                {"DOCS       ", 0x10},
                {"\xE5OLD    TXT", 0x20},
                {"README  TXT", 0x21}}),
       true},
      {"a long name before its short entry", long_name, true},
      {"a long-name piece with a cluster", long_name_with_cluster, false},
      {"a name beginning with a blank", entries({{"  BAD   TXT", 0x20}}), false},
      {"attribute bits beyond the six", entries({{"README  TXT", 0x40}}), false},
      {"a FAT's first sector", fat16, false},
      {"text", text, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_directory_sector(c.sector), c.directory) << c.name;
}

// A FAT16 volume at 100, one sector a cluster, cluster 2 at 173; subdirectories found at
// clusters 3 and 5. Readings of it differ in where the FATs and the root lie.
VolumeGeometry reading(std::uint32_t reserved, std::uint32_t fat_count, std::uint32_t root) {
  VolumeGeometry g;
  g.start = 100;
  g.size = 10000;
  g.total = 10000;
  g.cluster_size = 1;
  // Fixed for every reading, so the arguments must add up to it: 100 + reserved + 20 * fat_count +
  // root = 173, as in 100 + 1 + 40 + 32.
  g.data_start = 173;
  g.dir1_cluster = 3;
  g.dir2_cluster = 5;
  g.reserved_area = reserved;
  g.fat_size = 20;
  g.fat_count = fat_count;
  g.root_sectors = root;
  return g;
}

struct MemoryVolume {
  std::map<std::uint32_t, Sector> sectors;
  VolumeReader reader() const {
    // The lambda keeps a pointer to this volume, which must outlive the reader and stay where it
    // is.
    return [this](std::uint32_t lba) -> std::optional<Sector> {
      const auto at = sectors.find(lba);
      // A sector not in the map reads as zeros, never as a failed read. Zeros carry no FAT mark
      // but pass as an empty directory, so a row lists only the sectors that matter to it.
      return at == sectors.end() ? Sector{} : at->second;
    };
  }
};

Sector fat16_mark() {
  Sector s{};
  const std::uint8_t mark[] = {0xF8, 0xFF, 0xFF, 0xFF};
  std::memcpy(s.data(), mark, sizeof mark);
  return s;
}

TEST(RecordCheck, TheReadingTheVolumeBearsOutOrNone) {
  const BiosGeometry bios{255, 63};
  const VolumeGeometry two_fats = reading(1, 2, 32);      // FATs at 101 and 121, root at 141
  const VolumeGeometry one_fat = reading(21, 1, 32);      // FAT at 121, root at 141
  const VolumeGeometry shifted_root = reading(1, 1, 52);  // FAT at 101, root at 121
  // DOCS has cluster 0 here, so this root reads as a directory without naming cluster 3 or 5.
  const Sector root = entries({{"DOCS       ", 0x10}});
  Sector root_naming_docs = root;
  root_naming_docs[0x1A] = 3;  // DOCS is cluster 3, the first subdirectory found

  struct Case {
    const char* name;
    std::map<std::uint32_t, Sector> sectors;
    std::vector<VolumeGeometry> readings;
    std::optional<std::uint32_t> chosen_reserved;  // nothing: refused
    // This and the refusal are compared only in rows that expect no choice; the others carry false
    // and none to fill the fields.
    bool ambiguous;
    RecordFault refusal;
  };
  // With only 101 marked, two_fats finds zeros at 121 and 141, and shifted_root finds an empty
  // root at 121, so neither wins. Put a directory at 121 instead and two_fats alone fails on its
  // second FAT: zeros there are tolerated, other contents are not.
  const Case cases[] = {
      {"both FATs marked: the reading with two FATs over the one with one",
       {{101, fat16_mark()}, {121, fat16_mark()}, {141, root}},
       {one_fat, two_fats},
       1,
       false,
       RecordFault::none},
      {"the plain reading's first FAT holds no mark: the one FAT that does",
       {{121, fat16_mark()}, {141, root}},
       {two_fats, one_fat},
       21,
       false,
       RecordFault::none},
      {"a root that names a subdirectory found decides",
       {{101, fat16_mark()}, {141, root_naming_docs}},
       {shifted_root, two_fats},
       1,
       false,
       RecordFault::none},
      {"alike in all the volume shows: neither",
       {{101, fat16_mark()}},
       {two_fats, shifted_root},
       std::nullopt,
       true,
       RecordFault::none},
      {"a second FAT holding something else: refused with the first reading's fault",
       {{101, fat16_mark()}, {121, root}},
       {two_fats},
       std::nullopt,
       false,
       RecordFault::second_fat},
      {"a root in a FAT: refused",
       {{101, fat16_mark()}, {121, fat16_mark()}, {141, fat16_mark()}},
       {two_fats},
       std::nullopt,
       false,
       RecordFault::root_not_directory},
      {"no FAT mark at all", {}, {two_fats, one_fat}, std::nullopt, false, RecordFault::first_fat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryVolume volume{c.sectors};
    const ReadingChoice choice =
        choose_reading(c.readings, VolumeKind::fat16, bios, volume.reader());
    // Ends the test on a mismatch, because the lines below dereference both optionals once the
    // choice holds a value.
    ASSERT_EQ(choice.reading.has_value(), c.chosen_reserved.has_value());
    if (choice.reading) {
      EXPECT_EQ(choice.reading->reserved_area, *c.chosen_reserved);
    } else {
      EXPECT_EQ(choice.ambiguous, c.ambiguous);
      EXPECT_EQ(choice.refusal.fault, c.refusal);
    }
  }
}

}  // namespace
