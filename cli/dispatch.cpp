// The command line's dispatch: the program's arguments to a command of the table
// (commands.cpp), its options parsed and checked, its result printed. Output goes
// to stdout, messages to stderr; exit 0 on success, 1 when a map or request is
// refused, 2 on a usage error. main.cpp only adds what a process needs around it.
#include "cli/dispatch.h"

#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/output.h"
#include "quillmark_version.h"

namespace quillmark::cli {

std::string Bytes(const QString& argument) { return argument.toLatin1().toStdString(); }

namespace {

// The licence of LICENSE, as GNU tools name theirs on --version's second line.
constexpr char kLicence[] = "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>";

std::string Overview(const std::vector<Command>& commands) {
  std::string text =
      "usage: quillmark-cli COMMAND MAP [options]\n       quillmark-cli COMMAND --help\n       quillmark-cli help "
      "[COMMAND]\n\nCommands:\n";
  for (const auto& command : commands) {
    const std::string name = command.name;
    text += "  " + name + std::string(12 - name.size(), ' ') + command.summary + "\n";
  }
  text += "\n  -h, --help   show this text\n  --version    show the version\n";
  return text;
}

// One line of what is wrong, and one of where to read more: nothing else. A
// message already `shown` has its texts escaped.
int Usage(const std::string& message, const std::string& command = "", bool shown = false) {
  std::cerr << "quillmark-cli: " << (shown ? message : Printable(message)) << "\nTry 'quillmark-cli "
            << (command.empty() ? "" : command + " ") << "--help' for more.\n";
  return kUsageError;
}

// The first option of the command given more than once that may not be.
std::optional<QString> Repeated(const Command& command, const QCommandLineParser& parser) {
  for (const auto& option : command.options) {
    const QString name = option.names().last();
    const bool repeatable =
        std::find(command.repeatable.begin(), command.repeatable.end(), name) != command.repeatable.end();
    if (!option.valueName().isEmpty() && !repeatable && parser.values(name).size() > 1) return name;
  }
  return std::nullopt;
}

// A positional in lower case is a word the command takes as it is ("recipe show").
bool IsWord(const char* positional) { return positional[0] >= 'a' && positional[0] <= 'z'; }

// "show RECIPE": what the command takes, for the usage errors.
std::string Positionals(const Command& command) {
  std::string text;
  for (const char* name : command.positionals) text += (text.empty() ? "" : " ") + std::string(name);
  return text;
}

// The first word the command takes that is not given as it is.
std::optional<std::string> WrongWord(const Command& command, const QStringList& positional) {
  for (int i = 0; i < positional.size() && i < static_cast<int>(command.positionals.size()); ++i) {
    const char* name = command.positionals[static_cast<std::size_t>(i)];
    if (IsWord(name) && positional[i] != name) {
      return std::string(command.name) + " takes " + Positionals(command) + ", not " + Bytes(positional[i]);
    }
  }
  return std::nullopt;
}

// The options that name files: a map or the template file is read from a file and
// a map written to one, never a stream, so "-" is no name for them, nor "".
std::optional<std::string> ANameThatIsNone(const Command& command, const QCommandLineParser& parser,
                                           const QStringList& positional) {
  const auto none = [](const QString& name) -> std::optional<std::string> {
    if (name == "-") return std::string(" is \"-\": maps and template files are files, never streams");
    if (name.isEmpty()) return std::string(" is empty: name a file");
    return std::nullopt;
  };
  for (int i = 0; i < positional.size() && i < static_cast<int>(command.positionals.size()); ++i) {
    if (IsWord(command.positionals[static_cast<std::size_t>(i)])) continue;
    if (const auto why = none(positional[i])) return command.positionals[static_cast<std::size_t>(i)] + *why;
  }
  for (const char* option : {"output", "from-map", "plugin", "record"}) {
    const auto has = std::any_of(command.options.begin(), command.options.end(),
                                 [&](const QCommandLineOption& o) { return o.names().contains(option); });
    if (!has || !parser.isSet(option)) continue;
    for (const QString& value : parser.values(option)) {
      if (value.contains('=')) continue;  // NAME=FILE, read as its own
      if (const auto why = none(value)) return std::string("--") + option + *why;
    }
  }
  return std::nullopt;
}

// The command's options and positionals, for its parser and its help.
void Describe(const Command& command, QCommandLineParser& parser) {
  parser.setApplicationDescription(command.summary);
  for (const auto& option : command.options) parser.addOption(option);
  parser.addOption(QCommandLineOption(QStringList{"h", "help"}, "show this command's options"));
  for (const char* name : command.positionals) {
    const QString what = std::string(name) == "MAP" ? "the map file"
                         : IsWord(name)             ? QString("the word ") + name
                                                    : "the recipe file";
    parser.addPositionalArgument(name, what);
  }
}

// The command's help, made only where it is asked for: Qt lays out every option's
// text for it, which a command that runs never shows.
std::string HelpOf(const Command& command, const QCommandLineParser& parser) {
  std::string files;
  for (const char* name : command.positionals) files += std::string(" ") + name;
  // Qt's first line names the program as it was started; ours names the command.
  const QString qtHelp = parser.helpText();
  return "usage: quillmark-cli " + std::string(command.name) + files + " [options]" +
         qtHelp.mid(qtHelp.indexOf('\n')).toStdString();
}

Outcome RunCommand(const Command& command, const QStringList& arguments, const std::string& programFolder) {
  QCommandLineParser parser;
  Describe(command, parser);
  if (!parser.parse(arguments)) return {Usage(Bytes(parser.errorText()), command.name), {}};
  if (parser.isSet("help")) {
    std::cout << HelpOf(command, parser);
    return {0, {}};
  }
  const QStringList positional = parser.positionalArguments();
  const auto wanted = static_cast<int>(command.positionals.size());
  if (const auto wrong = WrongWord(command, positional)) return {Usage(*wrong, command.name), {}};
  if (positional.size() < wanted && IsWord(command.positionals.front())) {
    return {Usage(std::string(command.name) + " takes " + Positionals(command), command.name), {}};
  }
  if (positional.size() < wanted) {
    return {
        Usage(positional.isEmpty()
                  ? std::string("no map given")
                  : std::string("no ") + command.positionals[static_cast<std::size_t>(positional.size())] + " given",
              command.name),
        {}};
  }
  if (positional.size() > wanted) return {Usage("unexpected argument: " + Bytes(positional[wanted]), command.name), {}};
  if (const auto repeated = Repeated(command, parser)) {
    return {Usage("--" + Bytes(*repeated) + " given twice", command.name), {}};
  }
  if (const auto none = ANameThatIsNone(command, parser, positional)) return {Usage(*none, command.name), {}};
  std::vector<std::string> files;
  for (const QString& file : positional) files.push_back(Bytes(file));
  const Invocation invocation{parser, files.empty() ? std::string() : files.front(), files, programFolder};
  const CommandResult result = command.run(invocation);
  const bool json = std::any_of(command.options.begin(), command.options.end(),
                                [](const QCommandLineOption& o) { return o.names().contains("json"); }) &&
                    parser.isSet("json");
  if (const auto* refusal = std::get_if<Refusal>(&result)) return {PrintRefusal(*refusal, json), {}};
  if (const auto* error = std::get_if<UsageError>(&result))
    return {Usage(error->message, command.name, error->shown), {}};
  if (const auto* written = std::get_if<Written>(&result)) return {0, written->map};
  return {std::get<int>(result), {}};
}

const Command* Find(const std::vector<Command>& commands, const QString& name) {
  const auto found = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return name == c.name; });
  return found == commands.end() ? nullptr : &*found;
}

