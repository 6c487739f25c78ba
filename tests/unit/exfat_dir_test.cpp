// exFAT directories as the DOS layer reads them, over entry sets made here (the checksum itself
// is proved on the sets mkfs.exfat and exfat-fuse write, by the RUNGRAB runs): the order of a
// set's entries, the name rules a long name follows, the 8.3 form the search matches;
// and RUNGRAB's run of an exFAT file.
#include "platform/dos/exfat_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_extract/exfat_extract.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fields of one file's entry set that a test chooses; the rest are as a formatter writes them.
struct FileSet {
  std::u16string name;
  std::uint16_t attributes = 0x20;
  std::uint32_t first_cluster = 9;
  std::uint64_t length = 1000;
  std::uint8_t flags = 0x03;  // allocation possible, NoFatChain
};

// A file entry set: file entry, stream extension, file-name entries; its checksum set.
Bytes entry_set(const FileSet& file) {
  const std::size_t names = (file.name.size() + 14) / 15;
  Bytes set((2 + names) * 32, 0);
  set[0] = 0x85;
  set[1] = static_cast<std::uint8_t>(1 + names);
  set[4] = static_cast<std::uint8_t>(file.attributes);
  set[5] = static_cast<std::uint8_t>(file.attributes >> 8);
  set[32] = 0xC0;
  set[33] = file.flags;
  set[35] = static_cast<std::uint8_t>(file.name.size());
  for (std::size_t i = 0; i < 4; ++i)
    set[32 + 20 + i] = static_cast<std::uint8_t>(file.first_cluster >> (8 * i));
  for (std::size_t i = 0; i < 8; ++i)
    set[32 + 24 + i] = static_cast<std::uint8_t>(file.length >> (8 * i));
  for (std::size_t u = 0; u < file.name.size(); ++u) {
    const std::size_t at = 64 + (u / 15) * 32 + 2 + (u % 15) * 2;
    set[at - 2 - (u % 15) * 2] = 0xC1;
    set[at] = static_cast<std::uint8_t>(file.name[u]);
    set[at + 1] = static_cast<std::uint8_t>(file.name[u] >> 8);
  }
  const std::uint16_t sum = dos::exfat_set_checksum(set);
  set[2] = static_cast<std::uint8_t>(sum);
  set[3] = static_cast<std::uint8_t>(sum >> 8);
  return set;
}

Bytes directory_of(const std::vector<Bytes>& sets) {
  Bytes dir;
  for (const Bytes& s : sets) dir.insert(dir.end(), s.begin(), s.end());
  dir.resize(dir.size() + 64, 0);  // the end of the directory
  return dir;
}

std::string form(const std::array<std::uint8_t, 11>& name11) {
  return std::string(reinterpret_cast<const char*>(name11.data()), 11);
}

TEST(ExfatDirectory, SetsGiveTheirNamesClustersLengthsAndFlags) {
  FileSet big{u"A name of more than fifteen characters.bin", 0x21, 0x1234567, 5ull << 32, 0x01};
  const Bytes dir = directory_of({entry_set({u"README.TXT"}), entry_set(big)});
  std::size_t damaged = 9;
  const std::vector<dos::ExfatItem> items = dos::exfat_items(dir, &damaged);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(damaged, 9u);  // counted on, not reset
  EXPECT_EQ(items[0].name, "README.TXT");
  EXPECT_EQ(items[0].entry, 0u);
  EXPECT_TRUE(items[0].contiguous);
  EXPECT_EQ(items[0].first_cluster, 9u);
  EXPECT_EQ(items[0].data_length, 1000u);
  EXPECT_EQ(items[1].name, "A name of more than fifteen characters.bin");
  EXPECT_EQ(items[1].entry, 3u);
  EXPECT_EQ(items[1].attributes, 0x21);
  EXPECT_FALSE(items[1].contiguous);
  EXPECT_EQ(items[1].first_cluster, 0x1234567u);
  EXPECT_EQ(items[1].data_length, 5ull << 32);
}

