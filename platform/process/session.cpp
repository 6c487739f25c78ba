// Start-up and every way out of the program's run on its console.
#include "platform/process/session.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/console/terminal.h"
#include "platform/process/process.h"
#include "platform/process/process_internal.h"

namespace session {

void start() {
  static bool done = false;
  if (done) return;
  done = true;
  con::internal::set_output(con::encoding_from_locale(std::getenv("LC_ALL"),
                                                      std::getenv("LC_CTYPE"), std::getenv("LANG")),
                            isatty(1) != 0);
  proc::internal::ensure_exit_handler();
  // The handlers come first, so that a signal arriving right after the mode switch restores it.
  proc::install_signal_handlers();
  con::internal::set_input(term::enter_console_mode(0));
}

void finish() {
  con::flush();
  term::restore();
}

void finish_from_signal() {
  con::internal::write_pending_output_raw();
  // An interrupted program says so, so a patch or a copy never ends in silence.
  con::internal::write_abort_message_raw();
  term::restore();
}

void suspend() { term::restore(); }

void resume() { term::reenter(); }

void release_terminal() {
  con::flush();
  term::restore();
}

void take_terminal_back() { term::reenter(); }

}  // namespace session

// The console's doors to the session.
namespace con {

void init() { session::start(); }
void release_terminal() { session::release_terminal(); }
void take_terminal_back() { session::take_terminal_back(); }

}  // namespace con
