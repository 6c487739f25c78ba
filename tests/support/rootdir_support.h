// Support for the root directory regenerator tests: the figures fsck.fat reports for a volume
// inside an image, the entries and progress lines the programs are expected to produce, planted
// subdirectory sectors, and a probe of the volume lock from another open of the backing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/fixtures.h"

namespace testsupport {

// fsck.fat's figures of the volume of `sectors` sectors at `start` in `image`, with the
// root directory's first sector worked out from them (FAT32: the root cluster's).
struct RootFigures {
  FsckFigures fsck;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t root_start = 0;
};
std::optional<RootFigures> root_figures(const std::string& image, std::uint32_t start,
                                        std::uint32_t sectors, const std::string& work_dir);

// A new root entry as the programs write it: "A" and k in four digits, six blanks,
// attribute 10h, the cluster's halves at 14h and 1Ah, zeros elsewhere.
std::string expected_root_entry(unsigned k, std::uint32_t cluster);

// The progress lines of a scan of `sectors` sectors in chunks of `chunk`, including the last
// line with the final sector, each ending in "\r".
std::string expected_scan_progress(std::uint32_t sectors, std::uint32_t chunk,
                                   const std::string& after_failed_chunk = {},
                                   std::uint32_t failed_base = 0xFFFFFFFF);

// The 11-byte names and first clusters of the directories among the used entries of `root`.
struct FoundDirectory {
  std::string name;
  std::uint32_t cluster = 0;
};
std::vector<FoundDirectory> directories_in(const std::string& root);

// The first sector of a subdirectory: "." naming `self` and ".." naming `parent`.
Sector subdirectory_sector(std::uint32_t self, std::uint32_t parent);

// Whether another open file description of `path` can take an exclusive flock right now (the
// lock is released again at once).
bool others_can_lock(const std::string& path);

}  // namespace testsupport
