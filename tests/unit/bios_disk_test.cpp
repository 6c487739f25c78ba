// The BIOS drive backing on image files: drive mapping, size rules, transfers, every simulated
// fault, write protection, the 48h record and 08h registers, and reads from the medium.
#include "platform/bios/bios_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

using testsupport::file_sectors;
using testsupport::fill_pattern_sector;
using testsupport::pattern_sectors;

// Exercises the BIOS disk calls on ordinary image files, with drives, geometry and faults set
// through HDD8n variables. A test writes a patterned image, maps it to a slot, declares a writer
// if it needs one, and compares statuses, buffer and file content. Bytes preset to EEh show what a
// call left untouched. Many loops run the ordinary read and the read from the medium over the same
// cases, since both must agree outside the verify faults. Later tests inspect descriptors and
// system call counts through /proc.
constexpr std::size_t kSector = 512;

// tail_bytes adds an incomplete sector at the end, to check that sizes are rounded down.
void make_image(const std::string& path, unsigned sectors, std::size_t tail_bytes = 0) {
  std::string bytes;
  auto body = pattern_sectors(0, sectors);
  bytes.assign(body.begin(), body.end());
  bytes.append(tail_bytes, '\x5A');
  testsupport::write_file(path, bytes);
}

// A sparse image of `sectors` sectors (geometry cases need sizes too large to write out).
bool make_sparse(const std::string& path, std::uint64_t sectors) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  // ftruncate sets the length without writing data, so an image of more than 2 TiB takes almost no
  // space where the file system supports sparse files.
  bool ok = ftruncate(fd, static_cast<off_t>(sectors * kSector)) == 0;
  close(fd);
  return ok;
}

off_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Page-aligned memory for transfers, with room to offset into it for unaligned cases.
struct AlignedBuffer {
  // Allocates 4096 bytes more than asked and fills them too, so a test can shift the start or look
  // just past the end. size leaves this margin out.
  explicit AlignedBuffer(std::size_t bytes) : size(bytes) {
    void* memory = nullptr;
    if (posix_memalign(&memory, 4096, bytes + 4096) != 0) std::abort();
    data = static_cast<std::uint8_t*>(memory);
    std::memset(data, 0xEE, bytes + 4096);
  }
  ~AlignedBuffer() { std::free(data); }
  // Copying would free the same memory twice.
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  std::uint8_t* data;
  std::size_t size;
};

// An empty vector counts as equal, which the fault cases with no good sector before the failure
// rely on.
bool same_bytes(const std::uint8_t* a, const std::vector<std::uint8_t>& b) {
  return b.empty() || std::memcmp(a, b.data(), b.size()) == 0;
}

std::uint64_t le_at(const std::uint8_t* p, unsigned bytes) {
  std::uint64_t v = 0;
  // Byte i is widened to 64 bits before the shift, so bytes 4 to 7 keep their place. The bytes 1Ah
  // 00h give 26.
  for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

void clear_drive_env() {
  for (int slot = 0; slot < 8; ++slot) {
    for (const char* suffix : {"", "_GEOMETRY", "_FAULTS"}) {
      unsetenv(("HDD8" + std::to_string(slot) + suffix).c_str());
    }
  }
}

// Unmaps all eight drive slots before and after each test. The drive state is reset on both sides,
// as it outlives a single test within the process.
class BiosDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    clear_drive_env();
    bios::reset_all();
  }
  void TearDown() override {
    bios::reset_all();
    clear_drive_env();
  }

  // Maps drive 80h + slot; geometry and faults only when given.
  void map(int slot, const std::string& path, const char* geometry = nullptr,
           const char* faults = nullptr) {
    // The slot is appended as one digit, so it must be 0 to 7: slot 7 is HDD87, drive 87h. Null
    // arguments set nothing and leave an earlier value in place.
    std::string name = "HDD8" + std::to_string(slot);
    setenv(name.c_str(), path.c_str(), 1);
    if (geometry) setenv((name + "_GEOMETRY").c_str(), geometry, 1);
    if (faults) setenv((name + "_FAULTS").c_str(), faults, 1);
  }

  // A 1000-sector image as drive 80h with the given fault list.
  std::string image_with_faults(const char* faults, bool writer = false) {
    std::string path = dir.file("disk.img");
    make_image(path, 1000);
    map(0, path, nullptr, faults);
    if (writer) bios::declare_writer(0x80);
    return path;
  }

  testsupport::TempDir dir;
  AlignedBuffer buffer{126 * kSector};
};

// ---- presence and size ----

