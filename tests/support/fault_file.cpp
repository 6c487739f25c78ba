/*
 * Runs a helper program that mounts a file system in a temporary directory, and talks to it
 * afterwards through files under that mount. The constructor writes the layout, starts the helper
 * and keeps either the mounted state or a reason; the destructor undoes only a mount that
 * succeeded. Counts are read and reset through one stats file inside the mount, so both calls mean
 * something only while it is up.
 */
#include "support/fault_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fixtures.h"

namespace testsupport {

namespace {

// The kernel's own list decides, not a tool's word. The match is on the exact text of the second
// field, so dir must be spelled as the kernel lists it.
bool is_mount_point(const std::string& dir) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, where;
  std::string rest;
  while (mounts >> device >> where && std::getline(mounts, rest)) {
    if (where == dir) return true;
  }
  return false;
}

}  // namespace

FaultFile::FaultFile(const std::string& backing, const std::string& layout) {
#ifndef DISKMEND_FAULT_FILE
  (void)backing;
  (void)layout;
  reason_ = "this build has no fault file (libfuse3 was not found)";
#else
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = "no usable /dev/fuse on this machine";
    return;
  }
  const std::string mnt = dir_.path() + "/mnt";
  const std::string layout_path = dir_.file("layout");
  mkdir(mnt.c_str(), 0755);
  write_file(layout_path, layout);
  const ToolRun run = run_tool(
      {DISKMEND_FAULT_FILE, "--owner", std::to_string(getpid()), backing, layout_path, mnt});
  // A zero status alone is not enough: the mount must also be listed, or tests would use an
  // ordinary empty directory.
  mounted_ = run.status == 0 && is_mount_point(mnt);
  if (!mounted_) reason_ = "the fault file could not be mounted: " + run.errors;
#endif
}

FaultFile::~FaultFile() {
  if (!mounted_) return;
  const std::string mnt = dir_.path() + "/mnt";
  // A loop device over the file lets go of it a little after its last descriptor closes.
  for (int attempt = 0; attempt < 50 && is_mount_point(mnt); ++attempt) {
    if (run_tool({"fusermount3", "-u", mnt}).status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // After about five seconds of refusals, -z detaches the mount even while something still holds
  // it.
  if (is_mount_point(mnt)) run_tool({"fusermount3", "-u", "-z", mnt});
}

FaultStats FaultFile::stats() const {
  FaultStats s;
  std::ifstream in(dir_.path() + "/mnt/stats");
  std::string word;
  while (in >> word) {
    s.read = true;
    if (word == "sectors") {
      std::uint64_t first = 0, count = 0, reads = 0;
      in >> first >> count >> reads;
      // Ranges may come in any order; sectors in no range stay at 0.
      if (s.sector_reads.size() < first + count) s.sector_reads.resize(first + count, 0);
      for (std::uint64_t k = 0; k < count; ++k) {
        s.sector_reads[first + k] = static_cast<std::uint32_t>(reads);
      }
      continue;
    }
    std::uint64_t value = 0;
    in >> value;
    if (word == "reads") s.reads = value;
    if (word == "failed_reads") s.failed_reads = value;
    if (word == "writes") s.writes = value;
    if (word == "failed_writes") s.failed_writes = value;
    if (word == "dropped_writes") s.dropped_writes = value;
  }
  return s;
}

void FaultFile::reset_stats() const {
  std::ofstream out(dir_.path() + "/mnt/stats");
  out << "reset\n";
}

std::string layout_lines(const std::string& kind, const std::vector<std::uint32_t>& sectors) {
  std::ostringstream out;
  for (const std::uint32_t s : sectors) out << kind << ' ' << s << '\n';
  return out.str();
}

}  // namespace testsupport
