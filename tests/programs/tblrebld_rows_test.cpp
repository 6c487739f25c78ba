// TBLREBLD's every ending through input and the fault list, each with its exact console text,
// the disk compared byte for byte with what it must hold, and the backup file's state; the
// drive size typed when the drive reports none; the entry of a partition that ends past
// cylinder 1023, the active flag by drive, and the old entries a shorter table erases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "programs/tblrebld_expect.h"
#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"

namespace {

namespace ts = testsupport;
using namespace tblrebld_expect;

bool same_file(const std::string& a, const std::string& b) {
  return ts::run_tool({"cmp", "-s", a, b}).status == 0;
}

// The logical-drives disk with its table wiped, and a copy of it as it was before each run.
class TblrebldRows : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<ts::DiskFixture> disk = ts::make_logical_drives_disk(dir_.path());
    ASSERT_TRUE(disk);
    disk_ = disk->path;
    std::optional<Sector> mbr = ts::read_image_sector(disk_, 0);
    ASSERT_TRUE(mbr);
    std::fill(mbr->begin() + 0x1BE, mbr->begin() + 0x1FE, 0);
    ASSERT_TRUE(ts::write_image_sector(disk_, 0, *mbr));
    wiped_mbr_.assign(mbr->begin(), mbr->end());
    pristine_ = dir_.file("pristine.img");
    ASSERT_EQ(ts::run_tool({"cp", "--sparse=always", disk_, pristine_}).status, 0);
  }

  // TBLREBLD on the disk as drive 80h, in the test directory.
  ts::ProgramRun tblrebld() const {
    return ts::ProgramRun("tblrebld").drive(0x80, disk_).args({"80"}).in(dir_.path());
  }

  // Puts the wiped sector 0 back (no run writes anywhere else).
  void restore() {
    Sector s;
    std::memcpy(s.data(), wiped_mbr_.data(), 512);
    ASSERT_TRUE(ts::write_image_sector(disk_, 0, s));
    std::filesystem::remove(backup());
  }

  std::string backup() const { return dir_.file("MBR_IMG.80"); }
  std::string sector0() const { return ts::read_image_sectors(disk_, 0, 1).value_or(""); }
  // Whether the disk holds the new table in sector 0 and is otherwise as before.
  bool holds_new_table() {
    if (sector0() != wiped_mbr_.substr(0, 0x1BE) + new_table_bytes() + "\x55\xAA") return false;
    return ts::run_tool({"cmp", "-s", "-i", "512", disk_, pristine_}).status == 0;
  }

  ts::TempDir dir_;
  std::string disk_;
  std::string pristine_;
  std::string wiped_mbr_;
};

