// The DOS file services on volumes made by mkfs.fat and mtools: the search name match, the long
// names mtools wrote (their checksums and characters) and the crafted ones that are refused,
// the search and long path in a current directory named by its long name, and creates that stay
// inside a directory drive's host directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_files.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;

const char* const variables[] = {"DOSDRIVE_E", "DOSDRIVE_G", "DOSCURDRIVE", "DOSCURDIR_E"};

const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

TEST(FcbName, QuestionMarksMatchAnyCharacterAndLettersIgnoreCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"README  TXT", "README  TXT", true},
      {"README  TXT", "README  TX ", false},
      {"????????TXT", "A       TXT", true},
      {"???????????", "CHUNK1  BIN", true},
      {"CHUNK?  BIN", "CHUNK   BIN", true},
      {"CHUNK?  BIN", "CHUNK12 BIN", false},
      {"readme  txt", "README  TXT", true},
      {"README  TXT", "readme  txt", true},
      {"?EADME  TXT",
       "\xE5"
       "EADME  TXT",
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::fcb_name_matches(bytes_of(c.pattern), bytes_of(c.name)), c.match)
        << c.pattern << " / " << c.name;
  }
}

class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : variables) ::unsetenv(name);
    dos::reset_all();
  }
  static void map(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    dos::reset_all();
  }

  // A FAT16 volume with files copied in by mtools under the given (UTF-8) names; returns its
  // root region.
  std::string volume_with(const std::vector<std::string>& dos_paths) {
    volume_ = dir_.file("v.img");
    ts::FatVolumeOptions o;
    o.kind = ts::FatKind::fat16;
    o.sectors_per_cluster = 4;
    EXPECT_TRUE(ts::make_fat_volume(volume_, 20000, o));
    auto env = ts::mtools_env();
    env["LC_ALL"] = "C.UTF-8";
    for (const std::string& path : dos_paths) {
      if (path.back() == '/') {
        const std::string dir = path.substr(0, path.size() - 1);
        EXPECT_TRUE(ts::tool_output({"mmd", "-i", volume_, "::/" + dir}, env));
        continue;
      }
      const std::string source = dir_.file("source");
      ts::write_file(source, "contents of " + path);
      EXPECT_TRUE(ts::tool_output({"mcopy", "-i", volume_, source, "::/" + path}, env));
    }
    const Sector boot = *ts::read_image_sector(volume_, 0);
    root_start_ = le16_at(boot.data(), 0x0E) + 2u * le16_at(boot.data(), 0x16);
    return *ts::read_image_sectors(volume_, root_start_, le16_at(boot.data(), 0x11) * 32 / 512);
  }

  // The index of the short entry whose name begins with `prefix`.
  static std::size_t short_entry(const std::string& root, const std::string& prefix) {
    for (std::size_t i = 0; i + 32 <= root.size(); i += 32) {
      if (root.compare(i, prefix.size(), prefix) == 0 && root[i + 11] != 0x0F) return i / 32;
    }
    ADD_FAILURE() << prefix;
    return 0;
  }

  static std::optional<std::string> long_name(const std::string& root, std::size_t entry) {
    return dos::long_name_before(std::span(bytes_of(root), root.size()), entry);
  }

  ts::TempDir dir_;
  std::string volume_;
  std::uint32_t root_start_ = 0;
};

TEST_F(DosFiles, LongNamesAsMtoolsWroteThemWithTheirChecksums) {
  const std::string japanese = "報告書 2003年.txt";
  const std::string long_ascii = "Quarterly report of the year 2003.txt";  // three entries
  const std::string root = volume_with({long_ascii, japanese, "PLAIN.TXT"});
  std::set<std::string> names;
  for (std::size_t e = 0; e < root.size() / 32 && root[e * 32] != 0; ++e) {
    if (root[e * 32 + 11] == 0x0F) continue;
    const std::optional<std::string> name = long_name(root, e);
    if (!name) continue;
    names.insert(*name);
    // Every long-name entry before it carries the checksum of its short name.
    const std::uint8_t sum = dos::short_name_checksum(bytes_of(root) + e * 32);
    for (std::size_t k = 1; k <= e && root[(e - k) * 32 + 11] == 0x0F; ++k) {
      EXPECT_EQ(static_cast<std::uint8_t>(root[(e - k) * 32 + 13]), sum) << *name;
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{long_ascii, japanese}));
  EXPECT_EQ(long_name(root, short_entry(root, "PLAIN   TXT")), std::nullopt);
}