TEST_F(BiosDisk, MissingDrivesFailEveryService) {
  make_image(dir.file("disk.img"), 10);
  struct stat ignored {};
  // The image exists but no variable names it, so the failures below come from the mapping and not
  // from a missing file.
  ASSERT_EQ(stat(dir.file("disk.img").c_str(), &ignored), 0);
  mkfifo(dir.file("fifo").c_str(), 0600);
  setenv("HDD81", dir.file("absent.img").c_str(), 1);
  setenv("HDD82", dir.path().c_str(), 1);        // a directory
  setenv("HDD83", "", 1);                        // empty = unset
  setenv("HDD84", dir.file("fifo").c_str(), 1);  // would block if opened
  setenv("HDD85", "/dev/null", 1);               // character device
  // 80h has no variable, 81h to 85h name something unusable, and the other four numbers lie
  // outside the eight slots.
  for (int drive : {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x7F, 0x88, 0x00, 0xFF}) {
    std::uint16_t bx = 0;
    std::uint8_t ch = 1, cl = 2, dh = 3;
    // A valid size word makes sure that the parameter query fails because of the drive and not
    // because of the record.
    buffer.data[0] = 0x1A;
    buffer.data[1] = 0;
    auto d = static_cast<std::uint8_t>(drive);
    // Even a declared writer gets 01h for a drive that is not there, not the write-protect status
    // 03h.
    bios::declare_writer(d);
    EXPECT_EQ(bios::ext_present(d, &bx), -1) << std::hex << drive;
    EXPECT_EQ(bios::ext_read(d, 0, 1, buffer.data), 0x01) << std::hex << drive;
    EXPECT_EQ(bios::ext_read_medium(d, 0, 1, buffer.data), 0x01) << std::hex << drive;
    EXPECT_EQ(bios::ext_write(d, 0, 1, buffer.data), 0x01) << std::hex << drive;
    EXPECT_EQ(bios::ext_params(d, buffer.data), -1) << std::hex << drive;
    EXPECT_EQ(bios::chs_geometry(d, &ch, &cl, &dh), -1) << std::hex << drive;
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(cl, 2);
    EXPECT_EQ(dh, 3);
  }
}

TEST_F(BiosDisk, PresentDriveAnswersFunction41) {
  make_image(dir.file("a.img"), 10);
  make_image(dir.file("b.img"), 10);
  map(0, dir.file("a.img"));
  map(7, dir.file("b.img"));
  std::uint16_t bx = 0;
  EXPECT_EQ(bios::ext_present(0x80, &bx), 0);
  EXPECT_EQ(bx, 0xAA55);
  bx = 0;
  EXPECT_EQ(bios::ext_present(0x87, &bx), 0);
  EXPECT_EQ(bx, 0xAA55);
  EXPECT_EQ(bios::ext_present(0x81, &bx), -1);
}

TEST_F(BiosDisk, SizeIgnoresAPartialLastSector) {
  std::string path = dir.file("disk.img");
  make_image(path, 1000, 100);
  map(0, path);
  std::memset(buffer.data, 0, 26);
  buffer.data[0] = 0x1A;
  ASSERT_EQ(bios::ext_params(0x80, buffer.data), 0);
  EXPECT_EQ(le_at(buffer.data + 0x10, 8), 1000u);
  EXPECT_EQ(bios::ext_read(0x80, 999, 1, buffer.data), 0);
  EXPECT_TRUE(same_bytes(buffer.data, pattern_sectors(999, 1)));
  // Sector 1000 has only 100 bytes in the file and counts as past the end.
  EXPECT_EQ(bios::ext_read(0x80, 1000, 1, buffer.data), 0x0A);
}

TEST_F(BiosDisk, EmptyImageIsADriveWithNoSectors) {
  std::string path = dir.file("empty.img");
  testsupport::write_file(path, "");
  map(0, path);
  std::uint16_t bx = 0;
  EXPECT_EQ(bios::ext_present(0x80, &bx), 0);
  // The status tells an empty drive from a missing one: 0Ah here, 01h there.
  EXPECT_EQ(bios::ext_read(0x80, 0, 1, buffer.data), 0x0A);
}

// ---- reads ----

TEST_F(BiosDisk, ReadsMoveTheRequestedSectors) {
  std::string path = dir.file("disk.img");
  make_image(path, 1000);
  map(0, path);
  struct Case {
    std::uint32_t lba;
    unsigned count;
    std::size_t buffer_offset;
  };
  // 874 + 126 ends exactly at sector 1000, and 999 is the last one. Offsets 1 and 3 give unaligned
  // buffers, and 255 sectors go beyond the usual 126.
  for (Case c : {Case{0, 1, 0}, Case{1, 126, 0}, Case{7, 126, 1}, Case{874, 126, 512},
                 Case{999, 1, 3}, Case{500, 255, 0}}) {
    AlignedBuffer big(256 * kSector);
    auto expected = pattern_sectors(c.lba, c.count);
    for (bool medium : {false, true}) {
      // The buffer is zeroed so that the byte just after the request shows an overrun; the margin
      // of AlignedBuffer keeps that byte inside the allocation.
      std::memset(big.data, 0, big.size + 4096);
      std::uint8_t* at = big.data + c.buffer_offset;
      int status = medium ? bios::ext_read_medium(0x80, c.lba, c.count, at)
                          : bios::ext_read(0x80, c.lba, c.count, at);
      EXPECT_EQ(status, 0) << c.lba << " medium " << medium;
      EXPECT_TRUE(same_bytes(at, expected)) << c.lba << " medium " << medium;
      EXPECT_EQ(at[c.count * kSector], 0) << "wrote past the request";
    }
  }
  // A request for no sectors succeeds and leaves the buffer at its initial EEh.
  EXPECT_EQ(bios::ext_read(0x80, 5, 0, buffer.data), 0);
  EXPECT_EQ(buffer.data[0], 0xEE);
}

