// The program loader: finding a program of the toolkit, starting it without a shell, waiting.
#include "platform/process/loader.h"

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console/console.h"

extern char** environ;

namespace loader {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> in_directory(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir.front() != '/') return std::nullopt;
  std::string candidate(dir);
  if (candidate.back() != '/') candidate += '/';
  candidate += name;
  if (!is_executable_file(candidate)) return std::nullopt;
  return candidate;
}

// The signal dispositions of this program while a child runs, and what they were before.
struct HandedSignals {
  struct sigaction interrupt {};
  struct sigaction quit {};
  struct sigaction stop {};
};

// The keyboard's Ctrl-C and Ctrl-\ reach the whole foreground group: the child decides what they
// do, and this program waits for its outcome. Ctrl-Z stops both as a plain stop, so that this
// program does not touch the terminal the child is using.
HandedSignals hand_signals_to_child() {
  HandedSignals before;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction plain = ignore;
  plain.sa_handler = SIG_DFL;
  sigaction(SIGINT, &ignore, &before.interrupt);
  sigaction(SIGQUIT, &ignore, &before.quit);
  sigaction(SIGTSTP, &plain, &before.stop);
  return before;
}

void take_signals_back(const HandedSignals& before) {
  sigaction(SIGINT, &before.interrupt, nullptr);
  sigaction(SIGQUIT, &before.quit, nullptr);
  sigaction(SIGTSTP, &before.stop, nullptr);
}

// The child starts with no signal blocked and the default action for every signal this program
// ignores or catches.
bool prepare_child_signals(posix_spawnattr_t* attr) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE, SIGXFSZ}) {
    sigaddset(&defaults, sig);
  }
  return posix_spawnattr_setsigmask(attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(attr, &defaults) == 0 &&
         posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Starts the child; its process id, or -1 when it could not be started (posix_spawn reports a
// failed exec as well).
pid_t spawn(const std::string& file, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  pid_t pid = -1;
  if (!prepare_child_signals(&attr) ||
      posix_spawn(&pid, file.c_str(), nullptr, &attr, args.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  return pid;
}

int wait_for(pid_t pid) {
  int wait_status = 0;
  for (;;) {
    if (::waitpid(pid, &wait_status, 0) == pid) return exit_status_of(wait_status);
    if (errno != EINTR) return 1;
  }
}

}  // namespace

std::string own_directory() {
  char target[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return {};
  const std::string path(target, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> find_program(std::string_view name, std::string_view own_dir,
                                        std::string_view path_variable) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  if (std::optional<std::string> found = in_directory(own_dir, name)) return found;
  while (true) {
    const std::size_t colon = path_variable.find(':');
    if (std::optional<std::string> found = in_directory(path_variable.substr(0, colon), name)) {
      return found;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_variable.remove_prefix(colon + 1);
  }
}

std::optional<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program(name, own_directory(), path != nullptr ? path : "");
}

int exit_status_of(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 ? 0 : 1;
}

ChildEnd run_and_wait(const std::string& file, const std::vector<std::string>& argv) {
  con::release_terminal();
  const HandedSignals before = hand_signals_to_child();
  ChildEnd end;
  const pid_t pid = spawn(file, argv);
  if (pid > 0) {
    end.started = true;
    end.status = wait_for(pid);
  }
  take_signals_back(before);
  con::take_terminal_back();
  return end;
}

}  // namespace loader
