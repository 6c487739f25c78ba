// RUNGRAB on exFAT cards made by mkfs.exfat and filled through an exfat-fuse mount: every file of
// the root and of a subdirectory comes out equal to what was put in (SHA-256), the fragmented
// clip copied as one run and named on standard error; the contiguous files and directories
// still come out whole once the FAT is zeroed; a damaged entry set is left out and counted; the
// names match as 8.3 forms and print in the console's encoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/bytes.h"
#include "platform/console/console.h"
#include "support/exfat_fixtures.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;

const std::string banner = "RUNGRAB Ver 2.0a  (C) 2026 diskmend\n";
const std::string exfat_line = "\nファイルシステムはexFATです。\n";
const std::string closing = "\nファイルが連続しているものとしてコピーしました。\n";
const std::string not_found = "ファイルが見つかりません！\n";

// The file's stream extension, found on the card by its name: the entry right before the first
// file-name entry that spells it (the names of the tree are unique in their first 15 characters).
struct Stream {
  std::uint32_t first_cluster = 0;
  std::uint64_t length = 0;
  bool contiguous = false;
  std::size_t name_at = 0;  // the byte offset of its first name entry in the card
};

std::optional<Stream> stream_of(const std::string& card, const std::string& name) {
  std::u16string units;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<std::uint8_t>(name[i]);
    const unsigned extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (unsigned k = 1; k <= extra; ++k) code = code << 6 | (name[i + k] & 0x3F);
    units.push_back(static_cast<char16_t>(code));
    i += extra + 1;
  }
  std::string entry = "\xC1";
  entry += '\0';
  for (std::size_t u = 0; u < std::min<std::size_t>(units.size(), 15); ++u) {
    entry += static_cast<char>(units[u] & 0xFF);
    entry += static_cast<char>(units[u] >> 8);
  }
  for (std::size_t at = card.find(entry); at != std::string::npos; at = card.find(entry, at + 1)) {
    if (at % 32 != 0 || static_cast<std::uint8_t>(card[at - 32]) != 0xC0) continue;
    const auto* s = reinterpret_cast<const std::uint8_t*>(card.data() + at - 32);
    return Stream{le32_at(s, 20), le32_at(s, 24) | std::uint64_t{le32_at(s, 28)} << 32,
                  (s[1] & 2) != 0, at};
  }
  return std::nullopt;
}

std::set<std::string> names_in(const std::string& path) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A card of each layout, built once for the test program; each test works on its own copy.
class RungrabExfat : public testing::TestWithParam<ts::ExfatCardLayout> {
 protected:
  static void TearDownTestSuite() {
    for (auto& [name, card] : cards) delete card.dir;
    cards.clear();
  }

  void SetUp() override {
    if (!ts::exfat_unavailable_reason().empty()) GTEST_SKIP() << ts::exfat_unavailable_reason();
    Built& built = cards[GetParam().name];
    if (built.dir == nullptr) {
      built.dir = new ts::TempDir;
      built.ok = ts::make_exfat_card(built.dir->file("card.img"), GetParam(), built.dir->path());
    }
    ASSERT_TRUE(built.ok);
    card_ = dir_.file("card.img");
    std::filesystem::copy_file(built.dir->file("card.img"), card_);
    out_ = dir_.file("out");
    std::filesystem::create_directory(out_);
    const auto boot = ts::read_image_sector(card_, start());
    ASSERT_TRUE(boot);
    heap_ = le32_at(boot->data(), 0x58);
    fat_offset_ = le32_at(boot->data(), 0x50);
    fat_length_ = le32_at(boot->data(), 0x54);
  }

  std::uint32_t start() const { return GetParam().volume_start; }

  ts::ProgramRun rungrab(const std::string& pattern, const std::string& current = "") const {
    std::map<std::string, std::string> env = {
        {"DOSDRIVE_E", card_}, {"DOSCURDRIVE", "E"}, {"DOSDRIVE_G", out_}};
    if (start() != 0) env["DOSDRIVE_E_START"] = ts::hex(start());
    if (!current.empty()) env["DOSCURDIR_E"] = current;
    return ts::ProgramRun("rungrab").env(env).args({pattern, "g:"}).in(dir_.path());
  }

