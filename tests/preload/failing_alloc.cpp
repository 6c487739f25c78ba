// Preloaded into a program under test to make its large buffer allocations fail on demand:
// DISKMEND_FAIL_LARGE_ALLOC=N makes the Nth calloc of at least 32 KiB (and every later one)
// return null, so the programs' memory failure messages can be reached.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t large_block = 0x8000;

int large_allocations_allowed() {
  const char* setting = std::getenv("DISKMEND_FAIL_LARGE_ALLOC");
  return setting == nullptr ? -1 : std::atoi(setting) - 1;
}

} // namespace

extern "C" void* calloc(std::size_t count, std::size_t size) {
  static int seen = 0;
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const std::size_t bytes = count * size;
  if (bytes >= large_block) {
    const int allowed = large_allocations_allowed();
    if (allowed >= 0 && seen++ >= allowed) return nullptr;
  }
  void* block = std::malloc(bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}
