// DIRFX32 end to end on the fdisk/mkfs.fat/mtools disk, the FAT32 volume's root cluster zeroed
// and the volume mapped into the whole-disk image: the new root checked with mtools and
// fsck.fat against the files the fixture put there, the save files byte for byte, the lock held
// during the write, the entry limits, and every failure row with the disk left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/rootdir_support.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace {

namespace ts = testsupport;
using ts::hex;
using ts::read_file;

const std::string banner = "DIRFX32 Ver 1.0  (C) 2026 diskmend\n";
const std::string usage = "Usage:DIRFX32 drive-letter \n";
const std::string root_prompt = "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰを保存するﾌｧｲﾙ名を入力して下さい:";
const std::string entry_prompt = "\n復旧したﾃﾞｨﾚｸﾄﾘｰ情報を保存するﾌｧｲﾙ名を入力して下さい:";
const std::string patch_question = "修復したイメージをPatchしますか？( Y,y / etc):";
const std::string done = "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰの復旧処理は完了しました。\n";
const std::string aborted = "\n処理は中断されました！\n";
const std::string read_failed = "\n\nセクターを読み取れませんでした。\n\n";

std::string found_line(unsigned n) {
  return "\n\nルート直下のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが " + std::to_string(n) + " つ検出されました。\n";
}

// The standard disk with partition 2's root cluster zeroed, built once; every test works on
// its own copy.
struct Fixture {
  ts::TempDir dir;
  std::string image;        // pristine bytes, root zeroed
  std::uint32_t start = 0;  // partition 2
  std::uint32_t sectors = 0;
  std::uint32_t fat16_start = 0;
  ts::RootFigures figures;
  std::vector<ts::FoundDirectory> dirs;  // DOCS and PHOTOS, in the order of their clusters
};
Fixture* fixture = nullptr;

class Dirfx32 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture = new Fixture;
    const auto disk = ts::make_standard_disk(fixture->dir.path());
    ASSERT_TRUE(disk);
    const ts::FixturePartition& p = *disk->find(2);
    fixture->start = p.start_lba;
    fixture->sectors = p.sector_count;
    fixture->fat16_start = disk->find(1)->start_lba;
    const auto figures =
        ts::root_figures(disk->path, p.start_lba, p.sector_count, fixture->dir.path());
    ASSERT_TRUE(figures);
    ASSERT_EQ(figures->sectors_per_cluster, 1u);
    fixture->figures = *figures;
    const std::uint32_t root = p.start_lba + figures->root_start;
    fixture->dirs = ts::directories_in(*ts::read_image_sectors(disk->path, root, 1));
    ASSERT_EQ(fixture->dirs.size(), 2u);
    std::sort(fixture->dirs.begin(), fixture->dirs.end(),
              [](const auto& a, const auto& b) { return a.cluster < b.cluster; });
    ASSERT_TRUE(ts::write_image_sector(disk->path, root, Sector{}));
    fixture->image = read_file(disk->path);
  }
  static void TearDownTestSuite() {
    delete fixture;
    fixture = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(fixture != nullptr && !fixture->image.empty());
    disk_ = dir_.file("disk.img");
    ts::write_file(disk_, fixture->image);
  }

  const ts::RootFigures& figures() const { return fixture->figures; }
  std::uint32_t root_sector() const { return figures().root_start; }  // volume-relative
  std::string volume_hex(std::uint32_t volume_sector) const { return hex(volume_sector); }

  std::map<std::string, std::string> drive_env() const {
    return {{"DOSDRIVE_E", disk_}, {"DOSDRIVE_E_START", hex(fixture->start)}, {"DOSCURDRIVE", "C"}};
  }

  ts::RunResult run(const std::vector<ts::Reply>& replies,
                    const std::map<std::string, std::string>& env = {},
                    std::vector<std::string> args = {"e"}, const std::string& typed = {}) {
    ts::ProgramRun run("dirfx32");
    run.args(std::move(args)).env(drive_env()).env(env).input(typed).in(dir_.path());
    for (const ts::Reply& r : replies) run.reply(r.after, r.bytes);
    return run.run();
  }

  // The answers of a whole repair, each typed once its prompt has appeared.
  static std::vector<ts::Reply> answers(const std::string& confirm = "Y") {
    return {
        {root_prompt, "root.sav\n"}, {entry_prompt, "entries.sav\n"}, {patch_question, confirm}};
  }

  // The report lines of the FAT32 volume of the fixture, as typed with `letter`.
  std::string report(char letter = 'e') const {
    const auto& f = figures().fsck;
    return banner + "\n指定されたドライブレター：" + letter + "\nボリュームの総セクター数：" +
           hex(f.total_sectors) +
           "h\nセクターサイズ：512\nFATセクター数:" + hex(f.fat_sectors & 0xFFFF) +
           "h\nセクター/クラスタ数：1h\nBootセクター数:" + hex(f.reserved_sectors) +
           "h\nルートディレクトリー開始セクター：" + hex(root_sector() & 0xFFFF) +
           "h\nデータ開始セクター：" + hex(f.data_area_sector & 0xFFFF) + "h\n";
  }
  std::string scan() const { return ts::expected_scan_progress(figures().fsck.total_sectors, 124); }

  std::string new_root() const {
    std::string root;
    for (std::size_t k = 1; k <= fixture->dirs.size(); ++k) {
      root += ts::expected_root_entry(static_cast<unsigned>(k), fixture->dirs[k - 1].cluster);
    }
    return root;
  }
  // The pristine disk with `bytes` at volume sector `sector`.
  std::string pristine_with(std::uint32_t sector, const std::string& bytes) const {
    std::string disk = fixture->image;
    disk.replace(std::size_t{fixture->start + sector} * 512, bytes.size(), bytes);
    return disk;
  }
  bool disk_unchanged() const { return read_file(disk_) == fixture->image; }
  std::string faults(const std::string& item, std::uint32_t sector) const {
    return item + "=" + hex(sector);
  }
  std::string target() const { return ts::mtools_target(disk_, fixture->start); }

  ts::TempDir dir_;
  std::string disk_;
};