TEST_F(BiosDisk, ReadPastTheEndMovesTheSectorsBeforeIt) {
  std::string path = dir.file("disk.img");
  make_image(path, 200);
  map(0, path);
  for (bool medium : {false, true}) {
    std::memset(buffer.data, 0xEE, 126 * kSector);
    int status = medium ? bios::ext_read_medium(0x80, 150, 126, buffer.data)
                        : bios::ext_read(0x80, 150, 126, buffer.data);
    EXPECT_EQ(status, 0x0A);
    EXPECT_TRUE(same_bytes(buffer.data, pattern_sectors(150, 50)));
    EXPECT_EQ(buffer.data[50 * kSector], 0xEE);
    EXPECT_EQ(medium ? bios::ext_read_medium(0x80, 200, 1, buffer.data)
                     : bios::ext_read(0x80, 200, 1, buffer.data),
              0x0A);
    // In 32 bits FFFFFFFFh + 126 would wrap to 125, which lies inside the image; the end must be
    // computed wider for the request to be refused.
    EXPECT_EQ(bios::ext_read(0x80, 0xFFFFFFFF, 126, buffer.data), 0x0A);
  }
}

// ---- writes ----

TEST_F(BiosDisk, UndeclaredDriveIsWriteProtected) {
  std::string path = image_with_faults(nullptr);
  auto data = pattern_sectors(10, 4, 0x55);
  std::memcpy(buffer.data, data.data(), data.size());
  EXPECT_EQ(bios::ext_write(0x80, 10, 4, buffer.data), 0x03);
  EXPECT_EQ(file_sectors(path, 10, 4), pattern_sectors(10, 4));
}

TEST_F(BiosDisk, DeclaredWriterWritesToTheImage) {
  std::string path = image_with_faults(nullptr, true);
  auto data = pattern_sectors(10, 126, 0x55);
  std::memcpy(buffer.data, data.data(), data.size());
  EXPECT_EQ(bios::ext_write(0x80, 10, 126, buffer.data), 0);
  EXPECT_EQ(file_sectors(path, 10, 126), data);
  // Sectors 9 and 136 border the written range 10 to 135 and must keep their old pattern.
  EXPECT_EQ(file_sectors(path, 9, 1), pattern_sectors(9, 1));
  EXPECT_EQ(file_sectors(path, 136, 1), pattern_sectors(136, 1));
  EXPECT_EQ(bios::ext_write(0x80, 0, 0, buffer.data), 0);
}

TEST_F(BiosDisk, WriterDeclaredAfterFirstUseReopensReadWrite) {
  std::string path = image_with_faults(nullptr);
  // This read opens the drive before a writer is declared, so the declaration has to take effect
  // on a drive already in use.
  EXPECT_EQ(bios::ext_read(0x80, 0, 1, buffer.data), 0);
  bios::declare_writer(0x80);
  fill_pattern_sector(buffer.data, 0, 0x33);
  EXPECT_EQ(bios::ext_write(0x80, 0, 1, buffer.data), 0);
  EXPECT_EQ(file_sectors(path, 0, 1), pattern_sectors(0, 1, 0x33));
}

TEST_F(BiosDisk, ResetForgetsWriterDeclarations) {
  std::string path = image_with_faults(nullptr, true);
  bios::reset_all();
  // The mapping is still in the environment after the reset, so the drive is present and answers
  // 03h, not 01h.
  EXPECT_EQ(bios::ext_write(0x80, 0, 1, buffer.data), 0x03);
}

TEST_F(BiosDisk, WritePastTheEndWritesTheSectorsBeforeItAndNeverGrowsTheImage) {
  std::string path = dir.file("disk.img");
  make_image(path, 200, 100);
  map(0, path);
  bios::declare_writer(0x80);
  auto data = pattern_sectors(150, 126, 0x77);
  std::memcpy(buffer.data, data.data(), data.size());
  EXPECT_EQ(bios::ext_write(0x80, 150, 126, buffer.data), 0x0A);
  // Of 126 sectors from 150 on, the 50 up to the end at 200 are written.
  EXPECT_EQ(file_sectors(path, 150, 50),
            std::vector<std::uint8_t>(data.begin(), data.begin() + 50 * kSector));
  EXPECT_EQ(file_size(path), 200 * 512 + 100);
  // Sector 200 would fall on the 100 spare bytes; refusing it keeps the size at 200 * 512 + 100 =
  // 102,500 bytes.
  EXPECT_EQ(bios::ext_write(0x80, 200, 1, buffer.data), 0x0A);
  EXPECT_EQ(file_size(path), 200 * 512 + 100);
}

