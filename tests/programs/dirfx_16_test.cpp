// DIRFX16 end to end on the fdisk/mkfs.fat/mtools disk, the FAT16 volume's root region zeroed
// and the volume mapped into the whole-disk image: the new root checked with mtools and
// fsck.fat against the files the fixture put there, the save file byte for byte, the lock
// question answered both ways with the lock seen from another open during the write, the entry
// limits, FAT12, and every failure row with the disk left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dirfx_fixture.h"

namespace {

namespace ts = testsupport;
using namespace dirfx;
using ts::hex;
using ts::read_file;

const std::string banner = "DIRFX16 Ver 1.0  (C) 2026 diskmend\n";
const std::string usage = "Usage:DIRFX16 drive-letter \n";
const std::string patch_question = "この情報をPatchしますか？( Y,y / etc):";
const std::string lock_question = "Lock コマンドをかける必要がありますか( Y,y / etc):";

class Dirfx16 : public RegeneratorTestOf<fat16_regenerator> {
 protected:
  static std::vector<ts::Reply> answers(const std::string& confirm = "Y",
                                        const std::string& lock = "Y") {
    return {{root_prompt, "root.sav\n"}, {patch_question, confirm}, {lock_question, lock}};
  }

  std::string report(char letter = 'e') const {
    const auto& f = fsck();
    return banner + "\n指定されたドライブレター：" + letter + "\nボリュームの総セクター数：" +
           hex(f.total_sectors) + "h\nセクターサイズ：512\nFATセクター数:" + hex(f.fat_sectors) +
           "h\nセクター/クラスタ数：4h\nBootセクター数:" + hex(f.reserved_sectors) +
           "h\nルートディレクトリーセクター数：20h\nルートディレクトリー開始セクター：" +
           hex(root_sector()) + "h\nデータ開始セクター：" + hex(f.data_area_sector) + "h\n";
  }
  std::string through_scan() const {
    return report() + root_prompt + "\n" + scan() + found_line(2);
  }
};

TEST_F(Dirfx16, RebuildsTheRootRegionSoEveryFileBelowReadsBack) {
  const ts::RunResult r = program().replies(answers("Y", "Y")).run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, through_scan() + patch_question + "Y\n" + lock_question + "Y\n" + done);
  EXPECT_TRUE(read_file(disk_) == repaired_disk());
  EXPECT_EQ(read_file(dir_.file("root.sav")), std::string(root_bytes(), '\0'));

  expect_tree_reads_back();
}

// The lock question answered each way, the root's first sector slow so that the write under
// the lock lasts long enough to be probed from another open.
TEST_F(Dirfx16, TheLockAnswerDecidesWhetherTheWriteIsLocked) {
  for (const std::string answer : {"Y", "y", "n", "\n"}) {
    ts::write_file(disk_, fixture_->image);
    std::filesystem::remove(dir_.file("root.sav"));
    ts::PipeRunner runner;
    ASSERT_TRUE(start_slow(runner, 1200)) << runner.error();
    ASSERT_TRUE(runner.expect(root_prompt, 10000)) << runner.output();
    runner.send("root.sav\n");
    ASSERT_TRUE(runner.expect(patch_question, 20000)) << runner.output();
    runner.send("Y");
    ASSERT_TRUE(runner.expect(lock_question, 10000)) << runner.output();
    EXPECT_TRUE(ts::others_can_lock(disk_));
    runner.send(answer);
    const LockSeen seen = watch_lock(runner, disk_);
    const bool yes = answer == "Y" || answer == "y";
    EXPECT_EQ(runner.wait_exit(10000), 0) << runner.output();
    EXPECT_EQ(seen.locked, yes) << answer;
    EXPECT_EQ(seen.free_after_locked, yes) << answer;  // UNLOCK ran before the read-back
    EXPECT_NE(runner.output().find(lock_question + (answer == "\n" ? "\r" : answer) + "\n"),
              std::string::npos);
    EXPECT_TRUE(read_file(disk_) == repaired_disk()) << answer;
  }
}

