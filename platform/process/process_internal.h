// The parts of program end that the console and the session reach into.
#pragma once

namespace proc::internal {

// Ends the program with `status` through proc::exit, or, while a WriteSection is open, when it
// closes. Nothing when the program is already exiting.
void end_program_soon(int status);

// Makes sure output is flushed and the terminal restored however the program ends (registered
// with the C runtime's atexit on first use).
void ensure_exit_handler();

}  // namespace proc::internal
