// quillmark-cli: the cores of the window from a shell. Output goes to stdout,
// messages to stderr; exit 0 on success, 1 when a map or request is refused, 2 on
// a usage error. Each command is one row of the command table, with its own
// options and --help.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "editor/reflexive.h"
#include "editor/reflexive_finder.h"
#include "editor/removal.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"
#include "mapimage/signature.h"
#include "output/carry_out.h"
#include "plugins/plugin_templates.h"
#include "quillmark_version.h"
#include "tools/chunk_dump.h"
#include "tools/chunk_view.h"

namespace quillmark {
namespace {

constexpr int kRefused = 1;
constexpr int kUsageError = 2;

// An argument's bytes, as they were given (see main).
std::string Bytes(const QString& argument) { return argument.toLatin1().toStdString(); }

struct UsageError {
  std::string message;
};

// What a command is given: its parsed options and the folder of the program, where
// plugin.xml lies by default.
struct Invocation {
  const QCommandLineParser& parser;
  std::string map;
  std::string programFolder;
  std::string& writtenMap;  // set by a command once it has written a map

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

using CommandResult = std::variant<Refusal, UsageError, int>;

struct Command {
  const char* name;
  const char* summary;
  std::vector<QCommandLineOption> options;
  std::function<CommandResult(const Invocation&)> run;
  std::vector<QString> repeatable = {};  // options that may be given more than once
};

QCommandLineOption ValueOption(const char* name, const char* description, const char* valueName) {
  return QCommandLineOption(name, description, valueName);
}

std::vector<QCommandLineOption> TargetOptions() {
  return {ValueOption("tag", "the target tag: a hexadecimal meta offset or a whole list item", "HEX"),
          ValueOption("offset", "the reflexive's field offset", "R"),
          ValueOption("size", "the chunk size", "S"),
          ValueOption("template", "a template of the template file instead of --offset and --size", "NAME"),
          ValueOption("class", "the template's class (default vehi)", "CODE"),
          ValueOption("plugin", "the template file (default: plugin.xml beside the program)", "FILE")};
}

std::string TemplateFile(const Invocation& in) { return in.Get("plugin", in.programFolder + "/plugin.xml"); }

// The templates' names for a refusal, the first few dozen of them.
std::string NamesOf(const std::vector<PluginTemplate>& templates) {
  constexpr std::size_t kShown = 50;
  std::string names;
  for (std::size_t i = 0; i < templates.size() && i < kShown; ++i) names += (i == 0 ? "" : ", ") + templates[i].name;
  if (templates.size() > kShown) names += ", and " + std::to_string(templates.size() - kShown) + " more";
  return names;
}

// The target's texts as the window's controls would hold them once MAP is open:
// --tag as typed in the tag list, --offset and --size, or a template's values.
std::variant<Refusal, UsageError, TargetTexts> ReadTarget(const Invocation& in) {
  if (!in.Has("tag")) return UsageError{"--tag is required"};
  const bool byNumbers = in.Has("offset") || in.Has("size");
  if (in.Has("template") == byNumbers) return UsageError{"give --offset and --size, or --template"};
  if (byNumbers) {
    if (!in.Has("offset") || !in.Has("size")) return UsageError{"give both --offset and --size"};
    return TargetTexts{true, in.map, in.Get("tag"), in.Get("offset"), in.Get("size"), std::nullopt};
  }
  const std::string file = TemplateFile(in);
  const std::string classCode = in.Get("class", "vehi");
  auto read = ReadPluginTemplates(file, classCode);
  if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
  const auto& templates = std::get<std::vector<PluginTemplate>>(read);
  const PluginTemplate* chosen = FindTemplate(templates, in.Get("template"));
  if (!chosen) {
    return Refusal(
        "no template named " + in.Get("template") + " for class " + classCode + " in " + file,
        templates.empty() ? "it has no templates for that class" : "its templates are " + NamesOf(templates));
  }
  return TargetTexts{true,
                     in.map,
                     in.Get("tag"),
                     chosen->fieldOffset,
                     chosen->chunkSize,
                     std::nullopt,
                     TemplateChoice{chosen->name, classCode}};
}

// The target's texts with MAP opened into `map`, as File > Open opens it.
std::variant<Refusal, UsageError, TargetTexts> OpenTarget(const Invocation& in, MapSource& map) {
  auto target = ReadTarget(in);
  if (!std::holds_alternative<TargetTexts>(target)) return target;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  std::get<TargetTexts>(target).magic = map.magic;
  return target;
}

// A command's first result that is not the value it needs.
template <typename Value>
std::optional<CommandResult> Failure(const std::variant<Refusal, UsageError, Value>& result) {
  if (const auto* error = std::get_if<UsageError>(&result)) return *error;
  if (const auto* refusal = std::get_if<Refusal>(&result)) return *refusal;
  return std::nullopt;
}

// The stored word as eight upper-case hexadecimal digits.
std::string SignatureText(std::uint32_t signature) {
  const std::string digits = NumberToHex(signature);
  return std::string(8 - digits.size(), '0') + digits;
}

CommandResult Info(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const auto stored = StoredSignature(*map.bytes, map.size());
  const auto computed = ComputeSignature(*map.bytes, map.size());
  if (!computed) return Refusal(kMapFileUnreadable, in.map + " could not be read whole");
  std::cout << "size: " << map.size() << "\nmagic: " << DisplayHex(map.magic) << "\ntags: " << map.tags.size()
            << "\nsignature: " << (stored ? SignatureText(*stored) : "none")
            << "\nsigned: " << (stored && *stored == *computed ? "yes" : "no") << "\n";
  return 0;
}

CommandResult Sign(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const std::string output = in.Get("output", OutputMapPath(in.map));
  auto prepared = PrepareCopy(map, output, InputFiles(in.map));
  if (auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
  auto done = Commit(std::move(std::get<PreparedChange>(prepared)), true);
  if (auto* refusal = std::get_if<Refusal>(&done)) return *refusal;
  in.writtenMap = output;
  const auto& signature = std::get<WriteDone>(done).rebuild.signature;
  std::cout << "wrote " << output << ": signature " << (signature ? SignatureText(*signature) : "none") << "\n";
  return 0;
}

CommandResult Tags(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  for (const auto& item : ListTags(map, in.Get("class", "vehi"))) std::cout << item << "\n";
  return 0;
}

// The target staged from the bytes read when MAP was opened, with the tag list's
// text cut to its offset part as staging leaves it.
struct Staged {
  TargetTexts target;
  std::int64_t blockOffset = 0;
  std::int64_t count = 0;
};

std::variant<Refusal, UsageError, Staged> StageTarget(TargetTexts target, const MapSource& map, WorkingCopy& copy) {
  const auto outcome = StageMap(copy, target, map.bytes);
  if (outcome.refusal) return *outcome.refusal;
  target.tagText = *outcome.listText;
  return Staged{target, *outcome.blockOffset, *outcome.count};
}

// MAP opened and its target staged, as File > Open and All Done Here do.
std::variant<Refusal, UsageError, Staged> OpenAndStage(const Invocation& in, MapSource& map, WorkingCopy& copy) {
  auto target = OpenTarget(in, map);
  if (auto* refusal = std::get_if<Refusal>(&target)) return *refusal;
  if (auto* error = std::get_if<UsageError>(&target)) return *error;
  return StageTarget(std::get<TargetTexts>(target), map, copy);
}

CommandResult Reflexive(const Invocation& in) {
  MapSource map;
  WorkingCopy copy;
  const auto staged = OpenAndStage(in, map, copy);
  if (auto failure = Failure(staged)) return *failure;
  const Staged& reflexive = std::get<Staged>(staged);
  // A target that "Add" would refuse is refused here too, whatever its count.
  const auto room = MeasureRoom(reflexive.target, copy);
  if (const auto* refusal = std::get_if<Refusal>(&room)) return *refusal;
  const auto& rooms = std::get<RoomForChunks>(room);
  std::cout << "points to: " << reflexive.blockOffset << "\nchunks: " << reflexive.count
            << "\nroom expanding: " << rooms.expanding << "\nroom in place: " << rooms.inPlace << "\n";
  return 0;
}

std::string JsonOf(const FoundReflexive& found) {
  const std::string inside = found.inside ? "{\"offset\": " + std::to_string(found.inside->fieldOffset) +
                                                ", \"chunk\": " + std::to_string(found.inside->chunk) + "}"
                                          : "null";
  const std::string reach = found.reach ? "{\"tag\": \"" + NumberToHex(found.reach->chunkAddress) +
                                              "\", \"offset\": " + std::to_string(found.reach->fieldOffset) + "}"
                                        : "null";
  return "{\"offset\": " + std::to_string(found.fieldOffset) + ", \"chunks\": " + std::to_string(found.count) +
         ", \"pointsTo\": " + std::to_string(found.blockOffset) + ", \"size\": " + std::to_string(found.chunkSize) +
         ", \"sizeExact\": " + (found.sizeExact ? "true" : "false") + ", \"inside\": " + inside +
         ", \"reach\": " + reach + "}";
}

std::string LineOf(const FoundReflexive& found) {
  std::string line = SummaryOf(found) + " at " + std::to_string(found.blockOffset);
  if (found.inside) {
    line += ", in chunk " + std::to_string(found.inside->chunk) + " of " + std::to_string(found.inside->fieldOffset);
  }
  if (found.reach) {
    line += " (--tag " + NumberToHex(found.reach->chunkAddress) + " --offset " +
            std::to_string(found.reach->fieldOffset) + ")";
  }
  return line;
}

CommandResult Reflexives(const Invocation& in) {
  if (!in.Has("tag")) return UsageError{"--tag is required"};
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const auto found = FindTagReflexives(map, in.Get("tag"));
  if (const auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
  const auto& reflexives = std::get<std::vector<FoundReflexive>>(found);
  if (in.Has("json")) {
    std::cout << "[";
    for (std::size_t i = 0; i < reflexives.size(); ++i) std::cout << (i ? ",\n  " : "\n  ") << JsonOf(reflexives[i]);
    std::cout << (reflexives.empty() ? "]\n" : "\n]\n");
    return 0;
  }
  for (const auto& reflexive : reflexives) std::cout << LineOf(reflexive) << "\n";
  if (reflexives.empty()) std::cerr << kNoReflexivesFound << ": " << kNoReflexivesFoundHint << "\n";
  return 0;
}

// The request's rows, one --add CHUNK:COUNT each.
std::variant<Refusal, UsageError, std::vector<RequestRow>> ReadRows(const Invocation& in) {
  std::vector<RequestRow> rows;
  for (const auto& row : in.All("add")) {
    const auto colon = row.find(':');
    if (colon == std::string::npos) return UsageError{"--add takes CHUNK:COUNT"};
    rows.push_back({true, row.substr(0, colon), row.substr(colon + 1)});
  }
  return rows;
}

CommandResult Add(const Invocation& in) {
  if (in.Has("from-map") && !in.Has("from-tag")) return UsageError{"--from-map goes with --from-tag"};
  auto rows = ReadRows(in);
  if (auto failure = Failure(rows)) return *failure;
  if (auto failure = Failure(ReadTarget(in))) return *failure;
  // A map the working copy cannot hold is refused before it is read.
  std::error_code error;
  const auto size = std::filesystem::file_size(in.map, error);
  if (!error && size > static_cast<std::uintmax_t>(kOutputImageSize)) {
    return Refusal(kMapFileTooLarge, in.map + " has " + std::to_string(size) + " bytes");
  }
  MapSource map;
  auto target = OpenTarget(in, map);
  if (auto failure = Failure(target)) return *failure;
  MapSource otherMap;
  if (in.Has("from-map")) {
    if (auto refusal = OpenMapFile(otherMap, in.Get("from-map"))) return *refusal;
  }
  WorkingCopy copy;
  const auto staged = StageTarget(std::get<TargetTexts>(target), map, copy);
  if (auto failure = Failure(staged)) return *failure;

  InsertionInput input;
  input.target = std::get<Staged>(staged).target;
  input.source = !in.Has("from-tag")  ? ChunkSource::CurrentReflexive
                 : in.Has("from-map") ? ChunkSource::OtherMap
                                      : ChunkSource::OtherTag;
  (input.source == ChunkSource::OtherMap ? input.otherFileText : input.otherTagText) = TidyListText(in.Get("from-tag"));
  input.otherFileTicked = input.source == ChunkSource::OtherMap;
  input.rows = std::move(std::get<std::vector<RequestRow>>(rows));
  input.injectAsNew = in.Has("inject-as-new");

  const std::string output = in.Get("output", OutputMapPath(in.map));
  InputFiles inputs(in.map);
  if (in.Has("from-map")) inputs.others.push_back(in.Get("from-map"));
  if (in.Has("template")) inputs.others.push_back(TemplateFile(in));
  auto prepared = PrepareInsertion(input, copy, otherMap, output, inputs);
  if (const auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
  const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), in.Has("sign"));
  if (const auto* failure = std::get_if<Refusal>(&done)) return *failure;
  in.writtenMap = output;
  const auto& result = std::get<WriteDone>(done).rebuild;
  std::cout << "wrote " << output << ": " << result.newSize << " bytes, "
            << (result.expanded ? "expanded" : "rebuilt in place") << "\n";
  return 0;
}

CommandResult Remove(const Invocation& in) {
  MapSource map;
  WorkingCopy copy;
  const auto staged = OpenAndStage(in, map, copy);
  if (auto failure = Failure(staged)) return *failure;
  const std::string output = in.Get("output", OutputMapPath(in.map));
  InputFiles inputs(in.map);
  if (in.Has("template")) inputs.others.push_back(TemplateFile(in));
  const RemovalInput input{std::get<Staged>(staged).target, in.All("chunk")};
  auto prepared = PrepareRemoval(input, copy, output, inputs);
  if (const auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
  const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), in.Has("sign"));
  if (const auto* failure = std::get_if<Refusal>(&done)) return *failure;
  in.writtenMap = output;
  const std::size_t removed = input.chunkTexts.size();
  std::cout << "wrote " << output << ": " << std::get<WriteDone>(done).rebuild.newSize << " bytes, " << removed
            << " chunk" << (removed == 1 ? "" : "s") << " removed\n";
  return 0;
}

// Stricter than the viewer: a whole chunk size from 1 to 32767 and a chunk number
// below the count, so that every dump it prints is whole. What it prints is what
// the window's Chunk View shows for the same values.
CommandResult Dump(const Invocation& in) {
  if (!in.Has("chunk")) return UsageError{"--chunk is required"};
  MapSource primary;  // the edited map must be a map, as in the window
  auto targetOrFailure = OpenTarget(in, primary);
  if (auto failure = Failure(targetOrFailure)) return *failure;
  const TargetTexts& target = std::get<TargetTexts>(targetOrFailure);
  MapSource otherMap;
  if (in.Has("from-map")) {
    if (auto refusal = OpenMapFile(otherMap, in.Get("from-map"))) return *refusal;
  }
  const MapSource& source = in.Has("from-map") ? otherMap : primary;
  if (!ParseChunkSize(target.chunkSizeText)) {
    return Refusal(kCheckChunkSize, reason::ChunkSizeIsNoNumber(target.chunkSizeText));
  }
  const auto count = ReadReflexiveCount(*source.bytes, source.size(), target, source.magic, kCheckFileOrOffset);
  if (const auto* refusal = std::get_if<Refusal>(&count)) return *refusal;
  const auto chunk = ParseWholeNumber(in.Get("chunk"));
  if (!chunk || *chunk < 0 || *chunk >= std::get<std::int64_t>(count)) {
    return Refusal(kCheckChunkNumber,
                   reason::NoSuchChunk(in.Get("chunk"), ChunkSource::CurrentReflexive, std::get<std::int64_t>(count)));
  }

  ChunkViewInput view;
  view.source = in.Has("from-map") ? ChunkSource::OtherMap : ChunkSource::OtherTag;
  view.chunkNumber = static_cast<double>(*chunk);
  view.texts = target.ForTag(OffsetPart(target.tagText));
  const ChunkView shown = ViewChunk(view, *primary.bytes, otherMap);
  if (shown.refusal) return *shown.refusal;
  // The view's lines end in CR LF; a shell's in LF, and the last line ends too.
  std::string text;
  for (const char c : shown.text) {
    if (c != '\r') text += c;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::cout << text;
  return 0;
}

std::vector<Command> Commands() {
  std::vector<QCommandLineOption> addOptions = TargetOptions();
  addOptions.push_back(ValueOption("add", "add COUNT copies of chunk CHUNK (repeatable, a row each)", "CHUNK:COUNT"));
  addOptions.push_back(ValueOption("from-tag", "copy from this tag's reflexive at the same field offset", "HEX"));
  addOptions.push_back(ValueOption("from-map", "the tag of --from-tag lies in this other map", "OTHER"));
  addOptions.push_back(QCommandLineOption("inject-as-new", "grow the map again even where it has room"));
  addOptions.push_back(ValueOption("output", "the map to write (default: MAP with .map appended)", "FILE"));
  addOptions.push_back(QCommandLineOption("sign", "sign the written map, as the console needs it"));
  std::vector<QCommandLineOption> removeOptions = TargetOptions();
  removeOptions.push_back(ValueOption("chunk", "remove chunk K (repeatable)", "K"));
  removeOptions.push_back(ValueOption("output", "the map to write (default: MAP with .map appended)", "FILE"));
  removeOptions.push_back(QCommandLineOption("sign", "sign the written map, as the console needs it"));
  std::vector<QCommandLineOption> dumpOptions = TargetOptions();
  dumpOptions.push_back(ValueOption("chunk", "the chunk number", "K"));
  dumpOptions.push_back(ValueOption("from-map", "the tag lies in this other map", "OTHER"));
  return {
      {"info", "size, map magic and number of tags", {}, Info},
      {"tags",
       "the tags of a class, as the window lists them",
       {ValueOption("class", "the class (default vehi)", "CODE")},
       Tags},
      {"reflexive", "stage the map and show where the reflexive points and its count", TargetOptions(), Reflexive},
      {"reflexives",
       "find the reflexives in a tag's meta, without a template",
       {ValueOption("tag", "the tag: a hexadecimal meta offset or a whole list item", "HEX"),
        QCommandLineOption("json", "print them as one JSON array")},
       Reflexives},
      {"add", "add chunks and write the enlarged map", addOptions, Add, {"add"}},
      {"remove", "remove chunks and write the map", removeOptions, Remove, {"chunk"}},
      {"sign",
       "write a signed copy of the map",
       {ValueOption("output", "the map to write (default: MAP with .map appended)", "FILE")},
       Sign},
      {"dump", "print one chunk as the chunk viewer shows it", dumpOptions, Dump},
  };
}

std::string Overview(const std::vector<Command>& commands) {
  std::string text = "usage: quillmark-cli COMMAND MAP [options]\n       quillmark-cli COMMAND --help\n\nCommands:\n";
  for (const auto& command : commands) {
    text += "  " + std::string(command.name) + std::string(12 - std::string(command.name).size(), ' ') +
            command.summary + "\n";
  }
  text += "\n  --help       show this text\n  --version    show the version\n";
  return text;
}

int Usage(const std::string& message, const std::string& help) {
  std::cerr << "quillmark-cli: " << message << "\n" << help;
  return kUsageError;
}

// The window's words for its Inject As New box, in the option's words.
std::string InTheToolsWords(std::string text) {
  static const std::string kBox = "Tick Inject As New";
  static const std::string kOption = "Use --inject-as-new";
  for (std::size_t at = text.find(kBox); at != std::string::npos; at = text.find(kBox, at + kOption.size())) {
    const bool startsASentence = at == 0 || text.compare(at - 2, 2, ". ") == 0;
    text.replace(at, kBox.size(), startsASentence ? kOption : "use --inject-as-new");
  }
  return text;
}

int Report(const Refusal& refusal) {
  std::cerr << InTheToolsWords(refusal.message)
            << (refusal.reason.empty() ? "" : ": " + InTheToolsWords(refusal.reason)) << "\n";
  return kRefused;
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
  for (const auto& option : command.options) {
    const QString name = option.names().first();
    if (option.valueName().isEmpty() ||
        std::find(command.repeatable.begin(), command.repeatable.end(), name) != command.repeatable.end()) {
      continue;
    }
    if (parser.values(option.names().first()).size() > 1) {
      return Usage("--" + option.names().first().toStdString() + " given twice", helpText);
    }
  }
  const Invocation invocation{parser, Bytes(positional[0]), programFolder, writtenMap};
  const CommandResult result = command.run(invocation);
  if (const auto* refusal = std::get_if<Refusal>(&result)) return Report(*refusal);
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

}  // namespace
}  // namespace quillmark

namespace {

int RunWithTheRawArguments(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const std::string programFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  // One Latin-1 character per byte: the parser sees every argument, and every file
  // name is used with exactly the bytes it was given, whatever the locale.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLatin1(argv[i]);
  std::string writtenMap;
  const int code = quillmark::Run(arguments, programFolder, writtenMap);
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0) {
    // Say what failed: a map that was written is there, whatever became of the report.
    if (writtenMap.empty()) {
      std::cerr << "quillmark-cli: the output could not be written\n";
    } else {
      std::cerr << "quillmark-cli: the map was written to " << writtenMap << ", but its report could not be printed\n";
    }
    return quillmark::kRefused;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is a failed write to report, not a signal that ends the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Nothing may end the program with an abort: anything unforeseen, such as memory
  // running out, is a message and a clean exit.
  try {
    return RunWithTheRawArguments(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "quillmark-cli: something unexpected went wrong: " << failure.what() << "\n";
  } catch (...) {
    std::cerr << "quillmark-cli: something unexpected went wrong\n";
  }
  return quillmark::kRefused;
}
