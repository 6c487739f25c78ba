// Disks of more than 2^32 sectors as sparse image files: `truncate` makes the whole length a
// hole, so a test of a 3 TiB disk writes only the few sectors it places and reads only the
// ranges it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// 3 TiB: 6,442,450,944 sectors of 512 bytes.
inline constexpr std::uint64_t three_tib_sectors = std::uint64_t{3} << 31;
// The first sector beyond 2 TiB (2^32).
inline constexpr std::uint64_t sector_2tib = std::uint64_t{1} << 32;

// Makes `path` a sparse file of `sectors` zero sectors with truncate. Nothing on success; the
// reason otherwise (truncate missing or failing, or a temporary file system that does not keep
// a file of that length as a hole), for GTEST_SKIP.
std::optional<std::string> make_sparse_disk(const std::string& path, std::uint64_t sectors);

}  // namespace testsupport
