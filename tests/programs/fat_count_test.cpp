// DIRFX16, DIRFX32 and RUNGRAB on volumes of one FAT (mkfs.fat -f 1) and on their two-FAT twins,
// filled by mtools and judged by fsck.fat and mtype: the root is found, rebuilt and the files
// rescued where each volume keeps them. A boot record counting neither one FAT nor two, or
// laying its FATs past the volume's end, is refused before any question with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/rootdir_support.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;

const std::string root_prompt = "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰを保存するﾌｧｲﾙ名を入力して下さい:";
const std::string entry_prompt = "\n復旧したﾃﾞｨﾚｸﾄﾘｰ情報を保存するﾌｧｲﾙ名を入力して下さい:";
const std::string done = "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰの復旧処理は完了しました。\n";
const std::string rungrab_closing = "\nファイルが連続しているものとしてコピーしました。\n";

// Bytes that differ from file to file at every offset.
std::string contents_of(const std::string& name, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(name.size());
  for (char c : name) state = (state ^ static_cast<std::uint8_t>(c)) * 16777619u;
  for (char& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A volume kind and its FAT count: each one-FAT row has its two-FAT twin.
struct Row {
  const char* name;
  ts::FatKind kind;
  unsigned fats;
  std::uint32_t sectors;
  unsigned cluster_sectors;
};

const Row rows[] = {
    {"FAT16, one FAT", ts::FatKind::fat16, 1, 40000, 4},
    {"FAT16, two FATs", ts::FatKind::fat16, 2, 40000, 4},
    {"FAT32, one FAT", ts::FatKind::fat32, 1, 80000, 1},
    {"FAT32, two FATs", ts::FatKind::fat32, 2, 80000, 1},
};

class FatCount : public ::testing::Test {
 protected:
  // The row's volume with `files` (DOS path -> contents) put in by mcopy after their
  // directories by mmd, passed by fsck.fat, and what fsck.fat read of it.
  void make(const Row& row, const std::map<std::string, std::string>& files) {
    volume_ = dir_.file("volume.img");
    ts::FatVolumeOptions o;
    o.kind = row.kind;
    o.sectors_per_cluster = row.cluster_sectors;
    o.label = "";  // nothing in the root but what is put there
    o.fat_count = row.fats;
    ASSERT_TRUE(ts::make_fat_volume(volume_, row.sectors, o));
    const auto env = ts::mtools_env();
    ASSERT_TRUE(ts::tool_output({"mmd", "-i", volume_, "::/DOCS", "::/PHOTOS"}, env));
    for (const auto& [path, bytes] : files) {
      const std::string host = dir_.file("put.bin");
      ts::write_file(host, bytes);
      ASSERT_TRUE(ts::tool_output({"mcopy", "-i", volume_, host, "::/" + path}, env));
    }
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume_});
    ASSERT_EQ(fsck.status, 0) << fsck.output;
    const auto figures = ts::root_figures(volume_, 0, row.sectors, dir_.path());
    ASSERT_TRUE(figures);
    figures_ = *figures;
    fat32_ = row.kind == ts::FatKind::fat32;
  }

  // The root region (FAT16) or the root's first cluster (FAT32) in sectors.
  std::uint32_t root_sectors() const {
    return fat32_ ? figures_.sectors_per_cluster : figures_.fsck.root_entries * 32 / 512;
  }
  void zero_root() {
    for (std::uint32_t s = 0; s < root_sectors(); ++s) {
      ASSERT_TRUE(ts::write_image_sector(volume_, figures_.root_start + s, Sector{}));
    }
  }
  // Every copy of the FAT the volume keeps, as a lost table leaves it.
  void zero_fats(unsigned fats) {
    const std::uint32_t first = figures_.fsck.first_fat_sector;
    for (std::uint32_t s = first; s < first + fats * figures_.fsck.fat_sectors; ++s) {
      ASSERT_TRUE(ts::write_image_sector(volume_, s, Sector{}));
    }
  }

  ts::ProgramRun dirfx() const {
    ts::ProgramRun run(fat32_ ? "dirfx32" : "dirfx16");
    run.args({"e"}).env("DOSDRIVE_E", volume_).in(dir_.path()).reply(root_prompt, "root.sav\n");
    if (fat32_) {
      run.reply(entry_prompt, "entries.sav\n")
          .reply("修復したイメージをPatchしますか？( Y,y / etc):", "Y");
    } else {
      run.reply("この情報をPatchしますか？( Y,y / etc):", "Y")
          .reply("Lock コマンドをかける必要がありますか( Y,y / etc):", "n");
    }
    return run;
  }
  ts::ProgramRun rungrab(const std::string& out) const {
    return ts::ProgramRun("rungrab")
        .args({"*.*", "g:"})
        .env({{"DOSDRIVE_E", volume_}, {"DOSCURDRIVE", "E"}, {"DOSDRIVE_G", out}})
        .in(dir_.path());
  }

  ts::TempDir dir_;
  std::string volume_;
  ts::RootFigures figures_;
  bool fat32_ = false;
};

