// DIRFX32 end to end on the fdisk/mkfs.fat/mtools disk, the FAT32 volume's root cluster zeroed
// and the volume mapped into the whole-disk image: the new root checked with mtools and
// fsck.fat against the files the fixture put there, the save files byte for byte, the lock held
// during the write, the entry limits, and every failure row with the disk left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dirfx_fixture.h"

namespace {

namespace ts = testsupport;
using namespace dirfx;
using ts::hex;
using ts::read_file;

// The banner comes first in each output compared in full here, ahead of the usage text and the
// refusals as well.
const std::string banner = "DIRFX32 Ver 1.0  (C) 2026 diskmend\n";
const std::string usage = "Usage:DIRFX32 drive-letter \n";
// The prompt starts with its own line feed, because the program prints it straight after the
// sentence announcing the save. Replies wait for the whole string, line feed included.
const std::string entry_prompt = "\n復旧したﾃﾞｨﾚｸﾄﾘｰ情報を保存するﾌｧｲﾙ名を入力して下さい:";
const std::string patch_question = "修復したイメージをPatchしますか？( Y,y / etc):";
// What the scan prints for a chunk it could not read; the expected progress text takes it as the
// error to place at the failed chunk.
const std::string read_failed = "\n\nセクターを読み取れませんでした。\n\n";

// Expected texts are built from the figures fsck.fat gives for the volume, so the program's
// arithmetic is checked against another tool and not against itself.
class Dirfx32 : public RegeneratorTestOf<fat32_regenerator> {
 protected:
  // The answers of a whole repair, each typed once its prompt has appeared.
  static std::vector<ts::Reply> answers(const std::string& confirm = "Y") {
    // Only the last answer varies: by the time the patch question appears, both save files are
    // written, so a "n" there still leaves them behind.
    return {
        {root_prompt, "root.sav\n"}, {entry_prompt, "entries.sav\n"}, {patch_question, confirm}};
  }

