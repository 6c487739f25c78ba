// A loop device over an image file, for tests of block-device backings (root only). It is
// detached automatically once its last descriptor closes; name() is empty when none could be
// set up.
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
  LoopDevice(const std::string& image, unsigned block_size) {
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
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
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
