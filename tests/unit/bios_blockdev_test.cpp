// The BIOS drive backing on block devices: loop devices over test images give the device size
// and sector size rules and the exclusive open of writers; a loop device over the fault file,
// where the machine has FUSE, gives real host read and write errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios/bios_disk.h"
#include "support/fault_file.h"
#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/run_program.h"

namespace {

using testsupport::file_sectors;
using testsupport::fill_pattern_sector;
using testsupport::pattern_sectors;

// Attaches image files to loop devices, names them as drive 80h through HDD80, and checks the BIOS
// disk calls against the image. The fixture writes a 3000-sector patterned image and resets the
// drive state around each test. Writers are declared before the first transfer, and image content
// is read back after reset_all. The last part maps a range of failing sectors over a loop device
// to obtain real I/O errors. Tests skip where root rights, loop devices or the device mapper are
// lacking.
constexpr std::size_t kSector = 512;

using testsupport::LoopDevice;

void write_image(const std::string& path, unsigned sectors) {
  auto body = pattern_sectors(0, sectors);
  testsupport::write_file(path, std::string(body.begin(), body.end()));
}

// The 3000 sectors are 1,536,000 bytes, which also divide evenly into 375 sectors of 4096 bytes
// for the test with larger sectors.
class BiosBlockDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    ASSERT_FALSE(dir.path().empty());
    unsetenv("HDD80");
    unsetenv("HDD80_GEOMETRY");
    unsetenv("HDD80_FAULTS");
    bios::reset_all();
    image = dir.file("disk.img");
    write_image(image, 3000);
  }
  void TearDown() override {
    bios::reset_all();
    unsetenv("HDD80");
  }

  testsupport::TempDir dir;
  std::string image;
  // The extra byte lets a full 126-sector transfer start at an odd address.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(126 * kSector + 1);
};

TEST_F(BiosBlockDevice, DeviceSizeAndTransfersComeFromTheDevice) {
  LoopDevice loop(image, 512);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device available";
  setenv("HDD80", loop.name().c_str(), 1);
  bios::declare_writer(0x80);

  // The caller puts the size of its record in the first word: 1Ah, 26 bytes. The call needs it
  // before it fills the rest.
  std::uint8_t record[26] = {0x1A, 0x00};
  ASSERT_EQ(bios::ext_params(0x80, record), 0);
  std::uint64_t total = 0;
  // The total is little-endian: 3000 is BB8h, stored as B8h 0Bh and six zero bytes.
  for (int i = 0; i < 8; ++i) total |= std::uint64_t{record[0x10 + i]} << (8 * i);
  EXPECT_EQ(total, 3000u);

  // 2900 + 126 runs past sector 3000, so the call moves the 100 sectors that exist and reports
  // 0Ah.
  ASSERT_EQ(bios::ext_read(0x80, 2900, 126, buffer.data()), 0x0A);
  auto tail = pattern_sectors(2900, 100);
  EXPECT_EQ(std::memcmp(buffer.data(), tail.data(), tail.size()), 0);
  ASSERT_EQ(bios::ext_read_medium(0x80, 7, 126, buffer.data() + 1), 0);
  auto middle = pattern_sectors(7, 126);
  EXPECT_EQ(std::memcmp(buffer.data() + 1, middle.data(), middle.size()), 0);

  auto data = pattern_sectors(100, 126, 0x3C);
  std::memcpy(buffer.data(), data.data(), data.size());
  ASSERT_EQ(bios::ext_write(0x80, 100, 126, buffer.data()), 0);
  ASSERT_EQ(bios::ext_read_medium(0x80, 100, 126, buffer.data() + 1), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 1, data.data(), data.size()), 0);
  bios::reset_all();
  EXPECT_EQ(file_sectors(image, 100, 126), data) << "the write never reached the image";
}

// A device of 4096-byte logical sectors is still a drive of 512-byte sectors: one sector in the
// middle of a device sector reads, is written and reads back from the medium, its neighbours
// untouched.
TEST_F(BiosBlockDevice, DeviceOf4096ByteSectorsIsAddressedIn512ByteSectors) {
  LoopDevice loop(image, 4096);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device with 4096-byte sectors available";
  setenv("HDD80", loop.name().c_str(), 1);
  bios::declare_writer(0x80);
  std::uint16_t bx = 0;
  ASSERT_EQ(bios::ext_present(0x80, &bx), 0);
  ASSERT_EQ(bios::ext_read(0x80, 13, 1, buffer.data()), 0);
  auto original = pattern_sectors(13, 1);
  EXPECT_EQ(std::memcmp(buffer.data(), original.data(), kSector), 0);
  auto data = pattern_sectors(13, 1, 0x5A);
  std::memcpy(buffer.data(), data.data(), kSector);
  ASSERT_EQ(bios::ext_write(0x80, 13, 1, buffer.data()), 0);
  ASSERT_EQ(bios::ext_read_medium(0x80, 13, 1, buffer.data() + 1), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 1, data.data(), kSector), 0);
  bios::reset_all();
  EXPECT_EQ(file_sectors(image, 12, 1), pattern_sectors(12, 1));
  EXPECT_EQ(file_sectors(image, 13, 1), data);
  EXPECT_EQ(file_sectors(image, 14, 1), pattern_sectors(14, 1));
}