// Makes a file unwritable even for root (immutable flag), or by its mode for others.
class Unwritable {
 public:
  // Mode bits do not stop root from writing, hence the immutable flag for root and mode 0444 for
  // others. ok_ stays false when the file system does not support the flag, and the test then
  // skips.
  explicit Unwritable(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      ok_ = chmod(path.c_str(), 0444) == 0;
      return;
    }
    int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flags are read first and written back with one bit added, so the file's other
      // attributes survive.
      flags |= FS_IMMUTABLE_FL;
      ok_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) close(fd);
  }
  ~Unwritable() {
    // The flag must come off before the temporary directory is removed, because an immutable file
    // cannot be deleted. The guard is local to the test body, so it ends before the fixture's
    // directory.
    if (!ok_ || geteuid() != 0) return;
    int fd = open(path_.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

TEST_F(BiosDisk, WriterOnAnUnwritableImageReadsButAnswersWritesWith03) {
  std::string path = image_with_faults(nullptr);
  Unwritable guard(path);
  if (!guard.ok()) GTEST_SKIP() << "cannot make the image unwritable on this file system";
  bios::declare_writer(0x80);
  EXPECT_EQ(bios::ext_read(0x80, 3, 2, buffer.data), 0);
  EXPECT_TRUE(same_bytes(buffer.data, pattern_sectors(3, 2)));
  EXPECT_EQ(bios::ext_write(0x80, 3, 2, buffer.data), 0x03);
}

// ---- faults ----

TEST_F(BiosDisk, BadSectorsFailReadsAfterMovingTheSectorsBeforeThem) {
  image_with_faults("bad=100-10F:40;bad=20");
  struct Case {
    std::uint32_t lba;
    unsigned count;
    int status;
    unsigned good;  // sectors moved before the failure
  };
  // Addresses are hexadecimal: from C0h there are 40h good sectors before 100h, and from A0h there
  // are 60h. 110h starts just behind the bad range, and a count of 21h from 0 takes in sector 20h,
  // which has the default status 10h.
  for (Case c : {Case{0xC0, 126, 0x40, 0x40}, Case{0x105, 1, 0x40, 0}, Case{0x110, 126, 0, 126},
                 Case{0, 0x20, 0, 0x20}, Case{0, 0x21, 0x10, 0x20}, Case{0xA0, 126, 0x40, 0x60}}) {
    for (bool medium : {false, true}) {
      std::memset(buffer.data, 0xEE, 126 * kSector);
      int status = medium ? bios::ext_read_medium(0x80, c.lba, c.count, buffer.data)
                          : bios::ext_read(0x80, c.lba, c.count, buffer.data);
      EXPECT_EQ(status, c.status) << std::hex << c.lba << " medium " << medium;
      EXPECT_TRUE(same_bytes(buffer.data, pattern_sectors(c.lba, c.good))) << std::hex << c.lba;
      if (c.status != 0) {
        EXPECT_EQ(buffer.data[c.good * kSector], 0xEE) << std::hex << c.lba;
      }
    }
  }
}

TEST_F(BiosDisk, VerifyFaultFailsOnlyReadsFromTheMedium) {
  image_with_faults("vbad=30:41;bad=40");
  EXPECT_EQ(bios::ext_read(0x80, 0x20, 0x20, buffer.data), 0);
  std::memset(buffer.data, 0xEE, 126 * kSector);
  // Sector 30h is 10h sectors into the request, so 16 sectors arrive before the failure. The
  // ordinary read of the same range succeeded above.
  EXPECT_EQ(bios::ext_read_medium(0x80, 0x20, 0x20, buffer.data), 0x41);
  EXPECT_TRUE(same_bytes(buffer.data, pattern_sectors(0x20, 0x10)));
  EXPECT_EQ(buffer.data[0x10 * kSector], 0xEE);
  // An ordinary bad sector before the verify fault is still the one reported.
  EXPECT_EQ(bios::ext_read_medium(0x80, 0x40, 2, buffer.data), 0x10);
}

TEST_F(BiosDisk, BadSectorBeyondTheEndLeavesThePastEndStatus) {
  image_with_faults("bad=3E8-400:40");  // 3E8h = 1000, the first sector past the end
  // Only sectors 990 to 999 exist. The fault lies outside the drive, so the status is 0Ah and not
  // the 40h of the list.
  EXPECT_EQ(bios::ext_read(0x80, 990, 20, buffer.data), 0x0A);
  EXPECT_TRUE(same_bytes(buffer.data, pattern_sectors(990, 10)));
}

TEST_F(BiosDisk, SlowSectorsDelayTheRequestsThatTouchThem) {
  image_with_faults("slow=100-101:250");
  auto elapsed_ms = [&](auto call) {
    auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  // 90h plus 126 sectors reaches 10Dh and so takes in the slow pair 100h and 101h.
  EXPECT_GE(elapsed_ms([&] { EXPECT_EQ(bios::ext_read(0x80, 0x90, 126, buffer.data), 0); }), 250);
  EXPECT_GE(elapsed_ms([&] { EXPECT_EQ(bios::ext_read_medium(0x80, 0x101, 1, buffer.data), 0); }),
            250);
  // The last two requests border the slow pair without touching it: one starts at 102h, the other
  // ends at FFh. Their limit of 200 ms lies below the delay of 250 ms.
  EXPECT_LT(elapsed_ms([&] { EXPECT_EQ(bios::ext_read(0x80, 0x102, 126, buffer.data), 0); }), 200);
  EXPECT_LT(elapsed_ms([&] { EXPECT_EQ(bios::ext_read(0x80, 0x80, 0x80, buffer.data), 0); }), 200);
}

TEST_F(BiosDisk, FunctionFaultsTouchOnlyTheirService) {
  std::string path = dir.file("disk.img");
  make_image(path, 300);
  struct Case {
    const char* faults;
    int present;  // 41h result
    bool bx_is_aa55;
    int params;  // 48h result
    bool total_reported;
    int chs;  // 08h result
  };
  // An empty list at the end is the control case: no service is affected. "nobx" still reports the
  // drive as present but without the AA55h signature, and "nototal" lets the query succeed with a
  // total of 0.
  for (Case c : {Case{"noext", -1, false, 0, true, 0}, Case{"nobx", 0, false, 0, true, 0},
                 Case{"noparams", 0, true, -1, false, 0}, Case{"nototal", 0, true, 0, false, 0},
                 Case{"nochs", 0, true, 0, true, -1}, Case{"", 0, true, 0, true, 0}}) {
    bios::reset_all();
    map(0, path, "16,63", c.faults);
    std::uint16_t bx = 0;
    EXPECT_EQ(bios::ext_present(0x80, &bx), c.present) << c.faults;
    if (c.present == 0) {
      EXPECT_EQ(bx == 0xAA55, c.bx_is_aa55) << c.faults;
    }
    std::memset(buffer.data, 0xEE, 26);
    buffer.data[0] = 0x1A;
    buffer.data[1] = 0;
    EXPECT_EQ(bios::ext_params(0x80, buffer.data), c.params) << c.faults;
    if (c.params == 0) {
      EXPECT_EQ(le_at(buffer.data + 0x10, 8), c.total_reported ? 300u : 0u) << c.faults;
      EXPECT_EQ(le_at(buffer.data + 0x08, 4), 16u) << c.faults;
    } else {
      EXPECT_EQ(buffer.data[2], 0xEE) << "a failed 48h must leave the record alone";
    }
    // The values differ from the expected answers, so a failed call that writes to the registers
    // is noticed.
    std::uint8_t ch = 0xAB, cl = 0xCD, dh = 0xEF;
    EXPECT_EQ(bios::chs_geometry(0x80, &ch, &cl, &dh), c.chs) << c.faults;
    if (c.chs == 0) {
      // The head register holds the highest head number, 16 - 1. The low six bits of CL are the
      // sectors per track; the upper two belong to the cylinder.
      EXPECT_EQ(dh, 15);
      EXPECT_EQ(cl & 0x3F, 63);
    } else {
      EXPECT_EQ(ch, 0xAB);
      EXPECT_EQ(cl, 0xCD);
      EXPECT_EQ(dh, 0xEF);
    }
    // Transfers are untouched by these faults.
    EXPECT_EQ(bios::ext_read(0x80, 0, 1, buffer.data), 0) << c.faults;
  }
}

TEST_F(BiosDisk, ReadonlyFaultRefusesEveryWrite) {
  std::string path = image_with_faults("readonly", true);
  std::memset(buffer.data, 0x11, kSector);
  EXPECT_EQ(bios::ext_write(0x80, 0, 1, buffer.data), 0x03);
  EXPECT_EQ(bios::ext_write(0x80, 299, 1, buffer.data), 0x03);
  EXPECT_EQ(file_sectors(path, 0, 1), pattern_sectors(0, 1));
  EXPECT_EQ(bios::ext_read(0x80, 0, 1, buffer.data), 0);
}

TEST_F(BiosDisk, WbadWritesTheSectorsBeforeTheFirstBadOneThenFails) {
  struct Case {
    const char* faults;
    int status;
  };
  // The second list has two bad sectors in the request; the status comes from the first one
  // reached, 50h with BBh. Without a status of its own a bad write gives CCh.
  for (Case c : {Case{"wbad=50-52", 0xCC}, Case{"wbad=50:BB;wbad=70", 0xBB}}) {
    bios::reset_all();
    std::string path = image_with_faults(c.faults, true);
    auto data = pattern_sectors(0x40, 126, 0x99);
    std::memcpy(buffer.data, data.data(), data.size());
    EXPECT_EQ(bios::ext_write(0x80, 0x40, 126, buffer.data), c.status) << c.faults;
    auto written = file_sectors(path, 0x40, 126);
    // The request starts at 40h and the first bad sector is 50h, so 10h sectors are written and
    // the remaining 126 - 16 = 110 keep the old pattern.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x10 * kSector, written.begin()))
        << c.faults;
    auto untouched = pattern_sectors(0x50, 126 - 0x10);
    EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), written.begin() + 0x10 * kSector))
        << c.faults;
    // Reads of wbad sectors are fine, and writes elsewhere succeed.
    EXPECT_EQ(bios::ext_read(0x80, 0x50, 3, buffer.data), 0);
    // Sector 53h comes right after the bad range 50h to 52h, so this write succeeds.
    EXPECT_EQ(bios::ext_write(0x80, 0x53, 3, buffer.data), 0);
  }
}