// 85 Japanese characters and ".txt" are 259 bytes in UTF-8: more than a host file name holds,
// so the file is named by its short name rather than fail to be created.
TEST_F(DosFiles, ALongNameTooLongForTheHostIsNotUsed) {
  std::string fits;
  for (int i = 0; i < 83; ++i) fits += "報";
  const std::string too_long = fits + "告書.txt";
  const std::string root = volume_with({fits + ".txt", too_long});
  std::set<std::string> names;
  unsigned files = 0;
  for (std::size_t e = 0; e < root.size() / 32 && root[e * 32] != 0; ++e) {
    if (root[e * 32 + 11] == 0x0F || root[e * 32 + 11] == 0x08) continue;
    ++files;
    if (const std::optional<std::string> name = long_name(root, e)) names.insert(*name);
  }
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(names, std::set<std::string>{fits + ".txt"});
}

// A long name is refused as a whole when its entries do not form it, or when it could name
// something other than one file inside a directory.
TEST_F(DosFiles, CraftedLongNamesAreRefused) {
  const std::string root = volume_with({"abcdefghij klm.txt"});  // 18 characters: two entries
  const std::size_t e = short_entry(root, "ABCDEF~1TXT");
  ASSERT_EQ(long_name(root, e), "abcdefghij klm.txt");
  const std::size_t first = (e - 1) * 32;  // characters 1-13
  const std::size_t last = (e - 2) * 32;   // characters 14-26 with the terminator
  struct Mutation {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Mutation> refused = {
      {"a checksum off by one", last + 13, {static_cast<std::uint8_t>(root[last + 13] + 1)}},
      {"a slash", first + 3, {'/', 0}},
      {"a backslash", first + 3, {'\\', 0}},
      {"a NUL inside", first + 3, {0, 0}},
      {"a character after the terminator", last + 16, {'x', 0}},
      {"the last entry not marked last", last, {0x02}},
      {"the entries out of order", first, {0x03}},
      {"a deleted long-name entry", first, {0xE5}},
      {"a lone surrogate", first + 1, {0x00, 0xD8}},
  };
  for (const Mutation& m : refused) {
    std::string crafted = root;
    for (std::size_t i = 0; i < m.bytes.size(); ++i)
      crafted[m.at + i] = static_cast<char>(m.bytes[i]);
    EXPECT_EQ(long_name(crafted, e), std::nullopt) << m.what;
  }
  // "." and "..": one entry holding just the dots, with a valid checksum.
  for (const std::string dots : {".", ".."}) {
    std::string crafted = root;
    std::string entry(32, '\xFF');
    entry[0] = 0x41;
    entry[11] = 0x0F;
    entry[12] = 0;
    entry[13] = root[first + 13];
    entry[26] = entry[27] = 0;
    const std::size_t offsets[] = {1, 3, 5};
    for (std::size_t i = 0; i < 3; ++i) {
      const char unit = i < dots.size() ? '.' : '\0';
      entry[offsets[i]] = unit;
      entry[offsets[i] + 1] = 0;
    }
    crafted.replace(first, 32, entry);
    EXPECT_EQ(long_name(crafted, e), std::nullopt) << dots;
  }
}

TEST_F(DosFiles, TheSearchAndTheLongPathFollowTheCurrentDirectory) {
  volume_with({"My Documents/", "My Documents/Quarterly report 2003.txt", "My Documents/HIDDEN.TXT",
               "My Documents/GONE.TXT", "My Documents/SUB/", "ROOT.TXT"});
  auto env = ts::mtools_env();
  ASSERT_TRUE(ts::tool_output({"mattrib", "-i", volume_, "+h", "::/My Documents/HIDDEN.TXT"}, env));
  ASSERT_TRUE(ts::tool_output({"mdel", "-i", volume_, "::/My Documents/GONE.TXT"}, env));
  map({{"DOSDRIVE_E", volume_}, {"DOSCURDRIVE", "E"}, {"DOSCURDIR_E", "\\my documents"}});
  dos::FileControlBlock fcb{};
  std::memcpy(fcb.name, "???????????", 11);
  dos::FoundFile found{};
  ASSERT_EQ(dos::find_first(fcb, &found), 0);
  EXPECT_EQ(found.drive, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.entry), 11), "QUARTE~1TXT");
  // The hidden file, the deleted one and the directories are not found.
  EXPECT_EQ(dos::find_next(fcb, &found), 0xFF);

  std::string path;
  ASSERT_EQ(dos::long_path_name("QUARTE~1.TXT", &path), 0);
  EXPECT_EQ(path, "E:\\My Documents\\Quarterly report 2003.txt");
  EXPECT_EQ(dos::long_path_name("NOSUCH.TXT", &path), -1);
  EXPECT_EQ(dos::long_path_name("A/B.TXT", &path), -1);

  map({{"DOSCURDIR_E", "\\MYDOCU~1\\SUB"}});
  EXPECT_EQ(dos::find_first(fcb, &found), 0xFF);  // an empty directory
  ::unsetenv("DOSCURDIR_E");
  dos::reset_all();
  ASSERT_EQ(dos::find_first(fcb, &found), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.entry), 11), "ROOT    TXT");
  ASSERT_EQ(dos::long_path_name("ROOT.TXT", &path), 0);
  EXPECT_EQ(path, "E:\\ROOT.TXT");
}