TEST_F(BiosBlockDevice, WriterOpensTheDeviceExclusively) {
  LoopDevice loop(image, 512);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device available";
  setenv("HDD80", loop.name().c_str(), 1);
  bios::declare_writer(0x80);
  // The read makes sure the drive is open before the second open is tried. On a block device
  // O_EXCL without O_CREAT fails while another exclusive open is held.
  ASSERT_EQ(bios::ext_read(0x80, 0, 1, buffer.data()), 0);
  int other = open(loop.name().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_LT(other, 0) << "the writer's open is not exclusive";
  if (other >= 0) close(other);
}

TEST_F(BiosBlockDevice, DeviceHeldElsewhereIsReadOnlyForAWriter) {
  LoopDevice loop(image, 512);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device available";
  int holder = open(loop.name().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);  // as a mount would
  ASSERT_GE(holder, 0);
  setenv("HDD80", loop.name().c_str(), 1);
  bios::declare_writer(0x80);
  ASSERT_EQ(bios::ext_read(0x80, 5, 2, buffer.data()), 0);
  auto expected = pattern_sectors(5, 2);
  EXPECT_EQ(std::memcmp(buffer.data(), expected.data(), expected.size()), 0);
  // The exclusive open cannot succeed while the holder has the device, so reads go on working and
  // writes get the write-protect status 03h.
  EXPECT_EQ(bios::ext_write(0x80, 5, 2, buffer.data()), 0x03);
  close(holder);
}

// ---- host errors through a loop device over the fault file ----

// Sectors 104..111 of the 3000-sector image fail every read and every write with EIO, on a
// block device of the host.
TEST_F(BiosBlockDevice, HostErrorsFailAfterMovingTheSectorsBeforeTheBadOne) {
  testsupport::FaultFile disk(image, "bad 104-111\nwfail 104-111\n");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  LoopDevice faulty(disk.path(), 512);
  if (faulty.name().empty()) GTEST_SKIP() << "no loop device over the fault file here";
  setenv("HDD80", faulty.name().c_str(), 1);
  bios::declare_writer(0x80);

  for (bool medium : {false, true}) {
    std::memset(buffer.data(), 0xEE, buffer.size());
    int status = medium ? bios::ext_read_medium(0x80, 90, 30, buffer.data())
                        : bios::ext_read(0x80, 90, 30, buffer.data());
    EXPECT_EQ(status, 0x10) << "medium " << medium;
    auto before = pattern_sectors(90, 14);
    EXPECT_EQ(std::memcmp(buffer.data(), before.data(), before.size()), 0) << "medium " << medium;
  }

  auto data = pattern_sectors(90, 30, 0x5D);
  std::memcpy(buffer.data(), data.data(), data.size());
  EXPECT_EQ(bios::ext_write(0x80, 90, 30, buffer.data()), 0xCC);
  bios::reset_all();
  auto written = file_sectors(image, 90, 14);
  EXPECT_EQ(std::memcmp(written.data(), data.data(), written.size()), 0);
}

}  // namespace

// ---- reads from the medium ----

// A loop device with direct I/O holds on its medium what its image file holds, so a write to
// the file behind the device's back shows which reads come from the medium.
TEST_F(BiosBlockDevice, EveryReadOfADeviceComesFromItsMedium) {
  LoopDevice loop(image, 512, true);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device with direct I/O available";
  setenv("HDD80", loop.name().c_str(), 1);
  ASSERT_EQ(bios::ext_read(0x80, 40, 20, buffer.data()), 0);  // now in the device's cache, if any
  auto fresh = pattern_sectors(50, 1, 0x77);
  int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, fresh.data(), fresh.size(), 50 * kSector),
            static_cast<ssize_t>(fresh.size()));
  close(fd);
  ASSERT_EQ(bios::ext_read(0x80, 50, 1, buffer.data() + 1), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 1, fresh.data(), kSector), 0) << "read from the cache";
}

// Runs read in order are read ahead; what each request gets is still exactly its own sectors,
// through a jump back, one-sector reads between runs and the short last run.
TEST_F(BiosBlockDevice, RunsReadInOrderGetTheirOwnSectors) {
  LoopDevice loop(image, 512, true);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device with direct I/O available";
  setenv("HDD80", loop.name().c_str(), 1);
  auto check = [&](std::uint32_t lba, unsigned count, int status) {
    std::memset(buffer.data(), 0xEE, buffer.size());
    ASSERT_EQ(bios::ext_read(0x80, lba, count, buffer.data()), status) << lba;
    const unsigned moved = status == 0 ? count : 3000 - lba;
    auto expected = pattern_sectors(lba, moved);
    ASSERT_EQ(std::memcmp(buffer.data(), expected.data(), expected.size()), 0) << lba;
  };
  for (std::uint32_t lba = 0; lba < 1260; lba += 126) check(lba, 126, 0);
  check(126, 126, 0);
  check(1000, 1, 0);
  for (std::uint32_t lba = 252; lba + 126 <= 3000; lba += 126) {
    check(lba, 126, 0);
    if (lba % 504 == 0) check(lba + 130, 1, 0);
  }
  check(2898, 102, 0);
  check(2898, 126, 0x0A);
}
