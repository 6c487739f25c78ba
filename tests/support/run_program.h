// Runs a program as a child process with its own environment and scripted standard input, and
// returns what it wrote and how it ended.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Bytes typed only once the program's output shows `after` (searched behind the previous
// reply's match), as a user answers a prompt that follows a scan: typed ahead, the key would be
// taken by the scan's Escape poll.
struct Reply {
  std::string after;
  std::string bytes;
};

struct RunOptions {
  std::vector<std::string> args;           // argv[1..]
  std::map<std::string, std::string> env;  // added to (or replacing) a minimal environment
  std::string input;                       // bytes fed to standard input before the start
  std::vector<Reply> replies;              // then these, each after its prompt; then the end
  std::string cwd;                         // working directory; empty = the test's own
  long file_size_limit = -1;               // RLIMIT_FSIZE in bytes; -1 = unlimited
  int timeout_seconds = 60;                // the child is killed after this long
};

struct RunResult {
  std::string output;  // standard output bytes
  std::string errors;  // standard error bytes
  int status = -1;     // exit status; 128 + signal when killed by a signal
};

// Path of a program built into bin/ (for example "sectget").
std::string program_path(const std::string& name);

// Runs `path` with the options; standard output and standard error are pipes.
RunResult run_program(const std::string& path, const RunOptions& options);

// Reads a whole file into a string (empty when it cannot be read).
std::string read_file(const std::string& path);
// Writes bytes to a file, replacing it.
void write_file(const std::string& path, const std::string& bytes);

// A fresh temporary directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
