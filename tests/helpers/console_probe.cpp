// Runs console operations named on the command line, in order, and reports each result in a
// form a test can match exactly:
//   answer        read_answer        -> "answer:[TOKEN]\n"
//   key           read_key           -> "key:XX\n"
//   peek          key_peek           -> "peek:XXXX\n"
//   ready         prints "ready\n" and flushes
//   texts         prints a fixed set of program texts through print, printf and put_char
//   progress N    N progress lines ending in "\r", then "\n完了\n"
//   section MS    a WriteSection held for MS milliseconds: "section open\n" (flushed), then
//                 "section done\n" inside it and "after section\n" after it
//   checkpoints MS  a SignalCheckpoints scope: "scope open\n" (flushed), a sleep of MS
//                 milliseconds, "slept\n", end_if_interrupted, then "after checkpoint\n"
//   hook          registers an exit hook that prints "hook ran\n"
//   sleep MS      sleeps
//   flood         prints lines for up to 20 s, then "flood end\n"
//   exit N        proc::exit(N)
//   abort         std::abort()
//   release       con::release_terminal(), then "released\n" (flushed)
//   take          con::take_terminal_back(), then "taken back\n" (flushed)
// Returning from main ends with status 0.
#include <time.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&t, nullptr);
}

long monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1'000'000;
}

void print_texts() {
  con::print("既に同名のﾌｧｲﾙが存在しますが上書きしますか？( Y,y / etc):");
  con::put_char('Y');
  con::print("\n");
  con::printf("\n\nエラー発生セクター：%lXh ステータス：%Xh\n\n", 0x12ABCDEFul, 0x40u);
  con::printf("指定されたHDD#：%Xh\r\n", 0x80u);
  con::print("\nセクター数は１以上を指定して下さい。\n");
  con::printf("指定されたタイムアウト秒：%f", 0.5);
  con::print("　全角空白と＃記号\n");
  con::put_char(0x07);
  con::print("\n\nProcessing was abort! \n");
}

void print_progress(long count) {
  for (long i = 0; i < count; ++i)
    con::printf("読み取り中セクター：%lXh\r", static_cast<unsigned long>(i) * 0x7Eul);
  con::print("\n完了\n");
}

void hold_write_section(long ms) {
  {
    proc::WriteSection section;
    con::print("section open\n");
    con::flush();
    sleep_ms(ms);
    con::print("section done\n");
  }
  con::print("after section\n");
}

void sleep_in_checkpoints(long ms) {
  const proc::SignalCheckpoints checkpoints;
  con::print("scope open\n");
  con::flush();
  sleep_ms(ms);
  con::print("slept\n");
  proc::end_if_interrupted();
  con::print("after checkpoint\n");
}

void flood() {
  const long end = monotonic_ms() + 20'000;
  for (unsigned long n = 0; monotonic_ms() < end; ++n) con::printf("line %lu\n", n);
  con::print("flood end\n");
}

void print_hook_ran() { con::print("hook ran\n"); }

long number_after(int& i, int argc, char** argv) {
  return i + 1 < argc ? std::strtol(argv[++i], nullptr, 10) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  con::init();
  for (int i = 1; i < argc; ++i) {
    const std::string_view op = argv[i];
    if (op == "answer") {
      const std::string token = con::read_answer();
      con::printf("answer:[%s]\n", token.c_str());
    } else if (op == "key") {
      con::printf("key:%02X\n", unsigned{con::read_key()});
    } else if (op == "peek") {
      con::printf("peek:%04X\n", unsigned{con::key_peek()});
    } else if (op == "ready") {
      con::print("ready\n");
      con::flush();
    } else if (op == "texts") {
      print_texts();
    } else if (op == "progress") {
      print_progress(number_after(i, argc, argv));
    } else if (op == "section") {
      hold_write_section(number_after(i, argc, argv));
    } else if (op == "checkpoints") {
      sleep_in_checkpoints(number_after(i, argc, argv));
    } else if (op == "hook") {
      proc::on_exit(print_hook_ran);
    } else if (op == "sleep") {
      sleep_ms(number_after(i, argc, argv));
    } else if (op == "flood") {
      flood();
    } else if (op == "abort") {
      std::abort();
    } else if (op == "release") {
      con::release_terminal();
      con::print("released\n");
      con::flush();
    } else if (op == "take") {
      con::take_terminal_back();
      con::print("taken back\n");
      con::flush();
    } else if (op == "exit") {
      proc::exit(static_cast<int>(number_after(i, argc, argv)));
    } else {
      con::printf("unknown operation %s\n", argv[i]);
      proc::exit(2);
    }
  }
  return 0;
}
