// Runs a program on a pseudo-terminal, as a user at a terminal would: it is the session leader
// with the terminal as its controlling terminal and as standard input, output and error.
//
// Every wait has a time-out, and the child is killed when the runner goes away. The runner keeps
// its own descriptor of the terminal's slave side, so the terminal's settings can still be read
// after the child has ended (compare them with before_mode() to see that they were restored).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class PtyRunner {
 public:
  PtyRunner();   // opens the terminal pair and records the slave's settings
  ~PtyRunner();  // kills a child still running and closes the terminal
  PtyRunner(const PtyRunner&) = delete;
  PtyRunner& operator=(const PtyRunner&) = delete;

  // Starts `path` with argv[1..] = args and exactly the environment `env`. False when the
  // terminal could not be opened or the program not started.
  bool start(const std::string& path, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env);

  // Types bytes on the terminal.
  bool send(std::string_view bytes);

  // Waits up to timeout_ms until the output after the previous match contains `text`; on
  // success the next expect searches after this match.
  bool expect(std::string_view text, int timeout_ms);

  // Waits up to timeout_ms for the child to end: its exit status, 128 + signal when a signal
  // ended it, -1 on time-out. Output written until then is collected.
  int wait_exit(int timeout_ms);

  void send_signal(int sig);

  // Closes the master side: the terminal hangs up (SIGHUP to the child). The slave side is hung
  // up too, so after_mode() is meaningless afterwards.
  void hang_up();

  const std::string& output() const { return output_; }
  const std::string& error() const { return error_; }  // what went wrong, for test messages
  const termios& before_mode() const { return before_; }
  termios after_mode() const;  // the slave's settings now

 private:
  void collect(int timeout_ms);  // reads what the child wrote, waiting up to timeout_ms

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  int status_ = -1;
  termios before_{};
  std::string output_;
  std::size_t matched_ = 0;
  std::string error_;
};

// Whether two terminal settings are the same in every field a program can change.
bool same_mode(const termios& a, const termios& b);

}  // namespace testsupport
