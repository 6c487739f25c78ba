// Runs a program with pipes, typing each answer only once its prompt has appeared: a key typed
// ahead would be taken by the Escape poll of a scan that comes before the prompt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testsupport {

// Bytes to type once `after` has appeared in the output (searched after the previous stage's
// match; an empty `after` types at once).
struct InputStage {
  std::string after;
  std::string send;
};

// Runs `path` as run_program does (options.input is typed ahead), then types the stages in
// order; standard input ends after the last stage, or when the program ends first. `meanwhile`,
// when given, is called about every 10 ms while the program runs, after the stages sent so far.
RunResult run_staged(const std::string& path, const RunOptions& options,
                     const std::vector<InputStage>& stages,
                     const std::function<void(std::size_t stages_sent)>& meanwhile = {});

}  // namespace testsupport
