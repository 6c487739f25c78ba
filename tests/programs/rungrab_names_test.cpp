// RUNGRAB's host names on a FAT16 volume made by mkfs.fat and filled by mcopy, whose root
// entries are then given the names damage and DOS leave behind: a control byte, 7Fh, Shift-JIS
// kanji and half-width katakana, a leading ".", a "/", a lead byte without its second byte, an
// all-blank name, two entries of one 8.3 name, and two entries that share a short name but
// carry long names of their own. Every file comes out, each under its own name, with its own
// bytes, and the console shows each 8.3 name decoded, with its blanks, in its own encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;

// Bytes that differ from one file to the next.
std::string contents_of(const std::string& name) {
  std::string bytes;
  for (unsigned line = 0; bytes.size() < 3000; ++line) {
    bytes += name + " " + std::to_string(line * 7919 % 1000) + "\r\n";
  }
  return bytes;
}

std::uint8_t checksum(const char* name11) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) +
                                    static_cast<std::uint8_t>(name11[i]));
  }
  return sum;
}

struct Planted {
  std::string source;    // the name mcopy gave the file
  std::string short_as;  // its 8.3 name on the volume, as it stood after mcopy
  std::string name11;    // the 8.3 name it is given
  std::string host;      // the host name RUNGRAB must write it under
};

const std::vector<Planted> planted = {
    {"README.TXT", "README  TXT", "README  TXT", "README.TXT"},
    {"F01.TXT", "F01     TXT",
     "A\x01"
     "B     TXT",
     "A%01B.TXT"},
    {"F02.TXT", "F02     TXT",
     "\x7F"
     "DEL    TXT",
     "%7FDEL.TXT"},
    {"F03.TXT", "F03     TXT", "\x95\x5C\x8E\xA6    TXT", "表示.TXT"},
    {"F04.TXT", "F04     TXT", "\xB6\xC0\xB6\xC5    TXT", "ｶﾀｶﾅ.TXT"},
    {"F05.TXT", "F05     TXT", ".PROFILETXT", "%2EPROFILE.TXT"},
    {"F06.TXT", "F06     TXT", "A/B     TXT", "A%2FB.TXT"},
    {"F07.TXT", "F07     TXT", "X\x81      TXT", "X%81.TXT"},
    {"F08.TXT", "F08     TXT", "           ", "%20"},
    {"F09.TXT", "F09     TXT", "100%    TXT", "100%25.TXT"},
    {"DUP1.TXT", "DUP1    TXT", "DUP     TXT", "DUP.TXT"},
    // "DUP (2).TXT" was in the destination before the run: the next free number is taken.
    {"DUP2.TXT", "DUP2    TXT", "DUP     TXT", "DUP (3).TXT"},
    {"Long name one.txt", "LONGNA~1TXT", "LONGNA~1TXT", "Long name one.txt"},
    {"Long name two.txt", "LONGNA~2TXT", "LONGNA~1TXT", "Long name two.txt"},
};

// Gives each planted entry of the root its new 8.3 name; the long-name entries before it get
// the checksum of that name, so they still belong to it.
bool rename_entries(const std::string& image) {
  const std::optional<Sector> boot = ts::read_image_sector(image, 0);
  if (!boot) return false;
  const std::uint32_t root_start =
      le16_at(boot->data(), 0x0E) + (*boot)[0x10] * std::uint32_t{le16_at(boot->data(), 0x16)};
  const std::uint32_t root_sectors = le16_at(boot->data(), 0x11) * 32u / 512u;
  std::optional<std::string> root = ts::read_image_sectors(image, root_start, root_sectors);
  if (!root) return false;
  for (const Planted& p : planted) {
    std::size_t at = 0;
    while (at < root->size() &&
           (root->compare(at, 11, p.short_as) != 0 || (*root)[at + 11] == 0x0F)) {
      at += 32;
    }
    if (at >= root->size()) return false;
    root->replace(at, 11, p.name11);
    for (std::size_t lfn = at; lfn >= 32 && (*root)[lfn - 32 + 11] == 0x0F; lfn -= 32) {
      (*root)[lfn - 32 + 13] = static_cast<char>(checksum(p.name11.data()));
    }
  }
  for (std::uint32_t s = 0; s < root_sectors; ++s) {
    Sector sector;
    std::memcpy(sector.data(), root->data() + s * 512, 512);
    if (!ts::write_image_sector(image, root_start + s, sector)) return false;
  }
  return true;
}

std::set<std::string> names_in(const std::string& path) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST(RungrabNames, EveryOddEntryComesOutUnderAVisibleNameOfItsOwn) {
  ts::TempDir dir;
  const std::string volume = dir.file("volume.img");
  ts::FatVolumeOptions options;
  options.kind = ts::FatKind::fat16;
  options.sectors_per_cluster = 4;
  ASSERT_TRUE(ts::make_fat_volume(volume, 40000, options));
  std::filesystem::create_directory(dir.file("src"));
  for (const Planted& p : planted) {
    const std::string source = dir.file("src/" + p.source);
    ts::write_file(source, contents_of(p.source));
    ASSERT_TRUE(
        ts::tool_output({"mcopy", "-i", volume, source, "::/" + p.source}, ts::mtools_env()));
  }
  ASSERT_TRUE(rename_entries(volume));
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  ts::write_file(out + "/README.TXT", "from before the run");
  ts::write_file(out + "/DUP (2).TXT", "kept");

  const ts::RunResult r =
      ts::ProgramRun("rungrab")
          .env({{"DOSDRIVE_E", volume}, {"DOSCURDRIVE", "E"}, {"DOSDRIVE_G", out}})
          .args({"*.*", "g:"})
          .in(dir.path())
          .run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.output.find("\nファイルが連続しているものとしてコピーしました。\n"),
            std::string::npos);
  const std::optional<Sector> boot = ts::read_image_sector(volume, 0);
  ASSERT_TRUE(boot);
  const std::uint32_t total =
      le16_at(boot->data(), 0x13) != 0 ? le16_at(boot->data(), 0x13) : le32_at(boot->data(), 0x20);
  EXPECT_EQ(r.errors, "DOSDRIVE_E=" + volume + ": " + std::to_string(total) +
                          " sectors, read only\nDOSDRIVE_G=" + out +
                          ": directory, will be written\n"
                          "g:.\\DUP.TXT was written earlier in this run: this file is written as "
                          "DUP (3).TXT\n");
  std::set<std::string> expected = {"DUP (2).TXT"};
  for (const Planted& p : planted) expected.insert(p.host);
  EXPECT_EQ(names_in(out), expected);
  for (const Planted& p : planted) {
    EXPECT_TRUE(ts::read_file(out + "/" + p.host) == contents_of(p.source)) << p.host;
  }
  EXPECT_EQ(ts::read_file(out + "/DUP (2).TXT"), "kept");
  for (const char* shown : {"表示    TXT", "ｶﾀｶﾅ    TXT", "A%01B     TXT", "%7FDEL    TXT",
                            "100%25    TXT", "X%81      TXT", "README  TXT"}) {
    EXPECT_NE(r.output.find("\nファイル名：" + std::string(shown) + "\n"), std::string::npos)
        << shown;
  }
}

}  // namespace
