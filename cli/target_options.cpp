// Reading the target's options, once.
#include "cli/target_options.h"

#include "cli/output.h"
#include "editor/insertion.h"
#include "mapimage/codecs.h"
#include "output/output_file.h"
#include "plugins/plugin_templates.h"

namespace quillmark::cli {
namespace {

// The templates' names for a refusal, the first few dozen of them.
std::string NamesOf(const std::vector<PluginTemplate>& templates) {
  // Caps the refusal's length: with 53 templates it lists 50 names and ends with ", and 3 more".
  constexpr std::size_t kShown = 50;
  std::string names;
  for (std::size_t i = 0; i < templates.size() && i < kShown; ++i) names += (i == 0 ? "" : ", ") + templates[i].name;
  if (templates.size() > kShown) names += ", and " + std::to_string(templates.size() - kShown) + " more";
  return names;
}

// What a tag looks like, for a usage error.
constexpr char kWhatATagIs[] =
    "give its meta offset in hexadecimal (960 or 0x960, at most 8 digits), a whole tag list item "
    "(\"960 - WARTHOG\") or its class and full name (vehi:objects\\vehicles\\warthog\\warthog)";

// Hexadecimal digits with an optional 0x, of at most 32 bits.
std::optional<std::int64_t> StrictHex(std::string_view text) {
  // The prefix goes only when something follows it. A bare "0x" keeps its x, which is no digit,
  // and is turned down below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Reached by empty text, and by a list item with nothing before its " - ".
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
    // Tested after each digit, so the value stays far below the 64-bit limit however long the text
    // is. FFFFFFFF passes; 100000000 fails at its ninth digit.
    if (value > 0xFFFFFFFF) return std::nullopt;
  }
  return value;
}

// The usage error of a text that is no tag; its texts are escaped here, so that
// the example's backslashes show as they are typed.
UsageError NoTag(const std::string& option, const std::string& text) {
  return UsageError{option + " " + Printable(Quoted(text)) + " is no tag: " + kWhatATagIs, true};
}

// What the options say before a map is opened: the texts still hold --tag as typed, and tag holds
// its parsed form for the lookup that later replaces that text.
struct Target {
  TargetTexts texts;
  TagOption tag;
};

}  // namespace

std::variant<UsageError, TagOption> ParseTagOption(const std::string& option, const std::string& text) {
  TagOption tag;
  tag.option = option;
  tag.text = text;
  constexpr std::size_t kClassLength = 4;
  // Tested before the list item form, so a full name that contains " - " is not split there. The
  // size test comes first to keep the index in range. "vehi:" alone passes with an empty full
  // name, which is left to the lookup.
  if (text.size() > kClassLength && text[kClassLength] == ':') {
    tag.form = TagOption::Form::ClassAndName;
    tag.classCode = text.substr(0, kClassLength);
    tag.fullName = text.substr(kClassLength + 1);
    return tag;
  }
  const auto separator = text.find(" - ");
  // Without a separator find gives npos and substr takes the whole text, so one call serves both
  // forms. "960 - WARTHOG" has its separator at 3, and "960" is read as 0x960, which is 2400.
  const auto offset = StrictHex(std::string_view(text).substr(0, separator));
  if (!offset) return NoTag(option, text);
  tag.metaOffset = *offset;
  if (separator != std::string::npos) {
    tag.form = TagOption::Form::ListItem;
    // Skips the three characters of " - ": from position 6 in the example, leaving WARTHOG. Only
    // the first separator splits, so the name may contain more of them.
    tag.name = text.substr(separator + 3);
  }
  return tag;
}

