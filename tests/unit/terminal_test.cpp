// The console on a terminal: single keys without Enter, the line editor of answers, key_peek,
// cursor-key sequences, progress lines, and the terminal mode restored on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/terminal.h"
#include "support/pty_runner.h"

namespace {

using testsupport::PtyRunner;

const std::string probe = std::string(DISKMEND_TEST_BIN_DIR) + "/console_probe";
const std::string keypeek_probe = std::string(DISKMEND_TEST_BIN_DIR) + "/keypeek_probe";
constexpr int wait_ms = 10'000;

std::map<std::string, std::string> environment(const std::string& lang = "C.UTF-8") {
  return {{"LANG", lang}, {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm"}};
}

// Output after the first occurrence of `marker`.
std::string output_after(const PtyRunner& pty, const std::string& marker) {
  const std::size_t at = pty.output().find(marker);
  return at == std::string::npos ? std::string() : pty.output().substr(at + marker.size());
}

TEST(TerminalMode, ConsoleModeChangesOnlyCanonicalInputAndEcho) {
  PtyRunner pty;
  termios original = pty.before_mode();
  const termios mode = term::console_mode(original);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ECHONL), 0u);
  EXPECT_NE(mode.c_lflag & ISIG, 0u);
  EXPECT_EQ(mode.c_cc[VMIN], 1);
  EXPECT_EQ(mode.c_cc[VTIME], 0);
  EXPECT_EQ(mode.c_iflag, original.c_iflag);
  EXPECT_EQ(mode.c_oflag, original.c_oflag);
  EXPECT_EQ(mode.c_cflag, original.c_cflag);
  original.c_lflag = mode.c_lflag;
  original.c_cc[VMIN] = 1;
  original.c_cc[VTIME] = 0;
  EXPECT_TRUE(testsupport::same_mode(mode, original));
}

TEST(TerminalInput, KeyArrivesWithoutEnterAndIsNotEchoed) {
  PtyRunner pty;
  // The texts are not flushed explicitly: waiting for a key must bring them out.
  ASSERT_TRUE(pty.start(probe, {"texts", "key"}, environment())) << pty.error();
  ASSERT_TRUE(pty.expect("Processing was abort! \r\n", wait_ms)) << pty.error();
  ASSERT_TRUE(pty.send("x"));
  ASSERT_TRUE(pty.expect("key:78", wait_ms)) << pty.error() << pty.output();
  EXPECT_EQ(pty.wait_exit(wait_ms), 0) << pty.error();
  EXPECT_EQ(output_after(pty, "Processing was abort! \r\n"), "key:78\r\n");
}

struct EditCase {
  const char* name;
  std::string lang;
  std::vector<std::string> typed;  // sent in order
  std::string echo;                // what the terminal shows from the first keystroke on
  std::string token;
};

TEST(TerminalInput, AnswerIsEchoedOnceAndEditedByBackspace) {
  const EditCase cases[] = {
      {"backspace and DEL",
       "C.UTF-8",
       {"12X", "\x7f", "3", "\b", "4\n"},
       "12X\b \b3\b \b4\r",
       "124"},
      {"empty line first", "C.UTF-8", {"\n", "  ab cd\n"}, "\r\n  ab cd\r", "ab"},
      {"wide character erased as two columns",
       "C.UTF-8",
       {"bあ", "\x7f", "c\n"},
       "bあ\b \b\b \bc\r",
       "bc"},
      {"Ctrl-U erases the line", "C.UTF-8", {"abc", "\x15", "d\n"}, "abc\b \b\b \b\b \bd\r", "d"},
      {"Shift-JIS character with a '\\' trail byte",
       "ja_JP.SJIS",
       {"a\x95\x5C", "\x7f", "b\n"},
       "a\x95\x5C\b \b\b \bb\r",
       "ab"},
      {"cursor keys do not edit", "C.UTF-8", {"ab", "\x1b[D", "c\n"}, "abc\r", "abc"},
  };
  for (const EditCase& c : cases) {
    PtyRunner pty;
    ASSERT_TRUE(pty.start(probe, {"ready", "answer"}, environment(c.lang))) << pty.error();
    ASSERT_TRUE(pty.expect("ready\r\n", wait_ms)) << c.name << pty.error();
    for (const std::string& keys : c.typed) ASSERT_TRUE(pty.send(keys)) << c.name;
    const std::string result = "answer:[" + c.token + "]\r\n";
    ASSERT_TRUE(pty.expect(result, wait_ms)) << c.name << ": " << pty.output();
    EXPECT_EQ(pty.wait_exit(wait_ms), 0) << c.name;
    EXPECT_EQ(output_after(pty, "ready\r\n"), c.echo + result) << c.name;
  }
}

TEST(TerminalInput, KeyPeekSeesAWaitingKeyWithoutTakingIt) {
  PtyRunner pty;
  ASSERT_TRUE(pty.start(keypeek_probe, {}, environment())) << pty.error();
  ASSERT_TRUE(pty.expect("ready\r\n", wait_ms)) << pty.error();
  ASSERT_TRUE(pty.send("k"));
  EXPECT_EQ(pty.wait_exit(wait_ms), 0) << pty.error();
  EXPECT_EQ(output_after(pty, "ready\r\n"), "peek:006B\r\nagain:006B\r\nkey:6B\r\nafter:0000\r\n");
}

TEST(TerminalInput, EscapeSequenceIsOneOtherKeyAndLoneEscapeIsEscape) {
  struct Step {
    std::string keys;
    std::string result;
  };
  const Step steps[] = {
      {"\x1b[A", "key:E0"},    // cursor up
      {"\x1b", "key:1B"},      // Escape alone
      {"\x1bOP", "key:E0"},    // F1
      {"\x1b[15~", "key:E0"},  // F5
      {"z", "key:7A"},         // nothing of the sequences is left over
  };
  PtyRunner pty;
  ASSERT_TRUE(pty.start(probe, {"ready", "key", "key", "key", "key", "key"}, environment()))
      << pty.error();
  ASSERT_TRUE(pty.expect("ready\r\n", wait_ms)) << pty.error();
  for (const Step& step : steps) {
    ASSERT_TRUE(pty.send(step.keys));
    ASSERT_TRUE(pty.expect(step.result + "\r\n", wait_ms)) << step.result << ": " << pty.output();
  }
  EXPECT_EQ(pty.wait_exit(wait_ms), 0);
}

TEST(TerminalOutput, ProgressLinesCoalesceButTheScreenEndsTheSame) {
  constexpr unsigned long count = 20000;
  PtyRunner pty;
  ASSERT_TRUE(pty.start(probe, {"progress", std::to_string(count)}, environment())) << pty.error();
  EXPECT_EQ(pty.wait_exit(30'000), 0) << pty.error();
  char last[64];
  std::snprintf(last, sizeof last, "読み取り中セクター：%lXh\r", (count - 1) * 0x7Eul);
  const std::string& out = pty.output();
  const std::string ending = std::string(last) + "\r\n完了\r\n";
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
  std::size_t lines = 0;
  for (std::size_t at = out.find("読み取り"); at != std::string::npos;
       at = out.find("読み取り", at + 1)) {
    ++lines;
  }
  EXPECT_LT(lines, count / 2) << "progress lines were not coalesced";
}

// How a test ends the program while it waits for an answer.
enum class Ending {
  answer,
  answer_then_exit_1,
  answer_then_abort,
  ctrl_c,
  ctrl_backslash,
  sigterm,
  sighup
};

struct EndingCase {
  const char* name;
  Ending ending;
  std::vector<std::string> ops;
  int status;
};

TEST(TerminalMode, RestoredExactlyOnEveryWayOut) {
  const EndingCase cases[] = {
      {"success", Ending::answer, {"ready", "answer"}, 0},
      {"failure", Ending::answer_then_exit_1, {"ready", "answer", "exit", "1"}, 1},
      {"crash", Ending::answer_then_abort, {"ready", "answer", "abort"}, 128 + SIGABRT},
      {"Ctrl-C", Ending::ctrl_c, {"ready", "answer"}, 1},
      {"Ctrl-\\", Ending::ctrl_backslash, {"ready", "answer"}, 1},
      {"SIGTERM", Ending::sigterm, {"ready", "answer"}, 1},
      // A terminal's end of input is its hang-up, which comes as SIGHUP.
      {"SIGHUP", Ending::sighup, {"ready", "answer"}, 1},
  };
  for (const EndingCase& c : cases) {
    PtyRunner pty;
    ASSERT_TRUE(pty.start(probe, c.ops, environment())) << pty.error();
    ASSERT_TRUE(pty.expect("ready\r\n", wait_ms)) << c.name << pty.error();
    EXPECT_TRUE(testsupport::same_mode(pty.after_mode(), term::console_mode(pty.before_mode())))
        << c.name << ": console mode not in force while running";
    switch (c.ending) {
      case Ending::answer:
      case Ending::answer_then_exit_1:
      case Ending::answer_then_abort: pty.send("ok\n"); break;
      case Ending::ctrl_c: pty.send("\x03"); break;
      case Ending::ctrl_backslash: pty.send("\x1c"); break;
      case Ending::sigterm: pty.send_signal(SIGTERM); break;
      case Ending::sighup: pty.send_signal(SIGHUP); break;
    }
    EXPECT_EQ(pty.wait_exit(wait_ms), c.status) << c.name << ": " << pty.error();
    EXPECT_TRUE(testsupport::same_mode(pty.after_mode(), pty.before_mode()))
        << c.name << ": terminal mode not restored";
  }
}

// A program hands the terminal to a child in the mode it had at start, and takes it back.
TEST(TerminalMode, ReleasedAndTakenBack) {
  PtyRunner pty;
  ASSERT_TRUE(pty.start(probe, {"release", "sleep", "3000", "take", "key"}, environment()))
      << pty.error();
  ASSERT_TRUE(pty.expect("released\r\n", wait_ms)) << pty.error();
  EXPECT_TRUE(testsupport::same_mode(pty.after_mode(), pty.before_mode()));
  ASSERT_TRUE(pty.expect("taken back\r\n", wait_ms)) << pty.error();
  EXPECT_TRUE(testsupport::same_mode(pty.after_mode(), term::console_mode(pty.before_mode())));
  ASSERT_TRUE(pty.send("q"));
  EXPECT_EQ(pty.wait_exit(wait_ms), 0) << pty.error();
  EXPECT_TRUE(testsupport::same_mode(pty.after_mode(), pty.before_mode()));
}

TEST(TerminalMode, HangUpEndsTheProgram) {
  PtyRunner pty;
  ASSERT_TRUE(pty.start(probe, {"ready", "answer"}, environment())) << pty.error();
  ASSERT_TRUE(pty.expect("ready\r\n", wait_ms)) << pty.error();
  pty.hang_up();
  EXPECT_EQ(pty.wait_exit(wait_ms), 1) << pty.error();
}

TEST(TerminalMode, InterruptWaitsForTheWriteInProgress) {
  PtyRunner pty;
  ASSERT_TRUE(pty.start(probe, {"hook", "section", "700", "ready"}, environment())) << pty.error();
  ASSERT_TRUE(pty.expect("section open\r\n", wait_ms)) << pty.error();
  ASSERT_TRUE(pty.send("\x03"));
  EXPECT_EQ(pty.wait_exit(wait_ms), 1) << pty.error();
  // The write finishes, then the interruption is said before the exit hooks run.
  EXPECT_EQ(output_after(pty, "section open\r\n"),
            "section done\r\n\r\n処理は中断されました！\r\nhook ran\r\n");
  EXPECT_TRUE(testsupport::same_mode(pty.after_mode(), pty.before_mode()));
}

// In a loop's checkpoint scope a signal waits for the checkpoint, and the program then ends
// through its exit hooks (a scan's map is one), not from inside the handler.
TEST(TerminalMode, InterruptInACheckpointScopeEndsThroughTheExitHooks) {
  PtyRunner pty;
  ASSERT_TRUE(pty.start(probe, {"hook", "checkpoints", "700", "ready"}, environment()))
      << pty.error();
  ASSERT_TRUE(pty.expect("scope open\r\n", wait_ms)) << pty.error();
  ASSERT_TRUE(pty.send("\x03"));
  EXPECT_EQ(pty.wait_exit(wait_ms), 1) << pty.error();
  EXPECT_EQ(output_after(pty, "scope open\r\n"),
            "slept\r\n\r\n処理は中断されました！\r\nhook ran\r\n");
  EXPECT_TRUE(testsupport::same_mode(pty.after_mode(), pty.before_mode()));
}

}  // namespace