TEST_F(Dirfx32, RebuildsTheRootSoEveryFileBelowReadsBack) {
  const ts::RunResult r = run(answers());
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, report() + root_prompt + "\n" + scan() + found_line(2) +
                          "この情報を保存します。" + entry_prompt + "\n" + patch_question + "Y\n" +
                          done);
  // The disk is the old one with the new root cluster, and nothing else changed.
  std::string root = new_root();
  root.resize(512, '\0');
  EXPECT_TRUE(read_file(disk_) == pristine_with(root_sector(), root));
  EXPECT_EQ(read_file(dir_.file("root.sav")), std::string(512, '\0'));
  EXPECT_EQ(read_file(dir_.file("entries.sav")), new_root());

  // A0001 is DOCS and A0002 PHOTOS, the order of their first sectors; every file below them
  // reads back through mtools with the contents the fixture wrote.
  ASSERT_EQ(fixture->dirs[0].name, "DOCS       ");
  ASSERT_EQ(fixture->dirs[1].name, "PHOTOS     ");
  unsigned checked = 0;
  for (const ts::TreeFile& f : ts::standard_tree_files()) {
    std::string path = f.path;
    if (path.rfind("DOCS/", 0) == 0) {
      path = "A0001/" + path.substr(5);
    } else if (path.rfind("PHOTOS/", 0) == 0) {
      path = "A0002/" + path.substr(7);
    } else {
      continue;  // a file of the root itself is not carried over
    }
    const auto contents =
        ts::tool_output({"mtype", "-i", target(), "::/" + path}, ts::mtools_env());
    ASSERT_TRUE(contents) << path;
    EXPECT_EQ(*contents, f.contents) << path;
    ++checked;
  }
  EXPECT_EQ(checked, 4u);
  const std::string volume = dir_.file("volume.img");
  ASSERT_TRUE(ts::extract_from_image(disk_, fixture->start, fixture->sectors, volume));
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
  // fsck.fat finds only the lost README.TXT and the label no longer in the root; nothing below
  // the new entries.
  EXPECT_EQ(fsck.output.find("/A000"), std::string::npos) << fsck.output;
  EXPECT_NE(fsck.output.find("Reclaimed 1 unused cluster"), std::string::npos) << fsck.output;
}