  // The lines RUNGRAB reports a file of the tree with, its figures read off the card.
  std::string report(const ts::ExfatFile& f, const std::string& shown) const {
    const std::optional<Stream> s = stream_of(ts::read_file(card_), base_name(f.path));
    EXPECT_TRUE(s) << f.path;
    if (!s) return {};
    const std::uint32_t sector = s->length == 0 ? 0 : heap_ + (s->first_cluster - 2) * 8;
    return "\nファイル名：" + shown + "\nクラスタアドレス：" + ts::hex(s->first_cluster) +
           "h\nファイル容量：" + std::to_string(s->length) + "\nファイル論理アドレス：" +
           ts::hex(sector) + "h\n";
  }

  std::string drive_lines() const {
    const std::string from = start() != 0 ? "from sector " + ts::hex(start()) + "h, " : "";
    return "DOSDRIVE_E=" + card_ + ": " + from + std::to_string(GetParam().volume_sectors) +
           " sectors, read only\nDOSDRIVE_G=" + out_ + ": directory, will be written\n";
  }

  std::string out(const std::string& name) const { return ts::read_file(out_ + "/" + name); }

  struct Built {
    ts::TempDir* dir = nullptr;
    bool ok = false;
  };
  static inline std::map<std::string, Built> cards;
  ts::TempDir dir_;
  std::string card_;
  std::string out_;
  std::uint32_t heap_ = 0;
  std::uint32_t fat_offset_ = 0;
  std::uint32_t fat_length_ = 0;
};

TEST_P(RungrabExfat, EveryFileOfTheRootComesOutEqualUnderItsOwnName) {
  const std::vector<ts::ExfatFile> files = ts::exfat_tree_files_in("");
  // The root's files in the order of their entries on the card.
  std::vector<ts::ExfatFile> ordered = files;
  const std::string card = ts::read_file(card_);
  std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
    return stream_of(card, a.path)->name_at < stream_of(card, b.path)->name_at;
  });
  std::string expected = banner + exfat_line;
  for (const ts::ExfatFile& f : ordered) {
    expected += report(f, f.path == "100% done.txt" ? "100%25 done.txt" : f.path);
  }
  expected += closing;

  const std::string before = ts::sha256_hex(ts::read_file(card_));
  const ts::RunResult r = rungrab("*.*").run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(ts::sha256_hex(ts::read_file(card_)), before);  // the card is only read
  EXPECT_EQ(r.errors, drive_lines());
  std::set<std::string> names;
  for (const ts::ExfatFile& f : files) {
    const std::string host = f.path == "100% done.txt" ? "100%25 done.txt" : f.path;
    names.insert(host);
    EXPECT_EQ(ts::sha256_hex(out(host)), ts::sha256_hex(f.contents)) << f.path;
  }
  EXPECT_EQ(names_in(out_), names);
}

TEST_P(RungrabExfat, TheFragmentedClipIsNamedOnStandardErrorAndTheOthersAreExact) {
  const ts::RunResult r = rungrab("*.*", "\\DCIM\\100CARD").run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, drive_lines() +
                          "g:.\\CLIP0001.MOV: the volume chains this file's clusters in its FAT; "
                          "copied as one run from its first cluster, the copy may be wrong\n");
  for (const ts::ExfatFile& f : ts::exfat_tree_files_in("DCIM/100CARD")) {
    const std::string copy = out(base_name(f.path));
    ASSERT_EQ(copy.size(), f.contents.size()) << f.path;
    if (f.fragmented) {
      // Its first cluster is its own; the one behind it holds the photo written in between.
      EXPECT_EQ(copy.substr(0, 4096), f.contents.substr(0, 4096));
      EXPECT_NE(ts::sha256_hex(copy), ts::sha256_hex(f.contents));
    } else {
      EXPECT_EQ(ts::sha256_hex(copy), ts::sha256_hex(f.contents)) << f.path;
    }
  }
}

