// SECTGET end to end: scripted answers, exact console transcripts, every failure row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <string>

#include "support/fixtures.h"
#include "support/messages.h"
#include "support/program_run.h"
#include "support/transcript.h"

namespace {

using namespace testsupport;

const std::string banner = "\r\nSECTGET Ver 1.1  (C) 2026 diskmend\n\n";
const std::string lba_prompt = "保存する論理セクターアドレスを入力(HexDecimal)：";
const std::string count_prompt = "保存するセクター数を入力(Decimal)：";

// The console up to and including the name prompt's answer, for a read at `lba`.
std::string transcript_to_name(const std::string& lba) {
  return banner + lba_prompt + "\n" + count_prompt + "\n" + "読み取り中セクター：" + lba + "h\n" +
         text::save_name_prompt + "\n";
}

// A 32 MiB disk partitioned by sfdisk: 255 heads, 63 sectors, a FAT16 primary and an extended
// partition with one logical drive; every sector past the table carries its own number.
class SectGet : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = testsupport::make_sfdisk_image(
        disk_, 65536, 0x12345678,
        "start=63, size=20000, type=6\nstart=20097, size=40000, type=f\n"
        "start=20160, size=30000, type=b\n");
    ASSERT_TRUE(made);
    image_ = *made;
  }

  // SECTGET on drive 80 in the test's directory, answering with `input`.
  ProgramRun sectget(const std::string& input) const {
    return ProgramRun("sectget").drive(0x80, disk_).args({"80"}).input(input).in(dir_.path());
  }

  std::string sectors(std::uint32_t lba, std::uint32_t count) const {
    return image_.substr(std::size_t{lba} * 512, std::size_t{count} * 512);
  }

  TempDir dir_;
  std::string disk_ = dir_.file("disk.img");
  std::string image_;
};

TEST_F(SectGet, SavesTheMasterBootRecordWithTheExactTranscript) {
  const RunResult r = sectget("0\n1\nmbr.bin\n").run();
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, transcript_to_name("0") + text::sectors_saved);
  const std::string mbr = read_file(dir_.file("mbr.bin"));
  ASSERT_EQ(mbr.size(), 512u);
  EXPECT_TRUE(mbr == sectors(0, 1));
  EXPECT_EQ(static_cast<unsigned char>(mbr[0x1C2]), 0x06);  // sfdisk's first entry
}

TEST_F(SectGet, SavesOneHundredTwentySixSectorsAnywhere) {
  for (const std::string lba : {"4E81", "3F", "FF82"}) {
    const RunResult r = sectget(lba + "\n126\nrun-" + lba + ".bin\n").run();
    EXPECT_EQ(r.status, 0) << lba;
    EXPECT_EQ(r.output, transcript_to_name(lba) + text::sectors_saved);
    // Compared as a whole (a mismatch would print 64 KiB of bytes).
    EXPECT_TRUE(read_file(dir_.file("run-" + lba + ".bin")) ==
                sectors(static_cast<std::uint32_t>(std::stoul(lba, nullptr, 16)), 126))
        << lba;
  }
}

TEST_F(SectGet, ShiftJisAndUtf8TerminalsGetTheSameTexts) {
  const RunResult utf8 = sectget("0\n1\na.bin\n").env("LANG", "C.UTF-8").run();
  const RunResult sjis = sectget("0\n1\nb.bin\n").env("LANG", "ja_JP.SJIS").run();
  const RunResult cp932 =
      sectget("0\n1\nc.bin\n").env({{"LC_ALL", "ja_JP.cp932"}, {"LANG", "C.UTF-8"}}).run();
  ASSERT_EQ(utf8.status, 0);
  const std::string expected = testsupport::iconv("UTF-8", "CP932", utf8.output);
  EXPECT_EQ(sjis.output, expected);
  EXPECT_EQ(cp932.output, expected);
  EXPECT_NE(sjis.output, utf8.output);
}

