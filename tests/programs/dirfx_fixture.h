// The fixture of the root directory regenerator tests: the fdisk/mkfs.fat/mtools standard disk
// with one volume's root zeroed, built once per regenerator, the volume mapped as drive E: into
// the whole-disk image; each test works on its own copy. A regenerator and its volume are one
// row (`RegeneratorRow`): another FAT kind is another row.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/rootdir_support.h"
#include "support/transcript.h"

namespace dirfx {

namespace ts = testsupport;

inline const std::string root_prompt = "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰを保存するﾌｧｲﾙ名を入力して下さい:";
inline const std::string done = "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰの復旧処理は完了しました。\n";
inline const std::string& aborted = ts::text::aborted;
inline const std::string boot_unreadable = "\nBPBセクターを読み取れませんでした。\n";
inline const std::string current_refused = "\nカレント装置のディレクトリー修復はできません。\n";
inline const std::string no_memory = "作業メモリーが取得できません。\n";
inline const std::string scan_cancelled = "\nサブディレクトリー検索は中断されました。\n";

inline std::string found_line(unsigned n) {
  return "\n\nルート直下のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが " + std::to_string(n) + " つ検出されました。\n";
}

inline std::string tail_of(const std::string& text, std::size_t n) {
  return text.substr(text.size() - std::min(n, text.size()));
}

// One regenerator and the volume of the standard disk it is tested on.
struct RegeneratorRow {
  const char* program;         // "dirfx16"
  unsigned partition;          // the volume it repairs
  unsigned other_partition;    // a volume of the other kind, which it refuses
  std::uint32_t root_sectors;  // the root region (FAT32: the root cluster) in sectors
  std::uint32_t scan_chunk;    // sectors the scan reads at once
};

inline const RegeneratorRow fat16_regenerator{"dirfx16", 1, 2, 32, 126};
inline const RegeneratorRow fat32_regenerator{"dirfx32", 2, 1, 1, 124};

// The standard disk with the row's root zeroed, and what the real tools saw there before.
struct RegeneratorDisk {
  ts::TempDir dir;
  std::string image;  // pristine bytes, root zeroed
  std::uint32_t start = 0;
  std::uint32_t sectors = 0;
  std::uint32_t other_start = 0;
  ts::RootFigures figures;
  std::vector<ts::FoundDirectory> dirs;  // DOCS and PHOTOS, in the order of their clusters
};

inline void build_regenerator_disk(const RegeneratorRow& row, RegeneratorDisk& d) {
  const auto disk = ts::make_standard_disk(d.dir.path());
  ASSERT_TRUE(disk);
  const ts::FixturePartition& p = *disk->find(row.partition);
  d.start = p.start_lba;
  d.sectors = p.sector_count;
  d.other_start = disk->find(row.other_partition)->start_lba;
  const auto figures = ts::root_figures(disk->path, p.start_lba, p.sector_count, d.dir.path());
  ASSERT_TRUE(figures);
  // A FAT16 root is its fixed region, a FAT32 root its first cluster.
  const std::uint32_t root_sectors = figures->fsck.root_entries != 0
                                         ? figures->fsck.root_entries * 32 / 512
                                         : figures->sectors_per_cluster;
  ASSERT_EQ(root_sectors, row.root_sectors);
  d.figures = *figures;
  const std::uint32_t root = p.start_lba + figures->root_start;
  d.dirs = ts::directories_in(*ts::read_image_sectors(disk->path, root, root_sectors));
  ASSERT_EQ(d.dirs.size(), 2u);
  std::sort(d.dirs.begin(), d.dirs.end(),
            [](const auto& a, const auto& b) { return a.cluster < b.cluster; });
  for (std::uint32_t s = 0; s < root_sectors; ++s) {
    ASSERT_TRUE(ts::write_image_sector(disk->path, root + s, Sector{}));
  }
  d.image = ts::read_file(disk->path);
}

// Whether the volume's lock was seen taken while the program ran to `done`, and seen free
// again after that before the end.
struct LockSeen {
  bool locked = false;
  bool free_after_locked = false;
};

// Probes the lock on `disk` from another open until `runner` shows `done`.
inline LockSeen watch_lock(ts::PipeRunner& runner, const std::string& disk) {
  // Give the program time to take the lock before probing it, so the probe never races LOCK.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  LockSeen seen;
  while (!runner.expect(done, 10)) {
    const bool free = ts::others_can_lock(disk);
    seen.locked = seen.locked || !free;
    seen.free_after_locked = seen.free_after_locked || (free && seen.locked);
    if (runner.output().size() > 100000) break;
  }
  return seen;
}

// A refusal before anything is read or written: the arguments, the environment, the output.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string output;
};

// A test of one regenerator on its own copy of the row's disk.
class RegeneratorTest : public ::testing::Test {
 protected:
  explicit RegeneratorTest(const RegeneratorRow& row) : row_(row) {}

  void SetUp() override {
    fixture_ = disk_of(row_);
    ASSERT_TRUE(fixture_ != nullptr && !fixture_->image.empty());
    disk_ = dir_.file("disk.img");
    ts::write_file(disk_, fixture_->image);
  }

  // Built the first time a test of the row asks; kept for the rest of the test program.
  static const RegeneratorDisk* disk_of(const RegeneratorRow& row) {
    static std::map<std::string, std::unique_ptr<RegeneratorDisk>> built;
    auto [at, first] = built.try_emplace(row.program);
    if (first) {
      auto d = std::make_unique<RegeneratorDisk>();
      build_regenerator_disk(row, *d);
      if (!HasFatalFailure()) at->second = std::move(d);
    }
    return at->second.get();
  }

