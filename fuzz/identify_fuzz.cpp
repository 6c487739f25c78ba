// The identify words: the report and the figures the port layer takes from any 512 bytes a
// device answers with, and the identify texts carried through the simulated controller's words
// and the port layer's byte order back to the same characters.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ata_tools/ata_ports.h"
#include "common/disk.h"
#include "platform/ata/ata_controller.h"
#include "platform/console/console.h"

namespace {

constexpr std::size_t identify_bytes = 512;

void check(bool holds) {
  if (!holds) std::abort();
}

// Word w is stored high byte first: byte 2w is its high half, byte 2w + 1 its low half.
void check_figures(const std::uint8_t* id) {
  const std::uint32_t total = static_cast<std::uint32_t>(id[122]) << 24 |
                              static_cast<std::uint32_t>(id[123]) << 16 |
                              static_cast<std::uint32_t>(id[120]) << 8 | id[121];
  check(ata_total_sectors() == total);
  check(identify_pio_flag(id) == ((id[107] & 0x02) != 0));
  check(identify_pio4(id) == ((id[129] & 0x02) != 0));
}

// The input's bytes as a printable model text of at most 40 characters.
std::string model_text(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size && text.size() < 40; ++i) {
    text += static_cast<char>(0x20 + data[i] % 0x5F);
  }
  return text;
}

char image_path[] = "/tmp/diskmend-identify-fuzz-XXXXXX";

void remove_image() { unlink(image_path); }

// A 64-sector image behind the primary master, made once and removed at exit.
void attach_image() {
  static bool attached = false;
  if (attached) return;
  attached = true;
  const int fd = mkstemp(image_path);
  check(fd >= 0 && ftruncate(fd, 512 * 64) == 0);
  close(fd);
  std::atexit(remove_image);
  setenv("ATA00", image_path, 1);
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
  static std::array<std::uint8_t, 0x8000> buffer{};
  attach_image();
  const std::string model = model_text(data, size);
  if (model.empty()) return;  // an empty variable means the default text
  setenv("ATA00_MODEL", model.c_str(), 1);
  ioport::reset_controller();
  set_xfer_buffer(buffer.data());
  check(ata_identify(0x00) == 0);
  const std::string padded = model + std::string(40 - model.size(), ' ');
  check(std::memcmp(buffer.data() + 54, padded.data(), 40) == 0);
  check(identify_word(buffer.data(), 60) == 64 && identify_pio_flag(buffer.data()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The report goes to the standard output; the fuzzer's own findings stay readable.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, identify_bytes> id{};
  std::memcpy(id.data(), data, size < identify_bytes ? size : identify_bytes);
  ata_show_identify(id.data());
  con::flush();
  check_figures(id.data());
  check_round_trip(data, size);
  return 0;
}
