// A failing disk as a file: mounts a directory holding `disk`, the bytes of a backing image whose
// chosen 512-byte sectors misbehave as a dying disk's do, and `stats`, what the disk was asked.
//
//   fault_file [--owner PID] BACKING LAYOUT MOUNTPOINT
//
// LAYOUT is a file of lines "<kind> <first>[-<last>] [<ms>]" (sector numbers in decimal, '#'
// starts a comment):
//   bad    a read touching the sector fails with EIO, every time
//   weak   the first read touching the sector fails with EIO, later ones read
//   slow   a read touching the sector takes <ms> milliseconds longer (once per request)
//   wfail  a write touching the sector fails with EIO, nothing of it written
//   wdrop  a write touching the sector reports success, but the sector keeps what it had
//   wcache a write touching the sector is held in the disk's volatile cache (reads see it, the
//          backing does not) until the next fsync, which then fails with EIO and loses it, as a
//          drive whose cache flush fails does; from then on the sector is written as any other
// A failing read fails the whole request, as a disk's does. The files are opened with direct_io,
// so every read and write of `disk` (also through a loop device over it, and O_DIRECT ones)
// reaches this program in the size it was made, and no page cache hides a fault.
//
// `stats` reads as lines "reads N", "failed_reads N", "writes N", "failed_writes N",
// "dropped_writes N", then "sectors FIRST COUNT READS" for each stretch of sectors read equally
// often (stretches never read left out). Writing anything to it sets every count to 0 and makes
// the weak sectors fail once more.
//
// The program returns once the mount is ready and serves it in the background until it is
// unmounted (fusermount3 -u MOUNTPOINT); with --owner it unmounts itself once process PID has
// gone, so a test that dies leaves no mount behind.
#define FUSE_USE_VERSION 35

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t sector_bytes = 512;

enum : std::uint8_t {
  bad = 1,
  weak = 2,
  slow = 4,
  write_fails = 8,
  write_drops = 16,
  weak_spent = 32,  // a weak sector that has failed its once
  write_cached = 64,
  cache_spent = 128,  // a cached sector whose write a failed flush has lost
};

struct Disk {
  int backing = -1;
  std::uint64_t size = 0;
  std::string mountpoint;
  pid_t owner = 0;
  std::vector<std::uint8_t> kinds;   // per sector
  std::vector<std::uint32_t> delay;  // per slow sector, milliseconds
  std::mutex lock;                   // guards the counts and the weak sectors' state
  std::vector<std::uint32_t> reads;  // per sector
  std::uint64_t read_requests = 0, failed_reads = 0;
  std::uint64_t write_requests = 0, failed_writes = 0, dropped_writes = 0;
  std::map<std::uint64_t, std::array<char, 512>> cache;  // wcache sectors written, not flushed
};

Disk disk;

bool parse_layout(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  const std::uint64_t sectors = disk.kinds.size();
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string kind, range;
    if (!(words >> kind)) continue;
    if (!(words >> range)) return false;
    std::uint32_t ms = 0;
    words >> ms;
    char* end = nullptr;
    const std::uint64_t first = std::strtoull(range.c_str(), &end, 10);
    const std::uint64_t last = *end == '-' ? std::strtoull(end + 1, &end, 10) : first;
    if (*end != '\0' || last < first || last >= sectors) return false;
    std::uint8_t bit = 0;
    if (kind == "bad") bit = bad;
    if (kind == "weak") bit = weak;
    if (kind == "slow") bit = slow;
    if (kind == "wfail") bit = write_fails;
    if (kind == "wdrop") bit = write_drops;
    if (kind == "wcache") bit = write_cached;
    if (bit == 0) return false;
    for (std::uint64_t s = first; s <= last; ++s) {
      disk.kinds[s] |= bit;
      if (bit == slow) disk.delay[s] = ms;
    }
  }
  return true;
}

enum class Node { none, root, image, stats };

Node node_of(const char* path) {
  if (std::strcmp(path, "/") == 0) return Node::root;
  if (std::strcmp(path, "/disk") == 0) return Node::image;
  if (std::strcmp(path, "/stats") == 0) return Node::stats;
  return Node::none;
}

std::string stats_text() {
  std::lock_guard<std::mutex> hold(disk.lock);
  std::string out = "reads " + std::to_string(disk.read_requests) + "\nfailed_reads " +
                    std::to_string(disk.failed_reads) + "\nwrites " +
                    std::to_string(disk.write_requests) + "\nfailed_writes " +
                    std::to_string(disk.failed_writes) + "\ndropped_writes " +
                    std::to_string(disk.dropped_writes) + "\n";
  const std::size_t n = disk.reads.size();
  for (std::size_t s = 0; s < n;) {
    std::size_t e = s;
    while (e < n && disk.reads[e] == disk.reads[s]) ++e;
    if (disk.reads[s] != 0) {
      out += "sectors " + std::to_string(s) + " " + std::to_string(e - s) + " " +
             std::to_string(disk.reads[s]) + "\n";
    }
    s = e;
  }
  return out;
}

