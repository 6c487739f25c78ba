// RUNGRAB on the fdisk/mkfs.fat/mtools disk with both FATs of its FAT16 and FAT32 volumes
// zeroed: every contiguous file of a root and of a subdirectory comes out bit-exact under its
// long name, a fragmented one with its size and other contents; the report lines carry the
// directory entry's values; wildcards and the name rules; reads that stop where the file's
// bytes end (at a chunk's end, inside the last chunk, at the volume's end); a long name with "/"
// lands under its 8.3 name inside the destination directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "programs/rungrab_fixture.h"
#include "support/pipe_runner.h"

namespace {

using namespace rungrab_test;
using ts::hex;
using ts::read_file;

class Rungrab : public ExtractDiskTest {
 protected:
  void SetUp() override {
    ExtractDiskTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directory(dir_.file("cwd"));
  }

  ts::RunResult run(std::vector<std::string> args, const Volume& v,
                    const std::map<std::string, std::string>& env = {},
                    const std::string& image = {}) const {
    return ts::ProgramRun("rungrab")
        .args(std::move(args))
        .env({{"DOSDRIVE_E", image.empty() ? disk->image : image},
              {"DOSDRIVE_E_START", hex(v.start)},
              {"DOSCURDRIVE", "E"},
              {"DOSDRIVE_G", out_}})
        .env(env)
        .in(dir_.file("cwd"))
        .run();
  }
  std::string out(const std::string& name) const { return read_file(out_ + "/" + name); }
};

TEST_F(Rungrab, EveryNormalFileOfTheFat16RootComesOutBitExactUnderItsLongName) {
  const Volume& v = disk->fat16;
  // The files in the order of their entries; HIDDEN.TXT is no normal file.
  std::vector<std::pair<std::string, std::string>> files = {
      {"README  TXT", "README.TXT"},  {"QUARTE~1TXT", long_name},   {"CHUNK   BIN", "CHUNK.BIN"},
      {"CHUNK1  BIN", "CHUNK1.BIN"},  {"EMPTY   DAT", "EMPTY.DAT"}, {"ABCDEFGHTX ", "ABCDEFGH.TX"},
      {"SLASHX~1TXT", "SLASHX~1.TXT"}};
  std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) {
    return entry_index(v.root, a.first) < entry_index(v.root, b.first);
  });
  std::string expected = banner + fat16_line;
  for (const auto& [name11, host_name] : files) expected += report(v, v.root, name11);
  expected += closing;

  const ts::RunResult r = run({"*.*", "g:"}, v);
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, expected);
  std::set<std::string> names;
  for (const auto& [name11, host_name] : files) names.insert(host_name);
  EXPECT_EQ(names_in(out_), names);
  for (const auto& [name11, host_name] : files) {
    const std::string source = host_name == "SLASHX~1.TXT" ? slash_source : host_name;
    EXPECT_TRUE(out(host_name) == v.files.at(source)) << host_name;
  }
  // The empty file's entry names cluster 0: two clusters before the data area.
  EXPECT_NE(r.output.find("クラスタアドレス：0h\nファイル容量：0\nファイル論理アドレス：" +
                          hex(v.data_start() - 2 * v.spc()) + "h\n"),
            std::string::npos);
  // Nothing was written beside the destination directory.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"cwd", "out"}));
  EXPECT_TRUE(names_in(dir_.file("cwd")).empty());
}

struct DirectoryCase {
  bool fat32;
  std::string current_directory;   // DOSCURDIR_E; empty = the root
  std::vector<std::string> exact;  // DOS paths of files that come out bit-exact
  std::string fragmented;          // a file that comes out with its size only
};