std::variant<Refusal, std::string> LookUpTag(const TagOption& tag, const MapSource& map, const char* message,
                                             const std::string& where) {
  const std::string given = tag.option + " " + Quoted(tag.text);
  // Names are searched across the whole map here, and the search answers with either an offset or
  // a reason, which becomes the refusal's detail.
  if (tag.form == TagOption::Form::ClassAndName) {
    QUILLMARK_TRY(names, ReadFullTagNames(map));
    const auto found = FindTagByName(map, names, tag.classCode, tag.fullName, where, tag.option);
    if (const auto* reason = std::get_if<std::string>(&found)) return Refusal(message, *reason);
    return NumberToHex(std::get<std::int64_t>(found));
  }
  // A plain offset is not compared with the map's index, so it may also be the address of a chunk
  // that holds a nested reflexive, which no index entry has.
  if (tag.form == TagOption::Form::Offset) return NumberToHex(tag.metaOffset);
  // A list item: its name must be the name of a tag at its offset, as the list
  // shows it or as the tool prints it.
  std::optional<std::string> there;
  for (const TagEntry& entry : map.tags) {
    // The loop goes on past an entry whose name differs, so if several entries share one meta
    // offset, a match with any of them is enough.
    if (entry.metaOffset != tag.metaOffset) continue;
    QUILLMARK_TRY(name, ReadTagName(map, entry.nameNumber()));
    // The index name is put in upper case but the given one is not, so for a tag named warthog
    // "960 - WARTHOG" matches and "960 - warthog" does not.
    const std::string shown = UpperAscii(name);
    if (tag.name == shown || tag.name == Printable(shown)) return NumberToHex(tag.metaOffset);
    // Keeps the first tag found at the offset for the refusal below; if it is still empty after
    // the loop, no entry has that offset, which gets a refusal of its own.
    if (!there) {
      there = Quoted(TagListItem(entry.metaOffset, shown)) + ", of class " +
              std::string(entry.classCode.data(), entry.classCode.size());
    }
  }
  if (!there) {
    return Refusal(message, given + " is a list item, but no tag of " + where + "'s index has its meta at " +
                                DisplayHex(tag.metaOffset));
  }
  return Refusal(message, given + " names " + Quoted(tag.name) + ", but the tag at " + DisplayHex(tag.metaOffset) +
                              " is " + *there);
}

// Qt expects a value after an option that has a value name; with an empty name it would be a plain
// switch.
QCommandLineOption ValueOption(const char* name, const char* description, const char* valueName) {
  return QCommandLineOption(name, description, valueName);
}

// The defaults named in these descriptions are only words for the help. The values in force are
// the fallbacks in ReadTarget and TemplateFile, so change both together.
std::vector<QCommandLineOption> TargetOptions() {
  return {
      ValueOption("tag", "the target tag: its hexadecimal meta offset, a whole list item, or CLASS:FULLNAME", "TAG"),
      ValueOption("offset", "the reflexive's field offset", "R"),
      ValueOption("size", "the chunk size", "S"),
      ValueOption("template", "a template of the template file instead of --offset and --size", "NAME"),
      ValueOption("class", "the template's class (default vehi)", "CODE"),
      ValueOption("plugin", "the template file (default: plugin.xml beside the program)", "FILE")};
}

// ReadTarget and InputsOf both get the path here, so the file listed as an input is the one the
// template was read from.
std::string TemplateFile(const Invocation& in) { return in.Get("plugin", in.programFolder + "/plugin.xml"); }

