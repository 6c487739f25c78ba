// Program start and end: exit hooks, and signals deferred while a disk write is in progress.
#pragma once

namespace proc {

// Registers `hook` to run on every exit through proc::exit (last registered runs first), before
// the console is flushed and the terminal restored. Used, for instance, to stop the tick counter.
void on_exit(void (*hook)());

// Registers `hook` to run when a terminating signal ends the program outside a WriteSection and
// a SignalCheckpoints scope (the exit hooks do not run then). It runs inside the signal handler: async-signal-safe calls
// only (write, pwrite, fdatasync), and no allocation. At most four.
void on_signal_exit(void (*hook)());

// Ends the program: runs the exit hooks, flushes the console, restores the terminal, exits.
[[noreturn]] void exit(int status);

// While a WriteSection lives, SIGINT, SIGTERM and SIGHUP are held back; they end the program
// (status 1) when the section closes, so a disk write in progress always finishes.
class WriteSection {
 public:
  WriteSection();
  ~WriteSection();
  WriteSection(const WriteSection&) = delete;
  WriteSection& operator=(const WriteSection&) = delete;
};

// While a SignalCheckpoints lives, SIGINT, SIGTERM and SIGHUP are held back as during a write,
// and the program ends at its next checkpoint: end_if_interrupted(), the close of a
// WriteSection, or the close of the scope itself. It ends through proc::exit (status 1, after
// "\n処理は中断されました！\n"), so the exit hooks run in the program's own flow and never inside
// the handler: a loop of disk requests whose state must be written on the way out (a scan's
// bad-sector map) calls end_if_interrupted() between its requests. A request in progress
// finishes first.
class SignalCheckpoints {
 public:
  SignalCheckpoints();
  ~SignalCheckpoints();
  SignalCheckpoints(const SignalCheckpoints&) = delete;
  SignalCheckpoints& operator=(const SignalCheckpoints&) = delete;
};

// Ends the program as above when a terminating signal was held back and no write is in
// progress; otherwise returns at once.
void end_if_interrupted();

// Whether a terminating signal is held back, so the program ends at its next checkpoint: a loop
// settles what it must before it gets there.
bool interrupt_held();

// Installs the signal handlers (called by con::init).
void install_signal_handlers();

}  // namespace proc
