// What the pipe and terminal runners share around their child: building its argument and
// environment lists, the fork, the reset every child gets before exec, the wait status in shell
// form, and the clean-up of a child still running when a runner goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using RunnerClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative.
int remaining_ms(RunnerClock::time_point deadline);

// Wires the child's standard streams (and whatever else its runner gives it) after the fork.
// Only async-signal-safe calls: the parent may hold locks the child would wait on forever.
using ChildWiring = void (*)(const void* context);

// Forks and, in the child, calls `wire(context)`, closes every other descriptor below 256,
// unblocks all signals, restores the default actions of the terminating ones and runs `path`
// with `args` and exactly `env`; a failed exec ends the child with 127. Returns the child's id,
// or -1 with `error` set when the fork fails.
pid_t start_child(const std::string& path, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, ChildWiring wire,
                  const void* context, std::string& error);

// An exit status as the shell gives it: the code, 128 plus the signal, or -1.
int decode_wait_status(int wstatus);

// Kills a child that is still running and reaps it, so that no test leaves a process behind.
void kill_and_reap(pid_t child);

}  // namespace testsupport
