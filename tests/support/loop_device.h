// A loop device over an image file, for tests of block-device backings (root only), with the
// partitions in the image's table as devices of their own (name() + "p1", ...) when asked. It is
// detached automatically once its last descriptor closes; name() is empty when none could be
// set up. With `direct_io` the device reads and writes its file with direct I/O, so what is
// written to the file behind the device's back is what the device's medium holds; a host that
// cannot do that gives no device.
#pragma once

#include <fcntl.h>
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
  int fd_ = -1;
  std::string name_;
};

}  // namespace testsupport
