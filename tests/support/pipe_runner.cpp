// Pipe runner with input fed in steps.
#include "pipe_runner.h"

#include "child_start.h"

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

using Clock = RunnerClock;

// Drives a child process over three pipes. start() forks it and keeps the parent's pipe ends;
// collect() is the one place that reads them, appending to the output buffers and logging when
// each piece of standard output came. expect() and wait_exit() both loop around collect() in short
// slices until their condition or deadline is met, so output is gathered only while one of them
// runs. A negative descriptor means that stream is closed, and a negative status_ that the child
// has not been reaped.
struct PipeWiring {
  int fds[3];       // the child's standard input, output and error
  const char* cwd;  // nullptr: the runner's own
};

// In the child after fork: only async-signal-safe calls until exec.
void wire_pipes(const void* context) {
  const auto* wiring = static_cast<const PipeWiring*>(context);
  // The copies made by dup2 do not carry close-on-exec, so they survive exec while the original
  // pipe ends close.
  for (int i = 0; i < 3; ++i) dup2(wiring->fds[i], i);
  if (wiring->cwd != nullptr && chdir(wiring->cwd) != 0) _exit(126);
}

}  // namespace

PipeRunner::~PipeRunner() {
  // Once wait_exit has reaped the child its pid may belong to another process, so only an unreaped
  // one is killed.
  if (child_ > 0 && status_ < 0) kill_and_reap(child_);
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
  // Process-wide: writing to a child that has closed its input then fails with EPIPE, which send()
  // reports, instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  const PipeWiring wiring{{in_pipe[0], out_pipe[1], err_pipe[1]},
                          cwd.empty() ? nullptr : cwd.c_str()};
  started_ = Clock::now();
  const pid_t pid = start_child(path, args, env, wire_pipes, &wiring, error_);
  if (pid < 0) return false;
  child_ = pid;
  // The parent must drop the child's ends, or its own copies of the write ends would keep end of
  // file from ever showing on out_ and err_.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  // collect() reads until EAGAIN, so a blocking descriptor would hang it once the pipe is empty.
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
  // poll skips negative descriptors, so a stream already closed needs no special case.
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
        if (i == 0) arrivals_.push_back({output_.size(), elapsed_ms()});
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
      // Finds the first read that reached the end of the match: with reads ending at 10 and 25, a
      // match ending at 18 takes the second one's time.
      const auto arrival = std::find_if(arrivals_.begin(), arrivals_.end(),
                                        [&](const Arrival& a) { return a.end >= matched_; });
      matched_at_ms_ = arrival == arrivals_.end() ? elapsed_ms() : arrival->at_ms;
      return true;
    }
    if (Clock::now() >= deadline || (out_ < 0 && err_ < 0)) {
      error_ = "timed out waiting for \"" + std::string(text) + "\"";
      return false;
    }
    collect(std::min(remaining_ms(deadline), 50));
  }
}

long PipeRunner::elapsed_ms() const {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
}

bool PipeRunner::send_signal(int sig) {
  if (child_ <= 0 || status_ >= 0) return false;
  return kill(child_, sig) == 0;
}

int PipeRunner::wait_exit(int timeout_ms) {
  close_input();
  if (status_ >= 0 || child_ <= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wstatus = 0;
    if (waitpid(child_, &wstatus, WNOHANG) == child_) {
      while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline) collect(20);
      status_ = decode_wait_status(wstatus);
      return status_;
    }
    if (Clock::now() >= deadline) {
      error_ = "timed out waiting for the program to end";
      return -1;
    }
    // Reading while waiting keeps a child with much output from blocking on a full pipe and never
    // ending.
    collect(std::min(remaining_ms(deadline), 20));
  }
}

}  // namespace testsupport