TEST_F(FatCount, TheRootIsRebuiltWhereEachVolumeKeepsItAndEveryFileBelowReadsBack) {
  const std::map<std::string, std::string> files = {
      {"DOCS/REPORT.TXT", contents_of("REPORT.TXT", 23000)},
      {"DOCS/LEDGER.DAT", contents_of("LEDGER.DAT", 70001)},
      {"PHOTOS/CAT.JPG", contents_of("CAT.JPG", 41000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make(row, files);
    zero_root();
    const std::string before = ts::read_file(volume_);

    const ts::RunResult r = dirfx().run();
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(r.output.substr(r.output.size() - done.size()), done);
    EXPECT_NE(r.output.find("ルートディレクトリー開始セクター：" +
                            ts::hex(figures_.root_start & 0xFFFF) + "h\n"),
              std::string::npos)
        << r.output;
    // Only the root changed; the files' sectors behind it are as they were.
    const std::string after = ts::read_file(volume_);
    const std::size_t root_at = std::size_t{figures_.root_start} * 512;
    const std::size_t root_end = root_at + std::size_t{root_sectors()} * 512;
    EXPECT_TRUE(after.compare(0, root_at, before, 0, root_at) == 0);
    EXPECT_TRUE(after.compare(root_end, std::string::npos, before, root_end, std::string::npos) ==
                0);
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume_});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // DOCS has the lower cluster, so it comes back as A0001.
    const auto env = ts::mtools_env();
    for (const auto& [path, bytes] : files) {
      const std::string rebuilt =
          (path.rfind("DOCS", 0) == 0 ? "A0001" : "A0002") + path.substr(path.find('/'));
      const auto read_back = ts::tool_output({"mtype", "-i", volume_, "::/" + rebuilt}, env);
      ASSERT_TRUE(read_back) << rebuilt;
      EXPECT_TRUE(*read_back == bytes) << rebuilt;
    }
    std::filesystem::remove(dir_.file("root.sav"));
    std::filesystem::remove(dir_.file("entries.sav"));
  }
}

TEST_F(FatCount, RootFilesAreRescuedByteForByteFromBehindEveryFat) {
  const std::map<std::string, std::string> files = {
      {"ALPHA.BIN", contents_of("ALPHA.BIN", 30000)},
      {"BETA.TXT", contents_of("BETA.TXT", 513)},
      {"GAMMA.DAT", contents_of("GAMMA.DAT", 0x8001)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make(row, files);
    zero_fats(row.fats);
    const std::string out = dir_.file(std::string("out") + std::to_string(&row - rows));
    std::filesystem::create_directory(out);

    const ts::RunResult r = rungrab(out).run();
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(r.output.substr(r.output.size() - rungrab_closing.size()), rungrab_closing);
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(ts::read_file(out + "/" + name) == bytes) << name;
    }
  }
}

