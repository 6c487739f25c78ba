// SECTGET at a terminal: answers echoed once and edited with backspace, the overwrite question
// taking a bare key, and the terminal's settings restored however the program ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "support/program_run.h"
#include "support/pty_runner.h"

namespace {

using testsupport::PtyRunner;
using testsupport::TempDir;

constexpr int wait_ms = 10000;

class SectGetAtTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.file("disk.img");
    std::string bytes(1u << 20, '\0');
    for (std::size_t i = 0; i < 512; ++i) bytes[i] = static_cast<char>(i * 7);
    testsupport::write_file(disk_, bytes);
    image_ = bytes;
  }

  bool start(PtyRunner& pty) {
    return testsupport::ProgramRun("sectget").drive(0x80, disk_).args({"80"}).start_on(pty);
  }

  // Types the address and count, with a typo in the address mended by backspace.
  void answer_address_and_count(PtyRunner& pty) {
    ASSERT_TRUE(pty.expect("(HexDecimal)：", wait_ms)) << pty.output();
    pty.send(
        "7\x7f"
        "0\r");
    ASSERT_TRUE(pty.expect("(Decimal)：", wait_ms)) << pty.output();
    pty.send("1\r");
  }

  static std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
      ++n;
    return n;
  }

  TempDir dir_;
  std::string disk_;
  std::string image_;
};

TEST_F(SectGetAtTerminal, BareKeyAnswersTheOverwriteQuestion) {
  const std::string existing = dir_.file("old.bin");
  testsupport::write_file(existing, "previous contents");
  PtyRunner pty;
  ASSERT_TRUE(start(pty)) << pty.error();
  answer_address_and_count(pty);
  ASSERT_TRUE(pty.expect("ﾌｧｲﾙ名を入力して下さい:", wait_ms)) << pty.output();
  pty.send(existing + "\r");
  ASSERT_TRUE(pty.expect("( Y,y / etc):", wait_ms)) << pty.output();
  pty.send("y");  // no Enter: the key alone answers
  ASSERT_TRUE(pty.expect("保存しました。", wait_ms)) << pty.output();
  EXPECT_EQ(pty.wait_exit(wait_ms), 0);

  const std::string& out = pty.output();
  // The typed address shows its correction: "7", erased, then "0"; each answer appears once.
  EXPECT_NE(out.find("7\b \b0\r"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, existing), 1u);
  const std::string question_end = "( Y,y / etc):";
  const std::string after_question = out.substr(out.find(question_end) + question_end.size());
  EXPECT_EQ(after_question.rfind("y\r\n", 0), 0u) << after_question;  // echoed once, then "\n"
  EXPECT_EQ(count_of(after_question, "y"), 1u) << after_question;
  EXPECT_TRUE(testsupport::read_file(existing) == image_.substr(0, 512));
  EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
}

TEST_F(SectGetAtTerminal, TerminalRestoredAfterFailureEndOfInputAndInterrupt) {
  {  // failure: a refused overwrite
    const std::string existing = dir_.file("keep.bin");
    testsupport::write_file(existing, "keep me");
    PtyRunner pty;
    ASSERT_TRUE(start(pty)) << pty.error();
    answer_address_and_count(pty);
    ASSERT_TRUE(pty.expect("下さい:", wait_ms));
    pty.send(existing + "\r");
    ASSERT_TRUE(pty.expect("( Y,y / etc):", wait_ms));
    pty.send("n");
    ASSERT_TRUE(pty.expect("処理は中断されました！", wait_ms)) << pty.output();
    EXPECT_EQ(pty.wait_exit(wait_ms), 1);
    EXPECT_EQ(testsupport::read_file(existing), "keep me");
    EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
  }
  {  // end of input: Ctrl-D on an empty answer line
    PtyRunner pty;
    ASSERT_TRUE(start(pty)) << pty.error();
    ASSERT_TRUE(pty.expect("(HexDecimal)：", wait_ms));
    pty.send("\x04");
    ASSERT_TRUE(pty.expect("処理は中断されました！", wait_ms)) << pty.output();
    EXPECT_EQ(pty.wait_exit(wait_ms), 1);
    EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
  }
  {  // SIGINT while an answer is awaited
    PtyRunner pty;
    ASSERT_TRUE(start(pty)) << pty.error();
    ASSERT_TRUE(pty.expect("(HexDecimal)：", wait_ms));
    pty.send_signal(SIGINT);
    EXPECT_EQ(pty.wait_exit(wait_ms), 1);
    EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
  }
  {  // Ctrl-C typed at the terminal
    PtyRunner pty;
    ASSERT_TRUE(start(pty)) << pty.error();
    ASSERT_TRUE(pty.expect("(HexDecimal)：", wait_ms));
    pty.send("\x03");
    EXPECT_EQ(pty.wait_exit(wait_ms), 1);
    EXPECT_TRUE(testsupport::same_mode(pty.before_mode(), pty.after_mode()));
  }
}

}  // namespace
