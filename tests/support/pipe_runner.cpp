// Pipe runner with input fed in steps.
#include "pipe_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_on_pipes(const int fds[3], const char* cwd, const char* path,
                                char* const* argv, char* const* envp) {
  for (int i = 0; i < 3; ++i) dup2(fds[i], i);
  for (int fd = 3; fd < 256; ++fd) close(fd);
  if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) signal(sig, SIG_DFL);
  execve(path, argv, envp);
  _exit(127);
}

} // namespace

PipeRunner::~PipeRunner() {
  if (child_ > 0 && status_ < 0) {
    kill(child_, SIGKILL);
    int wstatus = 0;
    waitpid(child_, &wstatus, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

bool PipeRunner::start(const std::string& path, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd) {
  if (child_ > 0) return false;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    const int fds[3] = {in_pipe[0], out_pipe[1], err_pipe[1]};
    exec_on_pipes(fds, cwd.empty() ? nullptr : cwd.c_str(), path.c_str(), argv.data(),
                  envp.data());
  }
  child_ = pid;
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool PipeRunner::send(std::string_view bytes) {
  while (!bytes.empty() && in_ >= 0) {
    const ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      error_ = std::string("write to the program: ") + std::strerror(errno);
      return false;
    }
  }
  return bytes.empty();
}

void PipeRunner::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void PipeRunner::collect(int timeout_ms) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char chunk[4096];
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out_ : err_;
    if (fd < 0 || fds[i].revents == 0) continue;
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? output_ : errors_).append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || errno != EAGAIN) {
        close(fd);
        fd = -1;
      }
      break;
    }
  }
}

bool PipeRunner::expect(std::string_view text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t at = output_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    if (Clock::now() >= deadline || (out_ < 0 && err_ < 0)) {
      error_ = "timed out waiting for \"" + std::string(text) + "\"";
      return false;
    }
    collect(std::min(remaining_ms(deadline), 50));
  }
}

int PipeRunner::wait_exit(int timeout_ms) {
  close_input();
  if (status_ >= 0 || child_ <= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wstatus = 0;
    if (waitpid(child_, &wstatus, WNOHANG) == child_) {
      while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline) collect(20);
      if (WIFEXITED(wstatus)) status_ = WEXITSTATUS(wstatus);
      if (WIFSIGNALED(wstatus)) status_ = 128 + WTERMSIG(wstatus);
      return status_;
    }
    if (Clock::now() >= deadline) {
      error_ = "timed out waiting for the program to end";
      return -1;
    }
    collect(std::min(remaining_ms(deadline), 20));
  }
}

} // namespace testsupport