TEST_F(TblrebldRows, EveryEndingWithItsTextAndTheDiskAsItMustBe) {
  const std::string found = drive_lines + search_and_table() + patch_question;
  const std::string saved = found + "y\n";
  const std::string mbr_error = ts::text::mbr_unreadable + error_line(0, 0x10);
  const std::string geometry_lines =
      "指定されたHDD#：80h"
      "\n拡張INT 13hから見えるパラメータ:20CYL-255HED-63SEC\n総物理セクター数：4E714h\n";
  enum class Disk { untouched, new_table };
  enum class Backup { none, old_sector, kept_old_file, short_file };
  struct Case {
    std::string name;
    std::string faults;
    std::string typed_ahead;
    std::vector<ts::Reply> replies;
    std::string expected;  // after the banner
    int status;
    Disk disk;
    Backup backup;
    std::string cwd = "";
    long size_limit = -1;
    std::vector<std::string> args = {"80"};
  };
  const std::string& unsupported = ts::text::no_ext;
  const std::vector<Case> cases = {
      {"usage: none", "", "", {}, usage, 1, Disk::untouched, Backup::none, "", -1, {}},
      {"usage: two", "", "", {}, usage, 1, Disk::untouched, Backup::none, "", -1, {"80", "81"}},
      {"usage: one char", "", "", {}, usage, 1, Disk::untouched, Backup::none, "", -1, {"8"}},
      {"usage: three", "", "", {}, usage, 1, Disk::untouched, Backup::none, "", -1, {"800"}},
      {"usage: 08", "", "", {}, usage, 1, Disk::untouched, Backup::none, "", -1, {"08"}},
      {"no such drive", "", "", {}, unsupported, 1, Disk::untouched, Backup::none, "", -1, {"81"}},
      {"no extensions", "noext", "", {}, unsupported, 1, Disk::untouched, Backup::none},
      {"strict check", "nobx", "", {}, unsupported, 1, Disk::untouched, Backup::none},
      {"sector 0 unreadable", "bad=0", "", {}, mbr_error, 1, Disk::untouched, Backup::none},
      {"no classic geometry",
       "nochs",
       "",
       {},
       geometry_lines + "\n旧INT 13hからHDDのパラメータを取得できません。\n",
       1,
       Disk::untouched,
       Backup::none},
      {"no geometry at all",
       "nochs;noparams",
       "",
       {},
       "指定されたHDD#：80h\n旧INT 13hからHDDのパラメータを取得できません。\n",
       1,
       Disk::untouched,
       Backup::none},
      {"Escape during the search",
       "",
       "\x1b",
       {},
       drive_lines + "Search Address：0h\r" + record_line(rebuilt[0].record) +
           "\nHDDの情報検索は、中断されました。\n",
       1,
       Disk::untouched,
       Backup::none},
      {"Patch refused",
       "",
       "",
       {{patch_question, "n"}},
       found + aborted,
       1,
       Disk::untouched,
       Backup::none},
      {"Patch answered with Enter",
       "",
       "",
       {{patch_question, "\n"}},
       found + aborted,
       1,
       Disk::untouched,
       Backup::none},
      {"end of input at the Patch question",
       "",
       "",
       {},
       found + aborted,
       1,
       Disk::untouched,
       Backup::none},
      {"backup cannot be created",
       "",
       "",
       {{patch_question, "y"}},
       saved + ts::text::cannot_create,
       1,
       Disk::untouched,
       Backup::none,
       "/proc"},
      {"backup medium full",
       "",
       "",
       {{patch_question, "y"}},
       saved + ts::text::medium_full,
       1,
       Disk::untouched,
       Backup::short_file,
       "",
       100},
      {"write fails",
       "wbad=0",
       "",
       {{patch_question, "Y"}},
       found + "Y\n" + "\nマスターブートレコードを書き込めません。" + error_line(0, 0xCC),
       1,
       Disk::untouched,
       Backup::old_sector},
      {"write protected",
       "readonly",
       "",
       {{patch_question, "y"}},
       saved + "\nマスターブートレコードを書き込めません。" + error_line(0, 0x03),
       1,
       Disk::untouched,
       Backup::old_sector},
      {"write lost",
       "lostwrite=0",
       "",
       {{patch_question, "y"}},
       saved + "\n\nVerify Error が発生しました!!\n",
       1,
       Disk::untouched,
       Backup::old_sector},
      // The new table is on the disk, but reading it back from the medium fails.
      {"read-back fails",
       "vbad=0",
       "",
       {{patch_question, "y"}},
       saved + mbr_error,
       1,
       Disk::new_table,
       Backup::old_sector},
      // A block that cannot be read is reported and skipped; the rest of its window is read.
      {"unreadable block",
       "bad=100",
       "",
       {{patch_question, "y"}},
       drive_lines + search_lines(0xFC) + table_lines() + patch_question + "y\n" + recovered,
       0,
       Disk::new_table,
       Backup::old_sector},
  };
  for (const Case& c : cases) {
    restore();
    const ts::RunResult r = tblrebld()
                                .faults(0x80, c.faults)
                                .in(c.cwd.empty() ? dir_.path() : c.cwd)
                                .input(c.typed_ahead)
                                .replies(c.replies)
                                .args(c.args)
                                .file_size_limit(c.size_limit)
                                .run();
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.errors;
    EXPECT_TRUE(r.output == banner + c.expected)
        << c.name << "\n"
        << r.output.substr(r.output.size() > 600 ? r.output.size() - 600 : 0);
    if (c.disk == Disk::untouched) {
      EXPECT_TRUE(same_file(disk_, pristine_)) << c.name;
    } else {
      EXPECT_TRUE(holds_new_table()) << c.name;
    }
    const bool exists = std::filesystem::exists(backup());
    EXPECT_EQ(exists, c.backup != Backup::none) << c.name;
    if (c.backup == Backup::old_sector) {
      EXPECT_TRUE(ts::read_file(backup()) == wiped_mbr_) << c.name;
    }
    if (c.backup == Backup::short_file) {
      EXPECT_TRUE(ts::read_file(backup()) == wiped_mbr_.substr(0, 100)) << c.name;
    }
  }
}

#ifdef DISKMEND_FAILING_FSYNC
// The backup is written whole but cannot be made durable: that is a short write too, and the
// disk is left as it was.
TEST_F(TblrebldRows, ABackupWhoseSyncFailsGetsTheShortWriteMessage) {
  restore();
  const ts::RunResult r =
      tblrebld().env("LD_PRELOAD", DISKMEND_FAILING_FSYNC).reply(patch_question, "y").run();
  EXPECT_EQ(r.status, 1) << r.errors;
  EXPECT_TRUE(r.output == banner + drive_lines + search_and_table() + patch_question + "y\n" +
                              ts::text::medium_full)
      << r.output;
  EXPECT_TRUE(same_file(disk_, pristine_));
}
#endif

TEST_F(TblrebldRows, AnExistingBackupIsReplacedOnlyAfterASecondYes) {
  const std::string asked =
      drive_lines + search_and_table() + patch_question + "y\n" + overwrite_question;
  for (const std::string refusal : {"n", "\n", "\x1b"}) {
    restore();
    ts::write_file(backup(), "an older backup");
    const ts::RunResult r =
        tblrebld().reply(patch_question, "y").reply(overwrite_question, refusal).run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output == banner + asked + aborted) << r.output.substr(r.output.size() - 400);
    EXPECT_EQ(ts::read_file(backup()), "an older backup");
    EXPECT_TRUE(same_file(disk_, pristine_));
  }
  restore();
  ts::write_file(backup(), std::string(2000, 'o'));
  const ts::RunResult r =
      tblrebld().reply(patch_question, "y").reply(overwrite_question, "Y").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output == banner + asked + "Y\n" + recovered);
  EXPECT_TRUE(ts::read_file(backup()) == wiped_mbr_);
  EXPECT_TRUE(holds_new_table());
}