TEST_F(BiosDisk, LostWriteReportsSuccessButChangesOnlyTheOtherSectors) {
  std::string path = image_with_faults("lostwrite=12-13;lostwrite=20", true);
  auto data = pattern_sectors(0x10, 0x20, 0x44);
  std::memcpy(buffer.data, data.data(), data.size());
  ASSERT_EQ(bios::ext_write(0x80, 0x10, 0x20, buffer.data), 0);

  AlignedBuffer back(126 * kSector);
  ASSERT_EQ(bios::ext_read_medium(0x80, 0x10, 0x20, back.data), 0);
  for (unsigned s = 0; s < 0x20; ++s) {
    std::uint32_t lba = 0x10 + s;
    // The request covers 10h to 2Fh. The three lost sectors keep the original pattern while their
    // neighbours carry the salt 44h.
    bool lost = lba == 0x12 || lba == 0x13 || lba == 0x20;
    auto expect = lost ? pattern_sectors(lba, 1) : pattern_sectors(lba, 1, 0x44);
    EXPECT_TRUE(same_bytes(back.data + s * kSector, expect)) << std::hex << lba;
  }
  // Reading back from the medium and comparing is what reveals the loss, since the write itself
  // returned 0.
  EXPECT_NE(std::memcmp(back.data, buffer.data, 0x20 * kSector), 0);
}