  // The report lines of the FAT32 volume of the fixture, as typed with `letter`.
  std::string report(char letter = 'e') const {
    const auto& f = figures().fsck;
    // The total is printed in full, but the FAT size, the root's start and the data start show
    // only their low 16 bits: a data start of 12345h would read 2345h. The masks repeat that, and
    // a volume large enough to pass FFFFh still matches. One sector per cluster is fixed in the
    // text, so the fixture's volume must keep that size.
    return banner + "\n指定されたドライブレター：" + letter + "\nボリュームの総セクター数：" +
           hex(f.total_sectors) +
           "h\nセクターサイズ：512\nFATセクター数:" + hex(f.fat_sectors & 0xFFFF) +
           "h\nセクター/クラスタ数：1h\nBootセクター数:" + hex(f.reserved_sectors) +
           "h\nルートディレクトリー開始セクター：" + hex(root_sector() & 0xFFFF) +
           "h\nデータ開始セクター：" + hex(f.data_area_sector & 0xFFFF) + "h\n";
  }
  // Sectors in a fault item count from the start of the volume, not of the disk, and are written
  // in hex: item "bad" and sector 100 give "bad=64". Writes into the disk image have to add
  // fixture_->start instead.
  std::string faults(const std::string& item, std::uint32_t sector) const {
    return item + "=" + hex(sector);
  }
};

TEST_F(Dirfx32, RebuildsTheRootSoEveryFileBelowReadsBack) {
  const ts::RunResult r = program().replies(answers()).run();
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  // A typed file name is not echoed, so only a line feed follows each save prompt, while the key
  // pressed at the patch question does appear in the output.
  EXPECT_EQ(r.output, report() + root_prompt + "\n" + scan() + found_line(2) +
                          "この情報を保存します。" + entry_prompt + "\n" + patch_question + "Y\n" +
                          done);
  // The disk is the old one with the new root cluster, and nothing else changed.
  EXPECT_TRUE(read_file(disk_) == repaired_disk());
  // The root save holds the old root as it was before the repair: one cluster of one sector,
  // already zeroed by the fixture.
  EXPECT_EQ(read_file(dir_.file("root.sav")), std::string(512, '\0'));
  // The entry save holds just the entries, 32 bytes for each directory found, without padding to
  // the cluster size.
  EXPECT_EQ(read_file(dir_.file("entries.sav")), new_root());

  expect_tree_reads_back();
}

TEST_F(Dirfx32, HoldsTheLockDuringTheWriteOnly) {
  // The root's sector is slow, so the write under the lock lasts long enough to be seen; the
  // read-back after UNLOCK is slow as well.
  ts::PipeRunner runner;
  ASSERT_TRUE(start_slow(runner, 1500)) << runner.error();
  ASSERT_TRUE(runner.expect(root_prompt, 10000)) << runner.output();
  runner.send("root.sav\n");
  ASSERT_TRUE(runner.expect(entry_prompt, 20000)) << runner.output();
  runner.send("entries.sav\n");
  ASSERT_TRUE(runner.expect(patch_question, 10000)) << runner.output();
  // No lock may be held while the question is still open; this probe has to come before the "Y",
  // since the write starts right after it.
  EXPECT_TRUE(ts::others_can_lock(disk_));
  runner.send("Y");
  const LockSeen seen = watch_lock(runner, disk_);
  EXPECT_EQ(runner.wait_exit(10000), 0) << runner.output();
  EXPECT_TRUE(seen.locked);
  // The slow read-back keeps the program running after UNLOCK. Without it, a lock dropped only by
  // the program's exit could look the same.
  EXPECT_TRUE(seen.free_after_locked);  // UNLOCK ran before the read-back
}

TEST_F(Dirfx32, RefusesBeforeTouchingTheDisk) {
  const std::string current = banner + current_refused;
  // The rows follow the order of the program's checks: arguments, current drive, boot record, FAT
  // type, root. Only the last gets as far as the report, so its expected text includes it. The
  // current-drive rows mix upper and lower case and a trailing colon, which must all count as the
  // same drive. An unmapped letter ends like an unreadable boot record.
  const std::vector<Refusal> cases = {
      {"no argument", {}, {}, banner + usage},
      {"two arguments", {"e", "f"}, {}, banner + usage},
      {"a digit", {"1"}, {}, banner + usage},
      {"a dash", {"-e"}, {}, banner + usage},
      {"empty", {""}, {}, banner + usage},
      {"current e", {"e"}, {{"DOSCURDRIVE", "E"}}, current},
      {"current E", {"E"}, {{"DOSCURDRIVE", "E"}}, current},
      {"current e:", {"e:"}, {{"DOSCURDRIVE", "e:"}}, current},
      {"boot record unreadable", {"e"}, {{"DOSDRIVE_E_FAULTS", "bad=0"}}, banner + boot_unreadable},
      {"unmapped drive", {"g"}, {}, banner + boot_unreadable},
      {"FAT16 volume",
       {"e"},
       {{"DOSDRIVE_E_START", hex(fixture_->other_start)}},
       banner + "\nFAT32のBPB識別子を認識できませんでした。\n"},
      {"root unreadable",
       {"e"},
       {{"DOSDRIVE_E_FAULTS", faults("bad", root_sector())}},
       report() + "\nルートディレクトリーを読み取れませんでした。\n"},
  };
  // The answers are supplied although no row should ask for them: a run that failed to refuse
  // would go on and change the disk.
  expect_refusals(cases, answers());
}

TEST_F(Dirfx32, TheVolumeImageIsNeverASaveFile) {
  // Naming the disk image under repair as the root save refuses at once, without the overwrite
  // question whose yes would empty the disk.
  const ts::RunResult r =
      program().reply(root_prompt, disk_ + "\n").reply("( Y,y / etc):", "Y").run();
  // The second reply stays unused: the exact output below has no overwrite question in it.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, report() + root_prompt + "\n" + ts::text::cannot_create);
  EXPECT_TRUE(disk_unchanged());
}

TEST_F(Dirfx32, WorkMemoryThatCannotBeHad) { expect_memory_refusal(banner); }

// Drive F is mapped to the same volume while E is the current drive, so the refusal must depend on
// the letter typed and not on the disk behind it. The final "n" ends the run with status 1 and no
// write.
TEST_F(Dirfx32, AnotherCurrentDriveIsAccepted) {
  const ts::RunResult r = program()
                              .replies(answers("n"))
                              .env({{"DOSCURDRIVE", "E"},
                                    {"DOSDRIVE_F", disk_},
                                    {"DOSDRIVE_F_START", hex(fixture_->start)}})
                              .args({"f:"})
                              .run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.substr(0, report('f').size()), report('f'));
  EXPECT_TRUE(disk_unchanged());
}