TEST_F(Rungrab, ContiguousFilesOfEachDirectoryComeOutBitExactAndAFragmentedOneDiffers) {
  const std::vector<DirectoryCase> cases = {
      {false, "\\DOCS", {"DOCS/LETTER.TXT"}, ""},
      {false, "\\docs\\2003", {"DOCS/2003/REPORT.TXT"}, ""},
      {false, "\\PHOTOS", {"PHOTOS/ALBUM.TXT"}, "PHOTOS/VIEW.JPG"},
      {true, "", {"README.TXT", long_name, "EMPTY.DAT"}, ""},
      {true, "\\DOCS\\2003\\", {"DOCS/2003/REPORT.TXT"}, ""},
      {true, "\\PHOTOS", {"PHOTOS/ALBUM.TXT"}, "PHOTOS/VIEW.JPG"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(std::string(c.fat32 ? "FAT32 " : "FAT16 ") + c.current_directory);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const Volume& v = c.fat32 ? disk->fat32 : disk->fat16;
    std::map<std::string, std::string> env;
    if (!c.current_directory.empty()) env["DOSCURDIR_E"] = c.current_directory;
    const ts::RunResult r = run({"*.*", "G:"}, v, env);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(r.output.substr(0, banner.size()), banner);
    EXPECT_NE(r.output.find(c.fat32 ? fat32_line : fat16_line), std::string::npos);
    std::set<std::string> names;
    auto base = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    for (const std::string& path : c.exact) {
      names.insert(base(path));
      EXPECT_TRUE(out(base(path)) == v.files.at(path)) << path;
    }
    if (!c.fragmented.empty()) {
      names.insert(base(c.fragmented));
      const std::string copy = out(base(c.fragmented));
      const std::string& original = v.files.at(c.fragmented);
      EXPECT_EQ(copy.size(), original.size());
      EXPECT_FALSE(copy == original);
      // Its first run, the hole the deleted file left, is its true beginning.
      EXPECT_EQ(copy.substr(0, 2048), original.substr(0, 2048));
    }
    EXPECT_EQ(names_in(out_), names);
  }
}

struct NameCase {
  std::string argument;
  std::set<std::string> extracted;
};

TEST_F(Rungrab, TheNameArgumentFollowsTheFileControlBlockRules) {
  const std::vector<NameCase> cases = {
      {"readme.txt", {"README.TXT"}},               // README, two blanks, TXT
      {"abcdefghtx", {"ABCDEFGH.TX"}},              // ten characters run on into the extension
      {"ABCDEFGH.TXT", {}},                         // twelve characters: TXT is another extension
      {"CHUNK?.BIN", {"CHUNK.BIN", "CHUNK1.BIN"}},  // "?" matches a blank as well
      {"?HUNK1.???", {"CHUNK1.BIN"}},
      {"*.bin", {"CHUNK.BIN", "CHUNK1.BIN"}},
      {"c*x.*", {"CHUNK.BIN", "CHUNK1.BIN"}},  // after "*" the name's rest is ignored
      {"EMPTY.*", {"EMPTY.DAT"}},
      {"hidden.txt", {}},
  };
  const Volume& v = disk->fat16;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.argument);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const ts::RunResult r = run({c.argument, "g:"}, v);
    EXPECT_EQ(names_in(out_), c.extracted);
    if (c.extracted.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, banner + fat16_line + "ファイルが見つかりません！\n");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    std::size_t reports = 0;
    for (std::size_t at = 0; (at = r.output.find("\nファイル名：", at)) != std::string::npos;
         ++at) {
      ++reports;
    }
    EXPECT_EQ(reports, c.extracted.size());
    EXPECT_EQ(r.output.find(closing), r.output.size() - closing.size());
    for (const std::string& name : c.extracted) EXPECT_TRUE(out(name) == v.files.at(name)) << name;
  }
}

struct ChunkCase {
  std::string file;
  std::int64_t bad_offset;  // an unreadable sector, from the file's first sector
  int status;
  std::size_t bytes_out;  // the first bytes of the file that the destination holds
  bool fat32 = false;
};

