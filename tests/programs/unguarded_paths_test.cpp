// Paths no other test reaches: BOOTFX16 with FATs of the full 256 sectors behind a 1024-entry
// root, where only the second-FAT limit tells the FAT size from the 32-sector-root rule; BOOTFX's
// NEW_BPB.$$$ whose data cannot be made durable; RUNGRAB's destination whose close reports a
// failed write; and RUNGRAB in a FAT12 directory of three clusters, one of whose FAT entries
// lies across two FAT sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "base/bytes.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;

const std::string menu_end = "0...処理を中断する。\n:";
const std::string record_file = "NEW_BPB.$$$";

// Bytes that differ from one file to the next.
std::string contents_of(const std::string& name, std::size_t size) {
  std::string bytes;
  for (unsigned line = 0; bytes.size() < size; ++line) {
    bytes += name + " " + std::to_string(line * 7919 % 1000) + "\r\n";
  }
  bytes.resize(size);
  return bytes;
}

std::set<std::string> names_in(const std::string& path) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// A FAT16 volume at sector 3Fh of a disk partitioned by sfdisk, made by mkfs.fat as DOS laid it
// out (one reserved sector, the FATs right behind it) with FATs of 256 sectors and a root of
// 1024 entries (40h sectors), filled with the standard tree; its first sector then zeroed.
class WideFat16 : public ::testing::Test {
 protected:
  static constexpr std::uint32_t start = 0x3F;
  static constexpr std::uint32_t sectors = 1 + 2 * 256 + 0x40 + 65400;  // 65400 clusters of 1

  void SetUp() override {
    volume_ = dir_.file("volume.img");
    ts::FatVolumeOptions options;
    options.kind = ts::FatKind::fat16;
    options.sectors_per_cluster = 1;
    options.hidden_sectors = start;
    options.reserved_sectors = 1;
    options.root_entries = 1024;
    options.unaligned = true;
    options.label = "";  // the generated record says NO NAME: no label in the root either
    ASSERT_TRUE(ts::make_fat_volume(volume_, sectors, options));
    const std::optional<Sector> boot = ts::read_image_sector(volume_, 0);
    ASSERT_TRUE(boot);
    ASSERT_EQ(le16_at(boot->data(), 0x16), 0x100u) << "mkfs.fat chose another FAT size";
    ASSERT_EQ(le16_at(boot->data(), 0x11), 1024u);
    ASSERT_TRUE(ts::fill_standard_tree(volume_, 0, dir_.path()));
    disk_ = dir_.file("disk.img");
    ASSERT_TRUE(ts::make_sfdisk_image(disk_, start + sectors, 0x16161616,
                                      "start=63, size=" + std::to_string(sectors) + ", type=6\n"));
    ASSERT_TRUE(ts::copy_into_image(volume_, disk_, start));
    ASSERT_TRUE(ts::write_image_sector(disk_, start, Sector{}));
    std::filesystem::create_directory(dir_.file("cwd"));
  }

  ts::ProgramRun bootfx16(const std::string& menu_key) const {
    char count[16];
    std::snprintf(count, sizeof count, "%x", sectors);
    return ts::ProgramRun("bootfx16")
        .drive(0x80, disk_)
        .args({"80", "3f", count})
        .input("old.bin\n")
        .reply(menu_end, menu_key)
        .in(dir_.file("cwd"));
  }

  ts::TempDir dir_;
  std::string volume_;
  std::string disk_;
};

TEST_F(WideFat16, TheSecondFatAtItsLimitGivesTheFatSizeAndTheRootOf40hSectors) {
  const ts::RunResult r = bootfx16("2").run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.output.find("FAT Sector 数:00000100h\nRoot Directory Sector数:00000040h\n"),
            std::string::npos)
      << r.output;
  const std::string record = ts::read_file(dir_.file("cwd/" + record_file));
  ASSERT_EQ(record.size(), 512u);
  const auto* b = reinterpret_cast<const std::uint8_t*>(record.data());
  EXPECT_EQ(le16_at(b, 0x16), 0x100u);  // fat_size_16
  EXPECT_EQ(le16_at(b, 0x11), 0x400u);  // 40h sectors of 16 entries
  EXPECT_EQ(le32_at(b, 0x20), sectors);
  // The record makes the volume whole again: fsck.fat reads it and finds the tree.
  ts::write_file(dir_.file("record.bin"), record);
  ASSERT_TRUE(ts::copy_into_image(dir_.file("record.bin"), volume_, 0));
  const ts::ToolRun fsck = ts::run_tool({ts::find_tool("fsck.fat"), "-n", volume_});
  EXPECT_EQ(fsck.status, 0) << fsck.output << fsck.errors;
  EXPECT_TRUE(ts::tool_output({"mdir", "-i", volume_, "::/DOCS/2003"}, ts::mtools_env()));
}

