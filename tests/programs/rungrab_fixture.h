// The disk the RUNGRAB tests rescue files from: the standard fdisk/mkfs.fat/mtools disk with a
// few more files put into the FAT16 and FAT32 roots by mcopy (a long name, files of 8000h and
// 8001h bytes, an empty file, a ten-character name, a hidden file, and a long name that is then
// given a "/" with its checksum still valid), and then both FATs of both volumes zeroed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/rootdir_support.h"
#include "support/transcript.h"

namespace rungrab_test {

namespace ts = testsupport;

inline const std::string banner = "RUNGRAB Ver 2.0a  (C) 2026 diskmend\n";
inline const std::string fat16_line = "\nファイルシステムはFAT16/12 です。\n";
inline const std::string fat32_line = "\nファイルシステムはFAT32です。\n";
inline const std::string closing = "\nファイルが連続しているものとしてコピーしました。\n";
inline const std::string read_failed = "論理セクターの読み取りに失敗しました！\n";
inline const std::string destination_full = "複写先のディスク容量が足りません！\n";
inline const std::string cannot_create = "複写先ファイルが作成できません。\n";
inline const std::string long_name = "Quarterly report 2003.txt";
inline const std::string slash_source = "slash X name.txt";  // its X becomes "/" on the disk

// Bytes that differ at every offset from one file to the next.
inline std::string file_bytes(const std::string& name, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2166136261u;
  for (char c : name) state = (state ^ static_cast<std::uint8_t>(c)) * 16777619u;
  for (char& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 16);
  }
  return bytes;
}

struct Volume {
  std::uint32_t start = 0;
  std::uint32_t sectors = 0;
  ts::RootFigures figures;
  std::string root;  // the root directory's bytes (FAT16: the region; FAT32: its first cluster)
  std::map<std::string, std::string> files;  // DOS path -> contents, of the files put there

  std::uint32_t spc() const { return figures.sectors_per_cluster; }
  std::uint32_t data_start() const { return figures.fsck.data_area_sector; }
  std::uint32_t cluster_sector(std::uint32_t cluster) const {
    return (cluster - 2) * spc() + data_start();
  }
};

// The short entry called `name11` in directory bytes; nothing when it is not there.
inline std::optional<std::size_t> entry_index(const std::string& dir, const std::string& name11) {
  for (std::size_t i = 0; i + 32 <= dir.size(); i += 32) {
    if (dir.compare(i, 11, name11) == 0 && static_cast<std::uint8_t>(dir[i + 11]) != 0x0F) {
      return i / 32;
    }
  }
  return std::nullopt;
}

inline std::uint32_t cluster_of(const std::string& dir, std::size_t entry) {
  const auto* e = reinterpret_cast<const std::uint8_t*>(dir.data() + entry * 32);
  return static_cast<std::uint32_t>(le16_at(e, 0x14)) << 16 | le16_at(e, 0x1A);
}
inline std::uint32_t size_of(const std::string& dir, std::size_t entry) {
  return le32_at(reinterpret_cast<const std::uint8_t*>(dir.data() + entry * 32), 0x1C);
}

struct ExtractDisk {
  ts::TempDir dir;
  std::string image;
  Volume fat16;  // partition 1, 4 sectors per cluster
  Volume fat32;  // partition 2, 1 sector per cluster
  std::uint32_t ntfs_start = 0;
};

inline bool copy_in(const std::string& image, std::uint32_t start, const std::string& work,
                    const std::string& dos_name, const std::string& contents) {
  const std::string source = work + "/" + dos_name;
  ts::write_file(source, contents);
  return ts::tool_output({"mcopy", "-i", ts::mtools_target(image, start), source, "::/" + dos_name},
                         ts::mtools_env())
      .has_value();
}

inline bool zero_sectors(const std::string& image, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t s = 0; s < count; ++s) {
    if (!ts::write_image_sector(image, first + s, Sector{})) return false;
  }
  return true;
}

// The root's bytes, read again from the image (after the entries were patched).
inline std::string root_bytes(const std::string& image, const Volume& v) {
  const std::uint32_t count =
      v.figures.fsck.root_entries != 0 ? v.figures.fsck.root_entries * 32 / 512 : v.spc();
  return *ts::read_image_sectors(image, v.start + v.figures.root_start, count);
}

