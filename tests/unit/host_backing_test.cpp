// The host backing on its own: in-memory sectors with the fault list applied by address, and
// image files seen from a start offset, as DOS volume drives inside whole-disk images use them.
#include "platform/host/host_backing.h"

#include <gtest/gtest.h>

#include "platform/host/direct_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/run_program.h"

namespace {

constexpr std::size_t kSector = 512;

// Sectors whose every byte is their own address (low byte) plus one.
std::vector<std::uint8_t> numbered(unsigned sectors, std::size_t tail = 0) {
  std::vector<std::uint8_t> bytes(sectors * kSector + tail);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i / kSector + 1);
  return bytes;
}

std::uint8_t first_byte_of(const std::vector<std::uint8_t>& buffer, unsigned sector) {
  return buffer[sector * kSector];
}

TEST(HostBackingMemory, TransfersStopAtTheEndWithThePastEndStatus) {
  host::Backing b;
  host::open_memory(b, numbered(8, 100));  // the partial last sector is no sector
  EXPECT_EQ(host::total_sectors(b), 8u);
  std::vector<std::uint8_t> buffer(4 * kSector, 0xEE);
  EXPECT_EQ(host::read(b, 6, 4, buffer.data()), host::status_past_end);
  EXPECT_EQ(first_byte_of(buffer, 0), 7);
  EXPECT_EQ(first_byte_of(buffer, 1), 8);
  EXPECT_EQ(first_byte_of(buffer, 2), 0xEE);  // nothing past the end was moved
  std::vector<std::uint8_t> ones(2 * kSector, 0x55);
  EXPECT_EQ(host::write(b, 7, 2, ones.data()), host::status_past_end);
  EXPECT_EQ(host::read(b, 7, 1, buffer.data()), 0);
  EXPECT_EQ(first_byte_of(buffer, 0), 0x55);
  EXPECT_EQ(host::read(b, 3, 0, buffer.data()), 0);
}

TEST(HostBackingMemory, FaultsApplyByAddress) {
  host::Backing b;
  host::open_memory(b, numbered(16));
  b.faults = *bios::parse_faults("bad=5:40;vbad=8-9;wbad=C:22;lostwrite=3");
  std::vector<std::uint8_t> buffer(8 * kSector, 0);
  EXPECT_EQ(host::read(b, 2, 4, buffer.data()), 0x40);
  EXPECT_EQ(first_byte_of(buffer, 2), 5);            // sectors 2..4 arrived before the bad one
  EXPECT_EQ(host::read(b, 6, 4, buffer.data()), 0);  // vbad passes ordinary reads
  EXPECT_EQ(host::read_medium(b, 6, 4, buffer.data()), 0x10);
  std::vector<std::uint8_t> zeros(8 * kSector, 0);
  EXPECT_EQ(host::write(b, 0xA, 4, zeros.data()), 0x22);
  EXPECT_EQ(host::write(b, 2, 2, zeros.data()), 0);
  ASSERT_EQ(host::read(b, 0, 0xE, buffer.data()), 0x40);
  EXPECT_EQ(first_byte_of(buffer, 2), 0);  // written
  EXPECT_EQ(first_byte_of(buffer, 3), 4);  // lostwrite: reported written, unchanged
}

TEST(HostBackingMemory, ReadOnlyBackingsAndTheReadonlyFaultRefuseWrites) {
  std::vector<std::uint8_t> sector(kSector, 0);
  host::Backing locked;
  host::open_memory(locked, numbered(2), false);
  EXPECT_EQ(host::write(locked, 0, 1, sector.data()), host::status_write_protected);
  host::Backing faulted;
  host::open_memory(faulted, numbered(2));
  faulted.faults.readonly = true;
  EXPECT_EQ(host::write(faulted, 0, 1, sector.data()), host::status_write_protected);
  host::Backing closed;
  EXPECT_EQ(host::write(closed, 0, 1, sector.data()), host::status_write_protected);
  EXPECT_NE(host::read(closed, 0, 1, sector.data()), 0);
}