// With the FAT gone, what the entries say is contiguous (the photos, and the directories on the
// way to them) still comes out whole; the root is read as far as its first cluster.
TEST_P(RungrabExfat, ContiguousFilesAreExactWhateverTheFatHolds) {
  for (std::uint32_t s = 0; s < fat_length_; ++s) {
    ASSERT_TRUE(ts::write_image_sector(card_, start() + fat_offset_ + s, Sector{}));
  }
  const ts::RunResult r = rungrab("IMG_*.JPG", "\\dcim\\100card").run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  std::set<std::string> names;
  for (const ts::ExfatFile& f : ts::exfat_tree_files_in("DCIM/100CARD")) {
    if (f.fragmented) continue;
    names.insert(base_name(f.path));
    EXPECT_EQ(ts::sha256_hex(out(base_name(f.path))), ts::sha256_hex(f.contents)) << f.path;
  }
  EXPECT_EQ(names_in(out_), names);
}

TEST_P(RungrabExfat, NamesMatchAsTheirShortForms) {
  struct Case {
    std::string pattern;
    std::string current;
    std::set<std::string> written;
  };
  const Case cases[] = {
      {"*.TXT",
       "",
       {"README.TXT", "Long name with blanks.txt", "写真の説明.txt", "100%25 done.txt"}},
      {"readme.txt", "", {"README.TXT"}},
      {"LONGNAME.TXT", "", {"Long name with blanks.txt"}},  // its form: blanks left out, 8 kept
      {"100%DONE.TXT", "", {"100%25 done.txt"}},
      {"_____.TXT", "", {"写真の説明.txt"}},  // each character an 8.3 name cannot hold is "_"
      {"IMG_000?.JPG", "\\DCIM\\100CARD", {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}},
      {"*.MOV", "DCIM\\100CARD", {"CLIP0001.MOV"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const ts::RunResult r = rungrab(c.pattern, c.current).run();
    EXPECT_EQ(r.status, 0) << c.pattern << r.output << r.errors;
    EXPECT_EQ(names_in(out_), c.written) << c.pattern;
  }
  // DCIM is a directory, no file; a directory the volume does not have is named.
  const ts::RunResult dir = rungrab("DCIM").run();
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.output, banner + exfat_line + not_found);
  const ts::RunResult missing = rungrab("*.*", "\\DCIM\\101CARD").run();
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, banner + exfat_line + not_found);
  EXPECT_EQ(missing.errors, drive_lines() + "DOSCURDIR_E: no directory 101CARD on the volume\n");
}

// A set whose checksum fails is left out and counted on standard error; the other files still
// come out.
TEST_P(RungrabExfat, ADamagedEntrySetIsLeftOutAndCounted) {
  const std::optional<Stream> readme = stream_of(ts::read_file(card_), "README.TXT");
  ASSERT_TRUE(readme);
  // A byte of its stream extension's reserved field: nothing but the checksum notices.
  const auto sector = static_cast<std::uint32_t>((readme->name_at - 32) / 512);
  std::optional<Sector> bytes = ts::read_image_sector(card_, sector);
  ASSERT_TRUE(bytes);
  (*bytes)[(readme->name_at - 32) % 512 + 2] ^= 0x40;
  ASSERT_TRUE(ts::write_image_sector(card_, sector, *bytes));

  const ts::RunResult r = rungrab("*.*").run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, drive_lines() + "E:\\: 1 entry sets damaged (checksum or order), left out\n");
  EXPECT_EQ(names_in(out_).count("README.TXT"), 0u);
  EXPECT_EQ(out("EMPTY.DAT"), "");
  EXPECT_EQ(names_in(out_).size(), ts::exfat_tree_files_in("").size() - 1);
}

// The name after ファイル名： is in the console's encoding: Shift-JIS where the locale says so.
TEST_P(RungrabExfat, TheNameIsShownInTheConsolesEncoding) {
  const ts::RunResult r = rungrab("_____.TXT").env("LANG", "ja_JP.SJIS").run();
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_NE(r.output.find(con::to_shift_jis("\nファイル名：写真の説明.txt\n")), std::string::npos);
}

