// Pseudo-terminal runner for console tests.
#include "pty_runner.h"

#include "child_start.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace testsupport {
namespace {

using Clock = RunnerClock;

// In the child after fork: only async-signal-safe calls until exec. The terminal becomes the
// child's controlling terminal in a session of its own, as a login's would.
void wire_terminal(const void* context) {
  const int slave = *static_cast<const int*>(context);
  // The order matters: a process can take a controlling terminal only as the leader of a session
  // that has none yet, so setsid() has to come before TIOCSCTTY.
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  // Descriptors made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec while
  // the slave descriptor itself, marked in the constructor, is closed by it.
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  const rlimit no_core{0, 0};  // a test that crashes a program on purpose leaves no core file
  setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace

PtyRunner::PtyRunner() {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    // With both at -1, start() refuses to run and the destructor has nothing to close.
    master_ = slave_ = -1;
    return;
  }
  // collect() reads until the master has nothing left, and send() must notice a full terminal; on
  // a blocking descriptor both could hang past their deadlines.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // A program that kept a copy of the master would hold its own terminal open, and hang_up() would
  // then not hang it up.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  tcgetattr(slave_, &before_);
}

PtyRunner::~PtyRunner() {
  // status_ stays negative until wait_exit() has reaped the child, so a pid the system may have
  // given away again is not killed.
  if (child_ > 0 && status_ < 0) kill_and_reap(child_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool PtyRunner::start(const std::string& path, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  // child_ is not reset when the program ends, so a runner starts at most one program.
  if (master_ < 0 || child_ > 0) return false;
  const pid_t pid = start_child(path, args, env, wire_terminal, &slave_, error_);
  if (pid < 0) return false;
  child_ = pid;
  return true;
}

// Drops what each write accepted and goes on with the rest. The five seconds cover the whole call,
// but are looked at only when a write makes no progress.
bool PtyRunner::send(std::string_view bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      error_ = std::string("write to terminal: ") + std::strerror(errno);
      return false;
    } else {
      if (Clock::now() > deadline) {
        error_ = "write to terminal timed out";
        return false;
      }
      collect(10);  // a child blocked on output may be what keeps the terminal full
    }
  }
  return true;
}

void PtyRunner::collect(int timeout_ms) {
  if (master_ < 0) return;
  pollfd p{master_, POLLIN, 0};
  // Only this wait is bounded by timeout_ms; the loop below takes what is already there and stops
  // at the first read that brings nothing.
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) return;
    output_.append(chunk, static_cast<std::size_t>(n));
  }
}

// The search comes before the deadline check, so text already collected is found even with a
// time-out of 0. With output "A> A> ", two calls for "A> " match at 0 and 3 and leave matched_ at
// 3, then 6. A failed call leaves matched_ as it was.
bool PtyRunner::expect(std::string_view text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t at = output_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    if (Clock::now() >= deadline) {
      error_ = "timed out waiting for \"" + std::string(text) + "\"";
      return false;
    }
    collect(std::min(remaining_ms(deadline), 50));
  }
}

int PtyRunner::wait_exit(int timeout_ms) {
  // A child can be reaped only once, so later calls get the saved status.
  if (status_ >= 0 || child_ <= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wstatus = 0;
    const pid_t done = waitpid(child_, &wstatus, WNOHANG);
    if (done == child_) {
      status_ = decode_wait_status(wstatus);
      // Picks up what the program wrote between the last collect and its end.
      collect(0);
      return status_;
    }
    if (Clock::now() >= deadline) {
      error_ = "timed out waiting for the program to end";
      return -1;
    }
    // Reading while waiting also keeps the terminal from filling up, which would block the program
    // in a write and keep it from ending.
    collect(std::min(remaining_ms(deadline), 20));
  }
}

void PtyRunner::send_signal(int sig) {
  if (child_ > 0 && status_ < 0) kill(child_, sig);
}

void PtyRunner::hang_up() {
  // Once the master is closed nothing more can be read, so waiting output is saved first.
  collect(0);
  if (master_ >= 0) close(master_);
  master_ = -1;
}

termios PtyRunner::after_mode() const {
  termios mode{};
  tcgetattr(slave_, &mode);
  return mode;
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace testsupport
