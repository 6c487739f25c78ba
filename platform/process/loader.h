// The program loader: starts another program of the toolkit and waits for it, sharing the console.
//
// A program is looked for in the directory that holds this program's own executable, then in
// each directory of PATH; never in the current directory. It is started with an argument vector
// (no shell is involved), gets this program's environment and standard input, output and error,
// and is waited for. The terminal is handed over for the time it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loader {

// The directory holding this program's executable (/proc/self/exe resolved); empty when unknown.
std::string own_directory();

// The first regular, executable file named `name` in `own_dir`, then in the directories of
// `path_variable` in order. Entries of PATH that are empty or not absolute name the current
// directory or places below it, and are skipped. Nothing when no place holds the program.
std::optional<std::string> find_program(std::string_view name, std::string_view own_dir,
                                        std::string_view path_variable);

// find_program beside this program's executable and along this process's PATH.
std::optional<std::string> find_program(std::string_view name);

// How a child program ended.
struct ChildEnd {
  bool started = false;  // false: it could not be started at all
  int status = 1;        // 0 when it exited with 0; 1 otherwise (other codes, ended by a signal)
};

// The exit status a waitpid result stands for: 0 for a normal exit with 0, 1 for anything else.
int exit_status_of(int wait_status);

// Starts `file` with `argv` (argv[0] included) and waits for it. Output is flushed and the
// terminal's own mode is put back first; the console mode is taken back afterwards. While the
// child runs, Ctrl-C and Ctrl-\ are left to it (this program ignores them) and Ctrl-Z stops both.
ChildEnd run_and_wait(const std::string& file, const std::vector<std::string>& argv);

}  // namespace loader
