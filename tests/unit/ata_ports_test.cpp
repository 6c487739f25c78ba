// The ATA port layer against the simulated controller, in-process: the exact register protocol
// read back from the port trace, data moving both ways, every device fault, the bounded waits,
// the refused addresses, the write cache and its flush, and the device environment.
#include "ata_tools/ata_ports.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/disk.h"
#include "platform/ata/ata_controller.h"
#include "platform/host/faults.h"
#include "platform/process/process.h"
#include "support/run_program.h"

namespace {

using ioport::Access;
using ioport::PortAccess;
using testsupport::TempDir;

// Runs ATA commands in-process against image files and checks both their results and the port
// accesses they made. The fixture names an image through an environment variable per device,
// resets the controller so that it takes up the new setting, and hands the port layer one shared
// transfer buffer. Tests call the ata_ functions, then compare return value, error status, buffer
// and image, or the trace recorded between trace_start and trace_stop. Selectors such as 11h hold
// the channel in the high digit and the device in the low one.
constexpr std::size_t kSector = 512;
const char* const kDevices[] = {"ATA00", "ATA01", "ATA10", "ATA11"};
const char* const kSuffixes[] = {"", "_MODEL", "_SERIAL", "_FIRMWARE", "_FAULTS"};

// Sector `lba` of a test image: its address in the first byte pair, then a pattern.
std::string sector_bytes(std::uint32_t lba, std::uint8_t salt = 0) {
  std::string s(kSector, '\0');
  // The sums wrap to one byte, so sectors 256 apart share this pattern; the address in bytes 0 and
  // 1 still tells them apart. Sector 5 with salt 5Ah has byte 2 = 65 + 6 + 90 = 161 = A1h.
  for (std::size_t i = 0; i < kSector; ++i) s[i] = static_cast<char>(lba * 13 + i * 3 + salt);
  s[0] = static_cast<char>(lba);
  s[1] = static_cast<char>(lba >> 8);
  return s;
}

std::string image_bytes(unsigned sectors, std::uint8_t salt = 0) {
  std::string bytes;
  for (unsigned s = 0; s < sectors; ++s) bytes += sector_bytes(s, salt);
  return bytes;
}

std::string buffer_text(const std::uint8_t* at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(at), n);
}

// Gives each test a controller without devices and a transfer buffer of its own. Environment and
// controller state are global to the process, so both ends of a test clear them.
class AtaPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_environment();
    set_xfer_buffer(buffer_.data());
  }
  void TearDown() override {
    // A test that returns early from a failed ASSERT can leave tracing on or a replaced sync call
    // installed; both are undone before the controller is reset.
    ioport::trace_stop();
    ioport::set_sync_call(nullptr);
    ioport::reset_controller();
    clear_environment();
  }
  static void clear_environment() {
    for (const char* device : kDevices) {
      // Four device names with five suffixes make 20 variables, the empty suffix being the image
      // path itself.
      for (const char* suffix : kSuffixes) unsetenv((std::string(device) + suffix).c_str());
    }
    ioport::reset_controller();
  }
  // An image of `sectors` patterned sectors behind `device`, with optional faults.
  std::string attach(const std::string& device, unsigned sectors, const std::string& faults = "",
                     std::uint8_t salt = 0) {
    const std::string path = dir_.file(device + ".img");
    testsupport::write_file(path, image_bytes(sectors, salt));
    setenv(device.c_str(), path.c_str(), 1);
    // An empty fault list leaves a value set earlier in place. A test that attaches the same
    // device again without faults must unset the variable itself.
    if (!faults.empty()) setenv((device + "_FAULTS").c_str(), faults.c_str(), 1);
    ioport::reset_controller();
    return path;
  }

  TempDir dir_;
  // 8000h bytes hold 64 sectors. The port layer keeps the raw pointer given in SetUp, so the
  // vector must not be resized during a test.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(0x8000);
};

PortAccess out8(std::uint16_t port, std::uint16_t value) { return {Access::out8, port, value}; }
PortAccess in8(std::uint16_t port, std::uint16_t value) { return {Access::in8, port, value}; }

