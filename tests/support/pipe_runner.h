// Runs a program with pipes for standard input, output and error, and feeds its input in steps:
// an answer is written only once the program has shown the prompt it belongs to, as a user
// typing after reading the screen would. Input that is in the pipe early is what a program may
// take for something else (a key waiting during a scan is taken by the Escape poll).
//
// Every wait has a time-out, and the child is killed when the runner goes away. The runner keeps
// the time of every piece of output from the start, so a test can tell when a line arrived
// (a progress line shown before a slow read ends), and it can send the child a signal (SIGINT,
// SIGTERM) while it runs.
//
//   PipeRunner runner;
//   ASSERT_TRUE(ProgramRun("surfscan").drive(0x80, disk).args({"80"}).start_on(runner));
//   ASSERT_TRUE(runner.expect("読み取り中セクター：0h\r", 5000));
//   EXPECT_LT(runner.matched_at_ms(), 2000);
//   runner.send_signal(SIGINT);
//   EXPECT_EQ(runner.wait_exit(10000), 1);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class PipeRunner {
 public:
  PipeRunner() = default;
  ~PipeRunner();  // kills a child still running
  PipeRunner(const PipeRunner&) = delete;
  PipeRunner& operator=(const PipeRunner&) = delete;

  // Starts `path` with argv[1..] = args, exactly the environment `env`, in `cwd` (empty: the
  // test's own directory). False when the program could not be started.
  bool start(const std::string& path, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& cwd = {});

  // Writes bytes to the program's standard input.
  bool send(std::string_view bytes);
  // Closes standard input: the program sees the end of its input.
  void close_input();

  // Waits up to timeout_ms until standard output after the previous match contains `text`; on
  // success the next expect searches after this match.
  bool expect(std::string_view text, int timeout_ms);

  // Milliseconds from the start to the arrival of the output that completed the last successful
  // expect (the read that brought its last byte); -1 before any match. Output is read while the
  // runner waits (expect, wait_exit), so wait for a line at once to time it to the poll.
  long matched_at_ms() const { return matched_at_ms_; }

  // Sends `sig` to the child while it runs; false when it has ended or was never started.
  // Standard input stays open: the program sees the signal, not the end of its input.
  bool send_signal(int sig);

  // Closes standard input and waits up to timeout_ms for the child to end: its exit status,
  // 128 + signal when a signal ended it, -1 on time-out. Output written until then is collected.
  int wait_exit(int timeout_ms);

  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }
  const std::string& error() const { return error_; }  // what went wrong, for test messages

 private:
  void collect(int timeout_ms);
  long elapsed_ms() const;  // since the start

  struct Arrival {
    std::size_t end;  // output_.size() after the read
    long at_ms;       // since the start
  };

  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  pid_t child_ = -1;
  int status_ = -1;
  std::string output_;
  std::string errors_;
  std::size_t matched_ = 0;
  long matched_at_ms_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::vector<Arrival> arrivals_;
  std::string error_;
};

}  // namespace testsupport
