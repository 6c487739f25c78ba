// Program end: exit hooks, the terminal put back on every way out, and signals held back while a
// disk write is in progress.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/console/console.h"
#include "platform/process/process.h"
#include "platform/process/process_internal.h"
#include "platform/process/session.h"

namespace proc {
namespace {

constexpr int terminating_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Faults that end the program anyway: the terminal is put back before the previous action runs.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::vector<void (*)()> hooks;
bool exit_started = false;
bool runtime_exit_started = false;  // the C runtime's exit is running its handlers
int exit_status = 0;

volatile sig_atomic_t write_depth = 0;
volatile sig_atomic_t checkpoint_depth = 0;  // SignalCheckpoints scopes open
volatile sig_atomic_t held_signal = 0;
bool end_requested = false;
int requested_status = 1;

struct sigaction previous_fault_action[65];

void block_terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : terminating_signals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Runs the hooks not run yet, last registered first; a hook that exits itself leaves the rest
// to the nested exit.
void run_hooks() {
  while (!hooks.empty()) {
    void (*hook)() = hooks.back();
    hooks.pop_back();
    hook();
  }
}

void at_runtime_exit() {
  runtime_exit_started = true;
  block_terminating_signals();
  run_hooks();
  session::finish();
}

// Hooks a terminating signal runs before the program ends: async-signal-safe ones only.
constexpr int max_signal_hooks = 4;
void (*signal_hooks[max_signal_hooks])() = {};
int signal_hook_count = 0;

void on_terminating_signal(int sig) {
  if (write_depth > 0 || checkpoint_depth > 0) {
    held_signal = sig;
    return;
  }
  for (int i = signal_hook_count - 1; i >= 0; --i) signal_hooks[i]();
  session::finish_from_signal();
  _exit(1);
}

// Ctrl-Z: the shell gets its terminal mode back while the program is stopped.
void on_stop_signal(int) {
  const int saved_errno = errno;
  session::suspend();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  struct sigaction ours {};
  sigaction(SIGTSTP, &default_action, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &unblock, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  session::resume();
  errno = saved_errno;
}

void on_fault_signal(int sig, siginfo_t* info, void*) {
  session::suspend();
  sigaction(sig, &previous_fault_action[sig], nullptr);
  // A fault raised by the processor comes again when the instruction is retried; one sent by
  // kill or raise (abort) has to be raised again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : terminating_signals) sigaddset(&action.sa_mask, other);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

void ignore_quietly(int) {}

}  // namespace

void on_signal_exit(void (*hook)()) {
  if (hook != nullptr && signal_hook_count < max_signal_hooks) {
    signal_hooks[signal_hook_count++] = hook;
  }
}

void on_exit(void (*hook)()) {
  if (hook != nullptr) hooks.push_back(hook);
}

void exit(int status) {
  block_terminating_signals();
  if (!exit_started || status != 0) exit_status = status;
  exit_started = true;
  run_hooks();
  session::finish();
  if (runtime_exit_started) {
    // Called from an atexit handler or a static destructor: the runtime's exit is already under
    // way and must not be entered twice.
    std::fflush(nullptr);
    _exit(exit_status);
  }
  std::exit(exit_status);
}

WriteSection::WriteSection() { write_depth = write_depth + 1; }

WriteSection::~WriteSection() {
  write_depth = write_depth - 1;
  if (write_depth == 0 && end_requested) {
    if (held_signal != 0) con::print("\n処理は中断されました！\n");
    proc::exit(requested_status);
  }
  end_if_interrupted();
}

SignalCheckpoints::SignalCheckpoints() { checkpoint_depth = checkpoint_depth + 1; }

SignalCheckpoints::~SignalCheckpoints() {
  checkpoint_depth = checkpoint_depth - 1;
  end_if_interrupted();
}

void end_if_interrupted() {
  if (write_depth > 0 || held_signal == 0 || exit_started) return;
  // An interrupt held back ends the program now, and says so.
  held_signal = 0;
  con::print("\n処理は中断されました！\n");
  proc::exit(1);
}

bool interrupt_held() { return held_signal != 0 && !exit_started; }

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : terminating_signals) handle(sig, on_terminating_signal);
  handle(SIGTSTP, on_stop_signal);
  // Caught rather than ignored, so that programs started from here get the default action back:
  // a closed output pipe shows up as EPIPE, a file-size limit as a short write.
  handle(SIGPIPE, ignore_quietly);
  handle(SIGXFSZ, ignore_quietly);
  for (int sig : fault_signals) {
    struct sigaction action {};
    action.sa_sigaction = on_fault_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(sig, &action, &previous_fault_action[sig]);
  }
}

namespace internal {

void end_program_soon(int status) {
  if (exit_started) return;
  if (write_depth > 0) {
    end_requested = true;
    requested_status = status;
    return;
  }
  proc::exit(status);
}

void ensure_exit_handler() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(at_runtime_exit);
}

}  // namespace internal
}  // namespace proc