std::string describe(const PortAccess& a) {
  // The position in this list must match the numeric value of the Access enumerator. A write of
  // 02h to port 376h becomes "out8 376h 0002h", and the interrupt instructions print zeros for
  // port and value.
  static const char* const names[] = {"in8", "out8", "in16", "out16", "cli", "sti"};
  char text[40];
  std::snprintf(text, sizeof text, "%s %03Xh %04Xh", names[static_cast<int>(a.access)], a.port,
                a.value);
  return text;
}

// The trace without the data port's words, which are checked by count where they matter.
std::vector<std::string> control_flow(const std::vector<PortAccess>& trace,
                                      std::size_t* data_words = nullptr) {
  std::vector<std::string> flow;
  std::size_t words = 0;
  for (const PortAccess& a : trace) {
    if (a.access == Access::in16 || a.access == Access::out16) {
      ++words;
      continue;
    }
    // A run of data words is closed before the next control access is added, which keeps its place
    // in the sequence. 256 word accesses in a row give the single line "256 words".
    if (words != 0) flow.push_back(std::to_string(words) + " words");
    words = 0;
    flow.push_back(describe(a));
  }
  if (words != 0) flow.push_back(std::to_string(words) + " words");
  if (data_words) *data_words = words;
  return flow;
}

std::vector<std::string> described(const std::vector<PortAccess>& accesses) {
  std::vector<std::string> text;
  for (const PortAccess& a : accesses) text.push_back(describe(a));
  return text;
}

// ---- the register protocol ----

TEST_F(AtaPorts, ReadOfSectorZeroWithSelector11hProgramsTheSecondaryChannel) {
  attach("ATA11", 4);
  ioport::trace_start();
  ASSERT_EQ(ata_read_sectors(0, 1, 0x11), 0);
  const auto trace = ioport::trace_stop();
  // Device interrupts are switched off (02h to 376h) before the processor's, then the registers
  // are filled in ascending order with the command last, since writing the command register starts
  // the device. 50h in the device register is LBA mode 40h plus 10h for device 1.
  std::vector<std::string> expected = described({out8(0x376, 0x02),
                                                 {Access::cli, 0, 0},
                                                 out8(0x171, 0x00),
                                                 out8(0x172, 0x01),
                                                 out8(0x173, 0x00),
                                                 out8(0x174, 0x00),
                                                 out8(0x175, 0x00),
                                                 out8(0x176, 0x50),
                                                 out8(0x177, 0x20),
                                                 in8(0x376, 0x58),
                                                 in8(0x177, 0x58)});
  // 256 words of 2 bytes are one 512-byte sector.
  expected.push_back("256 words");
  // Once the data is taken the status drops from 58h to 50h: the data request bit 08h is gone.
  // Interrupts are then restored, the device's before the processor's.
  for (const std::string& line : described({in8(0x177, 0x50),
                                            in8(0x376, 0x50),
                                            in8(0x177, 0x50),
                                            out8(0x376, 0x00),
                                            {Access::sti, 0, 0}})) {
    expected.push_back(line);
  }
  EXPECT_EQ(control_flow(trace), expected);
  // The flow above keeps only the number of data words, so their port is checked separately here.
  for (const PortAccess& a : trace) {
    if (a.access == Access::in16) {
      EXPECT_EQ(a.port, 0x170);
    }
  }
  EXPECT_EQ(buffer_text(buffer_.data(), kSector), sector_bytes(0));
}