// The reads of a file end where its bytes end: a sector past them may be unreadable.
TEST_F(Rungrab, ReadsStopWhereTheFileEndsAndAFailedChunkEndsTheRun) {
  const std::vector<ChunkCase> cases = {
      {"CHUNK.BIN", 64, 0, 0x8000},   // one read of 64 sectors, one write of 8000h bytes
      {"CHUNK1.BIN", 65, 0, 0x8001},  // the second read takes one sector
      {"CHUNK1.BIN", 64, 1, 0x8000},  // the second chunk fails after the first was written
      {"CHUNK1.BIN", 0, 1, 0},
      // Nothing to read at cluster 0's address (in the second FAT on FAT32).
      {"EMPTY.DAT", 0, 0, 0, true},
  };
  for (const ChunkCase& c : cases) {
    const Volume& v = c.fat32 ? disk->fat32 : disk->fat16;
    SCOPED_TRACE(c.file + " bad at +" + std::to_string(c.bad_offset));
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const std::size_t dot = c.file.find('.');
    std::string name11 = c.file.substr(0, dot);
    name11.resize(8, ' ');
    name11 += c.file.substr(dot + 1);
    const auto e = entry_index(v.root, name11);
    ASSERT_TRUE(e);
    const std::uint32_t first = v.cluster_sector(cluster_of(v.root, *e));
    const auto bad = static_cast<std::uint32_t>(first + c.bad_offset);
    const ts::RunResult r = run({c.file, "g:"}, v, {{"DOSDRIVE_E_FAULTS", "bad=" + hex(bad)}});
    EXPECT_EQ(r.status, c.status) << r.output << r.errors;
    const std::string expected_end = c.status == 0 ? closing : read_failed;
    EXPECT_EQ(r.output, banner + (c.fat32 ? fat32_line : fat16_line) + report(v, v.root, name11) +
                            expected_end);
    EXPECT_TRUE(out(c.file) == v.files.at(c.file).substr(0, c.bytes_out));
  }
}

// A file whose last sectors are the volume's last: read in full, although a whole chunk from
// its start would reach past the end; one sector more is past the end and fails.
TEST_F(Rungrab, AFileAtTheVolumesEndIsReadInFull) {
  const Volume& v = disk->fat32;
  const std::string image = dir_.file("disk.img");
  ASSERT_TRUE(std::filesystem::copy_file(disk->image, image));
  const std::uint32_t total = v.figures.fsck.total_sectors;
  const std::uint32_t first = total - 3;
  const std::vector<std::uint8_t> tail = ts::pattern_sectors(first, 3, 0x5A);
  for (std::uint32_t s = 0; s < 3; ++s) {
    Sector sector;
    std::memcpy(sector.data(), tail.data() + s * 512, 512);
    ASSERT_TRUE(ts::write_image_sector(image, v.start + first + s, sector));
  }
  // Two entries in free slots of the root: TAIL.BIN ends in the last sector, OVER.BIN one byte
  // later.
  std::string root = v.root;
  const std::uint32_t cluster = first - v.data_start() + 2;
  auto plant = [&](const std::string& name11, std::uint32_t size) {
    std::size_t slot = 0;
    while (slot < root.size() / 32 && root[slot * 32] != '\0') ++slot;
    ASSERT_LT(slot, root.size() / 32);
    std::string e(32, '\0');
    e.replace(0, 11, name11);
    e[0x0B] = 0x20;
    e[0x14] = static_cast<char>(cluster >> 16);
    e[0x15] = static_cast<char>(cluster >> 24);
    e[0x1A] = static_cast<char>(cluster);
    e[0x1B] = static_cast<char>(cluster >> 8);
    for (unsigned i = 0; i < 4; ++i) e[0x1C + i] = static_cast<char>(size >> (8 * i));
    root.replace(slot * 32, 32, e);
  };
  plant("TAIL    BIN", 3 * 512 - 100);
  plant("OVER    BIN", 3 * 512 + 1);
  Sector sector;
  std::memcpy(sector.data(), root.data(), 512);
  ASSERT_TRUE(ts::write_image_sector(image, v.start + v.figures.root_start, sector));

  ts::RunResult r = run({"tail.bin", "g:"}, v, {}, image);
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, banner + fat32_line + report(v, root, "TAIL    BIN") + closing);
  EXPECT_TRUE(out("TAIL.BIN") == std::string(tail.begin(), tail.end() - 100));

  r = run({"over.bin", "g:"}, v, {}, image);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + fat32_line + report(v, root, "OVER    BIN") + read_failed);
  EXPECT_EQ(out("OVER.BIN"), "");
}