TEST_F(Dirfx32, HoldsTheLockDuringTheWriteOnly) {
  // The root's sector is slow, so the write under the lock lasts long enough to be seen; the
  // read-back after UNLOCK is slow as well.
  auto env = drive_env();
  env["DOSDRIVE_E_FAULTS"] = faults("slow", root_sector()) + ":1500";
  env["LANG"] = "C.UTF-8";
  ts::PipeRunner runner;
  ASSERT_TRUE(runner.start(ts::program_path("dirfx32"), {"e"}, env, dir_.path()));
  ASSERT_TRUE(runner.expect(root_prompt, 10000)) << runner.output();
  runner.send("root.sav\n");
  ASSERT_TRUE(runner.expect(entry_prompt, 20000)) << runner.output();
  runner.send("entries.sav\n");
  ASSERT_TRUE(runner.expect(patch_question, 10000)) << runner.output();
  EXPECT_TRUE(ts::others_can_lock(disk_));
  runner.send("Y");
  // Give the program time to take the lock before probing it, so the probe never races LOCK.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool seen_locked = false, released_before_end = false;
  while (!runner.expect(done, 10)) {
    const bool free = ts::others_can_lock(disk_);
    seen_locked = seen_locked || !free;
    released_before_end = released_before_end || (free && seen_locked);
    if (runner.output().size() > 100000) break;
  }
  EXPECT_EQ(runner.wait_exit(10000), 0) << runner.output();
  EXPECT_TRUE(seen_locked);
  EXPECT_TRUE(released_before_end);  // UNLOCK ran before the read-back
}

TEST_F(Dirfx32, RefusesBeforeTouchingTheDisk) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string output;
  };
  const std::string current = banner + "\nカレント装置のディレクトリー修復はできません。\n";
  const std::vector<Case> cases = {
      {"no argument", {}, {}, banner + usage},
      {"two arguments", {"e", "f"}, {}, banner + usage},
      {"a digit", {"1"}, {}, banner + usage},
      {"a dash", {"-e"}, {}, banner + usage},
      {"empty", {""}, {}, banner + usage},
      {"current e", {"e"}, {{"DOSCURDRIVE", "E"}}, current},
      {"current E", {"E"}, {{"DOSCURDRIVE", "E"}}, current},
      {"current e:", {"e:"}, {{"DOSCURDRIVE", "e:"}}, current},
      {"boot record unreadable",
       {"e"},
       {{"DOSDRIVE_E_FAULTS", "bad=0"}},
       banner + "\nBPBセクターを読み取れませんでした。\n"},
      {"unmapped drive", {"g"}, {}, banner + "\nBPBセクターを読み取れませんでした。\n"},
      {"FAT16 volume",
       {"e"},
       {{"DOSDRIVE_E_START", hex(fixture->fat16_start)}},
       banner + "\nFAT32のBPB識別子を認識できませんでした。\n"},
      {"root unreadable",
       {"e"},
       {{"DOSDRIVE_E_FAULTS", faults("bad", root_sector())}},
       report() + "\nルートディレクトリーを読み取れませんでした。\n"},
  };
  for (const Case& c : cases) {
    const ts::RunResult r = run(answers(), c.env, c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_TRUE(disk_unchanged()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("root.sav"))) << c.what;
  }
}