TEST_F(AtaPorts, DeviceRegisterCarriesLbaModeDeviceBitAndBits24To27) {
  struct Case {
    std::uint32_t lba;
    std::uint8_t selector;
    std::uint16_t device_port;
    std::uint8_t device_value;
    std::uint8_t lba0, lba1, lba2;
  };
  // For 0ABCDEF1h on selector 10h the low three bytes go out as F1h, DEh, BCh, and the top four
  // bits Ah join 40h to make 4Ah. Device 1 adds 10h, which turns 4Fh into 5Fh.
  const Case cases[] = {
      {0x0FFFFFFF, 0x00, 0x1F6, 0x4F, 0xFF, 0xFF, 0xFF},
      {0x0FFFFFFF, 0x01, 0x1F6, 0x5F, 0xFF, 0xFF, 0xFF},
      {0x0ABCDEF1, 0x10, 0x176, 0x4A, 0xF1, 0xDE, 0xBC},
      {0x00000003, 0x11, 0x176, 0x50, 0x03, 0x00, 0x00},
  };
  for (const char* device : kDevices) {
    setenv(device, attach(device, 2).c_str(), 1);
  }
  ioport::reset_controller();
  for (const Case& c : cases) {
    ioport::trace_start();
    ata_read_sectors(c.lba, 1, c.selector);  // past these small images' end: fails, as is due
    const auto trace = ioport::trace_stop();
    const std::uint16_t base = c.device_port - 6;
    // Entries 0 and 1 are the interrupt switches, so the register writes start at entry 2 and the
    // command is entry 8. The assertion guards the indexing below.
    ASSERT_GE(trace.size(), 9u);
    EXPECT_EQ(trace[2], out8(base + 1, 0x00)) << c.lba;
    EXPECT_EQ(trace[3], out8(base + 2, 0x01));
    EXPECT_EQ(trace[4], out8(base + 3, c.lba0));
    EXPECT_EQ(trace[5], out8(base + 4, c.lba1));
    EXPECT_EQ(trace[6], out8(base + 5, c.lba2));
    EXPECT_EQ(trace[7], out8(c.device_port, c.device_value));
    EXPECT_EQ(trace[8], out8(base + 7, 0x20));
  }
}

TEST_F(AtaPorts, IdentifyAndSetFeaturesRegisters) {
  attach("ATA01", 8);
  ioport::trace_start();
  ASSERT_EQ(ata_identify(0x01), 0);
  std::size_t words = 0;
  auto flow = control_flow(ioport::trace_stop(), &words);
  // The device register is 10h here, without the LBA bit a sector read sets. The status is read
  // once before the 256 words and not again after them.
  const std::vector<std::string> identify = {
      "out8 3F6h 0002h", "cli 000h 0000h",  "out8 1F1h 0000h", "out8 1F2h 0001h", "out8 1F3h 0000h",
      "out8 1F4h 0000h", "out8 1F5h 0000h", "out8 1F6h 0010h", "out8 1F7h 00ECh", "in8 1F7h 0058h",
      "256 words",       "out8 3F6h 0000h", "sti 000h 0000h"};
  EXPECT_EQ(flow, identify);

  ioport::trace_start();
  ASSERT_EQ(ata_set_pio4(0x01), 0);
  flow = control_flow(ioport::trace_stop());
  // This command moves no data, so no line of words appears between the status and the restored
  // interrupts. The mode travels in the count register as 0Ch: 08h plus mode 4.
  const std::vector<std::string> set_features = {
      "out8 3F6h 0002h", "cli 000h 0000h",  "out8 1F1h 0003h", "out8 1F2h 000Ch",
      "out8 1F3h 0000h", "out8 1F4h 0000h", "out8 1F5h 0000h", "out8 1F6h 0010h",
      "out8 1F7h 00EFh", "in8 1F7h 0050h",  "out8 3F6h 0000h", "sti 000h 0000h"};
  EXPECT_EQ(flow, set_features);
}

TEST_F(AtaPorts, AddressesThe28BitCommandsCannotCarryTouchNoPort) {
  attach("ATA00", 4, "bad=1");
  ASSERT_EQ(ata_read_sectors(1, 1, 0x00), -1);  // leaves an error status behind
  ASSERT_NE(ata_error_status(), 0);
  // 10000000h is the first address that needs a 29th bit; 0FFFFFFFh still fits.
  for (std::uint32_t lba : {0x10000000u, 0xFFFFFFFFu}) {
    ioport::trace_start();
    EXPECT_EQ(ata_read_sectors(lba, 1, 0x00), -1);
    EXPECT_EQ(ata_write_sectors(lba, 1, 0x00), -1);
    EXPECT_TRUE(ioport::trace_stop().empty()) << lba;
    EXPECT_EQ(ata_error_status(), 0);  // no register was read: no stale status is shown
  }
  ioport::trace_start();
  EXPECT_EQ(ata_read_sectors(0, 0, 0x00), -1);  // 0 would mean 256 sectors to the device
  EXPECT_TRUE(ioport::trace_stop().empty());
}

// ---- data and failures ----