class HostBackingFile : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string image = dir.path() + "/disk.img";
  void SetUp() override {
    ASSERT_TRUE(testsupport::create_image(image, 10));
    for (std::uint32_t s = 0; s < 10; ++s) {
      Sector sector{};
      sector.fill(static_cast<std::uint8_t>(s + 1));
      ASSERT_TRUE(testsupport::write_image_sector(image, s, sector));
    }
  }
};

TEST_F(HostBackingFile, AStartOffsetShiftsEveryAddressAndTheSize) {
  host::Backing b;
  ASSERT_TRUE(host::open_path(b, image, 4, true));
  EXPECT_TRUE(b.writable);
  EXPECT_EQ(host::total_sectors(b), 6u);
  std::vector<std::uint8_t> buffer(3 * kSector + 1);
  EXPECT_EQ(host::read(b, 0, 2, buffer.data()), 0);
  EXPECT_EQ(first_byte_of(buffer, 0), 5);
  EXPECT_EQ(first_byte_of(buffer, 1), 6);
  // From the medium into a buffer that is not aligned, and past the end of the volume.
  EXPECT_EQ(host::read_medium(b, 4, 3, buffer.data() + 1), host::status_past_end);
  EXPECT_EQ(buffer[1], 9);
  EXPECT_EQ(buffer[1 + kSector], 10);
  std::vector<std::uint8_t> patch(kSector, 0xAB);
  EXPECT_EQ(host::write(b, 1, 1, patch.data()), 0);
  host::close(b);
  EXPECT_EQ(testsupport::read_image_sector(image, 5)->at(0), 0xAB);
  EXPECT_EQ(testsupport::read_image_sector(image, 4)->at(0), 5);
}

TEST_F(HostBackingFile, ReadersCannotWriteAndUnusableOpensAreRefused) {
  host::Backing b;
  ASSERT_TRUE(host::open_path(b, image, 0, false));
  std::vector<std::uint8_t> sector(kSector, 0);
  EXPECT_EQ(host::write(b, 0, 1, sector.data()), host::status_write_protected);
  EXPECT_TRUE(host::open_path(b, image, 10, true));  // an empty volume at the very end
  EXPECT_EQ(host::total_sectors(b), 0u);
  EXPECT_FALSE(host::open_path(b, image, 11, true));
  EXPECT_FALSE(host::open_path(b, dir.path(), 0, false));
  EXPECT_FALSE(host::open_path(b, dir.path() + "/missing", 0, false));
  EXPECT_FALSE(host::is_open(b));
}

// ---- a streaming writer ----

struct StreamWrite {
  std::uint32_t lba;
  unsigned count;
};

// Each streaming test runs twice: with the writes staged and written around the host's cache
// (direct), and with them written into the cache on page boundaries, as on a host that refuses
// direct writes.
class HostBackingStream : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr unsigned kSectors = 600;
  testsupport::TempDir dir;
  std::string image = dir.path() + "/work.img";
  std::vector<std::uint8_t> model = numbered(kSectors);
  host::Backing b;
  void SetUp() override {
    testsupport::write_file(image, std::string(model.begin(), model.end()));
    open_streaming(image);
  }
  void open_streaming(const std::string& path) {
    ASSERT_TRUE(host::open_path(b, path, 0, true, host::WriteMode::streaming));
    ASSERT_TRUE(b.streaming);
    if (!GetParam()) {
      host::close_direct_stream(b.direct_stream);
      b.direct_stream = nullptr;
    }
  }
  // Writes `count` sectors of the byte `fill` through the backing and into the model, unless the
  // model is to stay as it was (a lost or refused write).
  int put(std::uint32_t lba, unsigned count, std::uint8_t fill, bool lands = true) {
    std::vector<std::uint8_t> bytes(count * kSector, fill);
    if (lands) std::memcpy(model.data() + lba * kSector, bytes.data(), bytes.size());
    return host::write(b, lba, count, bytes.data());
  }
  std::string on_disk() { return testsupport::read_file(image); }
  std::string expected() { return std::string(model.begin(), model.end()); }
};

