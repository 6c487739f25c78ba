// Console start-up: the output encoding, the terminal mode, exit and signal handling.
#include <unistd.h>

#include <cstdlib>

#include "platform/console_internal.h"
#include "platform/process.h"

namespace con {

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  internal::set_output(
      encoding_from_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")),
      isatty(1) != 0);
  proc::internal::ensure_exit_handler();
  // The handlers come first, so that a signal arriving right after the mode switch restores it.
  proc::install_signal_handlers();
  internal::set_input(term::enter_console_mode(0));
}

void release_terminal() {
  flush();
  term::restore();
}

void take_terminal_back() { term::reenter(); }

} // namespace con
