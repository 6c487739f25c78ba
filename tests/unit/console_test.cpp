// The console over pipes: encodings, output bytes, answers, keys, key_peek and end of input, run
// through the console probe with scripted input; and the console's own decisions alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "support/run_program.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

// The probe runs as a separate program, so its standard streams, environment and exit status can
// be set and read from outside. Each entry of a case's ops becomes one argument.
const std::string probe = std::string(DISKMEND_TEST_BIN_DIR) + "/console_probe";
const std::string aborted = "\n処理は中断されました！\n";

// LANG is the lowest ranked of the three locale variables, so it picks the probe's encoding only
// while LC_ALL and LC_CTYPE are unset or empty in its environment.
RunResult run_probe(std::vector<std::string> ops, std::string input, std::string lang = "C.UTF-8") {
  RunOptions options;
  options.args = std::move(ops);
  options.input = std::move(input);
  options.env["LANG"] = lang;
  options.timeout_seconds = 20;
  return testsupport::run_program(probe, options);
}

// The system's own converter, as an independent reference for Shift-JIS bytes.
std::string system_cp932(const std::string& utf8) {
  RunOptions options;
  options.args = {"-f", "UTF-8", "-t", "CP932"};
  options.input = utf8;
  const RunResult result = testsupport::run_program("/usr/bin/iconv", options);
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and compile only in
  // functions returning void. After a failure the partial output is still returned, so the
  // caller's comparison fails too.
  EXPECT_EQ(result.status, 0) << result.errors;
  return result.output;
}

// --- Encoding ---------------------------------------------------------------------------------

