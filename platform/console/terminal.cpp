// The terminal mode of the console: saved once at start, switched to non-canonical no-echo input,
// and put back on every exit. restore() and reenter() run inside signal handlers, so they use
// only tcsetattr and sigprocmask on state written before the handlers can need it.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/terminal.h"

namespace term {
namespace {

termios saved_mode{};
termios console_settings{};
int terminal_fd = -1;
volatile sig_atomic_t mode_saved = 0;
volatile sig_atomic_t mode_active = 0;

// tcsetattr from a background process group raises SIGTTOU, which would stop the program on its
// way out; with SIGTTOU blocked the change is made anyway.
void set_mode(const termios& mode) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &previous);
  tcsetattr(terminal_fd, TCSANOW, &mode);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

termios console_mode(const termios& original) {
  termios mode = original;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  mode.c_lflag |= ISIG;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

bool enter_console_mode(int fd) {
  if (mode_saved) return mode_active;
  termios original{};
  if (!isatty(fd) || tcgetattr(fd, &original) != 0) return false;
  saved_mode = original;
  console_settings = console_mode(original);
  terminal_fd = fd;
  // Marked active before the switch: a signal arriving during it puts the saved mode back.
  mode_saved = 1;
  mode_active = 1;
  if (tcsetattr(fd, TCSANOW, &console_settings) != 0) {
    mode_active = 0;
    mode_saved = 0;
    return false;
  }
  return true;
}

void restore() {
  if (!mode_saved || !mode_active) return;
  // The flag drops only after the mode is back, so a signal arriving in between restores again.
  set_mode(saved_mode);
  mode_active = 0;
}

void reenter() {
  if (!mode_saved || mode_active) return;
  mode_active = 1;
  set_mode(console_settings);
}

bool active() { return mode_active != 0; }

}  // namespace term