TEST_F(Dirfx32, RefusesClustersLargerThanABuffer) {
  // Partition 2's boot record claiming 128 sectors (64 KiB) per cluster.
  Sector boot = *ts::read_image_sector(disk_, fixture_->start);
  // Offset 0Dh of the boot record is the sectors per cluster. 128 shows up as 80h in the report,
  // which is still printed before the refusal.
  boot[0x0D] = 128;
  ASSERT_TRUE(ts::write_image_sector(disk_, fixture_->start, boot));
  // The disk is read again after the boot record was changed, because fixture_->image no longer
  // matches it.
  const std::string before = read_file(disk_);
  const ts::RunResult r = program().replies(answers()).run();
  EXPECT_EQ(r.status, 1);
  const std::string tail = "\nクラスタサイズが大きすぎるため修復できません。\n";
  ASSERT_GE(r.output.size(), tail.size());
  EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
  EXPECT_NE(r.output.find("セクター/クラスタ数：80h"), std::string::npos);
  // The refusal comes before the root save is asked for.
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
  // In "write lost" the write reports success but the sector keeps its old content, so only the
  // comparison after the read-back can notice. In "read-back fails" the write did reach the disk,
  // hence the repaired image is expected although the status is 1.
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
    // Each row starts from the damaged disk and without save files; a file left by the row before
    // would bring up the overwrite question, for which answers() has no reply.
    ts::write_file(disk_, fixture_->image);
    std::filesystem::remove(dir_.file("root.sav"));
    std::filesystem::remove(dir_.file("entries.sav"));
    const ts::RunResult r =
        program().replies(answers(c.confirm)).env("DOSDRIVE_E_FAULTS", c.faults).run();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.output, report() + root_prompt + "\n" + scan() + found_line(2) +
                            "この情報を保存します。" + entry_prompt + "\n" + c.tail)
        << c.what;
    // Every failure here comes after the entry save, so the recovered entries are on file in each
    // row, whatever happened to the disk.
    EXPECT_EQ(read_file(dir_.file("entries.sav")), new_root()) << c.what;
    EXPECT_TRUE(read_file(disk_) == (c.written ? repaired_disk() : fixture_->image)) << c.what;
  }
}

TEST_F(Dirfx32, AnUnreadableChunkIsReportedAndTheScanGoesOn) {
  // The sector where PHOTOS starts is unreadable: DOCS, read before it in the same chunk,
  // is still found; PHOTOS is not.
  const std::uint32_t photos = figures().fsck.data_area_sector + (fixture_->dirs[1].cluster - 2);
  // Clusters are numbered from 2 and hold one sector here, so cluster 5 with the data area at 1000
  // lies at sector 1003.
  const std::uint32_t docs = figures().fsck.data_area_sector + (fixture_->dirs[0].cluster - 2);
  // The scan reads chunks of 124 sectors. Both directories must share one, or finding DOCS would
  // say nothing about the readable part of a failed chunk.
  ASSERT_EQ(docs / 124, photos / 124);
  const ts::RunResult r =
      program().replies(answers()).env("DOSDRIVE_E_FAULTS", faults("bad", photos)).run();
  ASSERT_EQ(r.status, 0) << r.output;
  // Rounds down to the chunk's first sector, the address its progress line shows: sector 1000
  // belongs to the chunk at 992.
  const std::uint32_t failed_base = photos / 124 * 124;
  EXPECT_EQ(r.output, report() + root_prompt + "\n" +
                          ts::expected_scan_progress(figures().fsck.total_sectors, 124, read_failed,
                                                     failed_base) +
                          found_line(1) + "この情報を保存します。" + entry_prompt + "\n" +
                          patch_question + "Y\n" + done);
  // The run still succeeds and patches a root with DOCS alone, as entry number 1.
  EXPECT_EQ(read_file(dir_.file("entries.sav")),
            ts::expected_root_entry(1, fixture_->dirs[0].cluster));
}

TEST_F(Dirfx32, EscapeDuringTheScanEndsItAfterTheRootIsSaved) {
  // Escape typed ahead after the root save's name: the first poll takes it.
  const ts::RunResult r = program().input("root.sav\n\x1b").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, escaped(report()));
  // The root is saved before the scan begins, so the file exists even though the scan was given
  // up.
  EXPECT_EQ(read_file(dir_.file("root.sav")), std::string(512, '\0'));
  EXPECT_TRUE(disk_unchanged());
}

