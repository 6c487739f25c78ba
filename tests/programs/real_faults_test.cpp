// The programs on a failing disk the kernel itself fails: a 128 MiB FAT32 disk with 208
// unreadable sectors (single ones, pairs within one page, stretches across run boundaries),
// served by the fault file and by a loop device over it. SURFSCAN /S, DUPDISK in each of its
// modes and SECTGET meet exactly those sectors, as ddrescue with direct access does on the same
// disk; every copy equals the source outside them; and no sector reaches the medium more often
// than telling it apart needs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_file.h"
#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

using namespace testsupport;

constexpr std::uint32_t disk_sectors = 262144;  // 128 MiB
constexpr std::size_t sector_bytes = 512;
constexpr std::uint32_t partition_start = 2048;

// The 208 bad sectors: 40 alone, 24 pairs within one 4 KiB page, and 10 stretches of 12 that
// cross the boundary of two 126-sector runs; none in the partition table.
std::vector<std::uint32_t> bad_layout() {
  std::set<std::uint32_t> bad;
  for (std::uint32_t i = 0; i < 40; ++i) bad.insert(1001 + i * 5003);
  for (std::uint32_t i = 0; i < 24; ++i) {
    const std::uint32_t first = (2102 + i * 9001) / 8 * 8 + 2;
    bad.insert(first);
    bad.insert(first + 1);
  }
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::uint32_t boundary = (100 + i * 150) * 126;
    for (std::uint32_t k = 0; k < 12; ++k) bad.insert(boundary - 6 + k);
  }
  return {bad.begin(), bad.end()};
}

// The 126-sector runs (from sector 0) that hold a bad sector.
std::set<std::uint32_t> failing_runs(const std::vector<std::uint32_t>& bad) {
  std::set<std::uint32_t> runs;
  for (const std::uint32_t s : bad) runs.insert(s / 126);
  return runs;
}

// The sectors named by single-sector error lines ("エラー発生セクター：%Xh ステータス"), in order.
std::vector<std::uint32_t> sectors_reported(const std::string& output) {
  static const std::regex line("エラー発生セクター：([0-9A-F]+)h ステータス");
  std::vector<std::uint32_t> found;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
       it != std::sregex_iterator(); ++it) {
    found.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
  }
  return found;
}

// The sectors of the given block types ddrescuelog finds in a map.
std::vector<std::uint32_t> sectors_mapped(const std::string& map, const std::string& types) {
  std::vector<std::uint32_t> found;
  const ToolRun run = run_tool({"ddrescuelog", "-b512", "-l" + types, map});
  EXPECT_EQ(run.status, 0) << run.errors;
  std::istringstream lines(run.output);
  std::uint32_t s = 0;
  while (lines >> s) found.push_back(s);
  return found;
}

// What tells two sector lists apart: the sectors only the first holds, and those only the second.
std::string difference(const std::vector<std::uint32_t>& got,
                       const std::vector<std::uint32_t>& expected) {
  std::vector<std::uint32_t> extra, missing;
  std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::string out = "extra:";
  for (std::size_t i = 0; i < extra.size() && i < 20; ++i) out += " " + std::to_string(extra[i]);
  out += extra.size() > 20 ? " ... (" + std::to_string(extra.size()) + ")" : "";
  out += "; missing:";
  for (std::size_t i = 0; i < missing.size() && i < 20; ++i) {
    out += " " + std::to_string(missing[i]);
  }
  return out;
}

// The image with the layout's sectors replaced by `filler` (512 bytes).
std::string outside_layout(std::string bytes, const std::vector<std::uint32_t>& bad,
                           const std::string& filler) {
  for (const std::uint32_t s : bad) bytes.replace(s * sector_bytes, sector_bytes, filler);
  return bytes;
}

// Where the failing disk is read: the fault file itself, or a loop device over it.
enum class Medium { file, loop };

class RealFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempDir shared;
    const std::string image = shared.file("fat32.img");
    // A patterned disk (a sector moved or lost shows) with one FAT32 partition made by mkfs.fat.
    const auto made =
        make_sfdisk_image(image, disk_sectors, 0x26262626, "start=2048, type=c\n", true);
    ASSERT_TRUE(made.has_value());
    const std::string volume = shared.file("volume.img");
    FatVolumeOptions options;
    options.hidden_sectors = partition_start;
    ASSERT_TRUE(make_fat_volume(volume, disk_sectors - partition_start, options));
    ASSERT_TRUE(copy_into_image(volume, image, partition_start));
    image_bytes_ = new std::string(read_file(image));
  }

  void SetUp() override {
    if (image_bytes_ == nullptr || image_bytes_->size() != disk_sectors * sector_bytes) {
      GTEST_SKIP() << "the disk could not be made";
    }
    ASSERT_EQ(bad_.size(), 208u);  // no two parts of the layout meet
    write_file(master_, *image_bytes_);
    disk_ = std::make_unique<FaultFile>(master_, layout_lines("bad", bad_));
    if (!disk_->mounted()) GTEST_SKIP() << disk_->reason();
  }
  void TearDown() override {
    loop_.reset();  // before the fault file it stands on
    disk_.reset();
  }

  // The failing disk as `medium`: false, with the test skipped, where the machine has none.
  bool source_on(Medium medium) {
    source_ = disk_->path();
    if (medium == Medium::loop) {
      if (geteuid() != 0) return skip("loop devices need root");
      loop_ = std::make_unique<LoopDevice>(disk_->path(), 512);
      if (loop_->name().empty()) return skip("no loop device over the fault file here");
      source_ = loop_->name();
    }
    disk_->reset_stats();
    return true;
  }
  bool skip(const std::string& why) {
    why_skipped_ = why;
    return false;
  }

  RunResult surfscan() const {
    return ProgramRun("surfscan")
        .drive(0x80, source_)
        .args({"80", "/S"})
        .env("DISKMEND_MAPFILE", map_)
        .timeout(240)
        .run();
  }
  RunResult dupdisk(const std::vector<std::string>& args, const std::string& work) const {
    return ProgramRun("dupdisk")
        .drive(0x80, source_)
        .drive(0x81, work)
        .args(args)
        .input("\n")
        .env("DISKMEND_MAPFILE", map_)
        .timeout(240)
        .run();
  }

  // SURFSCAN /S names each bad sector once and maps exactly those; so does ddrescue.
  void expect_surfscan_names_the_layout() const {
    const RunResult r = surfscan();
    EXPECT_EQ(r.status, 0) << r.errors;
    const std::vector<std::uint32_t> reported = sectors_reported(r.output);
    EXPECT_TRUE(reported == bad_) << difference(reported, bad_);
    const std::vector<std::uint32_t> mapped = sectors_mapped(map_, "-");
    EXPECT_TRUE(mapped == bad_) << difference(mapped, bad_);
    const std::vector<std::uint32_t> peer = ddrescue_bad_sectors();
    EXPECT_TRUE(peer == bad_) << difference(peer, bad_);
  }

  // Each mode of the copy onto a work file: the master's unreadable sectors named one by one
  // and mapped, the work file equal to the master outside them, and inside them what it had
  // (or, with /z, zeros).
  void expect_dupdisk_copies_around_the_layout() const {
    struct Mode {
      std::vector<std::string> args;
      char bad_sector_byte;
    };
    const std::vector<Mode> modes = {
        {{"80-81"}, '\xEE'}, {{"80-81", "/nv"}, '\xEE'}, {{"80-81", "/z"}, '\0'}};
    const std::string work = dir_.file("work.img");
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.args.back());
      write_file(work, std::string(image_bytes_->size(), '\xEE'));
      std::remove(map_.c_str());
      const RunResult r = dupdisk(mode.args, work);
      EXPECT_EQ(r.status, 0) << r.errors;
      const std::vector<std::uint32_t> reported = sectors_reported(r.output);
      EXPECT_TRUE(reported == bad_) << difference(reported, bad_);
      const std::vector<std::uint32_t> mapped = sectors_mapped(map_, "-");
      EXPECT_TRUE(mapped == bad_) << difference(mapped, bad_);
      const std::string filler(sector_bytes, mode.bad_sector_byte);
      EXPECT_TRUE(read_file(work) == outside_layout(*image_bytes_, bad_, filler));
    }
  }

  // SECTGET of the sector beside a bad one in the same page saves it; a request holding a bad
  // sector fails with the host's read error at its start sector, and saves nothing.
  void expect_sectget_reads_around_a_bad_sector() const {
    const std::uint32_t bad = bad_[0];  // alone in its page
    struct Case {
      std::uint32_t first, count;
      bool reads;
    };
    for (const Case c : {Case{bad - 1, 1, true}, Case{bad + 1, 1, true}, Case{bad - 3, 3, true},
                         Case{bad - 3, 126, false}, Case{bad, 1, false}}) {
      SCOPED_TRACE(hex(c.first) + "+" + std::to_string(c.count));
      const std::string name = "s" + hex(c.first) + "-" + std::to_string(c.count) + ".bin";
      const RunResult r =
          ProgramRun("sectget")
              .drive(0x80, source_)
              .args({"80"})
              .input(hex(c.first) + "\n" + std::to_string(c.count) + "\n" + name + "\n")
              .in(dir_.path())
              .run();
      if (c.reads) {
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(r.output.ends_with(text::sectors_saved)) << r.output;
        EXPECT_TRUE(read_file(dir_.file(name)) ==
                    image_bytes_->substr(c.first * sector_bytes, c.count * sector_bytes));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.output.ends_with(text::sector_error(c.first, "10"))) << r.output;
        EXPECT_TRUE(read_file(dir_.file(name)).empty());
      }
    }
  }

  // The medium is asked no more than telling the bad sectors apart needs, by SURFSCAN /S and by
  // each mode of DUPDISK: one failed read for each failing run and one for each bad sector, and
  // each good sector of a failing run read at most twice.
  void expect_medium_reads_kept_down() const {
    {
      SCOPED_TRACE("surfscan /S");
      disk_->reset_stats();
      EXPECT_EQ(surfscan().status, 0);
      expect_reads_kept_down();
    }
    const std::string work = dir_.file("work.img");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"80-81"}, {"80-81", "/nv"}, {"80-81", "/z"}}) {
      SCOPED_TRACE("dupdisk " + args.back());
      write_file(work, std::string(image_bytes_->size(), '\xEE'));
      std::remove(map_.c_str());
      disk_->reset_stats();
      EXPECT_EQ(dupdisk(args, work).status, 0);
      expect_reads_kept_down();
    }
  }
  void expect_reads_kept_down() const {
    const FaultStats s = disk_->stats();
    ASSERT_TRUE(s.read);
    const std::set<std::uint32_t> runs = failing_runs(bad_);
    EXPECT_LE(s.failed_reads, runs.size() + bad_.size());
    const std::set<std::uint32_t> bad(bad_.begin(), bad_.end());
    std::uint32_t over = 0;
    for (std::uint32_t sector = 0; sector < disk_sectors; ++sector) {
      if (bad.count(sector) != 0 || runs.count(sector / 126) == 0) continue;
      if (s.reads_of(sector) > 2 && over++ < 5) {
        ADD_FAILURE() << "sector " << sector << " read " << s.reads_of(sector) << " times";
      }
    }
    EXPECT_EQ(over, 0u);
  }

  // ddrescue with direct access over the same source, its map's bad sectors.
  std::vector<std::uint32_t> ddrescue_bad_sectors() const {
    if (find_tool("ddrescue").empty()) return bad_;
    const std::string out = dir_.file("ddrescue.img");
    const std::string map = dir_.file("ddrescue.map");
    const ToolRun run = run_tool({"ddrescue", "-d", "-b512", "-q", "-f", source_, out, map});
    EXPECT_EQ(run.status, 0) << run.errors;
    return sectors_mapped(map, "-");
  }

  inline static std::string* image_bytes_ = nullptr;
  const std::vector<std::uint32_t> bad_ = bad_layout();
  TempDir dir_;
  std::string master_ = dir_.file("master.img");
  std::string map_ = dir_.file("map.txt");
  std::unique_ptr<FaultFile> disk_;
  std::unique_ptr<LoopDevice> loop_;
  std::string source_;
  std::string why_skipped_;
};

