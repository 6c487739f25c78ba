// The host backing on its own: in-memory sectors with the fault list applied by address, and
// image files seen from a start offset, as DOS volume drives inside whole-disk images use them.
#include "platform/host_backing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

constexpr std::size_t kSector = 512;

// Sectors whose every byte is their own address (low byte) plus one.
std::vector<std::uint8_t> numbered(unsigned sectors, std::size_t tail = 0) {
  std::vector<std::uint8_t> bytes(sectors * kSector + tail);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / kSector + 1);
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
  EXPECT_EQ(first_byte_of(buffer, 2), 5);  // sectors 2..4 arrived before the bad one
  EXPECT_EQ(host::read(b, 6, 4, buffer.data()), 0);  // vbad passes ordinary reads
  EXPECT_EQ(host::read_medium(b, 6, 4, buffer.data()), 0x10);
  std::vector<std::uint8_t> zeros(8 * kSector, 0);
  EXPECT_EQ(host::write(b, 0xA, 4, zeros.data()), 0x22);
  EXPECT_EQ(host::write(b, 2, 2, zeros.data()), 0);
  ASSERT_EQ(host::read(b, 0, 0xE, buffer.data()), 0x40);
  EXPECT_EQ(first_byte_of(buffer, 2), 0);    // written
  EXPECT_EQ(first_byte_of(buffer, 3), 4);    // lostwrite: reported written, unchanged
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

}  // namespace
