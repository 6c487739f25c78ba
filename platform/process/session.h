// The program's run on its console, owned in one place: what start-up sets up (output encoding,
// exit handling, signal handlers, terminal mode), what every way out undoes (output flushed,
// terminal mode back), and the terminal handed to a child program and taken back.
//
// The console (console.h: con::init, con::release_terminal, con::take_terminal_back) and the
// process module (process.h: exits and signals) go through here; only this module switches the
// terminal mode.
#pragma once

namespace session {

// Once at program start (con::init): the encoding from the locale, the exit handler, the signal
// handlers, then the terminal's console mode.
void start();

// The orderly end of every exit: buffered output written, the terminal's own mode back.
void finish();

// Async-signal-safe ends and pauses, for the signal handlers: the buffered output written raw
// (unless a change to it is under way) and the terminal's mode back; suspend() only gives the
// mode back (a stop or a fault), resume() takes the console mode again after a stop.
void finish_from_signal();
void suspend();
void resume();

// Hands the terminal to a child program: output flushed, the terminal's own mode back.
// take_terminal_back() takes the console mode again. Bytes this program has already read stay
// in its input buffer.
void release_terminal();
void take_terminal_back();

}  // namespace session
