// The extended disk access layer on image files: packet persistence, probe, check forms, status.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/disk.h"
#include "platform/bios/bios_disk.h"
#include "support/run_program.h"

namespace {

using testsupport::TempDir;

// A drive image whose every sector starts with its own number, so a buffer shows what was read.
std::string numbered_image(const TempDir& dir, std::uint32_t sectors) {
  std::string bytes(std::size_t{sectors} * sector_size, '\0');
  for (std::uint32_t s = 0; s < sectors; ++s) {
    std::memcpy(&bytes[std::size_t{s} * sector_size], &s, sizeof s);
    // Marks the sector's last byte, so a test can tell whether the tail was read, even after its
    // start is overwritten.
    bytes[std::size_t{s} * sector_size + 511] = static_cast<char>(0xA5);
  }
  const std::string path = dir.file("disk.img");
  testsupport::write_file(path, bytes);
  return path;
}

// Here index counts sectors within the buffer, not on the drive: after a read from 10h, index 2
// should hold 12h.
std::uint32_t sector_number_at(const std::uint8_t* buffer, std::size_t index) {
  return le32_at(buffer, index * sector_size);
}

class DiskLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = numbered_image(dir_, 2000);
    setenv("HDD80", image_.c_str(), 1);
    unsetenv("HDD80_FAULTS");
    unsetenv("HDD80_GEOMETRY");
    // Comes after the environment changes, so that state from an earlier test or setting is not
    // carried into this one.
    bios::reset_all();
    // The layer is given pointers into this fixture. Each test gets a new fixture object, so both
    // buffers must be registered again every time.
    set_xfer_buffer(work_.data());
    set_verify_buffer(verify_.data());
  }
  void TearDown() override {
    unsetenv("HDD80");
    unsetenv("HDD80_FAULTS");
    bios::reset_all();
  }
  // Replaces the whole previous fault list; faults from two calls do not add up.
  void use_faults(const char* faults) {
    setenv("HDD80_FAULTS", faults, 1);
    bios::reset_all();
  }

  TempDir dir_;
  std::string image_;
  // FC00h bytes is 126 sectors of 512, the longest transfer these tests check in full.
  std::array<std::uint8_t, 0xFC00> work_{};
  std::array<std::uint8_t, 0xFC00> verify_{};
};

TEST_F(DiskLayer, ReadFillsPacketAndBuffer) {
  ASSERT_EQ(ext_read(0x10, 126, 0x80), 0);
  for (std::size_t i = 0; i < 126; ++i) ASSERT_EQ(sector_number_at(work_.data(), i), 0x10 + i);
  // The packet keeps its values after the call, and ext_probe relies on that to repeat the
  // transfer.
  const DiskAddressPacket& p = current_packet();
  EXPECT_EQ(p.packet_size[0], 0x10);
  EXPECT_EQ(p.sector_count[0], 126);
  EXPECT_EQ(le32_at(p.lba_low, 0), 0x10u);
  EXPECT_EQ(le32_at(p.lba_high, 0), 0u);
  EXPECT_EQ(p.reserved1[0], 0);
  EXPECT_EQ(p.reserved3[0], 0);
}

TEST_F(DiskLayer, ProbeRepeatsLastTransferThenOverwritesWithParams) {
  ASSERT_EQ(ext_read(0, 1, 0x80), 0);
  // Filling with EEh makes visible which bytes the probe writes. Byte 512 keeps it, so just one
  // sector was repeated.
  work_.fill(0xEE);
  ASSERT_EQ(ext_probe(0x80), 0);
  // Sector 0 was read again: its tail survives past the 26-byte parameter record.
  EXPECT_EQ(work_[511], 0xA5);
  EXPECT_EQ(work_[512], 0xEE);
  const DriveFigures f = drive_figures(work_.data());
  EXPECT_EQ(f.total_sectors, 2000u);
  EXPECT_EQ(f.heads, 255);
  EXPECT_EQ(f.sectors_per_track, 63);
  EXPECT_EQ(le16_at(work_.data(), 0), 0x1A);
}

TEST_F(DiskLayer, ProbeAfterLongReadRereadsAllOfIt) {
  ASSERT_EQ(ext_read(0x300, 126, 0x80), 0);
  work_.fill(0);
  ASSERT_EQ(ext_probe(0x80), 0);
  // The parameter record has overwritten the start of sector 300h, so later sectors are checked:
  // index 125 holds 37Dh.
  EXPECT_EQ(sector_number_at(work_.data(), 125), 0x300u + 125);
  EXPECT_EQ(sector_number_at(work_.data(), 1), 0x301u);
}

TEST_F(DiskLayer, ProbeFailsWhenTheRepeatedTransferFails) {
  use_faults("bad=5");
  // The read covers sectors 0 to 7 and so meets bad sector 5. Without a status of its own, the
  // fault reports 10h.
  EXPECT_EQ(ext_read(0, 8, 0x80), 0x10);
  EXPECT_EQ(ext_probe(0x80), -1);
}