TEST_F(Dirfx16, RefusesBeforeTouchingTheDisk) {
  const std::string current = banner + current_refused;
  const std::vector<Refusal> cases = {
      {"no argument", {}, {}, banner + usage},
      {"a digit", {"1"}, {}, banner + usage},
      {"a dash", {"-e"}, {}, banner + usage},
      {"two arguments", {"e", "e"}, {}, banner + usage},
      {"current drive", {"E:"}, {{"DOSCURDRIVE", "e"}}, current},
      {"boot record unreadable", {"e"}, {{"DOSDRIVE_E_FAULTS", "bad=0"}}, banner + boot_unreadable},
      {"FAT32 volume",
       {"e"},
       {{"DOSDRIVE_E_START", hex(fixture_->other_start)}},
       banner + "\nFAT16のBPB識別子を認識できませんでした。\n"},
      {"root unreadable",
       {"e"},
       {{"DOSDRIVE_E_FAULTS", "bad=" + hex(root_sector() + 31)}},
       report() + "\nルートディレクトリーを読み取れませんでした。\n"},
  };
  expect_refusals(cases, answers());
}

TEST_F(Dirfx16, WorkMemoryThatCannotBeHad) { expect_memory_refusal(banner); }

TEST_F(Dirfx16, FailuresAfterTheSave) {
  struct Case {
    const char* what;
    std::string faults;
    std::string confirm;
    std::string tail;
    bool written;  // the new root is on the disk
  };
  // The region's last sector holds only zeros of the new root: DIRFX16 compares it as well.
  const std::string last = hex(root_sector() + 31);
  const std::string asked = patch_question + "Y\n" + lock_question + "n\n";
  const std::vector<Case> cases = {
      {"patch refused", "", "n", patch_question + aborted, false},
      {"write fails", "wbad=" + hex(root_sector()), "Y",
       asked + "\nルートディレクトリーの書き込みエラーです。\n", false},
      {"a zero sector lost", "lostwrite=" + last, "Y", asked + "\nVerify エラーが発生しました。\n",
       false},
      {"read-back fails", "vbad=" + last, "Y",
       asked + "\nルートディレクトリーの読み込みエラーです。\n", true},
  };
  for (const Case& c : cases) {
    ts::write_file(disk_, fixture_->image);
    std::filesystem::remove(dir_.file("root.sav"));
    // The lost sector is zero already: plant a stale byte there, so the lost write shows.
    if (c.faults.rfind("lostwrite", 0) == 0) {
      Sector stale{};
      stale[0] = 'X';
      ASSERT_TRUE(ts::write_image_sector(disk_, fixture_->start + root_sector() + 31, stale));
    }
    const std::string before = read_file(disk_);
    const ts::RunResult r =
        program().replies(answers(c.confirm, "n")).env("DOSDRIVE_E_FAULTS", c.faults).run();
    EXPECT_EQ(r.status, 1) << c.what;
    std::string root_save(root_bytes(), '\0');
    if (c.faults.rfind("lostwrite", 0) == 0) root_save[31 * 512] = 'X';
    EXPECT_EQ(read_file(dir_.file("root.sav")), root_save) << c.what;
    EXPECT_EQ(r.output, through_scan() + c.tail) << c.what;
    std::string expected = c.written ? repaired_disk() : before;
    if (c.faults.rfind("lostwrite", 0) == 0) {
      // Every sector but the lost one was written; that one still holds its stale byte.
      expected = repaired_disk();
      expected[std::size_t{fixture_->start + root_sector() + 31} * 512] = 'X';
    }
    EXPECT_TRUE(read_file(disk_) == expected) << c.what;
  }
}

TEST_F(Dirfx16, ACopiedDirectorySectorIsNotListed) {
  // DOCS's first sector copied to the volume's last sector, which no cluster of DOCS holds.
  const std::uint32_t docs = fsck().data_area_sector + (fixture_->dirs[0].cluster - 2) * 4;
  const Sector copy = *ts::read_image_sector(disk_, fixture_->start + docs);
  ASSERT_TRUE(ts::write_image_sector(disk_, fixture_->start + fsck().total_sectors - 1, copy));
  const ts::RunResult r = program().replies(answers("n")).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, through_scan() + patch_question + aborted);
}