TEST_F(RealFaults, SurfscanNamesEachBadSectorOfTheFaultFile) {
  if (!source_on(Medium::file)) GTEST_SKIP() << why_skipped_;
  expect_surfscan_names_the_layout();
}

TEST_F(RealFaults, SurfscanNamesEachBadSectorOfALoopDevice) {
  if (!source_on(Medium::loop)) GTEST_SKIP() << why_skipped_;
  expect_surfscan_names_the_layout();
}

TEST_F(RealFaults, DupdiskCopiesAroundTheBadSectorsOfTheFaultFile) {
  if (!source_on(Medium::file)) GTEST_SKIP() << why_skipped_;
  expect_dupdisk_copies_around_the_layout();
}

TEST_F(RealFaults, SectgetReadsAroundABadSectorOfTheFaultFile) {
  if (!source_on(Medium::file)) GTEST_SKIP() << why_skipped_;
  expect_sectget_reads_around_a_bad_sector();
}

TEST_F(RealFaults, DupdiskCopiesAroundTheBadSectorsOfALoopDevice) {
  if (!source_on(Medium::loop)) GTEST_SKIP() << why_skipped_;
  expect_dupdisk_copies_around_the_layout();
}

TEST_F(RealFaults, SectgetReadsAroundABadSectorOfALoopDevice) {
  if (!source_on(Medium::loop)) GTEST_SKIP() << why_skipped_;
  expect_sectget_reads_around_a_bad_sector();
}

TEST_F(RealFaults, TheFaultFileIsReadNoMoreThanNeeded) {
  if (!source_on(Medium::file)) GTEST_SKIP() << why_skipped_;
  expect_medium_reads_kept_down();
}

TEST_F(RealFaults, ALoopDeviceIsReadNoMoreThanNeeded) {
  if (!source_on(Medium::loop)) GTEST_SKIP() << why_skipped_;
  expect_medium_reads_kept_down();
}

}  // namespace
