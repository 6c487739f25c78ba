// Staged input for whole-program runs.
#include "support/staged_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace testsupport {
namespace {

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until execve, which needs the closing null pointer to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The same environment run_program gives: PATH and the locale, then the test's variables.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
                                         {"LANG", "C.UTF-8"}};
  // Comes after the defaults, so a test can replace PATH or LANG.
  for (const auto& [key, value] : extra) env[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

[[noreturn]] void exec_child(const std::string& path, const RunOptions& options, int in_fd,
                             int out_fd, int err_fd) {
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // Closes the child's copies of the pipe ends too. If it kept the write end of its own standard
  // input, it would never see the end of that input.
  for (int fd = 3; fd < 256; ++fd) close(fd);
  // 126 tells a working directory that could not be entered from 127, a program that could not be
  // started.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  // An ignored signal stays ignored across exec, and run_staged ignores SIGPIPE in the test
  // process, so children of later runs would inherit that.
  signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_strings = child_environment(options.env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  execve(path.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Gives up without a report when a write fails, as it does once the program has closed its input;
// the caller goes on collecting output.
void write_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads what is waiting on `fd` into `into`; false once the pipe is closed.
bool drain(int fd, std::string* into) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into->append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // An empty pipe that is still open counts as open; a read of 0 bytes means that the last
    // writer has closed it.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

}  // namespace

RunResult run_staged(const std::string& path, const RunOptions& options,
                     const std::vector<InputStage>& stages,
                     const std::function<void(std::size_t)>& meanwhile) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  write_all(in_pipe[1], options.input);  // typed ahead, as run_program does
  const pid_t pid = fork();
  if (pid == 0) exec_child(path, options, in_pipe[0], out_pipe[1], err_pipe[1]);
  // The parent must let go of the child's ends: while it held the write ends of the output pipes,
  // drain() would never see them close and the loop would run to the deadline.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Typing a stage to a program that has already ended would otherwise kill the test process; now
  // the write just fails.
  signal(SIGPIPE, SIG_IGN);
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  int in_fd = in_pipe[1];
  bool out_open = true, err_open = true;
  std::size_t next = 0, searched = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The program is reaped below like any other, so a run that is killed here reports 128 + 9 =
      // 137.
      kill(pid, SIGKILL);
      break;
    }
    // One pass may send several stages: if "A?" and "B?" have both appeared in that order, both
    // answers go out now. searched moves behind each match, so one prompt does not answer two
    // stages that wait for the same text.
    while (in_fd >= 0 && next < stages.size()) {
      const std::size_t at = result.output.find(stages[next].after, searched);
      if (at == std::string::npos) break;
      searched = at + stages[next].after.size();
      write_all(in_fd, stages[next++].send);
    }
    // Without stages this closes the input on the first pass, so the program sees its end right
    // after options.input.
    if (in_fd >= 0 && next == stages.size()) {
      close(in_fd);
      in_fd = -1;
    }
    if (meanwhile) meanwhile(next);
    // poll skips a negative descriptor, which keeps a closed pipe from waking it at once each
    // time. The 10 ms limit sets the pace of meanwhile when there is no output.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    poll(fds, 2, 10);
    if (out_open) out_open = drain(out_pipe[0], &result.output);
    if (err_open) err_open = drain(err_pipe[0], &result.errors);
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace testsupport