TEST_F(Dirfx16, EscapeDuringTheScan) {
  const ts::RunResult r = program().input("root.sav\n\x1b").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, escaped(report()));
  EXPECT_TRUE(disk_unchanged());
}

// FAT volume images of their own (DOSDRIVE_E names the volume file) for the limits.
class Dirfx16Volume : public ::testing::Test {
 protected:
  void make(const std::vector<std::string>& mkfs_options, std::uint32_t sectors = 40000) {
    volume_ = dir_.file("vol.img");
    ASSERT_TRUE(ts::create_image(volume_, sectors));
    std::vector<std::string> argv = {"mkfs.fat", "--invariant", "-S", "512", "-g", "255/63"};
    argv.insert(argv.end(), mkfs_options.begin(), mkfs_options.end());
    argv.push_back(volume_);
    ASSERT_TRUE(ts::tool_output(argv));
    const auto f = ts::root_figures(volume_, 0, sectors, dir_.path());
    ASSERT_TRUE(f);
    figures_ = *f;
  }
  // Subdirectory first sectors planted at `count` clusters from 10 on.
  void plant(unsigned count) {
    std::string bytes = read_file(volume_);
    const std::uint32_t spc = figures_.sectors_per_cluster;
    for (std::uint32_t c = 10; c < 10 + count; ++c) {
      const Sector s = ts::subdirectory_sector(c, 0);
      bytes.replace(std::size_t{figures_.fsck.data_area_sector + (c - 2) * spc} * 512, 512,
                    reinterpret_cast<const char*>(s.data()), 512);
    }
    ts::write_file(volume_, bytes);
  }
  void zero_root() {
    const std::uint32_t sectors = figures_.fsck.root_entries * 32 / 512;
    for (std::uint32_t s = 0; s < sectors; ++s) {
      ASSERT_TRUE(ts::write_image_sector(volume_, figures_.root_start + s, Sector{}));
    }
  }
  ts::RunResult run() {
    return ts::ProgramRun("dirfx16")
        .args({"d"})
        .env("DOSDRIVE_D", volume_)
        .in(dir_.path())
        .reply(root_prompt, "root.sav\n")
        .reply(patch_question, "Y")
        .reply(lock_question, "n")
        .run();
  }
  ts::TempDir dir_;
  std::string volume_;
  ts::RootFigures figures_;
};

TEST_F(Dirfx16Volume, ARootOfSixteenEntriesTakesSixteenAndRefusesSeventeen) {
  make({"-F", "16", "-s", "1", "-r", "16"});
  ASSERT_EQ(figures_.fsck.root_entries, 16u);
  plant(16);
  const ts::RunResult ok = run();
  ASSERT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find(found_line(16)), std::string::npos);
  const auto root = ts::read_image_sectors(volume_, figures_.root_start, 1);
  for (unsigned k = 1; k <= 16; ++k) {
    EXPECT_EQ(root->substr((k - 1) * 32, 32), ts::expected_root_entry(k, 9 + k)) << k;
  }

  std::filesystem::remove(dir_.file("root.sav"));
  plant(17);
  const std::string before = read_file(volume_);
  const ts::RunResult over = run();
  EXPECT_EQ(over.status, 1);
  const std::string tail =
      "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰｴﾝﾄﾘｰ以上のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが、検出されました。\n処理を中断します。\n";
  EXPECT_EQ(tail_of(over.output, tail.size()), tail);
  EXPECT_EQ(over.output.find(patch_question), std::string::npos);
  EXPECT_TRUE(read_file(volume_) == before);
}

