// DOS volume drives on block devices: a loop device over a mkfs.fat volume gives the device's
// sectors through the absolute disk services, and LOCK/UNLOCK as an exclusive open seen from
// another O_EXCL open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;
constexpr std::uint8_t drive_e = 4;

bool others_can_open_exclusively(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

class DosBlockDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    volume_ = dir_.file("v.img");
    ts::FatVolumeOptions o;
    o.kind = ts::FatKind::fat16;
    ASSERT_TRUE(ts::make_fat_volume(volume_, 20000, o));
    dos::reset_all();
  }
  void TearDown() override {
    ::unsetenv("DOSDRIVE_E");
    dos::reset_all();
  }
  ts::TempDir dir_;
  std::string volume_;
};

TEST_F(DosBlockDevice, ADeviceVolumeIsReadWrittenAndLocked) {
  ts::LoopDevice loop(volume_, 512);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device available";
  ::setenv("DOSDRIVE_E", loop.name().c_str(), 1);
  ASSERT_EQ(dos::drive_kind(drive_e), dos::DriveKind::volume);
  EXPECT_EQ(dos::volume_sectors(drive_e), le16_at(ts::read_image_sector(volume_, 0)->data(), 0x13));
  std::vector<std::uint8_t> buffer(4 * 512);
  ASSERT_EQ(dos::absolute_read(drive_e, 0, 4, buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), ts::read_file(volume_).substr(0, 2048));

  // A reader's LOCK is an exclusive open of its own, given back by UNLOCK.
  EXPECT_TRUE(others_can_open_exclusively(loop.name()));
  EXPECT_EQ(dos::run_command("LOCK e:"), 0);
  EXPECT_FALSE(others_can_open_exclusively(loop.name()));
  EXPECT_EQ(dos::run_command("UNLOCK e:"), 0);
  EXPECT_TRUE(others_can_open_exclusively(loop.name()));

  // Held by someone else, the lock is refused.
  const int other = ::open(loop.name().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(dos::run_command("LOCK E:"), -1);
  ::close(other);
}

TEST_F(DosBlockDevice, AWriterHoldsTheDeviceAndItsWritesReachTheImage) {
  ts::LoopDevice loop(volume_, 512);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device available";
  ::setenv("DOSDRIVE_E", loop.name().c_str(), 1);
  dos::declare_writer(drive_e);
  const std::vector<std::uint8_t> data(512, 0xA5);
  ASSERT_EQ(dos::absolute_write(drive_e, 300, 1, data.data()), 0);
  EXPECT_FALSE(others_can_open_exclusively(loop.name()));
  EXPECT_EQ(dos::run_command("LOCK E:"), 0);  // the writer's exclusive open is the lock
  dos::reset_all();
  EXPECT_TRUE(others_can_open_exclusively(loop.name()));
  EXPECT_EQ(ts::read_file(volume_).substr(300 * 512, 512), std::string(512, '\xA5'));
}

}  // namespace