TEST(EncodingFromLocale, FirstSetVariableDecides) {
  using con::Encoding;
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    Encoding expected;
  };
  // Only the codeset after the dot counts: case, '_' and '-' make no difference in the Shift-JIS
  // names, and "@modifier" is ignored. A codeset such as eucJP falls back to UTF-8, as does a
  // missing one.
  const Case cases[] = {
      {nullptr, nullptr, "ja_JP.SJIS", Encoding::shift_jis},
      {nullptr, nullptr, "ja_JP.sjis", Encoding::shift_jis},
      {nullptr, nullptr, "ja_JP.Shift_JIS", Encoding::shift_jis},
      {nullptr, nullptr, "ja_JP.shift-jis", Encoding::shift_jis},
      {nullptr, nullptr, "ja_JP.cp932", Encoding::shift_jis},
      {nullptr, nullptr, "ja_JP.Windows-31J", Encoding::shift_jis},
      {nullptr, nullptr, "ja_JP.SJIS@modifier", Encoding::shift_jis},
      {nullptr, nullptr, "ja_JP.UTF-8", Encoding::utf8},
      {nullptr, nullptr, "ja_JP.eucJP", Encoding::utf8},
      {nullptr, nullptr, "C", Encoding::utf8},
      {nullptr, nullptr, "SJIS", Encoding::utf8},  // no codeset part
      {nullptr, nullptr, nullptr, Encoding::utf8},
      {"C.UTF-8", nullptr, "ja_JP.SJIS", Encoding::utf8},  // LC_ALL beats LANG
      {"ja_JP.SJIS", nullptr, "C.UTF-8", Encoding::shift_jis},
      {nullptr, "ja_JP.SJIS", "C.UTF-8", Encoding::shift_jis},  // LC_CTYPE beats LANG
      {"", "", "ja_JP.SJIS", Encoding::shift_jis},              // empty values are not set
      {"", "C.UTF-8", "ja_JP.SJIS", Encoding::utf8},
  };
  for (const Case& c : cases) {
    // Streaming a null char pointer is undefined, so the message shows "-" for an unset variable.
    EXPECT_EQ(con::encoding_from_locale(c.lc_all, c.lc_ctype, c.lang), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(ToShiftJis, MatchesTheSystemConverterOnProgramTexts) {
  // Half-width katakana take one byte and full-width characters two, while line ends and ASCII
  // must pass unchanged. The wave and minus signs are included because Shift-JIS tables are known
  // to differ on them.
  const std::string texts[] = {
      "既に同名のﾌｧｲﾙが存在しますが上書きしますか？( Y,y / etc):",
      "\n\nエラー発生セクター：12ABh ステータス：40h\n\n",
      "\nセクター数は１以上を指定して下さい。\n",
      "指定されたHDD#：80h\r\n",
      "　＃１！：～−",
      "拡張INT 13hから見えるパラメータ:1024CYL-255HED-63SEC\n",
      "\n処理は中断されました！\n",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(con::to_shift_jis(text), system_cp932(text)) << text;
  }
}

TEST(ToShiftJis, UnmappedAndMalformedCharactersBecomeQuestionMarks) {
  EXPECT_EQ(con::to_shift_jis("a\u00E9b"), "a?b");          // é has no code page 932 form
  EXPECT_EQ(con::to_shift_jis("x\xFFy"), "x?y");            // not UTF-8
  // The complete character becomes 83 41. The two leftover bytes E3 82 give one question mark
  // together, not one each.
  EXPECT_EQ(con::to_shift_jis("ア\xE3\x82"), "\x83\x41?");  // cut off at the end
  EXPECT_EQ(con::to_shift_jis(""), "");
}

// --- Output -----------------------------------------------------------------------------------

const std::string probe_texts =
    "既に同名のﾌｧｲﾙが存在しますが上書きしますか？( Y,y / etc):Y\n"
    "\n\nエラー発生セクター：12ABCDEFh ステータス：40h\n\n"
    "指定されたHDD#：80h\r\n"
    "\nセクター数は１以上を指定して下さい。\n"
    "指定されたタイムアウト秒：0.500000"
    "　全角空白と＃記号\n"
    "\a"
    "\n\nProcessing was abort! \n";

// The CR LF, the lone CR-free lines and the bell must all arrive unchanged. The Shift-JIS
// expectation comes from iconv and not from con::to_shift_jis, so a wrong table entry cannot hide
// on both sides of the comparison.
TEST(ConsoleOutput, PipeGetsTheTextsByteForByteInEitherEncoding) {
  const RunResult utf8 = run_probe({"texts"}, "", "C.UTF-8");
  EXPECT_EQ(utf8.status, 0);
  EXPECT_EQ(utf8.output, probe_texts);

  const RunResult sjis = run_probe({"texts"}, "", "ja_JP.SJIS");
  EXPECT_EQ(sjis.status, 0);
  EXPECT_EQ(sjis.output, system_cp932(probe_texts));
}

// These pieces are the kind that may replace one another on a screen. A pipe must get all 3000 of
// them, in order.
TEST(ConsoleOutput, PipeGetsEveryProgressLine) {
  std::string expected;
  for (unsigned long i = 0; i < 3000; ++i) {
    char line[64];
    // Sector numbers step by 126: 0h, 7Eh, FCh and so on up to 5C412h. The longest line is 30
    // bytes of Japanese, 5 digits, "h" and CR, so it fits the 64 bytes with its NUL.
    std::snprintf(line, sizeof line, "読み取り中セクター：%lXh\r", i * 0x7Eul);
    expected += line;
  }
  expected += "\n完了\n";
  const RunResult result = run_probe({"progress", "3000"}, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, expected);
}

TEST(ConsoleOutput, ExitHooksRunOnEveryWayOut) {
  struct Case {
    std::vector<std::string> ops;
    std::string input;
    std::string output;
    int status;
  };
  // In the last case the empty input makes the answer abort. The hook's text has to follow the
  // abort message, and the status stays 1.
  const Case cases[] = {
      {{"hook", "exit", "3"}, "", "hook ran\n", 3},
      {{"hook"}, "", "hook ran\n", 0},  // return from main
      {{"hook", "answer"}, "", aborted + "hook ran\n", 1},
  };
  for (const Case& c : cases) {
    const RunResult result = run_probe(c.ops, c.input);
    EXPECT_EQ(result.output, c.output) << c.ops.back();
    EXPECT_EQ(result.status, c.status) << c.ops.back();
  }
}

// A program whose standard output is a pipe nobody reads ends with status 1 instead of being
// killed by SIGPIPE or printing into the void for ever.
TEST(ConsoleOutput, ClosedOutputPipeEndsTheProgram) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closed before the fork, so that neither process holds a read end. With one still open, writes
  // would fill the pipe and block instead of failing.
  close(fds[0]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 2);
    dup2(fds[1], 1);
    // An ignored signal stays ignored across exec. Restoring the default here means that surviving
    // SIGPIPE is the program's own doing and not inherited from the test runner.
    signal(SIGPIPE, SIG_DFL);
    execl(probe.c_str(), probe.c_str(), "flood", static_cast<char*>(nullptr));
    // Reached only when execl fails. 127 differs from the expected 1, so a probe that could not
    // start does not pass.
    _exit(127);
  }
  close(fds[1]);
  int wstatus = 0;
  pid_t done = 0;
  // WNOHANG returns 0 while the child runs, so this polls for about 10 seconds (1000 times 10 ms)
  // instead of hanging on a child that never ends.
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(pid, &wstatus, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    // The second waitpid may block, since SIGKILL cannot be caught. It reaps the child, so none
    // outlives the test.
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    FAIL() << "the program kept running with its output closed";
  }
  // The exit status means something only after a normal exit. A child killed by SIGPIPE stops here
  // with its signal number.
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
}