TEST_F(Dirfx16Volume, RootEntryCountLimit) {
  make({"-F", "16", "-s", "1", "-r", "2016"});
  ASSERT_EQ(figures_.fsck.root_entries, 2016u);
  plant(3);
  zero_root();
  const ts::RunResult ok = run();
  ASSERT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("ルートディレクトリーセクター数：7Eh"), std::string::npos);
  EXPECT_EQ(read_file(dir_.file("root.sav")).size(), 2016u * 32);
  const auto region = ts::read_image_sectors(volume_, figures_.root_start, 126);
  EXPECT_EQ(region->substr(0, 96), ts::expected_root_entry(1, 10) + ts::expected_root_entry(2, 11) +
                                       ts::expected_root_entry(3, 12));
  EXPECT_EQ(region->substr(96), std::string(2016u * 32 - 96, '\0'));

  // 2017 entries claimed by the boot record are refused before the root is read.
  std::filesystem::remove(dir_.file("root.sav"));
  Sector boot = *ts::read_image_sector(volume_, 0);
  boot[0x11] = 0xE1;
  boot[0x12] = 0x07;
  ASSERT_TRUE(ts::write_image_sector(volume_, 0, boot));
  const std::string before = read_file(volume_);
  const ts::RunResult refused = run();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, banner + "\nディレクトリーエントリー数が大きすぎます。\n");
  EXPECT_TRUE(read_file(volume_) == before);
}

TEST_F(Dirfx16Volume, ARootEntryCountOfNoWholeSectorHoldsOnlyWhatItsSectorsHold) {
  // 520 entries end half-way into the root's 33rd sector, which the root still owns: cluster 2
  // lies behind 33 sectors (mkfs.fat lays the volume out for 528 entries, 33 sectors, then the
  // count says 520). All 33 sectors are read and written, 520 entries held: the 521st directory
  // found is an overflow, not an entry silently left out of the write.
  make({"-F", "16", "-s", "1", "-r", "528"});
  ASSERT_EQ(figures_.fsck.data_area_sector - figures_.root_start, 33u);
  Sector boot = *ts::read_image_sector(volume_, 0);
  boot[0x11] = 0x08;  // 0208h = 520
  boot[0x12] = 0x02;
  ASSERT_TRUE(ts::write_image_sector(volume_, 0, boot));
  plant(521);
  const std::string before = read_file(volume_);
  const ts::RunResult r = run();
  EXPECT_EQ(r.status, 1);
  const std::string tail =
      "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰｴﾝﾄﾘｰ以上のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが、検出されました。\n処理を中断します。\n";
  EXPECT_EQ(tail_of(r.output, tail.size()), tail);
  EXPECT_NE(r.output.find("ルートディレクトリーセクター数：21h"), std::string::npos);
  EXPECT_TRUE(read_file(volume_) == before);
}

TEST_F(Dirfx16Volume, NoSubdirectoryClearsTheWholeRegion) {
  make({"-F", "16", "-s", "4", "-n", "EMPTY"});
  ASSERT_EQ(figures_.fsck.root_entries, 512u);
  const std::string old = *ts::read_image_sectors(volume_, figures_.root_start, 32);
  ASSERT_NE(old, std::string(16384, '\0'));  // the label entry
  const ts::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(found_line(0)), std::string::npos);
  EXPECT_EQ(read_file(dir_.file("root.sav")), old);
  EXPECT_EQ(*ts::read_image_sectors(volume_, figures_.root_start, 32), std::string(16384, '\0'));
}

TEST_F(Dirfx16Volume, AFat12VolumeIsRepairedAlike) {
  make({"-F", "12", "-s", "4"}, 16000);
  const auto env = ts::mtools_env();
  ASSERT_TRUE(ts::tool_output({"mmd", "-i", volume_, "::/ONE", "::/TWO", "::/ONE/DEEP"}, env));
  ts::write_file(dir_.file("f.txt"), "deep file\r\n");
  ASSERT_TRUE(
      ts::tool_output({"mcopy", "-i", volume_, dir_.file("f.txt"), "::/ONE/DEEP/F.TXT"}, env));
  zero_root();
  const ts::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(found_line(2)), std::string::npos);
  EXPECT_EQ(ts::tool_output({"mtype", "-i", volume_, "::/A0001/DEEP/F.TXT"}, env),
            std::optional<std::string>("deep file\r\n"));
  EXPECT_EQ(ts::run_tool({"fsck.fat", "-n", volume_}).status, 0);
}

}  // namespace