// A directory of 60 files grows past its first cluster while a large file is written piece by
// piece beside it, so the FAT chains its clusters: it is read along the FAT, and once the FAT is
// zeroed, as far as its first cluster.
TEST(RungrabExfatDirectories, ADirectoryTheFatChainsIsReadAlongIt) {
  if (!ts::exfat_unavailable_reason().empty()) GTEST_SKIP() << ts::exfat_unavailable_reason();
  ts::TempDir dir;
  const std::string volume = dir.file("volume.img");
  std::vector<ts::ExfatFile> files = {{"BIG.BIN", std::string(70 * 4096, 'B'), true}};
  for (int i = 0; i < 60; ++i) {
    const std::string name = "F" + std::to_string(100 + i) + ".TXT";
    files.push_back({"MANY/" + name, name + " holds its own line\r\n"});
  }
  ASSERT_TRUE(ts::make_exfat_volume(volume, 16384, {}));
  ASSERT_TRUE(ts::fill_exfat_volume(volume, {"MANY"}, files));
  const std::optional<Stream> many = stream_of(ts::read_file(volume), "MANY");
  ASSERT_TRUE(many);
  ASSERT_FALSE(many->contiguous);  // what the test is about
  ASSERT_GT(many->length, 4096u);

  const std::string out = dir.file("out");
  const auto run = [&] {
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    return ts::ProgramRun("rungrab")
        .env({{"DOSDRIVE_E", volume},
              {"DOSCURDRIVE", "E"},
              {"DOSCURDIR_E", "\\MANY"},
              {"DOSDRIVE_G", out}})
        .args({"*.TXT", "g:"})
        .in(dir.path())
        .run();
  };
  const ts::RunResult whole = run();
  ASSERT_EQ(whole.status, 0) << whole.output << whole.errors;
  EXPECT_EQ(names_in(out).size(), 60u);
  for (std::size_t i = 1; i < files.size(); ++i) {
    EXPECT_EQ(ts::read_file(out + "/" + base_name(files[i].path)), files[i].contents);
  }

  const std::optional<Sector> boot = ts::read_image_sector(volume, 0);
  ASSERT_TRUE(boot);
  for (std::uint32_t s = 0; s < le32_at(boot->data(), 0x54); ++s) {
    ASSERT_TRUE(ts::write_image_sector(volume, le32_at(boot->data(), 0x50) + s, Sector{}));
  }
  const ts::RunResult first_cluster = run();
  ASSERT_EQ(first_cluster.status, 0) << first_cluster.output << first_cluster.errors;
  const std::set<std::string> found = names_in(out);
  EXPECT_GT(found.size(), 30u);
  EXPECT_LT(found.size(), 60u);
  for (const std::string& name : found) {
    EXPECT_EQ(ts::read_file(out + "/" + name), name + " holds its own line\r\n");
  }
}

// A volume of 4096-byte sectors is read in its own sectors: the drive's size and every run are
// counted in them.
TEST(RungrabExfatDirectories, AVolumeOf4096ByteSectorsIsReadInItsOwnSectors) {
  if (!ts::exfat_unavailable_reason().empty()) GTEST_SKIP() << ts::exfat_unavailable_reason();
  ts::TempDir dir;
  const std::string volume = dir.file("volume.img");
  ts::ExfatVolumeOptions options;
  options.sector_bytes = 4096;
  options.cluster_bytes = 8192;
  ASSERT_TRUE(ts::make_exfat_volume(volume, 16384, options));
  ASSERT_TRUE(
      ts::fill_exfat_volume(volume, ts::exfat_tree_directories(), ts::exfat_tree_files(), 8192));
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  const ts::RunResult r = ts::ProgramRun("rungrab")
                              .env({{"DOSDRIVE_E", volume},
                                    {"DOSCURDRIVE", "E"},
                                    {"DOSCURDIR_E", "\\DCIM\\100CARD"},
                                    {"DOSDRIVE_G", out}})
                              .args({"IMG*.*", "g:"})
                              .in(dir.path())
                              .run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, "DOSDRIVE_E=" + volume + ": 2048 sectors of 4096 bytes, read only\n" +
                          "DOSDRIVE_G=" + out + ": directory, will be written\n");
  for (const ts::ExfatFile& f : ts::exfat_tree_files_in("DCIM/100CARD")) {
    if (f.fragmented) continue;
    EXPECT_EQ(ts::sha256_hex(ts::read_file(out + "/" + base_name(f.path))),
              ts::sha256_hex(f.contents))
        << f.path;
  }
  EXPECT_EQ(names_in(out).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Cards, RungrabExfat,
                         testing::Values(ts::mbr_exfat_layout(), ts::bare_exfat_layout()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
