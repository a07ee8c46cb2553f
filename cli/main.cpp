// quillmark-cli: the cores of the window from a shell (dispatch.h). What a process
// adds around the dispatch: the arguments' bytes, the locale, signals, and a
// report that could not be printed.
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "cli/dispatch.h"
#include "cli/output.h"
#include "output/process_start.h"

namespace quillmark::cli {
namespace {

// Whether standard output is a pipe or socket whose reader has gone.
bool ReaderHasGone() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

int RunWithTheRawArguments(int argc, char** argv) {
  // No application object: nothing here needs its event loop, and making one (an
  // event dispatcher, the arguments copied and parsed for Qt's own options) costs
  // half a millisecond of every command. Of the locale it would set, the parts the
  // program reads are set here: the system's messages (strerror) speak the user's
  // language in its characters, and numbers read and written by the C library
  // (the value conversions) follow its conventions, as before. The others (time,
  // collation, money, paper, ...) are files of their own that no command reads.
  for (const int category : {LC_CTYPE, LC_MESSAGES, LC_NUMERIC}) std::setlocale(category, "");
  const auto [code, writtenMap] = Dispatch(ArgumentsAsGiven(argc, argv), ProgramFolder());
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0) {
    // Say what failed: a map that was written is there, whatever became of the report.
    if (!writtenMap.empty()) {
      std::cerr << "quillmark-cli: the map was written to " << Printable(writtenMap)
                << ", but its report could not be printed\n";
      return kRefused;
    }
    // A reader that stopped reading (head, say) ends the program quietly, as the
    // signal would have, had it not been held back for the map's sake.
    if (ReaderHasGone()) {
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
    }
    std::cerr << "quillmark-cli: the output could not be written\n";
    return kRefused;
  }
  return code;
}

}  // namespace
}  // namespace quillmark::cli

int main(int argc, char** argv) {
  quillmark::StartSafely();
  // A closed pipe is a failed write to report, not a signal that ends the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Nothing may end the program with an abort: anything unforeseen, such as memory
  // running out, is a message and a clean exit.
  try {
    return quillmark::cli::RunWithTheRawArguments(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "quillmark-cli: something unexpected went wrong: " << failure.what() << "\n";
  } catch (...) {
    std::cerr << "quillmark-cli: something unexpected went wrong\n";
  }
  return quillmark::cli::kRefused;
}
