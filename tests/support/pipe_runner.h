// Runs a program with pipes for standard input, output and error, and feeds its input in steps:
// an answer is written only once the program has shown the prompt it belongs to, as a user
// typing after reading the screen would. Input that is in the pipe early is what a program may
// take for something else (a key waiting during a scan is taken by the Escape poll).
//
// Every wait has a time-out, and the child is killed when the runner goes away.
#pragma once

#include <sys/types.h>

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

  // Closes standard input and waits up to timeout_ms for the child to end: its exit status,
  // 128 + signal when a signal ended it, -1 on time-out. Output written until then is collected.
  int wait_exit(int timeout_ms);

  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }
  const std::string& error() const { return error_; }  // what went wrong, for test messages

 private:
  void collect(int timeout_ms);

  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  pid_t child_ = -1;
  int status_ = -1;
  std::string output_;
  std::string errors_;
  std::size_t matched_ = 0;
  std::string error_;
};

}  // namespace testsupport
