// The builder for whole-program runs.
#include "support/program_run.h"

#include <cstdio>

#include "support/transcript.h"

namespace testsupport {

// Gathers the settings of one program run and then starts it. The chained setters fill options_,
// with drives, geometry and faults all expressed as environment variables named after the drive
// number, so drive 0x80 becomes HDD80. run() executes the program to its end and returns the
// result, while the start_on overloads hand it to an interactive runner. None of these changes the
// builder, so one can be started repeatedly.
std::string drive_variable(unsigned number, const std::string& suffix) {
  char name[16];
  std::snprintf(name, sizeof name, "HDD%02X", number & 0xFFu);
  return name + suffix;
}

ProgramRun::ProgramRun(std::string program) : program_(std::move(program)) {}

std::string ProgramRun::path() const {
  // A name containing a slash is taken as a path as it stands; a bare name is looked up by
  // program_path.
  return program_.find('/') == std::string::npos ? program_path(program_) : program_;
}

ProgramRun& ProgramRun::drive(unsigned number, const std::string& backing) {
  if (backing.empty()) {
    // Only the backing variable goes; geometry and faults set for the same number stay.
    options_.env.erase(drive_variable(number));
  } else {
    options_.env[drive_variable(number)] = backing;
  }
  return *this;
}

ProgramRun& ProgramRun::geometry(unsigned number, unsigned heads, unsigned sectors) {
  return env(drive_variable(number, "_GEOMETRY"),
             std::to_string(heads) + "," + std::to_string(sectors));
}

ProgramRun& ProgramRun::faults(unsigned number, const std::string& list) {
  // An empty list sets nothing, and leaves faults from an earlier call in place.
  if (!list.empty()) env(drive_variable(number, "_FAULTS"), list);
  return *this;
}

ProgramRun& ProgramRun::args(std::vector<std::string> arguments) {
  options_.args = std::move(arguments);
  return *this;
}

ProgramRun& ProgramRun::input(std::string bytes) {
  options_.input = std::move(bytes);
  return *this;
}

ProgramRun& ProgramRun::reply(std::string after, std::string bytes) {
  options_.replies.push_back({std::move(after), std::move(bytes)});
  return *this;
}

ProgramRun& ProgramRun::replies(const std::vector<Reply>& in_turn) {
  // Appends to replies already queued, unlike args() and input(), which replace what was set
  // before.
  options_.replies.insert(options_.replies.end(), in_turn.begin(), in_turn.end());
  return *this;
}

ProgramRun& ProgramRun::env(const std::string& name, const std::string& value) {
  options_.env[name] = value;
  return *this;
}

ProgramRun& ProgramRun::env(const std::map<std::string, std::string>& variables) {
  for (const auto& [name, value] : variables) options_.env[name] = value;
  return *this;
}

ProgramRun& ProgramRun::in(const std::string& directory) {
  options_.cwd = directory;
  return *this;
}

ProgramRun& ProgramRun::file_size_limit(long bytes) {
  options_.file_size_limit = bytes;
  return *this;
}

ProgramRun& ProgramRun::timeout(int seconds) {
  options_.timeout_seconds = seconds;
  return *this;
}

ProgramRun& ProgramRun::masking_dates() {
  mask_dates_ = true;
  return *this;
}

ProgramRun& ProgramRun::failing_allocation(int nth) {
#ifdef DISKMEND_FAILING_ALLOC
  env("LD_PRELOAD", DISKMEND_FAILING_ALLOC);
#endif
  return env("DISKMEND_FAIL_LARGE_ALLOC", std::to_string(nth));
}

RunResult ProgramRun::run() const {
  RunResult result = run_program(path(), options_);
  if (mask_dates_) result.output = mask_dates(result.output);
  return result;
}

namespace {

// The whole environment of a child started on a terminal or on pipes: the locale and PATH, then
// the run's own variables.
std::map<std::string, std::string> started_environment(const RunOptions& options) {
  std::map<std::string, std::string> env = {{"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}};
  // Applied after the defaults, so a run can override LANG or PATH.
  for (const auto& [name, value] : options.env) env[name] = value;
  return env;
}

}  // namespace

bool ProgramRun::start_on(PtyRunner& pty) const {
  return pty.start(path(), options_.args, started_environment(options_));
}

bool ProgramRun::start_on(PipeRunner& pipes) const {
  // Input, replies, the time-out, the file size limit and date masking are not passed on; here the
  // test feeds the input and sets the waits itself.
  return pipes.start(path(), options_.args, started_environment(options_), options_.cwd);
}

}  // namespace testsupport
