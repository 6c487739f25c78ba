// A failing disk for whole-program runs: the fault file (tests/fuse/fault_file.cpp) mounted in a
// temporary directory over a backing image, its path() a file whose chosen sectors fail, read
// slowly, fail once, refuse writes, drop them or hold them in a cache that the next flush fails
// and loses, as the layout says; stats() what it was asked.
// The mount ends with the object, also when a test fails (and, should the test program die, the
// fault file unmounts itself). mounted() is false, with the reason, where the machine has no
// /dev/fuse or the build no libfuse3: callers skip with it.
//
//   FaultFile disk(image, "bad 1000-1003\nweak 2000\nslow 3000 2000\n");
//   if (!disk.mounted()) GTEST_SKIP() << disk.reason();
//   ... ProgramRun("surfscan").drive(0x80, disk.path()) ...
//   EXPECT_EQ(disk.stats().failed_reads, 4u);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testsupport {

// What the fault file was asked since it was mounted or its counts were last reset.
struct FaultStats {
  bool read = false;  // the stats could be read at all
  std::uint64_t reads = 0, failed_reads = 0;
  std::uint64_t writes = 0, failed_writes = 0, dropped_writes = 0;
  std::vector<std::uint32_t> sector_reads;  // how often each sector was read, by number
  std::uint32_t reads_of(std::uint64_t sector) const {
    return sector < sector_reads.size() ? sector_reads[sector] : 0;
  }
};

class FaultFile {
 public:
  // Mounts the fault file over `backing` (kept, and changed by the writes that reach it) with
  // `layout`: lines "<bad|weak|slow|wfail|wdrop|wcache> <first>[-<last>] [<ms>]", decimal
  // sectors.
  FaultFile(const std::string& backing, const std::string& layout);
  ~FaultFile();
  FaultFile(const FaultFile&) = delete;
  FaultFile& operator=(const FaultFile&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  // The failing file.
  std::string path() const { return dir_.path() + "/mnt/disk"; }
  FaultStats stats() const;
  // Every count back to 0 and the weak sectors failing once more.
  void reset_stats() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

// The layout lines for `sectors`, one "<kind> N" line a sector.
std::string layout_lines(const std::string& kind, const std::vector<std::uint32_t>& sectors);

}  // namespace testsupport
