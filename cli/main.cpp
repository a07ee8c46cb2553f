// quillmark-cli: the cores of the window from a shell. Output goes to stdout,
// messages to stderr; exit 0 on success, 1 when a map or request is refused, 2 on
// a usage error.
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "editor/carry_out.h"
#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"
#include "plugins/plugin_templates.h"
#include "quillmark_version.h"
#include "tools/chunk_dump.h"

namespace quillmark {
namespace {

constexpr char kUsage[] = R"(usage: quillmark-cli COMMAND MAP [options]

Commands:
  info MAP                          size, map magic and number of tags
  tags MAP [--class CODE]           the tags of a class (default vehi), as the window lists them
  reflexive MAP --tag HEX TARGET    stage the map and show where the reflexive points and its count
  add MAP --tag HEX TARGET [--add CHUNK:COUNT ...] [--from-tag HEX [--from-map OTHER]]
                   [--inject-as-new] [--output FILE]
                                    add chunks and write the enlarged map (default MAP.map)
  dump MAP --tag HEX --offset R --size S --chunk K [--from-map OTHER]
                                    print one chunk as the chunk viewer shows it

TARGET is --offset R --size S, or --template NAME [--class CODE] [--plugin FILE]
(plugin.xml beside the program by default). --tag takes a hexadecimal meta offset
or a whole list item ("1A2B40 - CRATE").

  --help       show this text
  --version    show the version
)";

struct UsageError {
  std::string message;
};

struct Arguments {
  std::string command;
  std::string map;
  std::map<std::string, std::string> values;
  std::vector<std::string> rows;  // every --add
  bool injectAsNew = false;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

Arguments Parse(const std::vector<std::string>& args) {
  static const std::map<std::string, std::vector<std::string>> kOptions = {
      {"info", {}},
      {"tags", {"--class"}},
      {"reflexive", {"--tag", "--offset", "--size", "--template", "--class", "--plugin"}},
      {"add", {"--tag", "--offset", "--size", "--template", "--class", "--plugin", "--add", "--from-tag",
               "--from-map", "--output"}},
      {"dump", {"--tag", "--offset", "--size", "--chunk", "--from-map"}},
  };
  Arguments parsed;
  if (args.empty()) throw UsageError{"no command given"};
  parsed.command = args[0];
  const auto options = kOptions.find(parsed.command);
  if (options == kOptions.end()) throw UsageError{"unknown command: " + parsed.command};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--inject-as-new" && parsed.command == "add") {
      parsed.injectAsNew = true;
    } else if (arg.rfind("--", 0) == 0) {
      const auto& allowed = options->second;
      if (std::find(allowed.begin(), allowed.end(), arg) == allowed.end()) throw UsageError{"unknown option: " + arg};
      // The next word is the value even when it begins with "-": "--offset -8".
      if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
      const std::string& value = args[++i];
      if (arg == "--add") {
        if (value.find(':') == std::string::npos) throw UsageError{"--add takes CHUNK:COUNT"};
        parsed.rows.push_back(value);
      } else {
        if (parsed.Has(arg)) throw UsageError{arg + " given twice"};
        parsed.values[arg] = value;
      }
    } else if (parsed.map.empty()) {
      parsed.map = arg;
    } else {
      throw UsageError{"unexpected argument: " + arg};
    }
  }
  if (parsed.map.empty()) throw UsageError{"no map given"};
  if (parsed.Has("--from-map") && !parsed.Has("--from-tag") && parsed.command == "add") {
    throw UsageError{"--from-map goes with --from-tag"};
  }
  return parsed;
}

int Refuse(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

// The map opened as File > Open opens it.
std::optional<std::string> OpenMap(MapSource& source, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::string("File does not exist");
  return LoadMapImage(source, path);
}

struct Target {
  std::string metaOffsetText;
  std::string fieldOffsetText;
  std::string chunkSizeText;
};

std::string ProgramFolder(const char* argv0) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path().string();
  return std::filesystem::absolute(argv0).parent_path().string();
}

Target ReadTarget(const Arguments& args, const std::string& programFolder) {
  if (!args.Has("--tag")) throw UsageError{"--tag is required"};
  Target target{OffsetPart(args.Get("--tag")), args.Get("--offset"), args.Get("--size")};
  const bool byNumbers = args.Has("--offset") || args.Has("--size");
  if (args.Has("--template") == byNumbers) throw UsageError{"give --offset and --size, or --template"};
  if (byNumbers) {
    if (!args.Has("--offset") || !args.Has("--size")) throw UsageError{"give both --offset and --size"};
    return target;
  }
  const auto templates = LoadPluginTemplates(args.Get("--plugin", programFolder + "/plugin.xml"),
                                             args.Get("--class", "vehi"));
  const PluginTemplate* chosen = FindTemplate(templates, args.Get("--template"));
  if (!chosen) throw UsageError{"no template named " + args.Get("--template")};
  target.fieldOffsetText = chosen->fieldOffset;
  target.chunkSizeText = chosen->chunkSize;
  return target;
}

int Info(const Arguments& args) {
  MapSource map;
  if (auto error = OpenMap(map, args.map)) return Refuse(*error);
  std::cout << "size: " << map.image.size() << "\nmagic: " << DisplayHex(map.magic) << "\ntags: " << map.tags.size()
            << "\n";
  return 0;
}

int Tags(const Arguments& args) {
  MapSource map;
  if (auto error = OpenMap(map, args.map)) return Refuse(*error);
  for (const auto& item : ListTags(map, args.Get("--class", "vehi"))) std::cout << item << "\n";
  return 0;
}

