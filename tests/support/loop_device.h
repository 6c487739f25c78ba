// A loop device over an image file, for tests of block-device backings (root only), with the
// partitions in the image's table as devices of their own (name() + "p1", ...) when asked. It is
// detached automatically once its last descriptor closes; name() is empty when none could be
// set up. Where the kernel does not scan the table itself (a loop driver without partition
// support), the primary partitions of the image's MBR are added to the device one by one. With
// `direct_io` the device reads and writes its file with direct I/O, so what is
// written to the file behind the device's back is what the device's medium holds; a host that
// cannot do that gives no device.
#pragma once

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace testsupport {

class LoopDevice {
 public:
  LoopDevice(const std::string& image, unsigned block_size, bool direct_io = false,
             bool scan_partitions = false) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    for (int attempt = 0; control >= 0 && backing >= 0 && attempt < 10 && fd_ < 0; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string name = "/dev/loop" + std::to_string(number);
      const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      loop_config config{};
      config.fd = static_cast<std::uint32_t>(backing);
      config.block_size = block_size;
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (direct_io ? LO_FLAGS_DIRECT_IO : 0);
      if (scan_partitions) config.info.lo_flags |= LO_FLAGS_PARTSCAN;
      if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
        loop_info64 status{};
        if (direct_io && (::ioctl(fd, LOOP_GET_STATUS64, &status) != 0 ||
                          (status.lo_flags & LO_FLAGS_DIRECT_IO) == 0)) {
          ::close(fd);  // the direct I/O was refused: no device rather than a cached one
          break;
        }
        fd_ = fd;
        name_ = name;
        if (scan_partitions) add_partitions(backing, block_size);
      } else {
        ::close(fd);  // taken by someone else meanwhile: try the next free one
      }
    }
    if (backing >= 0) ::close(backing);
    if (control >= 0) ::close(control);
  }
  ~LoopDevice() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& name() const { return name_; }

 private:
  // Adds the MBR's primary partitions (in units of the device's sectors) when the kernel's own
  // scan, done while the device was set up, gave none.
  void add_partitions(int backing, unsigned block_size) {
    const std::string device = name_.substr(name_.rfind('/') + 1);
    if (::access(("/sys/block/" + device + "/" + device + "p1").c_str(), F_OK) == 0) return;
    unsigned char mbr[512];
    if (::pread(backing, mbr, sizeof mbr, 0) != static_cast<ssize_t>(sizeof mbr)) return;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return;
    auto field = [&](int at) {
      return static_cast<std::uint32_t>(mbr[at]) | static_cast<std::uint32_t>(mbr[at + 1]) << 8 |
             static_cast<std::uint32_t>(mbr[at + 2]) << 16 |
             static_cast<std::uint32_t>(mbr[at + 3]) << 24;
    };
    for (int slot = 0; slot < 4; ++slot) {
      const int entry = 446 + 16 * slot;
      const std::uint32_t start = field(entry + 8), size = field(entry + 12);
      if (mbr[entry + 4] == 0 || size == 0) continue;
      blkpg_partition partition{};
      partition.start = static_cast<long long>(start) * block_size;
      partition.length = static_cast<long long>(size) * block_size;
      partition.pno = slot + 1;
      blkpg_ioctl_arg request{};
      request.op = BLKPG_ADD_PARTITION;
      request.datalen = sizeof partition;
      request.data = &partition;
      ::ioctl(fd_, BLKPG, &request);  // a refusal leaves that partition without a device
    }
  }

  int fd_ = -1;
  std::string name_;
};

}  // namespace testsupport