TEST_F(DiskLayer, GetParamsRewritesSizeWord) {
  work_[0] = 0x42;
  work_[1] = 0x00;
  ASSERT_EQ(ext_get_params(0x80), 0);
  // The 42h put there before the call has been replaced by the record length, 26.
  EXPECT_EQ(le16_at(work_.data(), 0), 0x1A);
  use_faults("noparams");
  EXPECT_EQ(ext_get_params(0x80), -1);
}

TEST_F(DiskLayer, CheckForms) {
  EXPECT_EQ(ext_check(0x80, ExtCheck::strict), 0);
  EXPECT_EQ(ext_check(0x81, ExtCheck::lenient), -1);  // no HDD81
  // "nobx" fails only the strict form, while "noext" fails the lenient one as well.
  use_faults("nobx");
  EXPECT_EQ(ext_check(0x80, ExtCheck::strict), -1);
  EXPECT_EQ(ext_check(0x80, ExtCheck::lenient), 0);
  use_faults("noext");
  EXPECT_EQ(ext_check(0x80, ExtCheck::lenient), -1);
}

TEST_F(DiskLayer, StatusBytesComeBackExactly) {
  // Sector and status are both hex. The read at 1Fh for 2 sectors touches 20h and gets 40h; the
  // one at 21h misses it.
  use_faults("bad=20:40;wbad=30:BB");
  EXPECT_EQ(ext_read(0x1F, 2, 0x80), 0x40);
  EXPECT_EQ(ext_read(0x21, 2, 0x80), 0);
  EXPECT_EQ(ext_read(1999, 2, 0x80), 0x0A);  // reaches past the last sector
  // Not declared as a writer: the drive is read-only.
  EXPECT_EQ(ext_write(0x30, 1, 0x80), 0x03);
}

TEST_F(DiskLayer, CountReachesPacketAsLowByte) {
  // 256 is 100h, whose low byte is 0; 257 is 101h, which leaves 1.
  ASSERT_EQ(ext_read(7, 256, 0x80), 0);
  EXPECT_EQ(current_packet().sector_count[0], 0);
  ASSERT_EQ(ext_read(7, 257, 0x80), 0);
  EXPECT_EQ(current_packet().sector_count[0], 1);
  EXPECT_EQ(sector_number_at(work_.data(), 0), 7u);
}

TEST_F(DiskLayer, ReadVerifyLandsInVerifyBuffer) {
  ASSERT_EQ(ext_read_verify(0x40, 3, 0x80), 0);
  EXPECT_EQ(sector_number_at(verify_.data(), 2), 0x42u);
  // The transfer buffer still holds its initial zeros, so the verify read did not touch it.
  EXPECT_EQ(sector_number_at(work_.data(), 0), 0u);
  // A probe after a verify read repeats it into the transfer buffer.
  ASSERT_EQ(ext_probe(0x80), 0);
  EXPECT_EQ(sector_number_at(work_.data(), 1), 0x41u);
}

TEST_F(DiskLayer, GeometryQueries) {
  setenv("HDD80_GEOMETRY", "16,63", 1);
  bios::reset_all();
  EXPECT_EQ(chs_heads(0x80), 16);
  EXPECT_EQ(chs_sectors(0x80), 63);
  EXPECT_EQ(chs_cylinders(0x80), 1);  // 2000 / (16 * 63) = 1 cylinder
  // The geometry variable is still set here, so the zeros show that "nochs" overrides it.
  use_faults("nochs");
  EXPECT_EQ(chs_heads(0x80), 0);
  EXPECT_EQ(chs_sectors(0x80), 0);
  EXPECT_EQ(chs_cylinders(0x80), 0);
  unsetenv("HDD80_GEOMETRY");
}

TEST_F(DiskLayer, WritesReachTheMediumOnAWriterDrive) {
  bios::reset_all();
  // Without this declaration ext_write returns 03h, as the status test shows.
  bios::declare_writer(0x80);
  std::memset(work_.data(), 0x5A, 2 * sector_size);
  ASSERT_EQ(ext_write(0x50, 2, 0x80), 0);
  ASSERT_EQ(ext_read_verify(0x50, 2, 0x80), 0);
  EXPECT_EQ(std::memcmp(work_.data(), verify_.data(), 2 * sector_size), 0);
  // Reading the image file itself shows that the data left the layer's buffers. 51h is the second
  // sector written, and 52h, just past the end, must still start with its own number.
  const std::string after = testsupport::read_file(image_);
  EXPECT_EQ(static_cast<unsigned char>(after[0x51 * sector_size + 100]), 0x5A);
  EXPECT_EQ(static_cast<unsigned char>(after[0x52 * sector_size]), 0x52);
}

}  // namespace
