// The shape of a quillmark-cli command: what it is given, what it returns, and its
// row of the command table (cli/commands.cpp).
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mapimage/refusal.h"

namespace quillmark::cli {

inline constexpr int kRefused = 1;
inline constexpr int kUsageError = 2;

struct UsageError {
  std::string message;
  bool shown = false;  // true: its texts are escaped already, as the terminal may show them
};

// A command that wrote the map `map` and printed its report (exit 0).
struct Written {
  std::string map;
};

// A refusal (exit 1), a usage error (exit 2), a map written, or the exit code of
// a command that ran.
using CommandResult = std::variant<Refusal, UsageError, int, Written>;

// An argument's bytes, as they were given (see main.cpp).
std::string Bytes(const QString& argument);

// What a command is given: its parsed options, MAP, and the folder of the
// program, where plugin.xml lies by default.
struct Invocation {
  const QCommandLineParser& parser;
  std::string map;
  std::vector<std::string> files;  // every positional argument, MAP first
  std::string programFolder;

  bool Has(const QString& name) const { return parser.isSet(name); }
  std::string Get(const QString& name, const std::string& fallback = "") const {
    return Has(name) ? Bytes(parser.value(name)) : fallback;
  }
  std::vector<std::string> All(const QString& name) const {
    std::vector<std::string> values;
    for (const QString& value : parser.values(name)) values.push_back(Bytes(value));
    return values;
  }
};

struct Command {
  const char* name;
  const char* summary;
  std::vector<QCommandLineOption> options;
  std::function<CommandResult(const Invocation&)> run;
  std::vector<QString> repeatable = {};  // options that may be given more than once
  // The files it takes, in order: MAP for most, MAP and RECIPE for apply; a word
  // in lower case is the command's second word (recipe show).
  std::vector<const char*> positionals = {"MAP"};
};

std::vector<Command> Commands();

// The commands, a group a file.
CommandResult Info(const Invocation& in);
CommandResult Tags(const Invocation& in);
CommandResult Sign(const Invocation& in);
CommandResult Reflexive(const Invocation& in);
CommandResult Reflexives(const Invocation& in);
CommandResult Dump(const Invocation& in);
CommandResult Templates(const Invocation& in);
CommandResult Apply(const Invocation& in);
CommandResult ShowRecipe(const Invocation& in);
CommandResult Add(const Invocation& in);
CommandResult Remove(const Invocation& in);

// A step's first result that is not the value it needs.
template <typename Value>
std::optional<CommandResult> Failure(const std::variant<Refusal, UsageError, Value>& result) {
  if (const auto* error = std::get_if<UsageError>(&result)) return *error;
  if (const auto* refusal = std::get_if<Refusal>(&result)) return *refusal;
  return std::nullopt;
}

}  // namespace quillmark::cli