TEST_F(AtaPorts, SecondSectorFailingLeavesTheFirstInTheBuffer) {
  // The request covers sectors 2 and 3, and sector 3 fails with error 40h. The buffer is filled
  // with EEh first so that untouched bytes can be recognised.
  attach("ATA10", 8, "bad=3:40");
  std::fill(buffer_.begin(), buffer_.end(), 0xEE);
  ioport::trace_start();
  EXPECT_EQ(ata_read_sectors(2, 2, 0x10), -1);
  std::size_t words = 0;
  const auto flow = control_flow(ioport::trace_stop(), &words);
  EXPECT_EQ(buffer_text(buffer_.data(), kSector), sector_bytes(2));
  EXPECT_EQ(buffer_[kSector], 0xEE);  // nothing of the failing sector
  // One sector's words, then the failing status, the error register, both status ports.
  const std::vector<std::string> tail = {"256 words",      "in8 177h 0051h", "in8 171h 0040h",
                                         "in8 376h 0051h", "in8 177h 0051h", "out8 376h 0000h",
                                         "sti 000h 0000h"};
  // Without this check a short trace would put the iterator below before the start of the vector.
  ASSERT_GE(flow.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(flow.end() - static_cast<long>(tail.size()), flow.end()),
            tail);
  // The error register is the high byte and the status register the low one: 40h and 51h give
  // 4051h.
  EXPECT_EQ(ata_error_status(), 0x4051);
  // The error status stays until the next failure; a success does not clear it.
  EXPECT_EQ(ata_read_sectors(0, 2, 0x10), 0);
  EXPECT_EQ(ata_error_status(), 0x4051);
}

TEST_F(AtaPorts, ErrorStatusOfEachFailure) {
  struct Case {
    const char* name;
    std::string faults;
    std::uint32_t lba;
    std::uint8_t count;
    bool write;
    std::uint16_t status;
  };
  // The image has sectors 0 to 7, so address 8 is the first past the end and a request for 7 and 8
  // crosses it. Without a status of its own, a bad read reports error 40h and a bad write 04h.
  const Case cases[] = {
      {"bad sector, default error", "bad=4-5", 5, 1, false, 0x4051},
      {"bad sector, own error", "bad=4:01", 4, 1, false, 0x0151},
      {"first sector past the end", "", 8, 1, false, 0x1051},
      {"request crossing the end", "", 7, 2, false, 0x1051},
      {"bad write, default error", "wbad=2", 2, 1, true, 0x0451},
      {"bad write, own error", "wbad=1-2:10", 1, 2, true, 0x1051},
      {"write past the end", "", 8, 1, true, 0x1051},
  };
  for (const Case& c : cases) {
    attach("ATA00", 8, c.faults);
    const int result =
        c.write ? ata_write_sectors(c.lba, c.count, 0x00) : ata_read_sectors(c.lba, c.count, 0x00);
    EXPECT_EQ(result, -1) << c.name;
    EXPECT_EQ(ata_error_status(), c.status) << c.name;
    // attach leaves an old fault list alone when given an empty one, so the next case would
    // otherwise inherit this one.
    unsetenv("ATA00_FAULTS");
  }
}

TEST_F(AtaPorts, AbsentDeviceEndsEveryCommandWithErr) {
  attach("ATA00", 4);  // the other device of the channel is there, ATA01 is not
  EXPECT_EQ(ata_identify(0x01), -1);
  EXPECT_EQ(ata_set_pio4(0x01), -1);
  EXPECT_EQ(ata_read_sectors(0, 1, 0x01), -1);
  // Error 04h with status 01h: only the error bit is set, unlike the 51h of a present device that
  // fails.
  EXPECT_EQ(ata_error_status(), 0x0401);
  EXPECT_EQ(ata_write_sectors(0, 1, 0x10), -1);  // a channel with no device at all
  EXPECT_EQ(ata_error_status(), 0x0401);
  EXPECT_EQ(ata_identify(0x00), 0);  // the present device still answers
}

