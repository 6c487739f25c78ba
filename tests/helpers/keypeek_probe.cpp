// Shows key_peek seeing a waiting key without taking it: prints "ready\n", waits (at most about
// 10 s) until a key is waiting, then prints
//   "peek:XXXX\n"  the first peek
//   "again:XXXX\n" a second peek, which must report the same key
//   "key:XX\n"     read_key, which returns that key
//   "after:XXXX\n" a last peek, 0000 when nothing else is waiting
// Without a key within the time it prints "no key\n" and exits with status 1.
#include <time.h>

#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

void sleep_ms(long ms) {
  timespec t{0, ms * 1'000'000};
  nanosleep(&t, nullptr);
}

}  // namespace

int main() {
  con::init();
  con::print("ready\n");
  con::flush();
  std::uint16_t word = 0;
  for (int i = 0; i < 1000 && word == 0; ++i) {
    word = con::key_peek();
    if (word == 0) sleep_ms(10);
  }
  if (word == 0) {
    con::print("no key\n");
    proc::exit(1);
  }
  con::printf("peek:%04X\n", unsigned{word});
  con::printf("again:%04X\n", unsigned{con::key_peek()});
  con::printf("key:%02X\n", unsigned{con::read_key()});
  con::printf("after:%04X\n", unsigned{con::key_peek()});
  proc::exit(0);
}