std::variant<Refusal, StagingOutcome> Stage(WorkingCopy& copy, const MapSource& map, const Arguments& args,
                                            const Target& target) {
  if (target.metaOffsetText.empty() && args.Get("--tag").empty()) return Refusal{kCheckFileOrOffset};
  StagingInput input{true, args.map, target.metaOffsetText, target.fieldOffsetText, target.chunkSizeText,
                     map.magic};
  auto outcome = StageMap(copy, input, map.image);  // the bytes read once, when the map was opened
  if (outcome.error) return Refusal{*outcome.error};
  return outcome;
}

int Reflexive(const Arguments& args, const std::string& programFolder) {
  const Target target = ReadTarget(args, programFolder);
  MapSource map;
  if (auto error = OpenMap(map, args.map)) return Refuse(*error);
  WorkingCopy copy;
  const auto staged = Stage(copy, map, args, target);
  if (const auto* refusal = std::get_if<Refusal>(&staged)) return Refuse(refusal->message);
  const auto& outcome = std::get<StagingOutcome>(staged);
  std::cout << "points to: " << *outcome.blockOffset << "\nchunks: " << *outcome.count << "\n";
  return 0;
}

int Add(const Arguments& args, const std::string& programFolder) {
  const Target target = ReadTarget(args, programFolder);
  MapSource map;
  if (auto error = OpenMap(map, args.map)) return Refuse(*error);
  MapSource otherMap;
  if (args.Has("--from-map")) {
    if (auto error = OpenMap(otherMap, args.Get("--from-map"))) return Refuse(*error);
  }
  WorkingCopy copy;
  const auto staged = Stage(copy, map, args, target);
  if (const auto* refusal = std::get_if<Refusal>(&staged)) return Refuse(refusal->message);

  InsertionInput input;
  input.mapOpened = true;
  input.mapPath = args.map;
  input.metaOffsetText = target.metaOffsetText;
  input.fieldOffsetText = target.fieldOffsetText;
  input.chunkSizeText = target.chunkSizeText;
  input.source = !args.Has("--from-tag") ? ChunkSource::CurrentReflexive
                 : args.Has("--from-map") ? ChunkSource::OtherMap
                                          : ChunkSource::OtherTag;
  (input.source == ChunkSource::OtherMap ? input.otherFileText : input.otherTagText) =
      TidyListText(args.Get("--from-tag"));
  input.otherFileTicked = input.source == ChunkSource::OtherMap;
  for (const auto& row : args.rows) {
    const auto colon = row.find(':');
    input.rows.push_back({true, row.substr(0, colon), row.substr(colon + 1)});
  }
  input.injectAsNew = args.injectAsNew;
  input.magic = map.magic;

  const auto checked = CheckInsertion(input, copy, otherMap);
  if (const auto* refusal = std::get_if<Refusal>(&checked)) return Refuse(refusal->message);
  const std::string output = args.Get("--output", OutputMapPath(args.map));
  const auto done = CarryOutInsertion(copy, std::get<InsertionPlan>(checked), otherMap, args.map, output);
  if (const auto* failure = std::get_if<Refusal>(&done)) return Refuse(failure->message);
  const auto& result = std::get<InsertionDone>(done).rebuild;
  std::cout << "wrote " << output << ": " << result.newSize << " bytes, "
            << (result.expanded ? "expanded" : "rebuilt in place") << "\n";
  return 0;
}

int Dump(const Arguments& args) {
  for (const char* required : {"--tag", "--offset", "--size", "--chunk"}) {
    if (!args.Has(required)) throw UsageError{std::string(required) + " is required"};
  }
  MapSource map;
  const std::string path = args.Get("--from-map", args.map);
  if (auto error = OpenMap(map, path)) return Refuse(*error);
  if (args.Has("--from-map")) {
    MapSource primary;  // the edited map must still be a map, as in the window
    if (auto error = OpenMap(primary, args.map)) return Refuse(*error);
  }
  const auto size = ParseChunkSize(args.Get("--size"));
  const auto metaOffset = HexToOffset(OffsetPart(args.Get("--tag")));
  const auto fieldOffset = ParseInt16(args.Get("--offset"));
  if (!size) return Refuse(kCheckChunkSize);
  if (!metaOffset || !fieldOffset) return Refuse(kErrorDisplayingChunk);
  const auto reflexive = ReadReflexive(map.image, map.image.size(), *metaOffset, *fieldOffset, *size, map.magic);
  if (!reflexive.ok()) return Refuse(kCheckFileOrOffset);
  const auto chunk = ParseWholeNumber(args.Get("--chunk"));
  if (!chunk || *chunk < 0 || *chunk >= *reflexive.count) return Refuse(kCheckChunkNumber);
  const auto dump = DumpChunk(map.image, static_cast<double>(*chunk), static_cast<double>(*reflexive.blockOffset),
                              static_cast<double>(*size));
  if (!dump.complete) return Refuse(kErrorDisplayingChunk);
  std::string text;
  for (std::size_t i = 0; i < dump.text.size(); ++i) {
    if (dump.text[i] == '\r') continue;
    text += dump.text[i];
  }
  if (*size % 10 != 0) text += '\n';
  std::cout << text;
  return 0;
}

}  // namespace
}  // namespace quillmark

int main(int argc, char** argv) {
  using namespace quillmark;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "quillmark-cli " QUILLMARK_VERSION "\n";
    return 0;
  }
  try {
    const Arguments parsed = Parse(args);
    const std::string folder = ProgramFolder(argv[0]);
    if (parsed.command == "info") return Info(parsed);
    if (parsed.command == "tags") return Tags(parsed);
    if (parsed.command == "reflexive") return Reflexive(parsed, folder);
    if (parsed.command == "add") return Add(parsed, folder);
    return Dump(parsed);
  } catch (const UsageError& error) {
    std::cerr << "quillmark-cli: " << error.message << "\n" << kUsage;
    return 2;
  }
}
