// quillmark-cli: the cores of the window from a shell. Output goes to stdout,
// messages to stderr; exit 0 on success, 1 when a map or request is refused, 2 on
// a usage error. Each command is one row of the command table (commands.cpp),
// with its own options and --help.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "cli/output.h"
#include "output/process_start.h"
#include "quillmark_version.h"

namespace quillmark::cli {

std::string Bytes(const QString& argument) { return argument.toLatin1().toStdString(); }

namespace {

std::string Overview(const std::vector<Command>& commands) {
  std::string text = "usage: quillmark-cli COMMAND MAP [options]\n       quillmark-cli COMMAND --help\n\nCommands:\n";
  for (const auto& command : commands) {
    const std::string name = command.name;
    text += "  " + name + std::string(12 - name.size(), ' ') + command.summary + "\n";
  }
  text += "\n  --help       show this text\n  --version    show the version\n";
  return text;
}

int Usage(const std::string& message, const std::string& help) {
  std::cerr << "quillmark-cli: " << message << "\n" << help;
  return kUsageError;
}

// The first option of the command given more than once that may not be.
std::optional<QString> Repeated(const Command& command, const QCommandLineParser& parser) {
  for (const auto& option : command.options) {
    const QString name = option.names().first();
    const bool repeatable =
        std::find(command.repeatable.begin(), command.repeatable.end(), name) != command.repeatable.end();
    if (!option.valueName().isEmpty() && !repeatable && parser.values(name).size() > 1) return name;
  }
  return std::nullopt;
}

int RunCommand(const Command& command, const QStringList& arguments, const std::string& programFolder,
               std::string& writtenMap) {
  QCommandLineParser parser;
  parser.setApplicationDescription(command.summary);
  for (const auto& option : command.options) parser.addOption(option);
  const QCommandLineOption help("help", "show this command's options");
  parser.addOption(help);
  parser.addPositionalArgument("MAP", "the map file");
  // Qt's first line names the program as it was started; ours names the command.
  const QString qtHelp = parser.helpText();
  const std::string helpText = "usage: quillmark-cli " + std::string(command.name) + " MAP [options]" +
                               qtHelp.mid(qtHelp.indexOf('\n')).toStdString();
  if (!parser.parse(arguments)) return Usage(Bytes(parser.errorText()), helpText);
  if (parser.isSet(help)) {
    std::cout << helpText;
    return 0;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return Usage("no map given", helpText);
  if (positional.size() > 1) return Usage("unexpected argument: " + Bytes(positional[1]), helpText);
  if (const auto repeated = Repeated(command, parser)) return Usage("--" + Bytes(*repeated) + " given twice", helpText);
  const Invocation invocation{parser, Bytes(positional[0]), programFolder, writtenMap};
  const CommandResult result = command.run(invocation);
  if (const auto* refusal = std::get_if<Refusal>(&result)) return PrintRefusal(*refusal);
  if (const auto* error = std::get_if<UsageError>(&result)) return Usage(error->message, helpText);
  return std::get<int>(result);
}

int Run(const QStringList& arguments, const std::string& programFolder, std::string& writtenMap) {
  const auto commands = Commands();
  const std::string overview = Overview(commands);
  if (arguments.size() < 2) return Usage("no command given", overview);
  const QString& first = arguments[1];
  if (first == "--help" || first == "-h") {
    std::cout << overview;
    return 0;
  }
  if (first == "--version") {
    std::cout << "quillmark-cli " QUILLMARK_VERSION "\n";
    return 0;
  }
  for (const auto& command : commands) {
    if (first != command.name) continue;
    QStringList rest = arguments;
    rest.removeAt(1);  // the command's parser sees the program's name, then its options
    return RunCommand(command, rest, programFolder, writtenMap);
  }
  return Usage("unknown command: " + Bytes(first), overview);
}

int RunWithTheRawArguments(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const std::string programFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  // One Latin-1 character per byte: the parser sees every argument, and every file
  // name is used with exactly the bytes it was given, whatever the locale.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLatin1(argv[i]);
  std::string writtenMap;
  const int code = Run(arguments, programFolder, writtenMap);
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0) {
    // Say what failed: a map that was written is there, whatever became of the report.
    if (writtenMap.empty()) {
      std::cerr << "quillmark-cli: the output could not be written\n";
    } else {
      std::cerr << "quillmark-cli: the map was written to " << writtenMap << ", but its report could not be printed\n";
    }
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
