// What the programs ask of a medium whose bad sectors fail every read over them (the
// failing_reads preload, which logs every read of the disk image, and the fault file with a
// loop device over it, which the kernel itself fails): a failed request is split
// into one read of each sector up to the bad one, the program's own sector-by-sector pass over
// the run is answered from what the split moved, no failed one-sector request is read again,
// and a signal during a slow split ends the program before the split's next read.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "support/fault_file.h"
#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/messages.h"
#include "support/pipe_runner.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;
using ts::PipeRunner;
using ts::ProgramRun;
using ts::TempDir;

// The fault file, and a loop device over it (read ahead from its medium), with bad sectors in
// four runs of 126, two of them next to each other across a run boundary: each failing run costs
// its own failed read and one per bad sector, and no sector is read more than twice.
TEST(MediumReadsOnTheFaultFile, EachFailingRunAndEachBadSectorFailOnce) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  ts::write_numbered_image(image, 4096, true);
  const std::set<unsigned> bad = {300, 301, 1000, 1133, 1134, 2400};
  const unsigned failing_runs = 5;  // 252-377, 882-1007, 1008-1133, 1134-1259, 2394-2519
  ts::FaultFile disk(image, ts::layout_lines("bad", {bad.begin(), bad.end()}));
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  std::unique_ptr<ts::LoopDevice> loop;
  if (geteuid() == 0) loop = std::make_unique<ts::LoopDevice>(disk.path(), 512, true);
  for (const bool on_loop : {false, true}) {
    SCOPED_TRACE(on_loop ? "loop device" : "file");
    if (on_loop && (loop == nullptr || loop->name().empty())) continue;
    disk.reset_stats();
    const ts::RunResult r = ProgramRun("surfscan")
                                .drive(0x80, on_loop ? loop->name() : disk.path())
                                .args({"80", "/S"})
                                .run();
    EXPECT_EQ(r.status, 0) << r.errors;
    for (unsigned s : bad) {
      EXPECT_NE(r.output.find(ts::text::sector_error(s, "10")), std::string::npos) << s;
    }
    const ts::FaultStats stats = disk.stats();
    ASSERT_TRUE(stats.read);
    EXPECT_LE(stats.failed_reads, failing_runs + bad.size());
    for (unsigned s = 0; s < 4096; ++s) {
      EXPECT_GE(stats.reads_of(s), 1u) << s;
      EXPECT_LE(stats.reads_of(s), 2u) << s;
    }
  }
}

#ifdef DISKMEND_FAILING_READS

constexpr unsigned disk_sectors = 1000;

// The reads of the disk image the preload logged: how often each sector was read (failed reads
// included) and how many reads failed.
struct MediumReads {
  std::map<unsigned, unsigned> per_sector;
  unsigned failed = 0;
  unsigned single_sector = 0;  // one-sector reads
};

MediumReads medium_reads(const std::string& log) {
  MediumReads reads;
  std::ifstream in(log);
  long long offset = 0, length = 0, result = 0;
  while (in >> offset >> length >> result) {
    if (result < 0) ++reads.failed;
    if (length == 512) ++reads.single_sector;
    for (long long s = offset / 512; s < (offset + length) / 512; ++s) {
      ++reads.per_sector[static_cast<unsigned>(s)];
    }
  }
  return reads;
}

class MediumReadsTest : public ::testing::Test {
 protected:
  void SetUp() override { master_ = ts::write_numbered_image(disk_, disk_sectors, true); }

  ProgramRun on_failing_medium(ProgramRun run, const std::string& bad) const {
    return run.env({{"LD_PRELOAD", DISKMEND_FAILING_READS},
                    {"DISKMEND_MEDIUM_NAME", "disk.img"},
                    {"DISKMEND_MEDIUM_LOG", log_},
                    {"DISKMEND_MEDIUM_BAD", bad}});
  }

  ts::TempDir dir_;
  std::string disk_ = dir_.file("disk.img");
  std::string work_ = dir_.file("work.img");
  std::string log_ = dir_.file("reads.log");
  std::string master_;
};

// Bad sectors in three runs of 126 (7Eh-FBh twice and once at its end, FCh-179h, 1F8h-275h at
// its first sector): each failing run costs its own failed read and one per bad sector, and a
// good sector of a failing run is read by the run's read and once more, never a third time.
TEST_F(MediumReadsTest, AFailingRunIsReadOnceAndEachOfItsSectorsOnceMore) {
  const std::set<unsigned> bad = {130, 131, 200, 251, 300, 504};
  const std::string bad_list = "130-131,200,251,300,504";
  const std::set<unsigned> failing_runs = {1, 2, 4};
  ts::write_file(work_, std::string(master_.size(), '\xEE'));
  struct Case {
    const char* name;
    ProgramRun run;
  };
  const Case cases[] = {
      {"surfscan /S", ProgramRun("surfscan").drive(0x80, disk_).args({"80", "/S"})},
      {"dupdisk",
       ProgramRun("dupdisk").drive(0x80, disk_).drive(0x81, work_).args({"80-81"}).input("\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log_.c_str());
    const ts::RunResult r = on_failing_medium(c.run, bad_list).run();
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    for (unsigned s : bad) {
      const std::string line = "エラー発生セクター：" + ts::text::hex(s) + "h ステータス：10h";
      EXPECT_NE(r.output.find(line), std::string::npos) << s;
    }
    const MediumReads reads = medium_reads(log_);
    EXPECT_LE(reads.failed, failing_runs.size() + bad.size());
    for (unsigned run : failing_runs) {
      for (unsigned s = run * 126; s < run * 126 + 126; ++s) {
        EXPECT_GE(reads.per_sector.at(s), 1u) << s;
        if (bad.count(s) == 0) {
          EXPECT_LE(reads.per_sector.at(s), 2u) << s;
        }
      }
    }
  }
  // The copy holds every sector the master gave and leaves the bad ones as they were.
  const std::string copy = ts::read_file(work_);
  ASSERT_EQ(copy.size(), master_.size());
  for (unsigned s = 0; s < disk_sectors; ++s) {
    const std::string expected =
        bad.count(s) != 0 ? std::string(512, '\xEE') : master_.substr(s * 512, 512);
    ASSERT_EQ(copy.substr(s * 512, 512), expected) << s;
  }
}

// Run 7Eh-FBh fails at its last sector and every read over it takes 100 ms: the split of its
// sectors would take 12.5 s, a signal ends the scan after at most one of them.
TEST_F(MediumReadsTest, ASignalEndsTheSplitBeforeItsNextRead) {
  PipeRunner scan;
  ASSERT_TRUE(on_failing_medium(ProgramRun("surfscan").drive(0x80, disk_).args({"80"}), "251")
                  .env({{"DISKMEND_MEDIUM_SLOW", "126-251"}, {"DISKMEND_MEDIUM_SLOW_MS", "100"}})
                  .start_on(scan))
      << scan.error();
  ASSERT_TRUE(scan.expect(ts::text::reading(0x7E, "\r"), 10000)) << scan.output();
  ASSERT_TRUE(scan.send_signal(SIGTERM));
  EXPECT_EQ(scan.wait_exit(4000), 1) << scan.output();
  EXPECT_TRUE(scan.output().ends_with(ts::text::aborted)) << scan.output();
  EXPECT_LE(medium_reads(log_).single_sector, 2u);
}

#else
TEST(MediumReadsTest, NeedsThePreload) { GTEST_SKIP() << "no preload in sanitizer builds"; }
#endif

}  // namespace
