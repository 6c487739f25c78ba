// Support for the root directory regenerator tests.
#include "support/rootdir_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "support/transcript.h"

namespace testsupport {

std::optional<RootFigures> root_figures(const std::string& image, std::uint32_t start,
                                        std::uint32_t sectors, const std::string& work_dir) {
  const std::string volume = work_dir + "/figures.img";
  if (!extract_from_image(image, start, sectors, volume)) return std::nullopt;
  // The -n option makes fsck.fat leave the volume unchanged, and -v makes it print the figures
  // parsed below.
  const ToolRun run = run_tool({"fsck.fat", "-v", "-n", volume});
  std::remove(volume.c_str());
  std::optional<FsckFigures> fsck = parse_fsck_figures(run.output);
  if (!fsck) return std::nullopt;
  RootFigures f;
  f.fsck = *fsck;
  // Counts in sectors of 512 bytes: 4096 bytes per cluster give 8.
  f.sectors_per_cluster = fsck->bytes_per_cluster / 512;
  // Data clusters are numbered from 2. With the data area at sector 1000 and 8 sectors per
  // cluster, root cluster 5 starts at 1000 + 3 * 8 = 1024. A root cluster of 0 means a root
  // directory at a fixed place instead of in a cluster.
  f.root_start = fsck->root_cluster != 0
                     ? fsck->data_area_sector + (fsck->root_cluster - 2) * f.sectors_per_cluster
                     : fsck->root_dir_sector;
  return f;
}

std::string expected_root_entry(unsigned k, std::uint32_t cluster) {
  char name[16];
  // k must fit four digits: 7 gives "A0007" and six blanks, 11 bytes in all. A fifth digit would
  // make the replace below lengthen the entry and shift the fields behind the name.
  std::snprintf(name, sizeof name, "A%04u      ", k);
  std::string e(32, '\0');
  e.replace(0, 11, name);
  e[0x0B] = 0x10;
  // Each half is stored low byte first: cluster 12345h puts 01 00 at 14h and 45 23 at 1Ah.
  e[0x14] = static_cast<char>(cluster >> 16);
  e[0x15] = static_cast<char>(cluster >> 24);
  e[0x1A] = static_cast<char>(cluster);
  e[0x1B] = static_cast<char>(cluster >> 8);
  return e;
}

// For 100 sectors in chunks of 40 the lines show 0h, 28h and 50h (the short last chunk), then 63h
// for the final sector. after_failed_chunk appears only if failed_base is exactly the start of a
// chunk.
std::string expected_scan_progress(std::uint32_t sectors, std::uint32_t chunk,
                                   const std::string& after_failed_chunk,
                                   std::uint32_t failed_base) {
  auto line = [](std::uint32_t at) { return "読み取り中セクター：" + hex(at) + "h\r"; };
  std::string out;
  std::uint32_t base = 0;
  // base never passes sectors, so the subtraction cannot wrap, while base + chunk could near the
  // top of 32 bits.
  for (; sectors - base >= chunk; base += chunk) {
    out += line(base);
    if (base == failed_base) out += after_failed_chunk;
  }
  if (base != sectors) {
    out += line(base);
    if (base == failed_base) out += after_failed_chunk;
  }
  return out + line(sectors - 1);
}

std::vector<FoundDirectory> directories_in(const std::string& root) {
  std::vector<FoundDirectory> found;
  // A first byte of 0 ends a FAT directory; entries behind it are not looked at, nor is a tail
  // shorter than 32 bytes.
  for (std::size_t at = 0; at + 32 <= root.size() && root[at] != '\0'; at += 32) {
    // char may be signed, and then a stored E5h would not compare equal to 0xE5 without this
    // conversion.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(root[at + i]); };
    // Skips deleted entries (E5h) and long name parts (0Fh). The mask 18h then wants the directory
    // bit set and the volume label bit clear.
    if (byte(0) == 0xE5 || byte(0x0B) == 0x0F || (byte(0x0B) & 0x18) != 0x10) continue;
    const std::uint32_t cluster = static_cast<std::uint32_t>(byte(0x1A) | byte(0x1B) << 8 |
                                                             byte(0x14) << 16 | byte(0x15) << 24);
    found.push_back({root.substr(at, 11), cluster});
  }
  return found;
}

Sector subdirectory_sector(std::uint32_t self, std::uint32_t parent) {
  Sector s{};
  auto entry = [&](std::size_t at, const char* name, std::uint32_t cluster) {
    // Copies the 11 name bytes without the literal's terminating zero.
    std::memcpy(&s[at], name, 11);
    s[at + 0x0B] = 0x10;
    s[at + 0x14] = static_cast<std::uint8_t>(cluster >> 16);
    s[at + 0x15] = static_cast<std::uint8_t>(cluster >> 24);
    s[at + 0x1A] = static_cast<std::uint8_t>(cluster);
    s[at + 0x1B] = static_cast<std::uint8_t>(cluster >> 8);
  };
  entry(0, ".          ", self);
  entry(32, "..         ", parent);
  return s;
}

bool others_can_lock(const std::string& path) {
  // flock locks belong to the open file description, so this fresh open conflicts even with a lock
  // that the same process holds through another open. A file that cannot be opened also gives
  // false.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return locked;
}

}  // namespace testsupport