TEST_F(TblrebldRows, TheTypedSizeBoundsTheSearchWhenTheDriveReportsNone) {
  const std::string old_geometry =
      "指定されたHDD#：80h\n旧INT 13hから見えるパラメータ:20CYL-255HED-63SEC\n"
      "\n" +
      ts::text::no_total;
  const std::string prompt = "検索するセクター数を16進数で入力して下さい：";
  // The whole disk: the same search as with the reported size. An answer that is not a number
  // asks again.
  for (const std::string faults : {"noparams", "nototal"}) {
    restore();
    const ts::RunResult r =
        tblrebld().faults(0x80, faults).input("zz\n4e714\n").reply(patch_question, "y").run();
    EXPECT_EQ(r.status, 0) << faults;
    EXPECT_TRUE(r.output == banner + old_geometry + prompt + "\n" + prompt + "\n" +
                                "\n検索するセクター数：4E714h\n\n" + search_and_table() +
                                patch_question + "y\n" + recovered)
        << faults << "\n"
        << r.output.substr(0, 800);
    EXPECT_TRUE(holds_new_table()) << faults;
  }
  // Five cylinders and one sector: only the window at 0 starts below the limit.
  restore();
  const ts::RunResult r =
      tblrebld().faults(0x80, "noparams").input("139C6\n").reply(patch_question, "n").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.output ==
              banner + old_geometry + prompt + "\n" + "\n検索するセクター数：139C6h\n\n" +
                  window_lines(0, {rebuilt[0].record}) + "\n\n" + heading(rebuilt[0].record) +
                  printed_entry(rebuilt[0].entry) + patch_question + aborted)
      << r.output.substr(r.output.size() - 600);
  EXPECT_TRUE(same_file(disk_, pristine_));
}

TEST_F(TblrebldRows, AnUnreadableBootRecordEndsTheSearchBehindThePartitionsFound) {
  // The read that holds the first logical drive's boot record fails: its window finds nothing.
  const ts::RunResult r = tblrebld().faults(0x80, "bad=13A04").reply(patch_question, "y").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output == banner + drive_lines + window_lines(0, {rebuilt[0].record}) +
                              window_lines(80262, {}, 0x13A04) + "\n\n" +
                              heading(rebuilt[0].record) + printed_entry(rebuilt[0].entry) +
                              patch_question + "y\n" + recovered)
      << r.output.substr(r.output.size() - 600);
  const auto parts = ts::sfdisk_partitions(disk_);
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::vector<ts::FixturePartition>{{1, 0x0C, 63, 80262, 0}}));
}

TEST_F(TblrebldRows, ABackupNameThatIsNoPlainFileIsNeverWrittenOver) {
  // A link to the disk under repair, a link to another drive's image, a directory: each
  // refused before any question, and nothing written anywhere.
  const std::string other = dir_.file("other.img");
  ts::write_file(other, std::string(4096, 'd'));
  struct Case {
    const char* name;
    std::string link_to;  // empty: a directory
  };
  for (const Case& c :
       {Case{"the disk itself", disk_}, Case{"drive 81's image", other}, Case{"a directory", ""}}) {
    restore();
    std::filesystem::remove_all(backup());
    if (c.link_to.empty()) {
      std::filesystem::create_directory(backup());
    } else {
      std::filesystem::create_symlink(c.link_to, backup());
    }
    const ts::RunResult r = tblrebld()
                                .drive(0x81, other)
                                .reply(patch_question, "y")
                                .reply(overwrite_question, "y")
                                .run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.output == banner + drive_lines + search_and_table() + patch_question + "y\n" +
                                ts::text::cannot_create)
        << c.name << "\n"
        << r.output.substr(r.output.size() - 300);
    EXPECT_TRUE(same_file(disk_, pristine_)) << c.name;
    EXPECT_EQ(ts::read_file(other), std::string(4096, 'd')) << c.name;
    std::filesystem::remove_all(backup());
  }
}

#ifdef DISKMEND_FAILING_ALLOC
TEST_F(TblrebldRows, MemoryShortage) {
  for (const char* nth : {"1", "2"}) {
    const ts::RunResult r =
        tblrebld()
            .env({{"LD_PRELOAD", DISKMEND_FAILING_ALLOC}, {"DISKMEND_FAIL_LARGE_ALLOC", nth}})
            .run();
    EXPECT_EQ(r.status, 1) << nth;
    EXPECT_EQ(r.output, banner + ts::text::memory_short) << nth;
  }
  EXPECT_TRUE(same_file(disk_, pristine_));
}
#endif

}  // namespace
