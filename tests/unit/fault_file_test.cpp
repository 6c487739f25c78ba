// The fault file the real-fault tests stand on: each kind of sector fails as its layout says,
// for O_DIRECT requests of the file and of a loop device over it alike, and its counts say what
// reached it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fault_file.h"
#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/run_program.h"

namespace {

using namespace testsupport;

constexpr std::size_t sector_bytes = 512;

struct Aligned {
  void* bytes = nullptr;
  Aligned() {
    if (posix_memalign(&bytes, 4096, 8 * sector_bytes) != 0) std::abort();
  }
  ~Aligned() { std::free(bytes); }
};

// One direct request of `count` sectors at `sector`: 0, or the errno it failed with.
int transfer(int fd, bool write, std::uint32_t sector, unsigned count) {
  static Aligned buffer;
  const auto offset = static_cast<off_t>(sector * sector_bytes);
  if (write) std::memset(buffer.bytes, 0x77, 8 * sector_bytes);
  const ssize_t done = write ? pwrite(fd, buffer.bytes, count * sector_bytes, offset)
                             : pread(fd, buffer.bytes, count * sector_bytes, offset);
  if (done < 0) return errno;
  return done == static_cast<ssize_t>(count * sector_bytes) ? 0 : -1;
}

class FaultFileKinds : public ::testing::TestWithParam<bool> {};

TEST_P(FaultFileKinds, EachKindFailsAsItsLayoutSays) {
  const bool through_loop = GetParam();
  if (through_loop && geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  TempDir dir;
  const std::string image = dir.file("disk.img");
  const std::string original = write_numbered_image(image, 2048, true);
  FaultFile disk(image, "bad 100\nweak 200\nslow 300 300\nwfail 400\nwdrop 500\n");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  std::string path = disk.path();
  LoopDevice loop(through_loop ? disk.path() : image, 512);
  if (through_loop) {
    if (loop.name().empty()) GTEST_SKIP() << "no loop device over the fault file here";
    path = loop.name();
  }
  const int fd = open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  disk.reset_stats();

  EXPECT_EQ(transfer(fd, false, 96, 8), EIO);   // a bad sector fails its whole request
  EXPECT_EQ(transfer(fd, false, 99, 1), 0);     // its neighbour reads
  EXPECT_EQ(transfer(fd, false, 100, 1), EIO);  // and it fails every time
  EXPECT_EQ(transfer(fd, false, 200, 1), EIO);  // a weak sector fails once
  EXPECT_EQ(transfer(fd, false, 200, 1), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer(fd, false, 300, 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(transfer(fd, true, 399, 2), EIO);  // a write touching wfail changes nothing
  EXPECT_EQ(transfer(fd, true, 499, 2), 0);    // a dropped sector keeps what it had
  close(fd);

  const FaultStats s = disk.stats();
  ASSERT_TRUE(s.read);
  EXPECT_EQ(s.reads, 6u);
  EXPECT_EQ(s.failed_reads, 3u);
  EXPECT_EQ(s.failed_writes, 1u);
  EXPECT_EQ(s.dropped_writes, 1u);
  EXPECT_EQ(s.reads_of(96), 1u);
  EXPECT_EQ(s.reads_of(100), 2u);
  EXPECT_EQ(s.reads_of(200), 2u);
  EXPECT_EQ(s.reads_of(101), 1u);
  EXPECT_EQ(s.reads_of(104), 0u);
  std::string expected = original;
  expected.replace(499 * sector_bytes, sector_bytes, sector_bytes, '\x77');
  EXPECT_TRUE(read_file(image) == expected);
}

INSTANTIATE_TEST_SUITE_P(FileAndLoopDevice, FaultFileKinds, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "loop" : "file"; });

}  // namespace