void reset_stats() {
  std::lock_guard<std::mutex> hold(disk.lock);
  std::fill(disk.reads.begin(), disk.reads.end(), 0);
  disk.read_requests = disk.failed_reads = 0;
  disk.write_requests = disk.failed_writes = disk.dropped_writes = 0;
  for (std::uint8_t& k : disk.kinds) k = static_cast<std::uint8_t>(k & ~weak_spent);
}

// The sectors [first, last] of one request.
struct Span {
  std::uint64_t first = 0, last = 0;
};

Span span_of(std::uint64_t offset, std::size_t length) {
  return {offset / sector_bytes, (offset + length - 1) / sector_bytes};
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
  *st = {};
  st->st_uid = getuid();
  st->st_gid = getgid();
  switch (node_of(path)) {
    case Node::root:
      st->st_mode = S_IFDIR | 0755;
      st->st_nlink = 2;
      return 0;
    case Node::image:
      st->st_mode = S_IFREG | 0644;
      st->st_nlink = 1;
      st->st_size = static_cast<off_t>(disk.size);
      st->st_blocks = static_cast<blkcnt_t>(disk.size / 512);
      return 0;
    case Node::stats:
      st->st_mode = S_IFREG | 0644;
      st->st_nlink = 1;
      st->st_size = 0;  // read with direct_io: the size plays no part
      return 0;
    case Node::none: break;
  }
  return -ENOENT;
}