TEST_F(AtaPorts, WritesReachTheImageAndReadBack) {
  const std::string path = attach("ATA10", 16, "wbad=9");
  // Sectors 5 to 7 are laid one after another in the buffer, salted so that they differ from what
  // the image already holds there.
  for (unsigned s = 0; s < 3; ++s) {
    const std::string data = sector_bytes(s + 5, 0x5A);
    std::copy(data.begin(), data.end(), buffer_.begin() + s * kSector);
  }
  ASSERT_EQ(ata_write_sectors(5, 3, 0x10), 0);
  // Read back through the device (from its cache), then from the image after the flush.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  ASSERT_EQ(ata_read_sectors(5, 3, 0x10), 0);
  std::string expected = sector_bytes(5, 0x5A) + sector_bytes(6, 0x5A) + sector_bytes(7, 0x5A);
  EXPECT_EQ(buffer_text(buffer_.data(), 3 * kSector), expected);
  ASSERT_EQ(ata_flush_cache(0x10), 0);
  EXPECT_EQ(testsupport::read_file(path).substr(5 * kSector, 3 * kSector), expected);

  // A write stopped by a bad sector has written the sectors before it.
  std::copy(expected.begin(), expected.end(), buffer_.begin());
  // The request covers sectors 8, 9 and 10, and 9 is bad. Only 8 is written, with the first sector
  // of the buffer, which carries the pattern of sector 5.
  EXPECT_EQ(ata_write_sectors(8, 3, 0x10), -1);
  EXPECT_EQ(ata_error_status(), 0x0451);
  ASSERT_TRUE(ioport::flush_devices());
  const std::string image = testsupport::read_file(path);
  EXPECT_EQ(image.substr(8 * kSector, kSector), sector_bytes(5, 0x5A));
  // Sector 10 is not bad itself but lies behind the failure, so it keeps its old content just as 9
  // does.
  EXPECT_EQ(image.substr(9 * kSector, 2 * kSector), sector_bytes(9) + sector_bytes(10));
}

TEST_F(AtaPorts, SequentialScanSeesWritesMadeMeanwhile) {
  // A long sequential scan reads ahead; a write inside that window must show on the next read.
  attach("ATA00", 64);
  // Twenty single reads in ascending order make the access pattern sequential before sector 30,
  // ten sectors past the last one read, is changed.
  for (std::uint32_t lba = 0; lba < 20; ++lba) ASSERT_EQ(ata_read_sectors(lba, 1, 0x00), 0);
  const std::string changed = sector_bytes(30, 0x77);
  std::copy(changed.begin(), changed.end(), buffer_.begin());
  ASSERT_EQ(ata_write_sectors(30, 1, 0x00), 0);
  for (std::uint32_t lba = 20; lba < 40; ++lba) {
    ASSERT_EQ(ata_read_sectors(lba, 1, 0x00), 0);
    EXPECT_EQ(buffer_text(buffer_.data(), kSector), lba == 30 ? changed : sector_bytes(lba)) << lba;
  }
}

TEST_F(AtaPorts, BusyLongerThanTwoSecondsFailsTheCommand) {
  attach("ATA00", 8, "slow=3:2500;slow=4:300");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ata_read_sectors(3, 1, 0x00), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(2));
  // The sector stays busy for 2500 ms, so returning within 2400 ms shows that the command gave up
  // at its bound instead of waiting the device out.
  EXPECT_LT(waited, std::chrono::milliseconds(2400));
  EXPECT_EQ(ata_error_status() & 0xFF, 0x80);  // the status still showed BSY
  // A device busy for less than the bound is waited for.
  EXPECT_EQ(ata_read_sectors(4, 1, 0x00), 0);
  EXPECT_EQ(buffer_text(buffer_.data(), kSector), sector_bytes(4));
}

// ---- identify data ----

