// One builder for whole-program runs: the program, its drives with their geometry and fault
// lists, the arguments, the scripted input, the working directory, the date masking, the memory
// failure preload. Tests describe a run in these words instead of filling RunOptions by hand.
//
//   const RunResult r = ProgramRun("sectget").drive(0x80, disk).args({"80"}).input("0\n1\n")
//                           .in(dir.path()).run();
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/pipe_runner.h"
#include "support/pty_runner.h"
#include "support/run_program.h"

namespace testsupport {

class ProgramRun {
 public:
  // `program` names a program built into bin/ ("sectget"), or is a path holding a '/' (a copy
  // of one placed beside a stand-in of the program it starts).
  explicit ProgramRun(std::string program);

  // HDD8x for drive 80h..87h; a backing of "" leaves the drive unmapped.
  ProgramRun& drive(unsigned number, const std::string& backing);
  // HDD8x_GEOMETRY as "heads,sectors".
  ProgramRun& geometry(unsigned number, unsigned heads, unsigned sectors);
  // HDD8x_FAULTS; an empty list sets nothing.
  ProgramRun& faults(unsigned number, const std::string& list);
  ProgramRun& args(std::vector<std::string> arguments);
  ProgramRun& input(std::string bytes);
  // Bytes typed once the output shows `after` (behind the previous reply's match): the answer to
  // a prompt that follows a scan, which typed ahead would be taken by the scan's Escape poll.
  ProgramRun& reply(std::string after, std::string bytes);
  // The same for each reply in turn.
  ProgramRun& replies(const std::vector<Reply>& in_turn);
  ProgramRun& env(const std::string& name, const std::string& value);
  ProgramRun& env(const std::map<std::string, std::string>& variables);
  ProgramRun& in(const std::string& directory);  // the working directory
  ProgramRun& file_size_limit(long bytes);
  ProgramRun& timeout(int seconds);
  // Replaces each calendar text after "現在日時：" in the output with <date>.
  ProgramRun& masking_dates();
  // Makes the `nth` large allocation fail (1: work_buffer, 2: verify_buffer). Only in builds
  // with the preload library (DISKMEND_FAILING_ALLOC); callers test for it.
  ProgramRun& failing_allocation(int nth);

  RunResult run() const;
  // Starts the run on a pseudo-terminal instead (the input is not typed: the test types it).
  bool start_on(PtyRunner& pty) const;
  // Starts the run on pipes that the test reads as the program writes, for what happens while it
  // runs: when output arrives, a signal sent mid-run. The input is not typed (the test sends
  // it); the directory is kept, the file size limit and the time-out are not.
  bool start_on(PipeRunner& pipes) const;

  const RunOptions& options() const { return options_; }

 private:
  std::string path() const;

  std::string program_;
  RunOptions options_;
  bool mask_dates_ = false;
};

// "HDD80" and the like, for tests that set such variables themselves.
std::string drive_variable(unsigned number, const std::string& suffix = "");

}  // namespace testsupport