#ifdef DISKMEND_FAILING_FSYNC
TEST_F(WideFat16, ARecordFileThatCannotBeMadeDurableIsReportedShort) {
  const ts::RunResult r =
      bootfx16("2")
          .env({{"LD_PRELOAD", DISKMEND_FAILING_FSYNC}, {"DISKMEND_FAIL_FSYNC", record_file}})
          .run();
  EXPECT_EQ(r.status, 1);
  const std::string end = menu_end + "2\n修復したBPBを保存する領域が足りません。\n";
  ASSERT_GE(r.output.size(), end.size());
  EXPECT_EQ(r.output.substr(r.output.size() - end.size()), end) << r.output;
  // The saved first sector was made durable; the disk was not written.
  EXPECT_EQ(ts::read_file(dir_.file("cwd/old.bin")), std::string(512, '\0'));
  EXPECT_EQ(*ts::read_image_sector(disk_, start), Sector{});
}
#endif

// A FAT12 volume made by mkfs.fat and filled by mcopy: a filler file first, so that the
// directory \SUB begins at cluster 341, whose FAT entry lies across the first two FAT sectors,
// then 40 files in \SUB, whose directory grows to three clusters apart from each other.
class Fat12Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    volume_ = dir_.file("volume.img");
    ASSERT_TRUE(ts::create_image(volume_, 4000));
    ASSERT_TRUE(ts::tool_output({"mkfs.fat", "--invariant", "-i", "12121212", "-F", "12", "-s", "1",
                                 "-S", "512", volume_}));
    std::filesystem::create_directory(dir_.file("src"));
    ASSERT_TRUE(copy_in("FILLER.BIN", contents_of("FILLER.BIN", 339 * 512)));
    ASSERT_TRUE(ts::tool_output({"mmd", "-i", volume_, "::/SUB"}, ts::mtools_env()));
    for (int i = 0; i < 40; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "SUB/F%02d.TXT", i);
      files_[name + 4] = contents_of(name, 200 + 37 * static_cast<std::size_t>(i));
      ASSERT_TRUE(copy_in(name, files_[name + 4]));
    }
    const auto chain = ts::tool_output({"mshowfat", "-i", volume_, "::/SUB"}, ts::mtools_env());
    ASSERT_TRUE(chain);
    // Three clusters, none next to the one before it: "<341> <a> <b>", no "<a-b>" range.
    ASSERT_EQ(chain->rfind("::/SUB <341> <", 0), 0u) << *chain;
    ASSERT_EQ(std::count(chain->begin(), chain->end(), '<'), 3) << *chain;
    ASSERT_EQ(chain->find('-'), std::string::npos) << *chain;
    out_ = dir_.file("out");
    std::filesystem::create_directory(out_);
  }

  bool copy_in(const std::string& dos_path, const std::string& contents) const {
    const std::string source =
        dir_.file("src/" + std::filesystem::path(dos_path).filename().string());
    ts::write_file(source, contents);
    return ts::tool_output({"mcopy", "-i", volume_, source, "::/" + dos_path}, ts::mtools_env())
        .has_value();
  }

  ts::ProgramRun rungrab() const {
    return ts::ProgramRun("rungrab")
        .env({{"DOSDRIVE_E", volume_},
              {"DOSCURDRIVE", "E"},
              {"DOSCURDIR_E", "\\SUB"},
              {"DOSDRIVE_G", out_}})
        .args({"*.*", "g:"})
        .in(dir_.path());
  }

  ts::TempDir dir_;
  std::string volume_;
  std::string out_;
  std::map<std::string, std::string> files_;  // host name -> contents
};

TEST_F(Fat12Directory, EveryFileOfAThreeClusterDirectoryComesOut) {
  const ts::RunResult r = rungrab().run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.output.find("\nファイルシステムはFAT16/12 です。\n"), std::string::npos);
  std::set<std::string> expected;
  for (const auto& [name, contents] : files_) expected.insert(name);
  EXPECT_EQ(names_in(out_), expected);
  for (const auto& [name, contents] : files_) {
    EXPECT_TRUE(ts::read_file(out_ + "/" + name) == contents) << name;
  }
}

#ifdef DISKMEND_FAILING_CLOSE
TEST_F(Fat12Directory, ADestinationWhoseCloseFailsEndsTheRun) {
  const ts::RunResult r =
      rungrab()
          .env({{"LD_PRELOAD", DISKMEND_FAILING_CLOSE}, {"DISKMEND_FAIL_CLOSE", "F00.TXT"}})
          .run();
  EXPECT_EQ(r.status, 1);
  const std::string message = "複写先のディスク容量が足りません！\n";
  ASSERT_GE(r.output.size(), message.size());
  EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message) << r.output;
  // The run ended at that file: the files after it were not attempted.
  EXPECT_EQ(names_in(out_), std::set<std::string>{"F00.TXT"});
}
#endif

}  // namespace
