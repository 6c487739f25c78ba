// The terminal mode of the console, saved at start and put back on every way out. Used by the
// session (platform/process/session.h), which decides when; tests check the mode it derives.
#pragma once

#include <termios.h>

namespace term {

// The console mode derived from the terminal's own settings: non-canonical, no echo, reads return
// after one byte, signals from the keyboard still on; everything else unchanged.
termios console_mode(const termios& original);

// Saves the mode of terminal `fd` and switches it to the console mode. False when `fd` is not a
// terminal or its mode cannot be set.
bool enter_console_mode(int fd);

// Async-signal-safe: puts the saved mode back (nothing when no mode was saved).
void restore();

// Async-signal-safe: switches the terminal to the console mode again after restore().
void reenter();

// Whether the console mode is in force.
bool active();

}  // namespace term
