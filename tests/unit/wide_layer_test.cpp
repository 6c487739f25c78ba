// The layers on a sparse 3 TiB disk: sector addresses beyond 2^32 through the disk layer's
// packet, the BIOS drive and its fault list, and the DOS layer's DOSDRIVE_x_START. Only the
// sectors each test places are written or read.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/disk.h"
#include "platform/bios/bios_disk.h"
#include "platform/dos/dos_drive.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/sparse_disk.h"

namespace {

namespace ts = testsupport;

constexpr std::uint8_t drive_e = 4;
// A sector past 2 TiB whose low 32 bits are small, so a cut address would land near sector 0.
constexpr std::uint64_t far_sector = ts::sector_2tib + 0x20;

class WideLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("3tib.img");
    if (auto why = ts::make_sparse_disk(disk_, ts::three_tib_sectors)) GTEST_SKIP() << *why;
    set_xfer_buffer(work_.data());
    set_verify_buffer(verify_.data());
  }
  void TearDown() override {
    for (const char* name : {"HDD80", "HDD80_FAULTS", "DOSDRIVE_E", "DOSDRIVE_E_START"}) {
      unsetenv(name);
    }
    bios::reset_all();
    dos::reset_all();
  }
  void use_bios(const char* faults = "") {
    setenv("HDD80", disk_.c_str(), 1);
    setenv("HDD80_FAULTS", faults, 1);
    bios::reset_all();
    bios::declare_writer(0x80);
  }

  ts::TempDir dir_;
  std::string disk_;
  std::array<std::uint8_t, 0xFC00> work_{};
  std::array<std::uint8_t, 0xFC00> verify_{};
};

TEST_F(WideLayer, TransfersBeyond2TiBReachTheirOwnSectors) {
  use_bios();
  for (unsigned i = 0; i < 3; ++i) work_[i * 512] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(ext_write(far_sector, 3, 0x80), 0);
  const DiskAddressPacket& p = current_packet();
  EXPECT_EQ(le32_at(p.lba_low, 0), 0x20u);
  EXPECT_EQ(le32_at(p.lba_high, 0), 1u);

  // On the file at the byte offset of the wide address, and nothing near sector 0x20.
  EXPECT_EQ(ts::read_image_sector(disk_, far_sector + 1)->at(0), 0xA1);
  EXPECT_EQ(ts::read_image_sector(disk_, 0x21)->at(0), 0);

  work_.fill(0);
  ASSERT_EQ(ext_read_verify(far_sector, 3, 0x80), 0);
  EXPECT_EQ(verify_[2 * 512], 0xA2);
  ASSERT_EQ(ext_read(far_sector + 2, 1, 0x80), 0);
  EXPECT_EQ(work_[0], 0xA2);
}

TEST_F(WideLayer, ParametersReportTheTrueTotal) {
  use_bios();
  ASSERT_EQ(ext_get_params(0x80), 0);
  EXPECT_EQ(le32_at(work_.data(), offsetof(DriveParams, total_sectors)), 0x80000000u);
  EXPECT_EQ(le32_at(work_.data(), offsetof(DriveParams, total_sectors) + 4), 1u);
}

TEST_F(WideLayer, FaultsAndTheEndApplyAtWideAddresses) {
  use_bios("bad=100000028:40;wbad=17FFFFFF0");
  Sector marked{};
  marked[0] = 0x77;
  ASSERT_TRUE(ts::write_image_sector(disk_, far_sector + 7, marked));
  // The read stops at the bad sector, with the sectors before it moved.
  EXPECT_EQ(ext_read(far_sector, 16, 0x80), 0x40);
  EXPECT_EQ(work_[7 * 512], 0x77);
  EXPECT_EQ(ext_read(0x28, 1, 0x80), 0);  // the same low 32 bits below 2 TiB is sound

  EXPECT_EQ(ext_write(0x17FFFFFF0, 1, 0x80), 0xCC);
  EXPECT_EQ(ext_read(ts::three_tib_sectors - 2, 2, 0x80), 0);
  EXPECT_EQ(ext_read(ts::three_tib_sectors - 2, 3, 0x80), 0x0A);
  EXPECT_EQ(ext_read(ts::three_tib_sectors, 1, 0x80), 0x0A);
  // An address whose end would wrap past 2^64 is past the end too, and reads nothing.
  EXPECT_EQ(ext_read(UINT64_MAX, 1, 0x80), 0x0A);
  EXPECT_EQ(ext_write(UINT64_MAX - 2, 126, 0x80), 0x0A);
}

TEST_F(WideLayer, DosVolumeBeyond2TiBIsReachedThroughItsStart) {
  const std::string volume = dir_.file("v.img");
  ts::FatVolumeOptions o;
  o.kind = ts::FatKind::fat16;
  ASSERT_TRUE(ts::make_fat_volume(volume, 8000, o));
  ASSERT_TRUE(ts::copy_into_image(volume, disk_, far_sector));
  setenv("DOSDRIVE_E", disk_.c_str(), 1);
  setenv("DOSDRIVE_E_START", "100000020", 1);
  dos::reset_all();
  std::vector<std::uint8_t> buffer(512);
  ASSERT_EQ(dos::absolute_read(drive_e, 0, 1, buffer.data()), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 0x36, "FAT16", 5), 0);
  EXPECT_EQ(dos::volume_sectors(drive_e), le16_at(buffer.data(), 0x13));

  // 2^64 does not fit: refused, not cut to sector 0.
  setenv("DOSDRIVE_E_START", "10000000000000000", 1);
  dos::reset_all();
  testing::internal::CaptureStderr();
  EXPECT_EQ(dos::drive_kind(drive_e), dos::DriveKind::absent);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("DOSDRIVE_E_START"), std::string::npos);
}

}  // namespace