TEST_F(DosFiles, FilesAreCreatedOnlyDirectlyInsideTheDirectoryDrive) {
  const std::string out = dir_.file("out");
  std::filesystem::create_directories(out + "/sub");
  map({{"DOSDRIVE_G", out}});
  for (const std::string path : {"G:ONE", "g:.\\TWO", "G:\\three"}) {
    const int h = dos::extended_open(path, 2, 0x20, dos::action_create | dos::action_truncate);
    ASSERT_GE(h, 0) << path;
    const std::string data = "data of " + path;
    EXPECT_EQ(dos::write_file(h, bytes_of(data), data.size()), static_cast<long>(data.size()));
    EXPECT_EQ(dos::close_file(h), 0);
  }
  EXPECT_EQ(ts::read_file(out + "/TWO"), "data of g:.\\TWO");
  EXPECT_EQ(ts::read_file(out + "/three"), "data of G:\\three");
  // A plain create empties an existing file; an open of an absent one fails; create alone
  // refuses an existing file.
  const int h = dos::create_file("G:ONE", 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos::close_file(h), 0);
  EXPECT_EQ(ts::read_file(out + "/ONE"), "");
  EXPECT_EQ(dos::extended_open("G:ABSENT", 0x1002, 0x20, dos::action_open), -1);
  EXPECT_EQ(dos::extended_open("G:ONE", 2, 0x20, dos::action_create), -1);
  EXPECT_EQ(dos::close_file(h), -1);  // closed already

  const std::vector<std::string> refused = {"G:..\\x", "G:.\\..", "G:.",
                                            "G:",      "G:a/b",   "G:sub\\x",
                                            "G:..",    "G:sub",   std::string("G:a\0b", 5),
                                            "H:x",     "Gx"};
  for (const std::string& path : refused) {
    EXPECT_EQ(dos::create_file(path, 0), -1) << path;
  }
  EXPECT_EQ(ts::read_file(dir_.file("x")), "");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("x")));
  EXPECT_TRUE(std::filesystem::is_empty(out + "/sub"));
}

}  // namespace