TEST_F(AtaPorts, IdentifyWordsFromTheEnvironmentAndTheImage) {
  attach("ATA00", 0x1234);
  setenv("ATA00_MODEL", "WDC-LIKE Model 7", 1);
  setenv("ATA00_SERIAL", "SN0123456789ABCDEFGH", 1);  // exactly 20 characters
  setenv("ATA00_FIRMWARE", "FW1.2", 1);
  // attach already reset the controller, but before the identity variables were set; the identify
  // data needs this second reset.
  ioport::reset_controller();
  ASSERT_EQ(ata_identify(0x00), 0);
  const std::uint8_t* id = buffer_.data();
  // Text fields stand in reading order and are padded with spaces: 16 characters and 24 spaces
  // fill the 40 bytes of the model.
  EXPECT_EQ(buffer_text(id + 54, 40), "WDC-LIKE Model 7" + std::string(24, ' '));
  EXPECT_EQ(buffer_text(id + 20, 20), "SN0123456789ABCDEFGH");
  EXPECT_EQ(buffer_text(id + 46, 8), "FW1.2   ");
  // Words 60 and 61 are the low and high half of the sector count, so 1234h sectors leave word 61
  // at 0.
  EXPECT_EQ(identify_word(id, 60), 0x1234);
  EXPECT_EQ(identify_word(id, 61), 0);
  EXPECT_TRUE(identify_pio_flag(id));
  EXPECT_TRUE(identify_pio4(id));
  // Word 255: signature A5h, and all 512 bytes add up to 0.
  EXPECT_EQ(identify_word(id, 255) & 0xFF, 0xA5);
  unsigned sum = 0;
  for (std::size_t i = 0; i < kSector; ++i) sum += id[i];
  EXPECT_EQ(sum % 256, 0u);
}

TEST_F(AtaPorts, CapabilityFaults) {
  // Each fault removes one ability and leaves the others: the missing flag stops neither the mode
  // report nor the mode command, and a failing identify stops neither the mode command nor reads.
  // Every attach here passes a fault list, so it replaces the one before.
  attach("ATA10", 8, "nopioflag");
  ASSERT_EQ(ata_identify(0x10), 0);
  EXPECT_FALSE(identify_pio_flag(buffer_.data()));
  EXPECT_TRUE(identify_pio4(buffer_.data()));
  EXPECT_EQ(ata_set_pio4(0x10), 0);

  attach("ATA10", 8, "nopio4");
  ASSERT_EQ(ata_identify(0x10), 0);
  EXPECT_TRUE(identify_pio_flag(buffer_.data()));
  EXPECT_FALSE(identify_pio4(buffer_.data()));
  EXPECT_EQ(ata_set_pio4(0x10), -1);  // the device refuses a mode it lacks

  attach("ATA10", 8, "nosetfeatures");
  EXPECT_EQ(ata_identify(0x10), 0);
  EXPECT_EQ(ata_set_pio4(0x10), -1);

  attach("ATA10", 8, "identfail");
  EXPECT_EQ(ata_identify(0x10), -1);
  EXPECT_EQ(ata_set_pio4(0x10), 0);
  EXPECT_EQ(ata_read_sectors(0, 1, 0x10), 0);
}

TEST_F(AtaPorts, UnusableEnvironmentLeavesTheDeviceAbsent) {
  struct Case {
    const char* name;
    std::string variable, value;
  };
  // The lengths are one past the limits of 40 and 20 characters. The range 5-3 runs backwards, and
  // "nototal", which the BIOS drives accept, is unknown to ATA devices.
  const Case cases[] = {
      {"model too long", "ATA00_MODEL", std::string(41, 'M')},
      {"serial too long", "ATA00_SERIAL", std::string(21, 'S')},
      {"firmware not ASCII", "ATA00_FIRMWARE", "v\xc3\xa9"},
      {"malformed faults", "ATA00_FAULTS", "bad=5-3"},
      {"unknown fault", "ATA00_FAULTS", "nototal"},
      {"missing image", "ATA00", "/nonexistent/disk.img"},
      {"directory", "ATA00", "/"},
  };
  for (const Case& c : cases) {
    attach("ATA00", 8);
    setenv(c.variable.c_str(), c.value.c_str(), 1);
    ioport::reset_controller();
    EXPECT_EQ(ata_identify(0x00), -1) << c.name;
    // For the cases that replace the image path this removes the device variable itself; attach
    // sets it again in the next round.
    unsetenv(c.variable.c_str());
  }
  // Two devices on one image: the second is refused, the first works.
  const std::string path = attach("ATA00", 8);
  setenv("ATA10", path.c_str(), 1);
  ioport::reset_controller();
  EXPECT_EQ(ata_identify(0x00), 0);
  EXPECT_EQ(ata_identify(0x10), -1);
}

