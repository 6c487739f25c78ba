// RUNGRAB's failure rows on the zeroed-FAT disk: the argument errors, the source drive refused
// as destination, the boot sector unreadable, no FAT volume, no match, a destination that cannot
// be created or reopened, a full destination, the memory message; and a FAT12 volume computed
// like FAT16. Every refusal leaves the disk as it was and writes nothing outside the
// destination directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "programs/rungrab_fixture.h"
#include "support/messages.h"

namespace {

using namespace rungrab_test;
using ts::hex;
using ts::read_file;

// Runs RUNGRAB as a separate process with drive E mapped to a partition of the shared extract disk
// and G to the test's own out_ directory, then compares exit status, console text and files left
// behind. The tests go through run() for the FAT16 partition, or through program() when they need
// another start sector or a further setting before launch. Expected file reports come from
// fat16_report(), which computes them from the root bytes kept in the fixture. The disk is built
// once for the suite, so a test that needs a changed volume must work on a file of its own in
// dir_.
class RungrabRows : public ExtractDiskTest {
 protected:
  // Returns the run unstarted, so a caller can still add variables, a size limit or a failing
  // allocation. `start` is the partition's first sector, handed over in hexadecimal.
  ts::ProgramRun program(std::vector<std::string> args, std::uint32_t start) const {
    ts::ProgramRun run("rungrab");
    run.args(std::move(args))
        .env({{"DOSDRIVE_E", disk->image},
              {"DOSDRIVE_E_START", hex(start)},
              {"DOSCURDRIVE", "E"},
              {"DOSDRIVE_G", out_}})
        .in(dir_.path());
    return run;
  }
  // `env` is applied after the defaults of program(), and the tests count on it replacing them: a
  // volume file of its own needs DOSDRIVE_E_START set back to 0.
  ts::RunResult run(std::vector<std::string> args,
                    const std::map<std::string, std::string>& env = {}) const {
    return program(std::move(args), disk->fat16.start).env(env).run();
  }
  // Valid only for entries in the FAT16 root; a name that is not there fails the test and yields
  // an empty string.
  std::string fat16_report(const std::string& name11) const {
    return report(disk->fat16, disk->fat16.root, name11);
  }
};

struct ArgumentCase {
  std::vector<std::string> args;
  std::string message;
};

// "ABCDEFGHI.TXT" has 13 characters, one too many. Paired with the equally bad drive "g" it still
// gives the name message, which pins the name check ahead of the drive check.
TEST_F(RungrabRows, ArgumentErrorsInTheirOrder) {
  const std::string usage = "usage:RUNGRAB  File-name  Drive.\n";
  const std::string name_long = "\nファイル名は、12文字以内です。\n";
  const std::string drive_bad = "\nドライブ名は D:,E:,F: 等 2文字で入れてください。\n";
  const std::vector<ArgumentCase> cases = {
      {{}, usage},
      {{"readme.txt"}, usage},
      {{"readme.txt", "g:", "x"}, usage},
      {{"ABCDEFGHI.TXT", "g:"}, name_long},
      {{"ABCDEFGHI.TXT", "g"}, name_long},
      {{"readme.txt", "g"}, drive_bad},
      {{"readme.txt", "g:\\"}, drive_bad},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ts::RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + c.message);
    EXPECT_TRUE(names_in(out_).empty());
  }
  // Twelve characters and a second character of any kind are accepted.
  const ts::RunResult r = run({"README.TXT..", "gx"});
  EXPECT_EQ(r.status, 0) << r.output;
  // The two trailing dots bring the argument to exactly 12 characters, yet the file is matched and
  // written without them.
  EXPECT_EQ(names_in(out_), std::set<std::string>{"README.TXT"});
}