TEST_F(SectGet, FailureRowsEndWithTheirMessage) {
  struct Case {
    std::string name, input, faults, expected_tail;
  };
  const std::vector<Case> cases = {
      {"count 0", "0\n0\n", "", lba_prompt + "\n" + count_prompt + "\n" + text::count_zero},
      {"count 127", "0\n127\n", "",
       lba_prompt + "\n" + count_prompt + "\n" + "\n保存するセクター数が大きすぎます。\n"},
      {"count -1", "0\n-1\n", "",
       lba_prompt + "\n" + count_prompt + "\n" + "\n保存するセクター数が大きすぎます。\n"},
      // One bad sector anywhere in the run fails the single read with the start address.
      {"read fails", "100\n126\nx.bin\n", "bad=150:40",
       lba_prompt + "\n" + count_prompt + "\n" + "読み取り中セクター：100h\n" +
           text::sector_error(0x100, "40")},
      {"past the end", "FFFF\n2\nx.bin\n", "",
       lba_prompt + "\n" + count_prompt + "\n" + "読み取り中セクター：FFFFh\n" +
           text::sector_error(0xFFFF, "A")},
      {"end of input", "0\n", "", lba_prompt + "\n" + count_prompt + text::aborted},
  };
  for (const Case& c : cases) {
    const RunResult r = sectget(c.input).faults(0x80, c.faults).run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.output, banner + c.expected_tail) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("x.bin"))) << c.name;
  }
}

TEST_F(SectGet, NonNumbersAndOverlongNamesAskAgain) {
  const std::string long_name(76, 'n');
  const RunResult r = sectget("zz\n\n  1G\n3F\nmany\n1\n" + long_name + "\nok.bin\n").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, banner + lba_prompt + "\n" + lba_prompt + "\n" + lba_prompt + "\n" +
                          count_prompt + "\n" + count_prompt + "\n" + "読み取り中セクター：3Fh\n" +
                          text::save_name_prompt + "\n" + text::save_name_prompt + "\n" +
                          text::sectors_saved);
  EXPECT_TRUE(read_file(dir_.file("ok.bin")) == sectors(0x3F, 1));
  const std::string longest(75, 'm');
  EXPECT_EQ(sectget("0\n1\n" + longest + "\n").run().status, 0);
  EXPECT_EQ(read_file(dir_.file(longest)).size(), 512u);
}

TEST_F(SectGet, OverwriteQuestion) {
  const std::string existing = dir_.file("old.bin");
  const std::string old_contents(2000, 'o');
  const std::string asked = transcript_to_name("0") + text::overwrite_question;
  for (const std::string refusal : {"n", "\n", "N", "q"}) {
    testsupport::write_file(existing, old_contents);
    const RunResult r = sectget("0\n1\nold.bin\n" + refusal).run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, asked + text::aborted);
    EXPECT_EQ(read_file(existing), old_contents);
  }
  for (const std::string yes : {"y", "Y"}) {
    testsupport::write_file(existing, old_contents);
    const RunResult r = sectget("0\n2\nold.bin\n" + yes).run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, transcript_to_name("0") + text::overwrite_question + yes + "\n" +
                            text::sectors_saved);
    EXPECT_TRUE(read_file(existing) == sectors(0, 2));  // shorter than before: replaced completely
  }
  // End of input at the question writes nothing.
  testsupport::write_file(existing, old_contents);
  const RunResult eof = sectget("0\n1\nold.bin\n").run();
  EXPECT_EQ(eof.status, 1);
  EXPECT_EQ(eof.output, asked + text::aborted);
  EXPECT_EQ(read_file(existing), old_contents);
}

TEST_F(SectGet, FilesThatCannotBeCreatedOrFilled) {
  const RunResult nodir = sectget("0\n1\nno/such/dir.bin\n").run();
  EXPECT_EQ(nodir.status, 1);
  EXPECT_EQ(nodir.output, transcript_to_name("0") + text::cannot_create);

  // A file-size limit below the data: the file is created, the write comes up short.
  const RunResult r = sectget("0\n4\nshort.bin\n").file_size_limit(1000).run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, transcript_to_name("0") + text::medium_full);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("short.bin")));

  // A device is no save file: refused before the overwrite question, nothing written to it.
  const RunResult full = sectget("0\n1\n/dev/full\ny").run();
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.output, transcript_to_name("0") + text::cannot_create);
}

TEST_F(SectGet, ReadOnlyAccessLeavesTheDiskAlone) {
  chmod(disk_.c_str(), 0444);
  const RunResult r = sectget("0\n1\nro.bin\n").run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(dir_.file("ro.bin")) == sectors(0, 1));
  EXPECT_TRUE(read_file(disk_) == image_);
}

}  // namespace