TEST_P(HostBackingStream, WritesOfEveryAlignmentLandWhereTheyBelong) {
  // Runs that end inside a page, continue it, jump, stay inside one page, and write over a lost
  // sector and a failing one: every byte must end where a write-through writer puts it.
  const std::vector<std::vector<StreamWrite>> sequences = {
      {{0, 126}, {126, 126}, {252, 126}},
      {{3, 126}, {129, 1}, {130, 5}, {135, 126}},
      {{1, 2}, {3, 1}, {4, 3}, {7, 126}},
      {{10, 126}, {300, 126}, {136, 40}, {9, 1}},
      {{400, 199}, {599, 1}},
  };
  std::uint8_t fill = 0x20;
  for (const auto& sequence : sequences) {
    for (const StreamWrite& w : sequence) EXPECT_EQ(put(w.lba, w.count, fill++), 0);
    // A read sees every write, also the part of a page still held back.
    std::vector<std::uint8_t> back(kSectors * kSector);
    ASSERT_EQ(host::read(b, 0, kSectors, back.data()), 0);
    EXPECT_TRUE(back == model) << "read after sequence starting at " << sequence[0].lba;
    EXPECT_EQ(host::flush(b), 0);
    EXPECT_TRUE(on_disk() == expected()) << "sequence starting at " << sequence[0].lba;
  }
  b.faults = *bios::parse_faults("lostwrite=CD;wbad=FA:44");  // sectors 205 and 250
  const std::vector<std::uint8_t> lost(model.begin() + 205 * kSector,
                                       model.begin() + 206 * kSector);
  EXPECT_EQ(put(200, 10, 0x70), 0);
  std::copy(lost.begin(), lost.end(), model.begin() + 205 * kSector);  // kept what it had
  EXPECT_EQ(put(210, 40, 0x71), 0);
  EXPECT_EQ(put(250, 3, 0x72, false), 0x44);
  EXPECT_EQ(put(253, 3, 0x73), 0);
  host::close(b);  // what is held back is written on close too
  EXPECT_TRUE(on_disk() == expected());
}

TEST_P(HostBackingStream, AFailedWriteBackShowsAtTheWaitOrFlushAndWriteThroughFailsAtOnce) {
  b.faults = *bios::parse_faults("wfail=96:31");  // sector 150
  EXPECT_EQ(put(126, 126, 0x41), 0);              // the call itself goes into the cache
  EXPECT_EQ(put(252, 126, 0x42), 0);
  host::start_writeback(b, 252, 126);
  EXPECT_EQ(host::wait_written(b, 252, 126), 0);  // another window
  EXPECT_EQ(host::wait_written(b, 126, 126), 0x31);
  EXPECT_EQ(host::flush(b), 0x31);
  // Rewritten in write-through mode, the run over the failing sector fails in its own call.
  host::set_write_through(b, true);
  EXPECT_EQ(put(0, 126, 0x43), 0);
  EXPECT_EQ(put(126, 126, 0x44, false), 0x31);
  host::set_write_through(b, false);
  EXPECT_EQ(host::flush(b), 0);
  // A synchronous writer's write reaches the medium at once and fails there.
  host::Backing sync;
  ASSERT_TRUE(host::open_path(sync, image, 0, true));
  sync.faults = b.faults;
  std::vector<std::uint8_t> sector(kSector, 0);
  EXPECT_EQ(host::write(sync, 150, 1, sector.data()), 0x31);
}

// Pages of the file that are in the host's cache, from a mapping checked with mincore.
unsigned resident_pages(const std::string& path, std::size_t offset, std::size_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  ::close(fd);
  if (map == MAP_FAILED) return ~0u;
  std::vector<unsigned char> pages((length + 4095) / 4096);
  unsigned resident = 0;
  if (mincore(map, length, pages.data()) == 0) {
    for (unsigned char p : pages) resident += p & 1;
  }
  munmap(map, length);
  return resident;
}

