// The pipe runner's clock and signals, held against a shell whose timing is known: when its
// output arrived, counted from the start, and a signal that ends it while it runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <string>

#include "support/pipe_runner.h"

namespace {

using testsupport::PipeRunner;

const std::map<std::string, std::string> shell_env = {{"PATH", "/usr/bin:/bin"}};

TEST(PipeRunnerClock, EachMatchIsTimedByTheReadThatBroughtIt) {
  PipeRunner shell;
  ASSERT_TRUE(shell.start("/bin/sh", {"-c", "echo early; sleep 2; echo late"}, shell_env))
      << shell.error();
  EXPECT_EQ(shell.matched_at_ms(), -1);
  ASSERT_TRUE(shell.expect("early", 10000)) << shell.output();
  const long early = shell.matched_at_ms();
  ASSERT_TRUE(shell.expect("late", 10000)) << shell.output();
  const long late = shell.matched_at_ms();
  EXPECT_GE(early, 0);
  EXPECT_LT(early, 1500);
  EXPECT_GE(late, 2000);  // the shell slept two seconds between the lines
  EXPECT_GE(late - early, 1500);
  EXPECT_EQ(shell.wait_exit(10000), 0);
}

TEST(PipeRunnerSignal, ASignalEndsTheRunningChildAndNoneReachesAnEndedOne) {
  PipeRunner shell;
  ASSERT_TRUE(shell.start("/bin/sh", {"-c", "echo ready; exec sleep 30"}, shell_env))
      << shell.error();
  ASSERT_TRUE(shell.expect("ready", 10000)) << shell.output();
  ASSERT_TRUE(shell.send_signal(SIGTERM));
  EXPECT_EQ(shell.wait_exit(10000), 128 + SIGTERM);
  EXPECT_FALSE(shell.send_signal(SIGTERM));

  PipeRunner never_started;
  EXPECT_FALSE(never_started.send_signal(SIGTERM));
}

}  // namespace