TEST_F(BiosDisk, MalformedFaultListOrGeometryHidesTheDrive) {
  std::string path = dir.file("disk.img");
  make_image(path, 100);
  struct Case {
    const char* geometry;
    const char* faults;
    bool present;
  };
  // Heads run from 1 to 256 and sectors per track from 1 to 63, as two plain numbers with a comma.
  // One unknown word spoils a whole fault list. Empty strings count as not given.
  for (Case c :
       {Case{nullptr, "bad=zz", false}, Case{nullptr, "noext;typo", false},
        Case{"255", nullptr, false}, Case{"0,63", nullptr, false}, Case{"255,0", nullptr, false},
        Case{"255,64", nullptr, false}, Case{"257,63", nullptr, false},
        Case{"16,x", nullptr, false}, Case{"16,63,1", nullptr, false},
        Case{"-1,63", nullptr, false}, Case{" 16,63", nullptr, false}, Case{"16,63", "", true},
        Case{"", "", true}, Case{"256,1", nullptr, true}}) {
    bios::reset_all();
    // map sets nothing for a null argument, so without this the geometry or faults of the previous
    // case would stay.
    clear_drive_env();
    map(0, path, c.geometry, c.faults);
    std::uint16_t bx = 0;
    EXPECT_EQ(bios::ext_present(0x80, &bx) == 0, c.present)
        << (c.geometry ? c.geometry : "-") << " / " << (c.faults ? c.faults : "-");
    EXPECT_EQ(bios::ext_read(0x80, 0, 1, buffer.data), c.present ? 0 : 0x01);
  }
}

// ---- function 48h and 08h ----

TEST_F(BiosDisk, ParameterRecordAndClassicGeometryFollowTheSize) {
  struct Case {
    const char* geometry;
    std::uint64_t sectors;
    std::uint32_t cylinders;  // 48h
    std::uint8_t ch, cl, dh;  // 08h
  };
  // Without a geometry a cylinder has 255 * 63 = 16065 sectors. Function 08h gives the last
  // cylinder number, with its low eight bits in CH and bits 8 and 9 on top of CL: 299 is 12Bh, so
  // CH is 2Bh and CL is 40h + 63 = 7Fh. It stops at 1023, while function 48h reports the full
  // count.
  const Case cases[] = {
      {nullptr, 16065ull * 10 + 5, 10, 9, 63, 254},
      {nullptr, 16065ull * 300, 300, 0x2B, 0x7F, 254},    // 299 = 12Bh
      {nullptr, 16065ull * 1025, 1025, 0xFF, 0xFF, 254},  // capped at 1024
      {"16,63", 1008ull * 2000, 2000, 0xFF, 0xFF, 15},
      {"4,32", 100, 0, 0, 32, 3},                           // smaller than one cylinder
      {"256,63", 256ull * 63 * 513, 513, 0x00, 0xBF, 255},  // 512 = 200h
      {nullptr, 0x100000010ull, 0x100000010ull / 16065, 0xFF, 0xFF, 254},  // total past 32 bits
  };
  for (const Case& c : cases) {
    bios::reset_all();
    clear_drive_env();
    std::string path = dir.file("sparse.img");
    // A file system that cannot hold such a size fails this case only; the loop goes on with the
    // others.
    if (!make_sparse(path, c.sectors)) {
      ADD_FAILURE() << "cannot make a sparse image of " << c.sectors << " sectors";
      continue;
    }
    map(0, path, c.geometry);
    std::uint8_t record[32];
    std::memset(record, 0xEE, sizeof record);
    record[0] = 0x1A;
    record[1] = 0x00;
    ASSERT_EQ(bios::ext_params(0x80, record), 0) << c.sectors;
    // atoi stops at the comma, so it yields the heads of "16,63"; the sectors are read from just
    // after the comma.
    unsigned heads = c.geometry ? static_cast<unsigned>(std::atoi(c.geometry)) : 255u;
    unsigned spt =
        c.geometry ? static_cast<unsigned>(std::atoi(std::strchr(c.geometry, ',') + 1)) : 63u;
    EXPECT_EQ(le_at(record + 0x00, 2), 0x1Au);
    EXPECT_EQ(le_at(record + 0x02, 2), 0u);
    EXPECT_EQ(le_at(record + 0x04, 4), c.cylinders) << c.sectors;
    EXPECT_EQ(le_at(record + 0x08, 4), heads);
    EXPECT_EQ(le_at(record + 0x0C, 4), spt);
    EXPECT_EQ(le_at(record + 0x10, 8), c.sectors);
    EXPECT_EQ(le_at(record + 0x18, 2), 512u);
    EXPECT_EQ(record[26], 0xEE) << "wrote past the 26-byte record";

    std::uint8_t ch = 0, cl = 0, dh = 0;
    ASSERT_EQ(bios::chs_geometry(0x80, &ch, &cl, &dh), 0);
    EXPECT_EQ(ch, c.ch) << c.sectors;
    EXPECT_EQ(cl, c.cl) << c.sectors;
    EXPECT_EQ(dh, c.dh) << c.sectors;
  }
}