TEST_F(Dirfx32, AnExistingSaveFileIsKeptWhenTheOverwriteIsRefused) {
  ts::write_file(dir_.file("entries.sav"), "keep");
  // root.sav does not exist yet, so the overwrite question can only concern entries.sav. The patch
  // question is never reached.
  const ts::RunResult r = program()
                              .reply(root_prompt, "root.sav\n")
                              .reply(entry_prompt, "entries.sav\n")
                              .reply("上書きしますか？( Y,y / etc):", "n")
                              .run();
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
    // FAT32 needs at least 65525 clusters. 80000 sectors at one per cluster leave enough after the
    // FATs; the test with two sectors per cluster doubles the size for the same reason.
    ASSERT_TRUE(ts::make_fat_volume(volume_, 80000, o));
    const auto f = ts::root_figures(volume_, 0, 80000, dir_.path());
    ASSERT_TRUE(f);
    figures_ = *f;
  }
  // Clearing the root's first sector loses the names, but each directory's own first sector stays
  // in the data area, where the scan finds it. figures_ must already describe volume_, since it
  // says which sector to clear.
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
    // The length is capped at the output's size; otherwise a short output would make the unsigned
    // subtraction wrap and substr throw instead of the comparison failing.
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
  // The figures from SetUp belong to the other volume; they are replaced before make_directories
  // and the planting below use the root's start.
  figures_ = *f;
  make_directories(2);
  Sector stale{};
  // Eleven bytes of name padded with spaces, then the attribute byte 10h, which marks a directory.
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
  // Two entries take 64 of the cluster's 1024 bytes, so a comparison of the entries alone would
  // have passed.
  EXPECT_EQ(read_file(dir_.file("entries.sav")).size(), 64u);
  EXPECT_EQ(*ts::read_image_sector(volume_, figures_.root_start + 1), stale);
}

TEST_F(Dirfx32Volume, NoSubdirectoryWritesARootOfZeros) {
  ts::write_file(dir_.file("x"), "x");
  ASSERT_TRUE(
      ts::tool_output({"mcopy", "-i", volume_, dir_.file("x"), "::/FILE.TXT"}, ts::mtools_env()));
  // Read before the run, while the root still holds the entry of FILE.TXT.
  Sector old = *ts::read_image_sector(volume_, figures_.root_start);
  const ts::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(found_line(0)), std::string::npos);
  EXPECT_EQ(read_file(dir_.file("root.sav")), std::string(old.begin(), old.end()));
  EXPECT_EQ(read_file(dir_.file("entries.sav")), "");
  // A file in the root is no subdirectory, so nothing is recovered for it and its entry survives
  // only in root.sav.
  EXPECT_EQ(*ts::read_image_sector(volume_, figures_.root_start), Sector{});
}

TEST_F(Dirfx32Volume, SixteenEntriesFillTheClusterAndAreWritten) {
  // 16 entries of 32 bytes are exactly the 512 bytes of the one-sector cluster, the largest count
  // that can be patched.
  make_directories(16);
  const ts::RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  const auto listing = ts::tool_output({"mdir", "-b", "-i", volume_, "::/"}, ts::mtools_env());
  ASSERT_TRUE(listing);
  for (unsigned k = 1; k <= 16; ++k) {
    char name[16];
    // The old names are gone with the root; the recovered directories are numbered A0001 to A0016.
    std::snprintf(name, sizeof name, "A%04u", k);
    EXPECT_NE(listing->find(name), std::string::npos) << name;
  }
  EXPECT_EQ(read_file(dir_.file("entries.sav")).size(), 16u * 32);
}

TEST_F(Dirfx32Volume, SeventeenEntriesAreSavedButNotWritten) {
  // 17 entries need 544 bytes, one entry more than the cluster holds.
  make_directories(17);
  const std::string before = read_file(volume_);
  const ts::RunResult r = run();
  EXPECT_EQ(r.status, 1);
  // Starting the tail at the entry prompt shows that the refusal follows the save directly, with
  // no patch question between them.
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
  // Clusters 100 to 2084 give 1985 directories, one more than the 1984 the program takes: 1984
  // entries of 32 bytes are 63488 bytes, or 124 sectors.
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
  // Unlike the seventeen entries above, this overflow ends the run inside the scan, so no entries
  // are offered for saving.
  EXPECT_EQ(r.output.find(entry_prompt), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("entries.sav")));
  EXPECT_TRUE(read_file(volume_) == bytes);
}

}  // namespace
