// The child start shared by the pipe and terminal runners.
#include "child_start.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

// Turns a path, arguments and environment into a running child, and an ended child into a
// shell-style status. The parent builds all strings and pointer lists before the fork, so the
// child allocates nothing: it wires its streams, resets descriptors and signals, then execs or
// exits. The pointer lists borrow from the string vectors, which must stay alive and unchanged
// until the fork.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(ChildWiring wire, const void* context, const char* path,
                             char* const* argv, char* const* envp) {
  wire(context);
  // Must follow the wiring, which may still need descriptors above 2.
  for (int fd = 3; fd < 256; ++fd) close(fd);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask and ignored signals survive exec, hence both resets.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) signal(sig, SIG_DFL);
  execve(path, argv, envp);
  _exit(127);
}

}  // namespace

int remaining_ms(RunnerClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RunnerClock::now());
  // Fractions are cut off: 0.9 ms left gives 0.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

pid_t start_child(const std::string& path, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, ChildWiring wire,
                  const void* context, std::string& error) {
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) exec_child(wire, context, path.c_str(), argv.data(), envp.data());
  return pid;
}

int decode_wait_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

void kill_and_reap(pid_t child) {
  // Needs a real id: -1 would address every process that may be signalled.
  kill(child, SIGKILL);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
}

}  // namespace testsupport
