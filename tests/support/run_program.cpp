// Child-process runner for whole-program tests.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

// The environment a program sees: PATH and the locale, then the test's own variables. Nothing
// else leaks in from the test runner (HDD80 from the developer's shell, for instance).
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  env["PATH"] = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  env["LANG"] = "C.UTF-8";
  for (const auto& [key, value] : extra) env[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void exec_child(const std::string& path, const RunOptions& options, int in_fd,
                             int out_fd, int err_fd) {
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  for (int fd = 3; fd < 256; ++fd) close(fd);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (options.file_size_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_strings = child_environment(options.env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  execve(path.c_str(), argv.data(), envp.data());
  _exit(127);
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Moves the replies whose prompts have shown (in order) into the bytes still to be typed.
void queue_replies(const std::vector<Reply>& replies, const std::string& output, std::size_t* next,
                   std::size_t* searched, std::string* pending) {
  while (*next < replies.size()) {
    const std::size_t at = output.find(replies[*next].after, *searched);
    if (at == std::string::npos) return;
    *searched = at + replies[*next].after.size();
    *pending += replies[*next].bytes;
    ++*next;
  }
}

// Feeds the input and the replies and collects both outputs until the child closes them or the
// time runs out. Standard input ends once everything has been typed.
bool pump(int in_fd, int out_fd, int err_fd, std::string pending, const std::vector<Reply>& replies,
          RunResult* result, int timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  std::size_t next_reply = 0;
  std::size_t searched = 0;
  char chunk[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    queue_replies(replies, result->output, &next_reply, &searched, &pending);
    if (in_fd >= 0 && pending.empty() && next_reply == replies.size()) {
      close(in_fd);
      in_fd = -1;
    }
    const short in_events = pending.empty() ? 0 : POLLOUT;
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, in_events, 0}};
    if (poll(fds, 3, 100) < 0 && errno != EINTR) return false;
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in_fd, pending.data(), pending.size());
      if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
      if (n < 0) {
        close(in_fd);
        in_fd = -1;
        pending.clear();
        next_reply = replies.size();
      }
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? result->output : result->errors).append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        close(fd);
        fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  return true;
}

}  // namespace

std::string program_path(const std::string& name) {
  return std::string(DISKMEND_BIN_DIR) + "/" + name;
}

RunResult run_program(const std::string& path, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  RunResult result;
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  // The input is in the pipe before the program starts, as keys typed ahead are: a program that
  // polls for a key sees it at its first poll, never a race with the writer. What does not fit
  // the pipe follows while the program runs.
  set_nonblocking(in_pipe[1]);
  std::size_t typed_ahead = 0;
  while (typed_ahead < options.input.size()) {
    const ssize_t n =
        write(in_pipe[1], options.input.data() + typed_ahead, options.input.size() - typed_ahead);
    if (n <= 0) break;
    typed_ahead += static_cast<std::size_t>(n);
  }
  const pid_t pid = fork();
  if (pid == 0) exec_child(path, options, in_pipe[0], out_pipe[1], err_pipe[1]);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);
  signal(SIGPIPE, SIG_IGN);
  const bool finished =
      pump(in_pipe[1], out_pipe[0], err_pipe[0], options.input.substr(typed_ahead), options.replies,
           &result, options.timeout_seconds);
  if (!finished) kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/diskmend-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
