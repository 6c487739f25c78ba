// SECTGET end to end: scripted answers, exact console transcripts, every failure row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <string>

#include "support/run_program.h"

namespace {

using testsupport::read_file;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Printed before the arguments are judged, so usage errors start with it as well.
const std::string banner = "\r\nSECTGET Ver 1.1  (C) 2026 diskmend\n\n";
const std::string lba_prompt = "保存する論理セクターアドレスを入力(HexDecimal)：";
const std::string count_prompt = "保存するセクター数を入力(Decimal)：";
const std::string name_prompt = "\nセクター情報を保存するﾌｧｲﾙ名を入力して下さい:";
const std::string overwrite_question =
    "既に同名のﾌｧｲﾙが存在しますが上書きしますか？( Y,y / etc):";
const std::string saved = "\n拡張INT 13hを使ってセクターをファイルに保存しました。\n";

// The console up to and including the name prompt's answer, for a read at `lba`.
std::string transcript_to_name(const std::string& lba) {
  // The input is not a terminal, so typed answers do not show up in the output; just a line end
  // follows each prompt. The address must be given as the program prints it, in upper-case hex
  // without leading zeros.
  return banner + lba_prompt + "\n" + count_prompt + "\n" + "読み取り中セクター：" + lba + "h\n" +
         name_prompt + "\n";
}

// A 32 MiB disk partitioned by sfdisk: 255 heads, 63 sectors, a FAT16 primary and an extended
// partition with one logical drive; every sector past the table carries its own number.
class SectGet : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("disk.img");
    // 32 MiB are 65536 sectors, so the last valid address is FFFFh.
    std::string bytes(32u << 20, '\0');
    // Starts at 1 to leave sector 0 zeroed for the partition table.
    for (std::size_t s = 1; s < bytes.size() / 512; ++s) {
      const auto n = static_cast<std::uint32_t>(s);
      bytes.replace(s * 512, 4, reinterpret_cast<const char*>(&n), 4);
    }
    testsupport::write_file(disk_, bytes);
    RunOptions sfdisk;
    // The disk is a plain file, so sfdisk is told not to have the kernel reread its table.
    sfdisk.args = {"--quiet", "--no-reread", "--no-tell-kernel", disk_};
    sfdisk.input = "label: dos\nlabel-id: 0x12345678\nunit: sectors\n"
                   "start=63, size=20000, type=6\nstart=20097, size=40000, type=f\n"
                   "start=20160, size=30000, type=b\n";
    const RunResult made = testsupport::run_program("/usr/sbin/sfdisk", sfdisk);
    // A fatal failure in SetUp keeps the test body from running on a disk without partitions.
    ASSERT_EQ(made.status, 0) << made.output << made.errors;
    // Read back after sfdisk, because it has written the master boot record and an extended boot
    // record over the numbered sectors. This copy is what the saved files are compared with.
    image_ = read_file(disk_);
  }

  RunResult run(const std::string& input, std::map<std::string, std::string> env = {},
                std::vector<std::string> args = {"80"}) {
    RunOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    // A caller that maps HDD80 itself keeps its own image; the missing-image case relies on this.
    if (!o.env.count("HDD80")) o.env["HDD80"] = disk_;
    o.input = input;
    // Relative file names typed as answers land in the test's own directory.
    o.cwd = dir_.path();
    return testsupport::run_program(testsupport::program_path("sectget"), o);
  }

  std::string sectors(std::uint32_t lba, std::uint32_t count) const {
    // Reads from the copy in memory, so a change to the disk by the program cannot hide in the
    // comparison. substr cuts a run that passes the end short without an error.
    return image_.substr(std::size_t{lba} * 512, std::size_t{count} * 512);
  }

  TempDir dir_;
  std::string disk_;
  std::string image_;
};

TEST_F(SectGet, SavesTheMasterBootRecordWithTheExactTranscript) {
  const RunResult r = run("0\n1\nmbr.bin\n");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, transcript_to_name("0") + saved);
  const std::string mbr = read_file(dir_.file("mbr.bin"));
  ASSERT_EQ(mbr.size(), 512u);
  EXPECT_TRUE(mbr == sectors(0, 1));
  // 1C2h is the type byte of the first table entry: the table starts at 1BEh and the type is 4
  // bytes in.
  EXPECT_EQ(static_cast<unsigned char>(mbr[0x1C2]), 0x06);  // sfdisk's first entry
}

TEST_F(SectGet, SavesOneHundredTwentySixSectorsAnywhere) {
  // 4E81h is 20097, the first sector of the extended partition, and 3Fh that of the primary one.
  // FF82h is 65410, so 126 sectors from there end exactly with the disk.
  for (const std::string lba : {"4E81", "3F", "FF82"}) {
    const RunResult r = run(lba + "\n126\nrun-" + lba + ".bin\n");
    EXPECT_EQ(r.status, 0) << lba;
    EXPECT_EQ(r.output, transcript_to_name(lba) + saved);
    // Compared as a whole (a mismatch would print 64 KiB of bytes).
    EXPECT_TRUE(read_file(dir_.file("run-" + lba + ".bin")) ==
                sectors(static_cast<std::uint32_t>(std::stoul(lba, nullptr, 16)), 126))
        << lba;
  }
}