  const ts::RootFigures& figures() const { return fixture_->figures; }
  const ts::FsckFigures& fsck() const { return fixture_->figures.fsck; }
  std::uint32_t root_sector() const { return fixture_->figures.root_start; }  // volume-relative
  std::uint32_t root_bytes() const { return row_.root_sectors * 512; }

  std::map<std::string, std::string> drive_env() const {
    return {{"DOSDRIVE_E", disk_},
            {"DOSDRIVE_E_START", ts::hex(fixture_->start)},
            {"DOSCURDRIVE", "C"}};
  }
  // The regenerator on drive E:, in the test directory.
  ts::ProgramRun program() const {
    return ts::ProgramRun(row_.program).args({"e"}).env(drive_env()).in(dir_.path());
  }
  // The same run on pipes, the root's first sector slowed by `slow_ms` so that the write under
  // the lock lasts long enough to be probed from another open.
  bool start_slow(ts::PipeRunner& runner, int slow_ms) const {
    return program()
        .env("DOSDRIVE_E_FAULTS", "slow=" + ts::hex(root_sector()) + ":" + std::to_string(slow_ms))
        .start_on(runner);
  }

  std::string scan() const {
    return ts::expected_scan_progress(fsck().total_sectors, row_.scan_chunk);
  }
  // What Escape typed ahead after the root save's name shows: the first poll takes it.
  std::string escaped(const std::string& report) const {
    return report + root_prompt + "\n" + ts::text::reading(0, "\r") + scan_cancelled;
  }

  std::string new_root() const {
    std::string root;
    for (std::size_t k = 1; k <= fixture_->dirs.size(); ++k) {
      root += ts::expected_root_entry(static_cast<unsigned>(k), fixture_->dirs[k - 1].cluster);
    }
    return root;
  }
  // The pristine disk with `bytes` at volume sector `sector`.
  std::string pristine_with(std::uint32_t sector, const std::string& bytes) const {
    std::string disk = fixture_->image;
    disk.replace(std::size_t{fixture_->start + sector} * 512, bytes.size(), bytes);
    return disk;
  }
  // The pristine disk with the new root, padded with zeros to the whole root.
  std::string repaired_disk() const {
    std::string root = new_root();
    root.resize(root_bytes(), '\0');
    return pristine_with(root_sector(), root);
  }
  bool disk_unchanged() const { return ts::read_file(disk_) == fixture_->image; }
  std::string target() const { return ts::mtools_target(disk_, fixture_->start); }

  // Every refusal ends with status 1 and its output, the disk unchanged and no save made.
  void expect_refusals(const std::vector<Refusal>& refusals,
                       const std::vector<ts::Reply>& answers) const {
    for (const Refusal& c : refusals) {
      const ts::RunResult r = program().replies(answers).env(c.env).args(c.args).run();
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.output, c.output) << c.what;
      EXPECT_TRUE(disk_unchanged()) << c.what;
      EXPECT_FALSE(std::filesystem::exists(dir_.file("root.sav"))) << c.what;
    }
  }

  // Without its work memory the program says so after the banner and leaves the disk alone.
  void expect_memory_refusal(const std::string& banner) const {
#ifdef DISKMEND_FAILING_ALLOC
    for (int nth : {1, 2}) {
      const ts::RunResult r = program().failing_allocation(nth).run();
      EXPECT_EQ(r.status, 1) << nth;
      EXPECT_EQ(r.output, banner + no_memory) << nth;
    }
    EXPECT_TRUE(disk_unchanged());
#else
    (void)banner;
    GTEST_SKIP() << "built without the failing allocation preload";
#endif
  }

  // After a repair: A0001 is DOCS and A0002 PHOTOS, the order of their first sectors; every
  // file below them reads back through mtools with the contents the fixture wrote, and fsck.fat
  // finds only the lost root file and label, nothing below the new entries.
  void expect_tree_reads_back() const {
    ASSERT_EQ(fixture_->dirs[0].name, "DOCS       ");
    ASSERT_EQ(fixture_->dirs[1].name, "PHOTOS     ");
    unsigned checked = 0;
    for (const ts::TreeFile& f : ts::standard_tree_files()) {
      std::string path;
      if (f.path.rfind("DOCS/", 0) == 0) path = "A0001/" + f.path.substr(5);
      if (f.path.rfind("PHOTOS/", 0) == 0) path = "A0002/" + f.path.substr(7);
      if (path.empty()) continue;  // a file of the root itself is not carried over
      const auto contents =
          ts::tool_output({"mtype", "-i", target(), "::/" + path}, ts::mtools_env());
      ASSERT_TRUE(contents) << path;
      EXPECT_EQ(*contents, f.contents) << path;
      ++checked;
    }
    EXPECT_EQ(checked, 4u);
    const std::string volume = dir_.file("volume.img");
    ASSERT_TRUE(ts::extract_from_image(disk_, fixture_->start, fixture_->sectors, volume));
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
    EXPECT_EQ(fsck.output.find("/A000"), std::string::npos) << fsck.output;
    EXPECT_NE(fsck.output.find("Reclaimed 1 unused cluster"), std::string::npos) << fsck.output;
  }

  const RegeneratorRow& row_;
  const RegeneratorDisk* fixture_ = nullptr;
  ts::TempDir dir_;
  std::string disk_;
};

// The fixture of the tests of one row, named after the program by a class derived from it.
template <const RegeneratorRow& row>
class RegeneratorTestOf : public RegeneratorTest {
 protected:
  RegeneratorTestOf() : RegeneratorTest(row) {}
};

}  // namespace dirfx
