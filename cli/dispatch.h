// The command line from its arguments to its exit code, in the process that asks:
// the program's main and the tests run the same dispatch.
#pragma once

#include <QStringList>

#include <string>

namespace quillmark::cli {

struct Outcome {
  int code = 0;
  std::string writtenMap;  // the map a command wrote, if any, for a report that could not be printed
};

// `arguments` as the program was given them (the program's name first, each byte
// one Latin-1 character); `programFolder` where plugin.xml lies by default.
[[nodiscard]] Outcome Dispatch(const QStringList& arguments, const std::string& programFolder);

}  // namespace quillmark::cli