TEST_F(RungrabRows, TheSourceDriveIsRefusedAsDestinationBeforeAnythingHappens) {
  const std::string before = read_file(disk->image);
  // The pairs vary letter case and a colon in DOSCURDRIVE, so the comparison must go by drive
  // letter and not by the text as typed.
  for (const auto& [current, argument] : {std::pair{"E", "e:"}, std::pair{"e:", "E:"}}) {
    const ts::RunResult r = run({"*.*", argument}, {{"DOSCURDRIVE", current}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + "\n複写元と同じドライブには複写できません。\n");
  }
  // Compared inside EXPECT_TRUE so that a failure does not print the whole disk image.
  EXPECT_TRUE(read_file(disk->image) == before);
  EXPECT_TRUE(names_in(out_).empty());
}

TEST_F(RungrabRows, TheVolumeMustBeReadableAndFat) {
  const std::string bpb_unreadable = "\nBPB の読み取りが出来ませんでした。\n";
  const std::string not_fat = "\nファイルシステムがFAT32でも、FAT16でもありません。\n";
  ts::RunResult r = run({"*.*", "g:"}, {{"DOSDRIVE_E_FAULTS", "bad=0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + bpb_unreadable);
  // No variable maps drive K, so there is no boot sector to read and the message is the same as
  // for a bad sector 0.
  r = program({"*.*", "g:"}, disk->fat16.start).env("DOSCURDRIVE", "K").run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + bpb_unreadable);

  r = program({"*.*", "g:"}, disk->ntfs_start).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + not_fat);

  // A FAT16 boot sector that states 0 bytes per sector: no figures to compute with.
  const std::string volume = dir_.file("zero_bps.img");
  // The volume is copied out first because the boot sector is about to be changed and the other
  // tests share the disk.
  ASSERT_TRUE(ts::extract_from_image(disk->image, disk->fat16.start, disk->fat16.sectors, volume));
  Sector boot = *ts::read_image_sector(volume, 0);
  boot[0x0B] = boot[0x0C] = 0;
  ASSERT_TRUE(ts::write_image_sector(volume, 0, boot));
  r = run({"*.*", "g:"}, {{"DOSDRIVE_E", volume}, {"DOSDRIVE_E_START", "0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + not_fat);
  EXPECT_TRUE(names_in(out_).empty());
}

TEST_F(RungrabRows, NoMatchingFile) {
  const std::string none = banner + fat16_line + "ファイルが見つかりません！\n";
  ts::RunResult r = run({"nosuch.txt", "g:"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, none);
  // The root does hold files, so the missing current directory alone causes the "not found"
  // message; standard error names the variable to blame.
  r = run({"*.*", "g:"}, {{"DOSCURDIR_E", "\\NOSUCH"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, none);
  EXPECT_NE(r.errors.find("DOSCURDIR_E"), std::string::npos) << r.errors;
  EXPECT_TRUE(names_in(out_).empty());
}

// Destinations that are no plain file inside a directory drive: nothing written anywhere.
TEST_F(RungrabRows, ADestinationThatCannotBeCreatedEndsTheRun) {
  const std::string outside = dir_.file("outside.txt");
  ts::write_file(outside, "keep");
  const std::string image_size = std::to_string(std::filesystem::file_size(disk->image));
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string argument = "g:";
    // A plain function pointer takes only lambdas without captures. The hard-link case can still
    // use `disk` because that is a static member.
    void (*prepare)(const std::string& dest, const std::string& target) = nullptr;
  };
  const std::vector<Case> cases = {
      {"an unmapped drive", {}, "h:"},
      {"a volume drive", {{"DOSDRIVE_H", disk->image}}, "h:"},
      {"a directory of that name",
       {},
       "g:",
       [](const std::string& out, const std::string&) {
         std::filesystem::create_directory(out + "/README.TXT");
       }},
      {"a link of that name",
       {},
       "g:",
       [](const std::string& dest, const std::string& target) {
         std::filesystem::create_symlink(target, dest + "/README.TXT");
       }},
      {"a FIFO of that name",
       {},
       "g:",
       [](const std::string& out, const std::string&) {
         ASSERT_EQ(::mkfifo((out + "/README.TXT").c_str(), 0644), 0);
       }},
      {"the source image under that name",
       {},
       "g:",
       [](const std::string& out, const std::string&) {
         // A hard link needs both temporary directories on one file system; otherwise this call
         // throws.
         std::filesystem::create_hard_link(disk->image, out + "/README.TXT");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case planted. Removing a symbolic or hard link takes away only the
    // name, so outside.txt and the disk image survive.
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    if (c.prepare != nullptr) c.prepare(out_, outside);
    const ts::RunResult r = run({"readme.txt", c.argument}, c.env);
    EXPECT_EQ(r.status, 1);
    // The file's report is expected before the error, since it is printed ahead of the attempt to
    // create the destination.
    EXPECT_EQ(r.output, banner + fat16_line + fat16_report("README  TXT") + cannot_create);
  }
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(std::to_string(std::filesystem::file_size(disk->image)), image_size);
  // dir_ is also the working directory of the runs, so a file written there instead of to the
  // drive would show up here.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"out", "outside.txt"}));
}

TEST_F(RungrabRows, AReopenThatFailsIsReported) {
#ifndef DISKMEND_FAILING_OPEN
  GTEST_SKIP() << "no preload library in this build";
#else
  // "*.bin" matches CHUNK.BIN and then CHUNK1.BIN; failing only the second shows that a copy
  // already finished is kept.
  const ts::RunResult r = program({"*.bin", "g:"}, disk->fat16.start)
                              .env("LD_PRELOAD", DISKMEND_FAILING_OPEN)
                              .env("DISKMEND_FAIL_REOPEN", "CHUNK1.BIN")
                              .run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner + fat16_line + fat16_report("CHUNK   BIN") +
                          fat16_report("CHUNK1  BIN") + cannot_create);
  // The file before is complete; the one that could not be reopened was created empty.
  EXPECT_TRUE(read_file(out_ + "/CHUNK.BIN") == disk->fat16.files.at("CHUNK.BIN"));
  EXPECT_EQ(names_in(out_), (std::set<std::string>{"CHUNK.BIN", "CHUNK1.BIN"}));
  EXPECT_EQ(std::filesystem::file_size(out_ + "/CHUNK1.BIN"), 0u);
#endif
}

TEST_F(RungrabRows, AFullDestinationEndsTheRunWithTheChunksWritten) {
  // CHUNK1.BIN is 8001h bytes long, so a limit of 8000h stops it at its last byte, while 1000
  // stops it inside its second sector (bytes 512 to 1023).
  for (const long limit : {0x8000L, 1000L}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const ts::RunResult r =
        program({"chunk1.bin", "g:"}, disk->fat16.start).file_size_limit(limit).run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + fat16_line + fat16_report("CHUNK1  BIN") + destination_full);
    const std::string& original = disk->fat16.files.at("CHUNK1.BIN");
    // What remains must be exactly the first `limit` bytes: nothing lost before the limit and no
    // partial file removed.
    EXPECT_TRUE(read_file(out_ + "/CHUNK1.BIN") ==
                original.substr(0, static_cast<std::size_t>(limit)));
  }
}

TEST_F(RungrabRows, NoWorkBufferNoCopy) {
#ifndef DISKMEND_FAILING_ALLOC
  GTEST_SKIP() << "no preload library in this build";
#else
  const ts::RunResult r = program({"*.*", "g:"}, disk->fat16.start).failing_allocation(1).run();
  EXPECT_EQ(r.status, 1);
  // The message follows the banner with no file-system line between them, so the run ends before
  // it reports on the volume.
  EXPECT_EQ(r.output, banner + ts::text::memory_short);
  EXPECT_TRUE(names_in(out_).empty());
#endif
}

// FAT12 is reported with FAT16 and computed like it.
TEST_F(RungrabRows, AFat12VolumeIsReadLikeFat16) {
  const std::string volume = dir_.file("fat12.img");
  // 4000 sectors at 2 per cluster give fewer than 2000 clusters, well within the FAT12 range.
  ASSERT_TRUE(ts::create_image(volume, 4000));
  ASSERT_TRUE(ts::tool_output({"mkfs.fat", "--invariant", "-F", "12", "-s", "2", volume}));
  const std::string contents = file_bytes("TWELVE.BIN", 5000);
  ASSERT_TRUE(copy_in(volume, 0, dir_.path(), "TWELVE.BIN", contents));
  const auto f = ts::parse_fsck_figures(ts::run_tool({"fsck.fat", "-v", "-n", volume}).output);
  ASSERT_TRUE(f);
  // Done only after mcopy and fsck.fat, which both need intact FATs. With the chains gone, the
  // 5000 bytes, five clusters of 1024, can only be found by reading on from the first cluster.
  ASSERT_TRUE(zero_sectors(volume, f->first_fat_sector, 2 * f->fat_sectors));
  const ts::RunResult r =
      run({"twelve.bin", "g:"}, {{"DOSDRIVE_E", volume}, {"DOSDRIVE_E_START", "0"}});
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output.substr(0, banner.size() + fat16_line.size()), banner + fat16_line);
  // The only file on a fresh volume starts in cluster 2, so its address is the first sector of the
  // data area.
  EXPECT_NE(r.output.find("ファイル論理アドレス：" + hex(f->data_area_sector) + "h\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(read_file(out_ + "/TWELVE.BIN") == contents);
}

}  // namespace