TEST_F(SectGet, ShiftJisAndUtf8TerminalsGetTheSameTexts) {
  // Each run saves under a name of its own; a repeated one would bring up the overwrite question
  // and change the transcript.
  const RunResult utf8 = run("0\n1\na.bin\n", {{"LANG", "C.UTF-8"}});
  const RunResult sjis = run("0\n1\nb.bin\n", {{"LANG", "ja_JP.SJIS"}});
  // LC_ALL has to win over LANG here, which names UTF-8.
  const RunResult cp932 = run("0\n1\nc.bin\n", {{"LC_ALL", "ja_JP.cp932"}, {"LANG", "C.UTF-8"}});
  ASSERT_EQ(utf8.status, 0);
  RunOptions iconv;
  iconv.args = {"-f", "UTF-8", "-t", "CP932"};
  iconv.input = utf8.output;
  const RunResult expected = testsupport::run_program("/usr/bin/iconv", iconv);
  ASSERT_EQ(expected.status, 0);
  // The conversion by iconv is the measure, so the Japanese texts need not be repeated here in
  // Shift-JIS.
  EXPECT_EQ(sjis.output, expected.output);
  EXPECT_EQ(cp932.output, expected.output);
  EXPECT_NE(sjis.output, utf8.output);
}

TEST_F(SectGet, UsageErrors) {
  const std::string usage = "\nUsage:SECTGET Drv_No(80,81,..)\n";
  // In turn: no argument, one too many, a drive number too short, one too long, and one of the
  // right length that names no hard disk.
  const std::vector<std::vector<std::string>> cases = {{}, {"80", "81"}, {"8"}, {"800"}, {"90"}};
  for (const auto& args : cases) {
    const RunResult r = run("", {}, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + usage);
  }
}

TEST_F(SectGet, FailureRowsEndWithTheirMessage) {
  struct Case {
    std::string name, input, faults, expected_tail;
  };
  const std::string no_ext = "拡張INT 13h でサポートされたHDDが見つかりません\n";
  // 126 sectors is the most one run saves, so 127 is the first count refused. A negative count
  // ends with the message for too many, not with the one for zero. The row without extensions has
  // no input because the program must stop before its first prompt.
  const std::vector<Case> cases = {
      {"no extensions", "", "noext", no_ext},
      {"count 0", "0\n0\n", "", lba_prompt + "\n" + count_prompt + "\n" +
                                   "\nセクター数は１以上を指定して下さい。\n"},
      {"count 127", "0\n127\n", "", lba_prompt + "\n" + count_prompt + "\n" +
                                        "\n保存するセクター数が大きすぎます。\n"},
      {"count -1", "0\n-1\n", "", lba_prompt + "\n" + count_prompt + "\n" +
                                      "\n保存するセクター数が大きすぎます。\n"},
      // One bad sector anywhere in the run fails the single read with the start address.
      {"read fails", "100\n126\nx.bin\n", "bad=150:40",
       lba_prompt + "\n" + count_prompt + "\n" + "読み取り中セクター：100h\n" +
           "\n\nエラー発生セクター：100h ステータス：40h\n\n"},
      {"past the end", "FFFF\n2\nx.bin\n", "",
       lba_prompt + "\n" + count_prompt + "\n" + "読み取り中セクター：FFFFh\n" +
           "\n\nエラー発生セクター：FFFFh ステータス：Ah\n\n"},
      {"end of input", "0\n", "", lba_prompt + "\n" + count_prompt + "\n処理は中断されました！\n"},
  };
  for (const Case& c : cases) {
    // The fault address is hexadecimal: 150h lies inside the run 100h to 17Dh, but the message
    // names 100h, where the read began. FFFFh with 2 sectors fails because 10000h is past the end.
    const RunResult r = run(c.input, {{"HDD80_FAULTS", c.faults}});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, banner + c.expected_tail) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("x.bin"))) << c.name;
  }
  // A missing image ends like a drive without the extensions, before anything is asked.
  const RunResult absent = run("", {{"HDD80", dir_.file("missing.img")}});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.output, banner + no_ext);
}

TEST_F(SectGet, NonNumbersAndOverlongNamesAskAgain) {
  const std::string long_name(76, 'n');
  // Four lines lead to three address prompts: "zz" is refused, the blank line is skipped without a
  // new prompt, "1G" is refused although it starts with a hex digit, and 3F is taken. The
  // 76-character name is one too long and is asked for again as a whole.
  const RunResult r = run("zz\n\n  1G\n3F\nmany\n1\n" + long_name + "\nok.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + lba_prompt + "\n" + lba_prompt + "\n" + lba_prompt + "\n" +
                          count_prompt + "\n" + count_prompt + "\n" +
                          "読み取り中セクター：3Fh\n" + name_prompt + "\n" + name_prompt + "\n" +
                          saved);
  EXPECT_TRUE(read_file(dir_.file("ok.bin")) == sectors(0x3F, 1));
  const std::string longest(75, 'm');
  // 75 characters is the longest name accepted, and the file must exist under the full name.
  EXPECT_EQ(run("0\n1\n" + longest + "\n").status, 0);
  EXPECT_EQ(read_file(dir_.file(longest)).size(), 512u);
}