// Every damaged set is left out and counted; what follows it is still read. An entry of type
// 00h ends the directory, a deleted set (85h without its in-use bit) is no file.
TEST(ExfatDirectory, DamagedSetsAreLeftOutAndCounted) {
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
  };
  const Case cases[] = {
      {"a byte the checksum covers", [](Bytes& s) { s[40] ^= 1; }},
      {"no stream extension first", [](Bytes& s) { s[32] = 0xC1; }},
      {"a name entry missing", [](Bytes& s) { s[64] = 0xC0; }},
      {"one secondary entry", [](Bytes& s) { s[1] = 1; }},
      {"nineteen secondary entries", [](Bytes& s) { s[1] = 19; }},
      {"a name of length 0", [](Bytes& s) { s[35] = 0; }},
      {"a name longer than its entries", [](Bytes& s) { s[35] = 16; }},
  };
  for (const Case& c : cases) {
    Bytes bad = entry_set({u"BAD.TXT"});
    c.damage(bad);
    if (c.damage != cases[0].damage && c.damage != cases[3].damage && c.damage != cases[4].damage) {
      const std::uint16_t sum = dos::exfat_set_checksum(bad);  // in order but for the damage
      bad[2] = static_cast<std::uint8_t>(sum);
      bad[3] = static_cast<std::uint8_t>(sum >> 8);
    }
    const Bytes dir = directory_of({bad, entry_set({u"GOOD.TXT"})});
    std::size_t damaged = 0;
    const std::vector<dos::ExfatItem> items = dos::exfat_items(dir, &damaged);
    EXPECT_EQ(damaged, 1u) << c.what;
    ASSERT_EQ(items.size(), 1u) << c.what;
    EXPECT_EQ(items[0].name, "GOOD.TXT") << c.what;
  }
  Bytes deleted = entry_set({u"GONE.TXT"});
  deleted[0] = 0x05;
  Bytes dir = directory_of({deleted, entry_set({u"KEPT.TXT"})});
  std::size_t damaged = 0;
  ASSERT_EQ(dos::exfat_items(dir, &damaged).size(), 1u);
  EXPECT_EQ(damaged, 0u);
  const Bytes after_end = entry_set({u"AFTER.TXT"});
  dir.insert(dir.end(), after_end.begin(), after_end.end());
  EXPECT_EQ(dos::exfat_items(dir).size(), 1u);
}

// A name is used under the rules of a FAT long name; one that may not be used still has its
// 8.3 form, which stands in for it.
TEST(ExfatDirectory, NamesFollowTheLongNameRulesAndAlwaysHaveAnEightThreeForm) {
  struct Case {
    std::u16string name;
    std::optional<std::string> used;
    std::string name11;
  };
  const std::u16string long_kanji(100, u'漢');  // 300 bytes in UTF-8: past a host name
  const Case cases[] = {
      {u"Long name.txt", "Long name.txt", "LONGNAMETXT"},
      {u"写真.jpeg", "写真.jpeg", "__      JPE"},
      {u"a.b.c", "a.b.c", "AB      C  "},
      {u".profile", ".profile", "PROFILE    "},
      {u"x+y=z[1];.txt", "x+y=z[1];.txt", "X_Y_Z_1_TXT"},
      {u"100% {ok}~!", "100% {ok}~!", "100%{OK}   "},
      {u"a/b.txt", std::nullopt, "A_B     TXT"},
      {u"a\\b.txt", std::nullopt, "A_B     TXT"},
      {u"..", std::nullopt, "           "},
      {u".", std::nullopt, "           "},
      {std::u16string(u"nul\0in.txt", 10), std::nullopt, "NUL_IN  TXT"},
      {u"lone\xD800.txt", std::nullopt, "LONE_   TXT"},
      {u"pair\xD83D\xDE00.txt", "pair😀.txt", "PAIR_   TXT"},
      {long_kanji, std::nullopt, "________   "},
  };
  for (const Case& c : cases) {
    const Bytes dir = directory_of({entry_set({c.name})});
    const std::vector<dos::ExfatItem> items = dos::exfat_items(dir);
    ASSERT_EQ(items.size(), 1u) << c.name11;
    EXPECT_EQ(items[0].name, c.used) << c.name11;
    EXPECT_EQ(form(items[0].name11), c.name11);
  }
}

TEST(ExfatExtract, TheRunBeginsAtTheFirstClusterAndIsNamedWhenItMayBeWrong) {
  ExfatLayout l;
  l.bytes_per_sector = 512;
  l.sectors_per_cluster = 8;
  l.heap_offset = 0x1000;
  l.cluster_count = 1000;
  struct Case {
    std::uint32_t cluster;
    std::uint64_t length;
    bool contiguous;
    std::optional<std::uint32_t> start;
    bool may_be_wrong;
  };
  const Case cases[] = {
      {2, 100, true, 0x1000, false},
      {5, 4096 * 9, true, 0x1018, false},
      {5, 4096 * 9, false, 0x1018, true},
      {5, 4096, false, 0x1018, false},  // one cluster: nothing can follow the wrong way
      {5, 4097, false, 0x1018, true},
      {1001, 10, true, 0x1000 + 999 * 8, false},  // the last cluster
      {1002, 10, true, std::nullopt, false},      // past the last
      {0, 10, true, std::nullopt, false},
      {1, 10, true, std::nullopt, false},
      {0, 0, false, 0, false},  // an empty file reads nothing
      {7, 6ull << 30, true, 0x1028, false},
  };
  for (const Case& c : cases) {
    const std::optional<ExfatRun> run = exfat_file_run(l, c.cluster, c.length, c.contiguous);
    ASSERT_EQ(run.has_value(), c.start.has_value()) << c.cluster << " " << c.length;
    if (!run) continue;
    EXPECT_EQ(run->start, *c.start) << c.cluster;
    EXPECT_EQ(run->bytes, c.length);
    EXPECT_EQ(run->may_be_wrong, c.may_be_wrong) << c.cluster << " " << c.length;
  }
  l.heap_offset = 0xFFFFFF00u;  // cluster 100 would lie past a 32-bit sector number
  EXPECT_FALSE(exfat_file_run(l, 100, 10, true));
}

}  // namespace
