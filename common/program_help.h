// "--help" and "--version", the two options every program answers before its own dialogue.
#pragma once

#include <optional>
#include <string>

#include "common/program_table.h"

// The text "--help" prints: the usage line, the arguments, the drive variables and the keys.
std::string help_text(Program program);

// What a command line whose only argument is "--help" or "--version" prints (the help text or
// the banner); nothing for any other command line.
std::optional<std::string> help_or_version_answer(Program program, int argc, char** argv);

// The start of every program: the console, then "--help" / "--version" answered (status 0),
// then the banner.
void start_program(Program program, int argc, char** argv);