TEST_F(SectGet, OverwriteQuestion) {
  const std::string existing = dir_.file("old.bin");
  const std::string old_contents(2000, 'o');
  const std::string asked = transcript_to_name("0") + overwrite_question;
  // Each refusal is a single key without a line end after it, since the question reads one key.
  // Anything but Y or y refuses, Enter included, and a refused key is not echoed.
  for (const std::string refusal : {"n", "\n", "N", "q"}) {
    testsupport::write_file(existing, old_contents);
    const RunResult r = run("0\n1\nold.bin\n" + refusal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, asked + "\n処理は中断されました！\n");
    EXPECT_EQ(read_file(existing), old_contents);
  }
  for (const std::string yes : {"y", "Y"}) {
    testsupport::write_file(existing, old_contents);
    const RunResult r = run("0\n2\nold.bin\n" + yes);
    EXPECT_EQ(r.status, 0);
    // Only an accepted key is echoed, ahead of the line end.
    EXPECT_EQ(r.output, transcript_to_name("0") + overwrite_question + yes + "\n" + saved);
    EXPECT_TRUE(read_file(existing) == sectors(0, 2));  // shorter than before: replaced completely
  }
  // End of input at the question writes nothing.
  testsupport::write_file(existing, old_contents);
  const RunResult eof = run("0\n1\nold.bin\n");
  EXPECT_EQ(eof.status, 1);
  EXPECT_EQ(eof.output, asked + "\n処理は中断されました！\n");
  EXPECT_EQ(read_file(existing), old_contents);
}

TEST_F(SectGet, FilesThatCannotBeCreatedOrFilled) {
  // The sectors are read before the name is asked for, so this failure comes after the complete
  // read transcript.
  const RunResult nodir = run("0\n1\nno/such/dir.bin\n");
  EXPECT_EQ(nodir.status, 1);
  EXPECT_EQ(nodir.output, transcript_to_name("0") + "\n保存ファイルを作成できません！\n");

  // A file-size limit below the data: the file is created, the write comes up short.
  RunOptions limited;
  // Built by hand because run() has no parameter for the size limit.
  limited.args = {"80"};
  limited.env = {{"HDD80", disk_}};
  limited.input = "0\n4\nshort.bin\n";
  limited.cwd = dir_.path();
  // Four sectors are 2048 bytes, so the limit is reached partway through the write.
  limited.file_size_limit = 1000;
  const RunResult r = testsupport::run_program(testsupport::program_path("sectget"), limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, transcript_to_name("0") + "\n保存メディアの容量が不足です。\n");
  // The file that came up short is left in place.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("short.bin")));

  // A full device: the overwrite is confirmed, then the write fails.
  const RunResult full = run("0\n1\n/dev/full\ny");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.output,
            transcript_to_name("0") + overwrite_question + "y\n" + "\n保存メディアの容量が不足です。\n");
}

TEST_F(SectGet, ReadOnlyAccessLeavesTheDiskAlone) {
  // Without write permission, an ordinary user's attempt to open the disk for writing would fail,
  // so success shows that reading is enough.
  chmod(disk_.c_str(), 0444);
  const RunResult r = run("0\n1\nro.bin\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(dir_.file("ro.bin")) == sectors(0, 1));
  EXPECT_TRUE(read_file(disk_) == image_);
}

} // namespace

namespace {

#ifdef DISKMEND_FAILING_ALLOC
// Needs the allocation library the build names in DISKMEND_FAILING_ALLOC, and is left out where
// that is not defined.
TEST(SectGetMemory, EitherBufferMissingEndsWithTheMemoryMessage) {
  const std::string banner = "\r\nSECTGET Ver 1.1  (C) 2026 diskmend\n\n";
  for (const char* failing : {"1", "2"}) {  // work_buffer, then verify_buffer
    RunOptions o;
    o.args = {"80"};
    // No HDD80 is mapped, yet the memory message is expected and not the one for a missing disk:
    // the buffers are obtained before the drive is looked for.
    o.env = {{"LD_PRELOAD", DISKMEND_FAILING_ALLOC}, {"DISKMEND_FAIL_LARGE_ALLOC", failing}};
    const RunResult r = testsupport::run_program(testsupport::program_path("sectget"), o);
    EXPECT_EQ(r.status, 1) << failing;
    EXPECT_EQ(r.output, banner + "作業用のメモリーが足りません。\n") << failing;
  }
}
#endif

} // namespace