TEST_P(HostBackingStream, AWaitedWindowLeavesTheCacheAndIsReadFromTheMedium) {
  // The whole file as one window: the host may cache a file in blocks of several pages, and
  // only the blocks wholly inside a range are dropped with it.
  constexpr std::size_t window = kSectors * kSector;
  ASSERT_EQ(put(0, kSectors, 0x51), 0);
  EXPECT_GT(resident_pages(image, 0, window), 0u);
  host::start_writeback(b, 0, kSectors);
  ASSERT_EQ(host::wait_written(b, 0, kSectors), 0);
  EXPECT_EQ(resident_pages(image, 0, window), 0u);
  std::vector<std::uint8_t> back(window);
  ASSERT_EQ(host::read_medium(b, 0, kSectors, back.data()), 0);
  EXPECT_EQ(resident_pages(image, 0, window), 0u) << "the read-back went through the cache";
  EXPECT_TRUE(std::equal(back.begin(), back.end(), model.begin()));
}

TEST_P(HostBackingStream, TheReadBackComesFromTheDeviceNotFromItsCache) {
  host::close(b);
  testsupport::LoopDevice loop(image, 512, true);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device with direct I/O here";
  open_streaming(loop.name());
  ASSERT_EQ(put(0, 126, 0x61), 0);
  ASSERT_EQ(host::wait_written(b, 0, 126), 0);
  std::vector<std::uint8_t> back(126 * kSector);
  ASSERT_EQ(host::read(b, 0, 126, back.data()), 0);  // the device's cache holds the run again
  // Sector 125, the run's last, changed on the medium through the backing file.
  const int fd = ::open(image.c_str(), O_WRONLY);
  const std::vector<std::uint8_t> changed(kSector, 0x99);
  ASSERT_EQ(pwrite(fd, changed.data(), kSector, 125 * kSector), static_cast<ssize_t>(kSector));
  ASSERT_EQ(fsync(fd), 0);
  ::close(fd);
  ASSERT_EQ(host::read_medium(b, 0, 126, back.data()), 0);
  EXPECT_EQ(back[125 * kSector], 0x99);
  EXPECT_EQ(back[124 * kSector], 0x61);
  host::close(b);
}

// A copy's windows of 128 runs, more than two of them in flight or staged, and one run out of
// place: every span is written where it belongs, and a window's read-back from the medium (in
// several requests at once when direct) gives what was written.
TEST_P(HostBackingStream, WindowsOfACopyLandAndReadBackWhole) {
  host::close(b);
  constexpr unsigned window = 128 * 126;
  constexpr unsigned sectors = 3 * window + 300;
  model = numbered(sectors);
  testsupport::write_file(image, std::string(model.begin(), model.end()));
  open_streaming(image);
  std::uint8_t fill = 0x30;
  for (std::uint32_t lba = 5; lba + 126 <= 3 * window; lba += 126) {
    ASSERT_EQ(put(lba, 126, fill++), 0);
    if ((lba - 5) % window == window - 126) host::start_writeback(b, lba + 126 - window, window);
  }
  ASSERT_EQ(put(3 * window + 100, 7, 0xA5), 0);  // not continuing the window before
  ASSERT_EQ(host::wait_written(b, 5, window), 0);
  constexpr std::size_t bytes = std::size_t{window} * kSector;
  auto* back = static_cast<std::uint8_t*>(std::aligned_alloc(4096, bytes));  // as a copy's
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(host::read_medium(b, 5 + window, window, back), 0);
  EXPECT_TRUE(std::equal(back, back + bytes, model.begin() + (5 + window) * kSector));
  std::free(back);
  ASSERT_EQ(host::flush(b), 0);
  EXPECT_TRUE(on_disk() == expected());
}

INSTANTIATE_TEST_SUITE_P(DirectAndCached, HostBackingStream, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "direct" : "cached";
                         });

}  // namespace