TEST_F(BiosDisk, ParameterQueryRefusesASizeWordBelow1Ah) {
  make_image(dir.file("disk.img"), 100);
  map(0, dir.file("disk.img"));
  std::uint8_t record[26];
  std::memset(record, 0xEE, sizeof record);
  // 10h is smaller than the 26-byte record, so the query is refused and the bytes after the size
  // word stay EEh.
  record[0] = 0x10;
  record[1] = 0x00;
  EXPECT_EQ(bios::ext_params(0x80, record), -1);
  EXPECT_EQ(record[2], 0xEE);
  record[0] = 0x1E;  // a larger buffer is fine; the answer is still the 1Ah-byte record
  EXPECT_EQ(bios::ext_params(0x80, record), 0);
  EXPECT_EQ(le_at(record, 2), 0x1Au);
}

// ---- reads from the medium ----

TEST_F(BiosDisk, MediumReadSeesDataWrittenThroughAnotherDescriptor) {
  std::string path = image_with_faults(nullptr);
  // This first read gives the drive the chance to keep old data, which the later reads must not
  // return.
  ASSERT_EQ(bios::ext_read_medium(0x80, 0, 126, buffer.data), 0);
  auto fresh = pattern_sectors(5, 3, 0x21);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, fresh.data(), fresh.size(), 5 * kSector),
            static_cast<ssize_t>(fresh.size()));
  close(fd);
  // Offset 8 breaks sector alignment of the buffer, so the fresh data must arrive on the aligned
  // and the unaligned way. The request for 4 to 8 has the three changed sectors in the middle.
  for (std::size_t offset : {std::size_t{0}, std::size_t{8}}) {
    std::uint8_t* at = buffer.data + offset;
    ASSERT_EQ(bios::ext_read_medium(0x80, 4, 5, at), 0);
    EXPECT_TRUE(same_bytes(at, pattern_sectors(4, 1)));
    EXPECT_TRUE(same_bytes(at + kSector, fresh));
    EXPECT_TRUE(same_bytes(at + 4 * kSector, pattern_sectors(8, 1)));
  }
}

// Whether this process holds a descriptor for `path` opened with `flag` (O_DIRECT, O_DSYNC).
bool holds_descriptor_with(const std::string& path, unsigned long flag) {
  char real[PATH_MAX];
  // The links under /proc/self/fd show resolved paths, so the given path is resolved too before
  // the comparison.
  if (!realpath(path.c_str(), real)) return false;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    // readlink does not terminate its result; one byte of the array was kept free for this.
    target[n] = '\0';
    if (std::strcmp(target, real) != 0) continue;
    std::string info = testsupport::read_file("/proc/self/fdinfo/" + std::to_string(fd));
    auto at = info.find("flags:");
    if (at == std::string::npos) continue;
    // The kernel prints the open flags in octal, and the number starts after the six characters of
    // "flags:".
    unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
    if (flags & flag) return true;
  }
  return false;
}

TEST_F(BiosDisk, MediumReadBypassesTheCacheWhereTheHostAllows) {
  std::string path = image_with_faults(nullptr);
  int probe = open(path.c_str(), O_RDONLY | O_DIRECT);
  if (probe < 0) GTEST_SKIP() << "the temporary directory's file system refuses O_DIRECT";
  close(probe);
  ASSERT_EQ(bios::ext_read(0x80, 0, 1, buffer.data), 0);
  // The ordinary read must not open the direct descriptor. That makes the check after the medium
  // read meaningful.
  EXPECT_FALSE(holds_descriptor_with(path, O_DIRECT));
  // An odd address does not meet the alignment O_DIRECT usually demands, yet the read must succeed
  // and still use a direct descriptor.
  ASSERT_EQ(bios::ext_read_medium(0x80, 3, 1, buffer.data + 1), 0);
  EXPECT_TRUE(same_bytes(buffer.data + 1, pattern_sectors(3, 1)));
  EXPECT_TRUE(holds_descriptor_with(path, O_DIRECT));
}

