// Preloaded into a program under test to make its buffer allocations fail on demand, so the
// programs' memory failure messages can be reached:
// - DISKMEND_FAIL_LARGE_ALLOC=N makes the Nth calloc of at least one sector (and every later
//   one) return null: the programs' work and verify buffers, the smallest of which is 200h bytes;
// - DISKMEND_FAIL_ALLOC_SIZE=N makes every calloc of exactly N bytes return null (for a
//   program's small second buffer).
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t large_block = 0x200;

int large_allocations_allowed() {
  const char* setting = std::getenv("DISKMEND_FAIL_LARGE_ALLOC");
  return setting == nullptr ? -1 : std::atoi(setting) - 1;
}

bool is_failing_size(std::size_t bytes) {
  const char* setting = std::getenv("DISKMEND_FAIL_ALLOC_SIZE");
  return setting != nullptr && std::strtoull(setting, nullptr, 10) == bytes;
}

}  // namespace

extern "C" void* calloc(std::size_t count, std::size_t size) {
  static int seen = 0;
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const std::size_t bytes = count * size;
  if (bytes >= large_block) {
    const int allowed = large_allocations_allowed();
    if (allowed >= 0 && seen++ >= allowed) return nullptr;
  }
  if (is_failing_size(bytes)) return nullptr;
  void* block = std::malloc(bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}