TEST(AtaFaultList, GrammarAndDefaults) {
  // Sector numbers and statuses are hexadecimal and the delay is decimal: 1F is sector 31, 250 is
  // 250 ms. A space after a semicolon is accepted.
  const auto list = bios::parse_ata_faults(
      "bad=10-1F; bad=30:01;wbad=5;wbad=6-7:10;slow=0-3:250;"
      "identfail;nopioflag;nopio4;nosetfeatures");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->bad.size(), 2u);
  EXPECT_EQ(list->bad[0].status, 0x40);
  EXPECT_EQ(list->bad[0].range.last, 0x1Fu);
  EXPECT_EQ(list->bad[1].status, 0x01);
  ASSERT_EQ(list->wbad.size(), 2u);
  EXPECT_EQ(list->wbad[0].status, 0x04);
  EXPECT_EQ(list->wbad[1].status, 0x10);
  ASSERT_EQ(list->slow.size(), 1u);
  EXPECT_EQ(list->slow[0].milliseconds, 250u);
  EXPECT_TRUE(list->identfail && list->nopioflag && list->nopio4 && list->nosetfeatures);
  EXPECT_TRUE(bios::parse_ata_faults(""));
  // The first three are valid in the fault lists of the BIOS drives but refused here.
  for (const char* bad : {"vbad=1", "lostwrite=1", "readonly", "bad=1:0", "slow=1", "bad=x"}) {
    EXPECT_FALSE(bios::parse_ata_faults(bad)) << bad;
  }
}

// ---- the write cache and its flush ----

int failing_sync(int) {
  errno = EIO;
  return -1;
}

TEST_F(AtaPorts, FailedFlushIsAWriteError) {
  attach("ATA10", 8);
  // The write succeeds because it only has to reach the cache; the failure shows at the flush,
  // with the same code as a bad sector on writing.
  ASSERT_EQ(ata_write_sectors(1, 1, 0x10), 0);
  ioport::set_sync_call(failing_sync);
  EXPECT_EQ(ata_flush_cache(0x10), -1);
  EXPECT_EQ(ata_error_status(), 0x0451);
  ioport::set_sync_call(nullptr);
  EXPECT_EQ(ata_flush_cache(0x10), 0);  // nothing left unsaved
}

TEST_F(AtaPorts, ExitAfterAFailedFlushEndsWithStatus1) {
  attach("ATA10", 8);
  // The block runs in a child process, so the failing sync call does not reach the parent. Exit
  // status 3 marks a failed write, which keeps it apart from the status 1 expected of proc::exit.
  EXPECT_EXIT(
      {
        set_xfer_buffer(buffer_.data());
        if (ata_write_sectors(1, 1, 0x10) != 0) std::_Exit(3);
        ioport::set_sync_call(failing_sync);
        proc::exit(0);
      },
      ::testing::ExitedWithCode(1), "ATA10=.*: written data could not be saved");
  // Without the failure the same exit keeps status 0 and the data is in the image.
  const std::string path = dir_.file("ATA10.img");
  EXPECT_EXIT(
      {
        set_xfer_buffer(buffer_.data());
        std::fill(buffer_.begin(), buffer_.end(), 0x42);
        if (ata_write_sectors(1, 1, 0x10) != 0) std::_Exit(3);
        proc::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The child changed its own copy of the buffer, so the image file is the only way its data can
  // get here. 42h is the letter B.
  EXPECT_EQ(testsupport::read_file(path).substr(kSector, kSector), std::string(kSector, 'B'));
}

TEST(AtaSelector, OnlyTheLowestBitOfEachCharacterCounts) {
  struct Case {
    const char* arg;
    std::optional<std::uint8_t> selector;
  };
  // Characters count by their lowest bit: q is 71h and a is 61h, so "qa" selects 11h, while x is
  // 78h and gives 0. Text of another length than two is refused.
  const Case cases[] = {{"00", 0x00},       {"01", 0x01},         {"10", 0x10}, {"11", 0x11},
                        {"1x", 0x10},       {"13", 0x11},         {"qa", 0x11}, {"0", std::nullopt},
                        {"", std::nullopt}, {"100", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_ata_selector(c.arg), c.selector) << c.arg;
}

}  // namespace