// Without a long name the file is named by its short name as the long path service gives it
// ("NOEXT", no dot); when that service finds no such short name (a blank inside the name), the
// plain create names it by the 8.3 name with every blank removed and the dot kept.
TEST_F(Rungrab, WithoutALongPathTheShortNameNamesTheFile) {
  const Volume& v = disk->fat16;
  const std::string image = dir_.file("disk.img");
  ASSERT_TRUE(std::filesystem::copy_file(disk->image, image));
  const auto readme = entry_index(v.root, "README  TXT");
  ASSERT_TRUE(readme);
  struct Case {
    std::string name11;
    std::string argument;
    std::string host_name;
  };
  const std::vector<Case> cases = {{"NOEXT      ", "noext", "NOEXT"},
                                   {"NO EXTX    ", "NO EXTX", "NOEXTX"},
                                   {"AB CD   TXT", "ab cd.txt", "ABCD.TXT"}};
  std::string root = v.root;
  std::size_t slot = 0;
  for (const Case& c : cases) {
    while (root[slot * 32] != '\0') ++slot;
    root.replace(slot * 32, 32, root.substr(*readme * 32, 32));
    root.replace(slot * 32, 11, c.name11);
  }
  for (std::uint32_t s = 0; s < root.size() / 512; ++s) {
    Sector sector;
    std::memcpy(sector.data(), root.data() + s * 512, 512);
    ASSERT_TRUE(ts::write_image_sector(image, v.start + v.figures.root_start + s, sector));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name11);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const ts::RunResult r = run({c.argument, "g:"}, v, {}, image);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(r.output, banner + fat16_line + report(v, root, c.name11) + closing);
    EXPECT_EQ(names_in(out_), std::set<std::string>{c.host_name});
    EXPECT_TRUE(out(c.host_name) == v.files.at("README.TXT"));
  }
}

// Output printed before a slow volume read is on the screen while the read waits: the file's
// report lines arrive long before its data has been read.
TEST_F(Rungrab, AFilesReportShowsWhileItsSlowReadWaits) {
  const Volume& v = disk->fat16;
  const auto e = entry_index(v.root, "CHUNK   BIN");
  ASSERT_TRUE(e);
  const std::uint32_t first = v.cluster_sector(cluster_of(v.root, *e));
  ts::PipeRunner grab;
  ASSERT_TRUE(ts::ProgramRun("rungrab")
                  .args({"CHUNK.BIN", "g:"})
                  .env({{"DOSDRIVE_E", disk->image},
                        {"DOSDRIVE_E_START", hex(v.start)},
                        {"DOSDRIVE_E_FAULTS", "slow=" + hex(first) + ":2500"},
                        {"DOSCURDRIVE", "E"},
                        {"DOSDRIVE_G", out_}})
                  .in(dir_.file("cwd"))
                  .start_on(grab))
      << grab.error();
  ASSERT_TRUE(grab.expect(report(v, v.root, "CHUNK   BIN"), 10000)) << grab.output();
  const long reported = grab.matched_at_ms();
  ASSERT_TRUE(grab.expect(closing, 10000)) << grab.output();
  const long done = grab.matched_at_ms();
  EXPECT_GE(done - reported, 1500) << "the read was not slow: the test shows nothing";
  EXPECT_LT(reported, 1500) << "the report waited for the slow read";
  EXPECT_EQ(grab.wait_exit(5000), 0) << grab.errors();
}

}  // namespace