// Replaces the "X" of the slash file's long name with "/" in its first long-name entry (the
// entry right before the short one); the checksum stays that of the short name.
inline bool plant_slash(const std::string& image, const Volume& v) {
  std::string root = root_bytes(image, v);
  const auto short_entry = entry_index(root, "SLASHX~1TXT");
  if (!short_entry || *short_entry == 0) return false;
  const std::size_t lfn = (*short_entry - 1) * 32;
  // Characters 0-4 at 1, 3, 5, 7, 9 and 5-10 at 14...24: "slash X": X is character 6, at 16.
  if (root[lfn + 16] != 'X') return false;
  root[lfn + 16] = '/';
  const std::uint32_t sector =
      v.start + v.figures.root_start + static_cast<std::uint32_t>(lfn / 512);
  Sector s;
  std::memcpy(s.data(), root.data() + (lfn / 512) * 512, 512);
  return ts::write_image_sector(image, sector, s);
}

inline bool fill_volume(ExtractDisk& d, Volume& v,
                        const std::vector<std::pair<std::string, std::string>>& extra) {
  const std::string work = d.dir.path() + "/src" + std::to_string(v.start);
  std::filesystem::create_directories(work);
  for (const ts::TreeFile& f : ts::standard_tree_files()) v.files[f.path] = f.contents;
  for (const auto& [name, contents] : extra) {
    if (!copy_in(d.image, v.start, work, name, contents)) return false;
    v.files[name] = contents;
  }
  return true;
}

inline std::unique_ptr<ExtractDisk> make_extract_disk() {
  auto d = std::make_unique<ExtractDisk>();
  const auto disk = ts::make_standard_disk(d->dir.path());
  if (!disk) return nullptr;
  d->image = disk->path;
  d->ntfs_start = disk->find(6)->start_lba;
  Volume* volumes[] = {&d->fat16, &d->fat32};
  const unsigned numbers[] = {1, 2};
  for (int i = 0; i < 2; ++i) {
    volumes[i]->start = disk->find(numbers[i])->start_lba;
    volumes[i]->sectors = disk->find(numbers[i])->sector_count;
  }
  const std::vector<std::pair<std::string, std::string>> fat16_extra = {
      {long_name, file_bytes(long_name, 40000)},
      {"CHUNK.BIN", file_bytes("CHUNK.BIN", 0x8000)},
      {"CHUNK1.BIN", file_bytes("CHUNK1.BIN", 0x8001)},
      {"EMPTY.DAT", ""},
      {"ABCDEFGH.TX", file_bytes("ABCDEFGH.TX", 100)},
      {"HIDDEN.TXT", file_bytes("HIDDEN.TXT", 700)},
      {slash_source, file_bytes(slash_source, 1500)},
  };
  if (!fill_volume(*d, d->fat16, fat16_extra)) return nullptr;
  if (!fill_volume(*d, d->fat32,
                   {{long_name, file_bytes(long_name + "32", 40000)}, {"EMPTY.DAT", ""}})) {
    return nullptr;
  }
  if (!ts::tool_output(
          {"mattrib", "-i", ts::mtools_target(d->image, d->fat16.start), "+h", "::/HIDDEN.TXT"},
          ts::mtools_env())) {
    return nullptr;
  }
  for (Volume* v : volumes) {
    auto figures = ts::root_figures(d->image, v->start, v->sectors, d->dir.path());
    if (!figures) return nullptr;
    v->figures = *figures;
  }
  if (!plant_slash(d->image, d->fat16)) return nullptr;
  for (Volume* v : volumes) {
    const ts::FsckFigures& f = v->figures.fsck;
    if (!zero_sectors(d->image, v->start + f.first_fat_sector, 2 * f.fat_sectors)) {
      return nullptr;
    }
    v->root = root_bytes(d->image, *v);
  }
  return d;
}

// The report lines of one file of a volume's directory bytes.
inline std::string report(const Volume& v, const std::string& dir, const std::string& name11) {
  const auto e = entry_index(dir, name11);
  EXPECT_TRUE(e) << name11;
  if (!e) return {};
  const std::uint32_t cluster = cluster_of(dir, *e);
  return "\nファイル名：" + name11 + "\nクラスタアドレス：" + ts::hex(cluster) +
         "h\nファイル容量：" + std::to_string(size_of(dir, *e)) + "\nファイル論理アドレス：" +
         ts::hex(v.cluster_sector(cluster)) + "h\n";
}

// The names of the files in a directory.
inline std::set<std::string> names_in(const std::string& path) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// A test on the extract disk, made once for a test program's whole suite, with an empty "out"
// directory of its own for what a run copies.
class ExtractDiskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { disk = make_extract_disk().release(); }
  static void TearDownTestSuite() {
    delete disk;
    disk = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(disk != nullptr);
    out_ = dir_.file("out");
    std::filesystem::create_directory(out_);
  }

  static inline ExtractDisk* disk = nullptr;
  ts::TempDir dir_;
  std::string out_;
};

}  // namespace rungrab_test
