// For fuzz targets that run a layer over a disk or volume image: the input written to a file of
// this process's own, named by an environment variable the layer reads (HDD80, DOSDRIVE_Z, ...),
// and removed at exit.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzz_support {

inline std::string& image_path() {
  static std::string path;
  return path;
}

// Names the image file behind `variable`; once per process.
inline void map_input_image(const char* variable, const char* tag) {
  if (!image_path().empty()) return;
  image_path() =
      "/tmp/diskmend-fuzz-" + std::string(tag) + "-" + std::to_string(::getpid()) + ".img";
  ::setenv(variable, image_path().c_str(), 1);
  std::atexit([] { ::unlink(image_path().c_str()); });
}

// Replaces the image with the input's bytes; false when it cannot be written.
inline bool write_input_image(const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(image_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return written;
}

// Abandons the run when an invariant does not hold, so the fuzzer reports the input.
inline void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace fuzz_support