TEST_F(Dirfx32, TheVolumeImageIsNeverASaveFile) {
  // Naming the disk image under repair as the root save refuses at once, without the overwrite
  // question whose yes would empty the disk.
  const ts::RunResult r = run({{root_prompt, disk_ + "\n"}, {"( Y,y / etc):", "Y"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, report() + root_prompt + "\n" + "\n保存ファイルを作成できません！\n");
  EXPECT_TRUE(disk_unchanged());
}

TEST_F(Dirfx32, WorkMemoryThatCannotBeHad) {
#ifdef DISKMEND_FAILING_ALLOC
  for (int nth : {1, 2}) {
    const ts::RunResult r = ts::ProgramRun("dirfx32")
                                .args({"e"})
                                .env(drive_env())
                                .in(dir_.path())
                                .failing_allocation(nth)
                                .run();
    EXPECT_EQ(r.status, 1) << nth;
    EXPECT_EQ(r.output, banner + "作業メモリーが取得できません。\n") << nth;
  }
  EXPECT_TRUE(disk_unchanged());
#else
  GTEST_SKIP() << "built without the failing allocation preload";
#endif
}

TEST_F(Dirfx32, AnotherCurrentDriveIsAccepted) {
  const ts::RunResult r =
      run(answers("n"),
          {{"DOSCURDRIVE", "E"}, {"DOSDRIVE_F", disk_}, {"DOSDRIVE_F_START", hex(fixture->start)}},
          {"f:"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.substr(0, report('f').size()), report('f'));
  EXPECT_TRUE(disk_unchanged());
}

TEST_F(Dirfx32, RefusesClustersLargerThanABuffer) {
  // Partition 2's boot record claiming 128 sectors (64 KiB) per cluster.
  Sector boot = *ts::read_image_sector(disk_, fixture->start);
  boot[0x0D] = 128;
  ASSERT_TRUE(ts::write_image_sector(disk_, fixture->start, boot));
  const std::string before = read_file(disk_);
  const ts::RunResult r = run(answers());
  EXPECT_EQ(r.status, 1);
  const std::string tail = "\nクラスタサイズが大きすぎるため修復できません。\n";
  ASSERT_GE(r.output.size(), tail.size());
  EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
  EXPECT_NE(r.output.find("セクター/クラスタ数：80h"), std::string::npos);
  EXPECT_EQ(r.output.find(root_prompt), std::string::npos);
  EXPECT_TRUE(read_file(disk_) == before);
}

TEST_F(Dirfx32, FailuresAfterTheSaveLeaveTheDiskOrSayTheWriteFailed) {
  struct Case {
    const char* what;
    std::string faults;
    std::string confirm;
    std::string tail;
    bool written;
  };
  const std::vector<Case> cases = {
      {"patch refused", "", "n", patch_question + aborted, false},
      {"write fails", faults("wbad", root_sector()), "Y",
       patch_question + "Y\n\nルートディレクトリーの書き込みエラーです。\n", false},
      {"write lost", "lostwrite=" + hex(root_sector()), "y",
       patch_question + "y\n\nVerify エラーが発生しました。\n", false},
      {"read-back fails", faults("vbad", root_sector()), "Y",
       patch_question + "Y\n\nルートディレクトリーの読み込みエラーです。\n", true},
  };
  for (const Case& c : cases) {
    ts::write_file(disk_, fixture->image);
    std::filesystem::remove(dir_.file("root.sav"));
    std::filesystem::remove(dir_.file("entries.sav"));
    const ts::RunResult r = run(answers(c.confirm), {{"DOSDRIVE_E_FAULTS", c.faults}});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.output, report() + root_prompt + "\n" + scan() + found_line(2) +
                            "この情報を保存します。" + entry_prompt + "\n" + c.tail)
        << c.what;
    EXPECT_EQ(read_file(dir_.file("entries.sav")), new_root()) << c.what;
    std::string root = new_root();
    root.resize(512, '\0');
    EXPECT_TRUE(read_file(disk_) ==
                (c.written ? pristine_with(root_sector(), root) : fixture->image))
        << c.what;
  }
}

TEST_F(Dirfx32, AnUnreadableChunkIsReportedAndTheScanGoesOn) {
  // The sector where PHOTOS starts is unreadable: DOCS, read before it in the same chunk,
  // is still found; PHOTOS is not.
  const std::uint32_t photos = figures().fsck.data_area_sector + (fixture->dirs[1].cluster - 2);
  const std::uint32_t docs = figures().fsck.data_area_sector + (fixture->dirs[0].cluster - 2);
  ASSERT_EQ(docs / 124, photos / 124);
  const ts::RunResult r = run(answers(), {{"DOSDRIVE_E_FAULTS", faults("bad", photos)}});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::uint32_t failed_base = photos / 124 * 124;
  EXPECT_EQ(r.output, report() + root_prompt + "\n" +
                          ts::expected_scan_progress(figures().fsck.total_sectors, 124, read_failed,
                                                     failed_base) +
                          found_line(1) + "この情報を保存します。" + entry_prompt + "\n" +
                          patch_question + "Y\n" + done);
  EXPECT_EQ(read_file(dir_.file("entries.sav")),
            ts::expected_root_entry(1, fixture->dirs[0].cluster));
}

TEST_F(Dirfx32, EscapeDuringTheScanEndsItAfterTheRootIsSaved) {
  // Escape typed ahead after the root save's name: the first poll takes it.
  const ts::RunResult r = run({}, {}, {"e"}, "root.sav\n\x1b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, report() + root_prompt + "\n" + "読み取り中セクター：0h\r" +
                          "\nサブディレクトリー検索は中断されました。\n");
  EXPECT_EQ(read_file(dir_.file("root.sav")), std::string(512, '\0'));
  EXPECT_TRUE(disk_unchanged());
}

TEST_F(Dirfx32, AnExistingSaveFileIsKeptWhenTheOverwriteIsRefused) {
  ts::write_file(dir_.file("entries.sav"), "keep");
  const ts::RunResult r = run({{root_prompt, "root.sav\n"},
                               {entry_prompt, "entries.sav\n"},
                               {"上書きしますか？( Y,y / etc):", "n"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.substr(r.output.size() - aborted.size()), aborted);
  EXPECT_EQ(read_file(dir_.file("entries.sav")), "keep");
  EXPECT_TRUE(disk_unchanged());
}

// A FAT32 volume image of its own (DOSDRIVE_E names the volume, no start) with 1 sector per
// cluster, so one root cluster holds 16 entries.
class Dirfx32Volume : public ::testing::Test {
 protected:
  void SetUp() override {
    volume_ = dir_.file("vol.img");
    ts::FatVolumeOptions o;
    o.kind = ts::FatKind::fat32;
    o.label = "";
    ASSERT_TRUE(ts::make_fat_volume(volume_, 80000, o));
    const auto f = ts::root_figures(volume_, 0, 80000, dir_.path());
    ASSERT_TRUE(f);
    figures_ = *f;
  }
  void make_directories(unsigned count) {
    std::vector<std::string> argv = {"mmd", "-i", volume_};
    for (unsigned i = 1; i <= count; ++i) argv.push_back("::/DIR" + std::to_string(i));
    ASSERT_TRUE(ts::tool_output(argv, ts::mtools_env()));
    ASSERT_TRUE(ts::write_image_sector(volume_, figures_.root_start, Sector{}));
  }
  ts::RunResult run(const std::string& confirm = "Y") {
    return ts::ProgramRun("dirfx32")
        .args({"E"})
        .env("DOSDRIVE_E", volume_)
        .in(dir_.path())
        .reply(root_prompt, "root.sav\n")
        .reply(entry_prompt, "entries.sav\n")
        .reply(patch_question, confirm)
        .run();
  }
  std::string tail(const ts::RunResult& r, std::size_t n) const {
    return r.output.substr(r.output.size() - std::min(n, r.output.size()));
  }
  ts::TempDir dir_;
  std::string volume_;
  ts::RootFigures figures_;
};

TEST_F(Dirfx32Volume, ASectorOfTheClusterThatMissedTheWriteIsAVerifyError) {
  // Two sectors per cluster; the root's second sector keeps stale entries when its write is
  // lost. The entries fit the first sector, yet the cluster is not what was written.
  volume_ = dir_.file("vol2.img");
  ts::FatVolumeOptions o;
  o.kind = ts::FatKind::fat32;
  o.sectors_per_cluster = 2;
  o.label = "";
  ASSERT_TRUE(ts::make_fat_volume(volume_, 160000, o));
  const auto f = ts::root_figures(volume_, 0, 160000, dir_.path());
  ASSERT_TRUE(f);
  figures_ = *f;
  make_directories(2);
  Sector stale{};
  std::memcpy(stale.data(), "STALE      \x10", 12);
  ASSERT_TRUE(ts::write_image_sector(volume_, figures_.root_start + 1, stale));
  const std::string before = read_file(volume_);
  const ts::RunResult r = ts::ProgramRun("dirfx32")
                              .args({"e"})
                              .env("DOSDRIVE_E", volume_)
                              .env("DOSDRIVE_E_FAULTS", "lostwrite=" + hex(figures_.root_start + 1))
                              .in(dir_.path())
                              .reply(root_prompt, "root.sav\n")
                              .reply(entry_prompt, "entries.sav\n")
                              .reply(patch_question, "Y")
                              .run();
  EXPECT_EQ(r.status, 1);
  const std::string verify = "\nVerify エラーが発生しました。\n";
  EXPECT_EQ(tail(r, verify.size()), verify);
  EXPECT_EQ(read_file(dir_.file("entries.sav")).size(), 64u);
  EXPECT_EQ(*ts::read_image_sector(volume_, figures_.root_start + 1), stale);
}

TEST_F(Dirfx32Volume, NoSubdirectoryWritesARootOfZeros) {
  ts::write_file(dir_.file("x"), "x");
  ASSERT_TRUE(
      ts::tool_output({"mcopy", "-i", volume_, dir_.file("x"), "::/FILE.TXT"}, ts::mtools_env()));
  Sector old = *ts::read_image_sector(volume_, figures_.root_start);
  const ts::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(found_line(0)), std::string::npos);
  EXPECT_EQ(read_file(dir_.file("root.sav")), std::string(old.begin(), old.end()));
  EXPECT_EQ(read_file(dir_.file("entries.sav")), "");
  EXPECT_EQ(*ts::read_image_sector(volume_, figures_.root_start), Sector{});
}

TEST_F(Dirfx32Volume, SixteenEntriesFillTheClusterAndAreWritten) {
  make_directories(16);
  const ts::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  const auto listing = ts::tool_output({"mdir", "-b", "-i", volume_, "::/"}, ts::mtools_env());
  ASSERT_TRUE(listing);
  for (unsigned k = 1; k <= 16; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "A%04u", k);
    EXPECT_NE(listing->find(name), std::string::npos) << name;
  }
  EXPECT_EQ(read_file(dir_.file("entries.sav")).size(), 16u * 32);
}

TEST_F(Dirfx32Volume, SeventeenEntriesAreSavedButNotWritten) {
  make_directories(17);
  const std::string before = read_file(volume_);
  const ts::RunResult r = run();
  EXPECT_EQ(r.status, 1);
  const std::string expected_tail = entry_prompt + "\n" +
                                    "\nﾙｰﾄﾃﾞｨﾚｸﾄﾘｰｴﾝﾄﾘｰ数が大きい為、直接Patchできません。\n" +
                                    "作者のサポートを受けてください。\n";
  EXPECT_EQ(tail(r, expected_tail.size()), expected_tail);
  EXPECT_NE(r.output.find(found_line(17)), std::string::npos);
  EXPECT_EQ(read_file(dir_.file("root.sav")), std::string(512, '\0'));
  EXPECT_EQ(read_file(dir_.file("entries.sav")).size(), 17u * 32);
  EXPECT_TRUE(read_file(volume_) == before);
}

TEST_F(Dirfx32Volume, MoreThan1984SubdirectoriesEndTheScan) {
  // 1985 first sectors of subdirectories planted at their clusters (the FAT is not needed).
  std::string bytes = read_file(volume_);
  for (std::uint32_t c = 100; c < 100 + 1985; ++c) {
    const Sector s = ts::subdirectory_sector(c, 0);
    bytes.replace(std::size_t{figures_.fsck.data_area_sector + c - 2} * 512, 512,
                  reinterpret_cast<const char*>(s.data()), 512);
  }
  ts::write_file(volume_, bytes);
  const ts::RunResult r = run();
  EXPECT_EQ(r.status, 1);
  const std::string expected_tail =
      "\nｴﾝﾄﾘｰﾊﾞｯﾌｧ以上のｻﾌﾞﾃﾞｨﾚｸﾄﾘｰが、検出されました。\n"
      "処理を中断します。サポートを申請してください。\n";
  EXPECT_EQ(tail(r, expected_tail.size()), expected_tail);
  EXPECT_EQ(r.output.find(entry_prompt), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("entries.sav")));
  EXPECT_TRUE(read_file(volume_) == bytes);
}

}  // namespace