// tmpfs has no medium; older kernels refuse O_DIRECT there, newer ones accept it.
TEST_F(BiosDisk, MediumReadWorksOnTmpfs) {
  struct statfs fs {};
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994 /* tmpfs */) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  // This image lies outside the fixture's directory, so it is unlinked at the end; the process
  // number keeps parallel runs apart.
  std::string path = "/dev/shm/diskmend-bios-test-" + std::to_string(getpid()) + ".img";
  make_image(path, 200);
  map(0, path);
  bios::declare_writer(0x80);
  auto data = pattern_sectors(9, 3, 0x61);
  std::memcpy(buffer.data, data.data(), data.size());
  EXPECT_EQ(bios::ext_write(0x80, 9, 3, buffer.data), 0);
  AlignedBuffer back(126 * kSector);
  EXPECT_EQ(bios::ext_read_medium(0x80, 8, 126, back.data), 0);
  EXPECT_TRUE(same_bytes(back.data, pattern_sectors(8, 1)));
  EXPECT_TRUE(same_bytes(back.data + kSector, data));
  // The read starts at 8, so sectors 9 to 11 fill places 1 to 3 and sector 12 is at place 4; 126 -
  // 4 leaves 122 sectors.
  EXPECT_TRUE(same_bytes(back.data + 4 * kSector, pattern_sectors(12, 122)));
  EXPECT_EQ(bios::ext_read_medium(0x80, 190, 20, back.data + 7), 0x0A);
  EXPECT_TRUE(same_bytes(back.data + 7, pattern_sectors(190, 10)));
  bios::reset_all();
  unlink(path.c_str());
}

// A write is on the medium when it returns: the writer's descriptor is synchronized, which no
// read-back can show on a host that does not lose power.
TEST_F(BiosDisk, WriterDescriptorIsSynchronized) {
  std::string path = image_with_faults(nullptr, true);
  // The write comes first so that the writer's descriptor is open when the descriptors are
  // searched.
  ASSERT_EQ(bios::ext_write(0x80, 0, 1, buffer.data), 0);
  EXPECT_TRUE(holds_descriptor_with(path, O_DSYNC));
}

// ---- one host request per transfer ----

// The process's read and write system call counts (/proc/self/io), read with one read call.
bool io_counts(std::uint64_t* reads, std::uint64_t* writes) {
  // Sampling is itself counted as a read, so its cost has to be constant: a single read call takes
  // the whole text.
  int fd = open("/proc/self/io", O_RDONLY);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* r = std::strstr(text, "syscr:");
  const char* w = std::strstr(text, "syscw:");
  if (!r || !w) return false;
  *reads = std::strtoull(r + 6, nullptr, 10);
  *writes = std::strtoull(w + 6, nullptr, 10);
  return true;
}

TEST_F(BiosDisk, EachTransferIsOneHostRequest) {
  std::uint64_t r0, w0, r1, w1;
  // Two samples in a row differ by the cost of one sample, which is later taken off the read
  // count. Sampling writes nothing, so the write count needs no correction.
  if (!io_counts(&r0, &w0) || !io_counts(&r1, &w1)) GTEST_SKIP() << "no /proc/self/io";
  const std::uint64_t read_baseline = r1 - r0;  // what sampling alone costs
  image_with_faults(nullptr, true);
  // Opening and preparing the descriptors may cost calls of its own, so both kinds of read run
  // once before counting starts.
  ASSERT_EQ(bios::ext_read(0x80, 0, 1, buffer.data), 0);         // opens the drive
  ASSERT_EQ(bios::ext_read_medium(0x80, 0, 1, buffer.data), 0);  // opens the direct descriptor

  using Calls = std::pair<std::uint64_t, std::uint64_t>;  // read and write system calls
  auto reads_of = [&](auto call) {
    std::uint64_t ra, wa, rb, wb;
    io_counts(&ra, &wa);
    call();
    io_counts(&rb, &wb);
    return Calls{rb - ra - read_baseline, wb - wa};
  };
  EXPECT_EQ(reads_of([&] { bios::ext_read(0x80, 1, 126, buffer.data); }), Calls(1, 0));
  EXPECT_EQ(reads_of([&] { bios::ext_read_medium(0x80, 1, 126, buffer.data); }), Calls(1, 0));
  // 512 bytes into the page-aligned buffer the address is still sector-aligned but no longer
  // page-aligned; the transfer must not be split for that.
  EXPECT_EQ(reads_of([&] { bios::ext_read_medium(0x80, 1, 126, buffer.data + 512); }), Calls(1, 0));
  EXPECT_EQ(reads_of([&] { bios::ext_write(0x80, 1, 126, buffer.data); }), Calls(0, 1));
}

}  // namespace