namespace {

// Works from the options and, for a template, the template file; no map is opened yet, so a
// mistake in the options is reported before any trouble with a map.
std::variant<Refusal, UsageError, Target> ReadTarget(const Invocation& in) {
  if (!in.Has("tag")) return UsageError{"--tag is required"};
  auto tag = ParseTagOption("--tag", in.Get("tag"));
  if (auto* error = std::get_if<UsageError>(&tag)) return *error;
  const bool byNumbers = in.Has("offset") || in.Has("size");
  // Equal means both ways of naming the target were given, or neither; exactly one is wanted. A
  // lone --offset counts as the numbers way and is caught next.
  if (in.Has("template") == byNumbers) return UsageError{"give --offset and --size, or --template"};
  if (byNumbers) {
    if (!in.Has("offset") || !in.Has("size")) return UsageError{"give both --offset and --size"};
    // --offset and --size go on as typed; whether they are usable numbers is not decided here.
    return Target{{true, in.map, in.Get("tag"), in.Get("offset"), in.Get("size"), std::nullopt},
                  std::get<TagOption>(tag)};
  }
  const std::string file = TemplateFile(in);
  const std::string classCode = in.Get("class", "vehi");
  QUILLMARK_TRY(templates, ReadPluginTemplates(file, classCode));
  const PluginTemplate* chosen = FindTemplate(templates, in.Get("template"));
  // The detail separates a class without templates from a misspelt name, for which the names that
  // do exist are listed.
  if (!chosen) {
    return Refusal(
        "no template named " + Clipped(in.Get("template")) + " for class " + Clipped(classCode) + " in " + file,
        templates.empty() ? "it has no templates for that class" : "its templates are " + NamesOf(templates));
  }
  return Target{{true, in.map, in.Get("tag"), chosen->fieldOffset, chosen->chunkSize, std::nullopt,
                 TemplateChoice{chosen->name, classCode}},
                std::get<TagOption>(tag)};
}

}  // namespace

// The order decides which failure is reported first: options, then MAP, then the other map, then
// the tag. MAP is opened even when the tag is looked up in the other map.
std::variant<Refusal, UsageError, TargetTexts> OpenTarget(const Invocation& in, MapSource& map, MapSource* otherMap) {
  auto read = ReadTarget(in);
  if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
  if (auto* error = std::get_if<UsageError>(&read)) return *error;
  Target& target = std::get<Target>(read);
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  // Taken from MAP even when the tag lies in the other map; Dump passes the source map's own magic
  // when it reads the count.
  target.texts.magic = map.magic;
  if (otherMap) {
    if (auto refusal = OpenMapFile(*otherMap, in.Get("from-map"))) return *refusal;
  }
  QUILLMARK_TRY(tag, LookUpTag(target.tag, otherMap ? *otherMap : map, kCheckFileOrOffset,
                               otherMap ? "the other map" : "the map"));
  // From here on the text is the offset found by the lookup, so later steps need not know which of
  // the three forms was typed.
  target.texts.tagText = tag;
  return target.texts;
}

// The target is taken by value because its tag text is replaced with the one staging returns. The
// outcome's optional values are read only after the refusal has been ruled out.
std::variant<Refusal, UsageError, Staged> StageTarget(TargetTexts target, const MapSource& map, WorkingCopy& copy) {
  const auto outcome = StageMap(copy, target, map.bytes);
  if (outcome.refusal) return *outcome.refusal;
  target.tagText = *outcome.listText;
  return Staged{target, *outcome.blockOffset, *outcome.count};
}

// No other map is passed, so --tag is looked up in MAP, the same map that is then staged.
std::variant<Refusal, UsageError, Staged> OpenAndStage(const Invocation& in, MapSource& map, WorkingCopy& copy) {
  auto opened = OpenTarget(in, map);
  if (auto* refusal = std::get_if<Refusal>(&opened)) return *refusal;
  if (auto* error = std::get_if<UsageError>(&opened)) return *error;
  return StageTarget(std::get<TargetTexts>(opened), map, copy);
}

std::string OutputOf(const Invocation& in) { return in.Get("output", OutputMapPath(in.map)); }

ExistingOutput ExistingOf(const Invocation& in) {
  return in.Has("force") ? ExistingOutput::Replace : ExistingOutput::Refuse;
}

InputFiles InputsOf(const Invocation& in) {
  InputFiles inputs(in.map);
  // Listed only with --template: without it the template file is not read, even if --plugin names
  // one.
  if (in.Has("template")) inputs.others.push_back(TemplateFile(in));
  return inputs;
}

}  // namespace quillmark::cli