// Output that waits across a slow request goes out on the flush tick; when the pipe is full and
// non-blocking, what it did not take is kept for the next flush, not dropped. The child prints,
// enters a request with its output waiting and a full 4 KiB pipe, and flushes after it; only
// then does this side read.
TEST(ConsoleOutput, FlushTickKeepsWhatAFullPipeDidNotTake) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The call returns the capacity really set, which the kernel may round up. The 12 KiB pattern is
  // three times the requested size, so one write cannot take it all.
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  std::string pattern;
  // Numbered lines make a lost, repeated or swapped stretch change the text.
  for (int i = 0; pattern.size() < 12 * 1024; ++i) pattern += "line " + std::to_string(i) + "\n";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    // O_NONBLOCK belongs to the open write end, so the parent's reads from the other end still
    // block.
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    con::print("x");  // the first print goes out at once; the next one waits in the buffer
    con::print(pattern);
    con::internal::before_blocking_request();
    // Stands for the slow request. The parent sleeps for 600 ms, so a flush tick during these 300
    // ms finds nobody reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    con::internal::after_blocking_request();
    // The pipe is normally still full here, so the flush has to keep going until the parent starts
    // to read.
    con::flush();
    // _exit skips exit handlers and static destructors, so nothing after con::flush() can deliver
    // leftover output, and the test framework copied by fork does not run its own cleanup.
    _exit(0);
  }
  // While the parent holds a write end, read() never reports end of file and the loop below would
  // not finish.
  close(fds[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::string received;
  char chunk[4096];
  // Zero means the child has closed its end. A read interrupted by a signal is tried again, and
  // another error ends the loop with what has arrived.
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(received.size(), 1 + pattern.size());
  // Compared as a plain truth value, so a failure does not print two 12 KiB strings. The size
  // check above already tells how much is missing.
  EXPECT_TRUE(received == "x" + pattern) << "the output was not kept in order";
}

// --- Input ------------------------------------------------------------------------------------

struct InputCase {
  const char* name;
  std::vector<std::string> ops;
  std::string input;
  // The probe prints answers in brackets, keys as two hex digits and peeks as four.
  std::string output;
};

// Status 0 is part of each case: the input must suffice for its ops, since an answer or key at end
// of input would end the probe with status 1.
void run_input_cases(const std::vector<InputCase>& cases) {
  for (const InputCase& c : cases) {
    const RunResult result = run_probe(c.ops, c.input);
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
  }
}

TEST(ConsoleInput, AnswersOverAPipe) {
  // An answer ends at a blank, tab or line end, and the rest of its line is consumed with it. So
  // after "abc\r\nY" the next key is 59, not 0D. In the overlong case 5000 characters come back as
  // 4097: the answer is shortened but not cut to a length that looks valid.
  run_input_cases({
      {"blanks and empty lines skipped, rest of line discarded",
       {"answer", "answer"},
       "  \n\n \t 1A2B  rest of line\nnext\n",
       "answer:[1A2B]\nanswer:[next]\n"},
      {"CR LF lines", {"answer", "answer"}, "abc\r\n\r\ndef\r\n", "answer:[abc]\nanswer:[def]\n"},
      {"tab ends the token", {"answer"}, "foo\tbar\n", "answer:[foo]\n"},
      {"last answer without a line end", {"answer"}, "xyz", "answer:[xyz]\n"},
      {"rest of the line is not a key", {"answer", "key"}, "abc def\ny", "answer:[abc]\nkey:79\n"},
      {"LF of a CR LF answer line is not a key",
       {"answer", "key"},
       "abc\r\nY",
       "answer:[abc]\nkey:59\n"},
      {"an overlong answer stays overlong",
       {"answer"},
       std::string(5000, 'A') + "\n",
       "answer:[" + std::string(4097, 'A') + "]\n"},
  });
}

TEST(ConsoleInput, KeysOverAPipe) {
  // Enter is 0D however the line end is spelled. In "\r\nx" the LF is swallowed with its CR and
  // the second key is 78, but in "\r\r" nothing may be swallowed.
  run_input_cases({
      {"LF is Enter", {"key", "key"}, "\nx", "key:0D\nkey:78\n"},
      {"CR LF is one Enter", {"key", "key"}, "\r\nx", "key:0D\nkey:78\n"},
      {"two CRs are two Enters", {"key", "key"}, "\r\r", "key:0D\nkey:0D\n"},
      {"no escape sequences on a pipe",
       {"key", "key", "key"},
       "\x1b[A",
       "key:1B\nkey:5B\nkey:41\n"},
      {"Y y and others as they are", {"key", "key", "key"}, "Yyn", "key:59\nkey:79\nkey:6E\n"},
  });
}

TEST(ConsoleInput, KeyPeekOverAPipe) {
  // The low byte is the character and 0000 means no key. NUL therefore needs a non-zero high byte,
  // 0300, to be told from an empty input. The last peek after CR LF shows that taking Enter took
  // the LF too. std::string(1, '\0') is used because a "\0" literal would convert to an empty
  // string.
  run_input_cases({
      {"waiting key seen, not taken",
       {"peek", "peek", "key", "peek"},
       "q",
       "peek:0071\npeek:0071\nkey:71\npeek:0000\n"},
      {"Escape", {"peek", "key"}, "\x1b", "peek:011B\nkey:1B\n"},
      {"CR LF is one Enter", {"peek", "key", "peek"}, "\r\n", "peek:1C0D\nkey:0D\npeek:0000\n"},
      {"NUL is still a key", {"peek", "key"}, std::string(1, '\0'), "peek:0300\nkey:00\n"},
      {"no input at all", {"peek", "peek"}, "", "peek:0000\npeek:0000\n"},
  });
}

TEST(ConsoleInput, EndOfInputAbortsWithStatusOne) {
  struct Case {
    std::vector<std::string> ops;
    std::string input;
    std::string lang;
    std::string output;
  };
  // Input of only blanks and line ends counts as no answer. Peeking at end of input gives 0000
  // without ending the program; the answer after it aborts. Text printed earlier still comes out
  // before the message.
  const Case cases[] = {
      {{"answer"}, "", "C.UTF-8", aborted},
      {{"answer"}, " \n\n\t\n", "C.UTF-8", aborted},
      {{"key"}, "", "C.UTF-8", aborted},
      {{"answer", "key"}, "abc\n", "C.UTF-8", "answer:[abc]\n" + aborted},
      {{"peek", "answer"}, "", "C.UTF-8", "peek:0000\n" + aborted},
      {{"key"}, "", "ja_JP.SJIS", system_cp932(aborted)},
  };
  for (const Case& c : cases) {
    const RunResult result = run_probe(c.ops, c.input, c.lang);
    EXPECT_EQ(result.output, c.output) << c.ops.back() << " " << c.lang;
    EXPECT_EQ(result.status, 1) << c.ops.back();
  }
}

// --- Decisions --------------------------------------------------------------------------------

TEST(ConsoleDecisions, ProgressPieces) {
  using con::internal::is_progress_piece;
  // A piece counts when it ends in CR and has no line feed or backspace before it; a bare CR is
  // enough.
  EXPECT_TRUE(is_progress_piece("読み取り中セクター：7Eh\r"));
  EXPECT_TRUE(is_progress_piece("\r"));
  EXPECT_FALSE(is_progress_piece("\n書き込み中セクター：7Eh\r"));  // starts a new line
  EXPECT_FALSE(is_progress_piece("読み取り中セクター：7Eh\n"));
  EXPECT_FALSE(is_progress_piece("a\bb\r"));
  EXPECT_FALSE(is_progress_piece(""));
}

TEST(ConsoleDecisions, ColumnsOnTheScreen) {
  using con::Encoding;
  using con::internal::display_columns;
  const std::string text = "読み取りｾｸﾀｰ：7Eh\r";  // 4 wide, 4 half-width, 1 wide, 3 ASCII
  // The final CR takes no column, so the sum is 17. Byte counts would not do: the same text is 31
  // bytes in UTF-8 and 18 in Shift-JIS.
  EXPECT_EQ(display_columns(text, Encoding::utf8), 8u + 4u + 2u + 3u);
  EXPECT_EQ(display_columns(con::to_shift_jis(text), Encoding::shift_jis), 8u + 4u + 2u + 3u);
  // A shorter line must not replace a longer one: its tail would stay on the screen.
  EXPECT_TRUE(con::internal::may_replace_progress(20, 20));
  EXPECT_TRUE(con::internal::may_replace_progress(20, 21));
  EXPECT_FALSE(con::internal::may_replace_progress(21, 20));
}

TEST(ConsoleDecisions, LastCharacterOfATypedLine) {
  using con::Encoding;
  using con::internal::last_char;
  struct Case {
    std::string line;
    Encoding encoding;
    // Bytes to drop from the line and columns to wipe on the screen are separate, because neither
    // follows from the other: あ is 3 bytes and 2 columns, half-width ｱ is 3 bytes and 1 column.
    std::size_t bytes;
    unsigned columns;
  };
  // In Shift-JIS the last byte alone does not settle it. After "a", 95 5C is one two-byte
  // character, but in 95 5C 5C the first two bytes pair up and the final 5C is a backslash of its
  // own. An empty line gives 0 and 0.
  const Case cases[] = {
      {"", Encoding::utf8, 0, 0},
      {"ab", Encoding::utf8, 1, 1},
      {"aあ", Encoding::utf8, 3, 2},
      {"aｱ", Encoding::utf8, 3, 1},
      {"a\x95\x5C", Encoding::shift_jis, 2, 2},  // 表: its trail byte is '\'
      {"\x95\x5C\x5C", Encoding::shift_jis, 1, 1},
      {"a\xB1", Encoding::shift_jis, 1, 1},  // half-width ｱ
  };
  for (const Case& c : cases) {
    const con::internal::LastChar last = last_char(c.line, c.encoding);
    EXPECT_EQ(last.bytes, c.bytes) << c.line;
    EXPECT_EQ(last.columns, c.columns) << c.line;
  }
}

}  // namespace
