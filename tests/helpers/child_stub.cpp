// Stands in for a program that another program starts, and reports how it was started:
//   STUB_RECORD  file to write the report to: one line per argument ("argv[0]=BOOTFX32"), then
//                "terminal=canonical" or "terminal=raw" when standard input is a terminal, and
//                with STUB_READ set "stdin=[...]" with everything read from standard input up to
//                its end, or up to the end of its first line with STUB_READ=line; "stub reading\n"
//                on standard output tells that it has started to read
//   STUB_EXIT    the exit status (default 0)
//   STUB_SIGNAL  a signal number the stub ends itself with instead
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string read_input(bool first_line_only) {
  std::string text;
  char c = 0;
  while (read(0, &c, 1) == 1) {
    text += c;
    if (first_line_only && c == '\n') break;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("STUB_RECORD")) {
    std::ofstream out(record, std::ios::trunc);
    for (int i = 0; i < argc; ++i) out << "argv[" << i << "]=" << argv[i] << "\n";
    termios mode{};
    if (isatty(0) && tcgetattr(0, &mode) == 0) {
      out << "terminal=" << ((mode.c_lflag & ICANON) ? "canonical" : "raw") << "\n";
    }
    if (const char* how = std::getenv("STUB_READ")) {
      const char ready[] = "stub reading\n";
      if (write(1, ready, sizeof ready - 1) < 0) return 2;
      out << "stdin=[" << read_input(std::string(how) == "line") << "]\n";
    }
  }
  if (const char* sig = std::getenv("STUB_SIGNAL")) {
    signal(std::atoi(sig), SIG_DFL);
    raise(std::atoi(sig));
  }
  const char* status = std::getenv("STUB_EXIT");
  return status != nullptr ? std::atoi(status) : 0;
}