// quillmark-cli help [COMMAND]
int Help(const std::vector<Command>& commands, const QStringList& arguments) {
  if (arguments.size() == 2) {
    std::cout << Overview(commands);
    return 0;
  }
  if (arguments.size() > 3) return Usage("help takes one command");
  if (arguments[2] == "help") {
    std::cout << "usage: quillmark-cli help [COMMAND]\n\nPrint the commands, or a command's options, as --help "
                 "does.\n";
    return 0;
  }
  const Command* command = Find(commands, arguments[2]);
  if (!command) return Usage("unknown command: " + Bytes(arguments[2]));
  QCommandLineParser parser;
  Describe(*command, parser);
  std::cout << HelpOf(*command, parser);
  return 0;
}

}  // namespace

Outcome Dispatch(const QStringList& arguments, const std::string& programFolder) {
  const auto commands = Commands();
  if (arguments.size() < 2) return {Usage("no command given"), {}};
  const QString& first = arguments[1];
  if (first == "--help" || first == "-h") {
    std::cout << Overview(commands);
    return {0, {}};
  }
  if (first == "--version") {
    std::cout << "quillmark-cli " QUILLMARK_VERSION "\n" << kLicence << "\n";
    return {0, {}};
  }
  if (first == "help") return {Help(commands, arguments), {}};
  const Command* command = Find(commands, first);
  if (!command) return {Usage("unknown command: " + Bytes(first)), {}};
  QStringList rest = arguments;
  rest.removeAt(1);  // the command's parser sees the program's name, then its options
  return RunCommand(*command, rest, programFolder);
}

}  // namespace quillmark::cli