// A FAT32 of fewer than 65536 sectors keeps its size in the 16-bit field (mkfs.fat does so, and
// mtools cannot fill such a volume): the scan covers the volume that size gives, so the two
// subdirectories planted there come back, not a root of zeros written over the old one.
TEST_F(FatCount, ASmallFat32IsScannedToTheEndItsSixteenBitSizeGives) {
  volume_ = dir_.file("volume.img");
  ASSERT_TRUE(ts::create_image(volume_, 40000));
  ASSERT_TRUE(ts::tool_output(
      {"mkfs.fat", "--invariant", "-F", "32", "-f", "1", "-S", "512", "-s", "1", volume_}));
  const std::optional<Sector> boot = ts::read_image_sector(volume_, 0);
  ASSERT_TRUE(boot);
  ASSERT_EQ(le32_at(boot->data(), 0x20), 0u);
  ASSERT_EQ(le16_at(boot->data(), 0x13), 40000u);
  const auto figures = ts::root_figures(volume_, 0, 40000, dir_.path());
  ASSERT_TRUE(figures);
  figures_ = *figures;
  fat32_ = true;
  for (std::uint32_t cluster : {std::uint32_t{30000}, std::uint32_t{39000}}) {
    const std::uint32_t sector = figures_.fsck.data_area_sector + cluster - 2;
    ASSERT_TRUE(ts::write_image_sector(volume_, sector, ts::subdirectory_sector(cluster, 0)));
  }

  const ts::RunResult r = dirfx().run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.output.find("ボリュームの総セクター数：9C40h"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\n\nルート直下のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが 2 つ検出されました。\n"),
            std::string::npos);
  const auto root = ts::read_image_sectors(volume_, figures_.root_start, 1);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->substr(0, 64),
            ts::expected_root_entry(1, 30000) + ts::expected_root_entry(2, 39000));
}

// A boot record changed after the files were put in: its FAT count, or its total.
struct Damage {
  const char* what;
  std::optional<std::uint8_t> fats;
  std::optional<std::uint32_t> total;
};

TEST_F(FatCount, ACountOtherThanOneOrTwoOrALayoutPastTheVolumeIsRefusedWithNothingWritten) {
  const std::map<std::string, std::string> files = {{"ALPHA.BIN", contents_of("ALPHA.BIN", 3000)}};
  for (const Row& row : {rows[0], rows[3]}) {
    SCOPED_TRACE(row.name);
    make(row, files);
    const Damage damages[] = {
        {"no FAT", 0, std::nullopt},
        {"three FATs", 3, std::nullopt},
        {"255 FATs", 255, std::nullopt},
        // Cluster 2 would be the volume's last sector + 1: no data area is left.
        {"a total that ends before cluster 2", std::nullopt, figures_.fsck.data_area_sector},
    };
    const std::string pristine = ts::read_file(volume_);
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.what);
      std::optional<Sector> boot = ts::read_image_sector(volume_, 0);
      ASSERT_TRUE(boot);
      if (d.fats) (*boot)[0x10] = *d.fats;
      if (d.total) {
        put_le16(std::span<std::uint8_t, 2>(boot->data() + 0x13, 2), 0);
        put_le32(std::span<std::uint8_t, 4>(boot->data() + 0x20, 4), *d.total);
      }
      const std::string refusal =
          d.fats ? ts::text::fat_count_refused(*d.fats) : ts::text::layout_past_volume(*d.total);
      ASSERT_TRUE(ts::write_image_sector(volume_, 0, *boot));
      const std::string before = ts::read_file(volume_);
      const std::string out = dir_.file("out");
      std::filesystem::create_directory(out);

      for (const ts::RunResult& r : {dirfx().run(), rungrab(out).run()}) {
        EXPECT_EQ(r.status, 1) << r.output;
        ASSERT_GE(r.output.size(), refusal.size());
        EXPECT_EQ(r.output.substr(r.output.size() - refusal.size()), refusal) << r.output;
        EXPECT_EQ(r.output.find(root_prompt), std::string::npos);
      }
      EXPECT_TRUE(ts::read_file(volume_) == before);
      EXPECT_TRUE(std::filesystem::is_empty(out));
      EXPECT_FALSE(std::filesystem::exists(dir_.file("root.sav")));
      ts::write_file(volume_, pristine);
    }
  }
}

}  // namespace
