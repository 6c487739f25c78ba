// Sparse disk images made with truncate.
#include "support/sparse_disk.h"

#include <sys/stat.h>

#include "support/fixtures.h"

namespace testsupport {

std::optional<std::string> make_sparse_disk(const std::string& path, std::uint64_t sectors) {
  if (find_tool("truncate").empty()) return "truncate is not installed";
  const ToolRun made = run_tool({"truncate", "-s", std::to_string(sectors * 512), path});
  if (made.status != 0) {
    return "the temporary file system takes no sparse file of " + std::to_string(sectors) +
           " sectors: " + made.errors;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != sectors * 512) {
    return "the sparse file does not have the length asked for";
  }
  // A file system that filled the hole would have written terabytes: none does, but one that
  // allocated even a gigabyte is not one to run these tests on.
  if (static_cast<std::uint64_t>(st.st_blocks) * 512 > (std::uint64_t{1} << 30)) {
    return "the temporary file system does not keep the file as a hole";
  }
  return std::nullopt;
}

}  // namespace testsupport