int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  if (node_of(path) != Node::root) return -ENOENT;
  for (const char* name : {".", "..", "disk", "stats"}) {
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
  if (node_of(path) != Node::image && node_of(path) != Node::stats) return -ENOENT;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

// Counts the read and decides it: 0, or -EIO; `wait_ms` is how long it takes beyond the copy.
int judge_read(Span span, std::uint32_t* wait_ms) {
  std::lock_guard<std::mutex> hold(disk.lock);
  ++disk.read_requests;
  bool fails = false;
  for (std::uint64_t s = span.first; s <= span.last; ++s) {
    ++disk.reads[s];
    std::uint8_t& kind = disk.kinds[s];
    if (kind & bad) fails = true;
    if ((kind & weak) && !(kind & weak_spent)) {
      kind |= weak_spent;
      fails = true;
    }
    if ((kind & slow) && disk.delay[s] > *wait_ms) *wait_ms = disk.delay[s];
  }
  if (fails) ++disk.failed_reads;
  return fails ? -EIO : 0;
}

// A read sees what the disk's cache holds over the backing's bytes.
void overlay_cached(char* buffer, std::size_t length, std::uint64_t at) {
  std::lock_guard<std::mutex> hold(disk.lock);
  if (disk.cache.empty() || length == 0) return;
  const std::uint64_t end = at + length;
  for (auto it = disk.cache.lower_bound(at / sector_bytes);
       it != disk.cache.end() && it->first * sector_bytes < end; ++it) {
    const std::uint64_t from = std::max(at, it->first * sector_bytes);
    const std::uint64_t to = std::min(end, (it->first + 1) * sector_bytes);
    std::memcpy(buffer + (from - at), it->second.data() + (from - it->first * sector_bytes),
                static_cast<std::size_t>(to - from));
  }
}

// Puts the `length` bytes at byte `within` of `sector` into the disk's cache when the sector's
// writes go there (its other bytes read from the backing the first time); false when they do not.
bool write_into_cache(std::uint64_t sector, std::size_t within, const char* data,
                      std::size_t length) {
  std::lock_guard<std::mutex> hold(disk.lock);
  const std::uint8_t kind = disk.kinds[sector];
  if (!(kind & write_cached) || (kind & cache_spent)) return false;
  auto [it, added] = disk.cache.try_emplace(sector);
  if (added && pread(disk.backing, it->second.data(), sector_bytes,
                     static_cast<off_t>(sector * sector_bytes)) < 0) {
    it->second.fill(0);
  }
  std::memcpy(it->second.data() + within, data, length);
  return true;
}

int fs_read(const char* path, char* buffer, size_t length, off_t offset, fuse_file_info*) {
  if (node_of(path) == Node::stats) {
    const std::string text = stats_text();
    if (static_cast<std::size_t>(offset) >= text.size()) return 0;
    const std::size_t part = std::min(length, text.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, text.data() + offset, part);
    return static_cast<int>(part);
  }
  const auto at = static_cast<std::uint64_t>(offset);
  if (at >= disk.size || length == 0) return 0;
  length = static_cast<size_t>(std::min<std::uint64_t>(length, disk.size - at));
  std::uint32_t wait_ms = 0;
  const int verdict = judge_read(span_of(at, length), &wait_ms);
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  if (verdict != 0) return verdict;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(disk.backing, buffer + done, length - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  overlay_cached(buffer, done, at);
  return static_cast<int>(done);
}

// Writes the bytes of [at, at + length) except those of dropped sectors; those of cached ones go
// into the disk's cache.
int write_kept(const char* data, std::size_t length, std::uint64_t at) {
  std::uint64_t pos = at;
  const std::uint64_t end = at + length;
  while (pos < end) {
    const std::uint64_t sector = pos / sector_bytes;
    const std::uint64_t stop = std::min(end, (sector + 1) * sector_bytes);
    const bool cached = write_into_cache(sector, static_cast<std::size_t>(pos % sector_bytes),
                                         data + (pos - at), static_cast<std::size_t>(stop - pos));
    if (!cached && !(disk.kinds[sector] & write_drops)) {
      std::size_t done = 0;
      const std::size_t part = static_cast<std::size_t>(stop - pos);
      while (done < part) {
        const ssize_t put = pwrite(disk.backing, data + (pos - at) + done, part - done,
                                   static_cast<off_t>(pos + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? -errno : -EIO;
        done += static_cast<std::size_t>(put);
      }
    }
    pos = stop;
  }
  return 0;
}

int fs_write(const char* path, const char* data, size_t length, off_t offset, fuse_file_info*) {
  if (node_of(path) == Node::stats) {
    reset_stats();
    return static_cast<int>(length);
  }
  const auto at = static_cast<std::uint64_t>(offset);
  if (length == 0) return 0;
  if (at + length > disk.size) return -ENOSPC;  // a disk does not grow
  const Span span = span_of(at, length);
  bool fails = false, drops = false;
  {
    std::lock_guard<std::mutex> hold(disk.lock);
    ++disk.write_requests;
    for (std::uint64_t s = span.first; s <= span.last; ++s) {
      if (disk.kinds[s] & write_fails) fails = true;
      if (disk.kinds[s] & write_drops) drops = true;
    }
    if (fails) ++disk.failed_writes;
    if (!fails && drops) ++disk.dropped_writes;
  }
  if (fails) return -EIO;
  const int result = write_kept(data, length, at);
  return result != 0 ? result : static_cast<int>(length);
}

int fs_truncate(const char* path, off_t size, fuse_file_info*) {
  if (node_of(path) == Node::stats) return 0;
  if (node_of(path) != Node::image) return -ENOENT;
  return static_cast<std::uint64_t>(size) == disk.size ? 0 : -EPERM;
}

// A flush with writes in the cache fails and loses them, as a drive's failed cache flush does.
int fs_fsync(const char* path, int, fuse_file_info*) {
  if (node_of(path) != Node::image) return 0;
  {
    std::lock_guard<std::mutex> hold(disk.lock);
    if (!disk.cache.empty()) {
      for (const auto& held : disk.cache) disk.kinds[held.first] |= cache_spent;
      disk.cache.clear();
      return -EIO;
    }
  }
  return fdatasync(disk.backing) == 0 ? 0 : -errno;
}

int fs_flush(const char*, fuse_file_info*) { return 0; }

// Unmounts once the owner has gone: a test that died leaves no mount behind.
void watch_owner() {
  while (kill(disk.owner, 0) == 0 || errno != ESRCH) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const pid_t child = fork();
  if (child == 0) {
    execlp("fusermount3", "fusermount3", "-u", "-z", disk.mountpoint.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}

void* fs_init(fuse_conn_info*, fuse_config* config) {
  config->direct_io = 1;
  config->kernel_cache = 0;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  if (disk.owner > 0) std::thread(watch_owner).detach();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--owner") == 0) {
    disk.owner = static_cast<pid_t>(std::atoi(argv[arg + 1]));
    arg += 2;
  }
  if (argc - arg < 3) {
    std::fprintf(stderr, "usage: fault_file [--owner PID] BACKING LAYOUT MOUNTPOINT\n");
    return 2;
  }
  disk.backing = open(argv[arg], O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (disk.backing < 0 || fstat(disk.backing, &st) != 0) {
    std::perror(argv[arg]);
    return 1;
  }
  disk.size = static_cast<std::uint64_t>(st.st_size) / sector_bytes * sector_bytes;
  const std::size_t sectors = static_cast<std::size_t>(disk.size / sector_bytes);
  disk.kinds.assign(sectors, 0);
  disk.delay.assign(sectors, 0);
  disk.reads.assign(sectors, 0);
  if (!parse_layout(argv[arg + 1])) {
    std::fprintf(stderr, "fault_file: layout %s cannot be read\n", argv[arg + 1]);
    return 1;
  }
  // The daemon leaves its working directory for /: the unmount needs the whole path.
  char* whole = realpath(argv[arg + 2], nullptr);
  disk.mountpoint = whole != nullptr ? whole : argv[arg + 2];
  std::free(whole);

  fuse_operations ops{};
  ops.getattr = fs_getattr;
  ops.readdir = fs_readdir;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.write = fs_write;
  ops.truncate = fs_truncate;
  ops.fsync = fs_fsync;
  ops.flush = fs_flush;
  ops.init = fs_init;
  std::string mountpoint = disk.mountpoint;
  std::string name = "fault_file";
  std::string options = "-ofsname=fault_file,allow_other";
  std::vector<char*> fuse_argv{name.data(), mountpoint.data(), options.data()};
  for (int i = arg + 3; i < argc; ++i) fuse_argv.push_back(argv[i]);
  fuse_argv.push_back(nullptr);
  return fuse_main(static_cast<int>(fuse_argv.size() - 1), fuse_argv.data(), &ops, nullptr);
}
