// Reading the target's options, once.
#include "cli/target_options.h"

#include "editor/insertion.h"
#include "mapimage/codecs.h"
#include "plugins/plugin_templates.h"

namespace quillmark::cli {
namespace {

// The templates' names for a refusal, the first few dozen of them.
std::string NamesOf(const std::vector<PluginTemplate>& templates) {
  constexpr std::size_t kShown = 50;
  std::string names;
  // With 53 templates, the first 50 names are listed and the line below adds ", and 3 more".
  for (std::size_t i = 0; i < templates.size() && i < kShown; ++i) names += (i == 0 ? "" : ", ") + templates[i].name;
  if (templates.size() > kShown) names += ", and " + std::to_string(templates.size() - kShown) + " more";
  return names;
}

}  // namespace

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

std::variant<Refusal, UsageError, TargetTexts> ReadTarget(const Invocation& in) {
  if (!in.Has("tag")) return UsageError{"--tag is required"};
  // Either option alone counts as naming the target by numbers, so that a lone --offset reaches
  // the message about giving both.
  const bool byNumbers = in.Has("offset") || in.Has("size");
  // Equality catches two mistakes at once: both ways given (true and true) and neither given
  // (false and false).
  if (in.Has("template") == byNumbers) return UsageError{"give --offset and --size, or --template"};
  if (byNumbers) {
    if (!in.Has("offset") || !in.Has("size")) return UsageError{"give both --offset and --size"};
    // The numbers stay as typed and are not checked here. The magic is not known yet either;
    // OpenTarget sets it once the map is open.
    return TargetTexts{true, in.map, in.Get("tag"), in.Get("offset"), in.Get("size"), std::nullopt};
  }
  const std::string file = TemplateFile(in);
  const std::string classCode = in.Get("class", "vehi");
  auto read = ReadPluginTemplates(file, classCode);
  if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
  const auto& templates = std::get<std::vector<PluginTemplate>>(read);
  const PluginTemplate* chosen = FindTemplate(templates, in.Get("template"));
  if (!chosen) {
    // The reason separates a class without templates, where --class or --plugin may be wrong, from
    // a mistyped name, where the list helps.
    return Refusal(
        "no template named " + Clipped(in.Get("template")) + " for class " + Clipped(classCode) + " in " + file,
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

std::variant<Refusal, UsageError, TargetTexts> OpenTarget(const Invocation& in, MapSource& map) {
  auto target = ReadTarget(in);
  // The options are checked before the map is opened, so a usage error costs no file read. A
  // refusal or usage error is passed on as it is.
  if (!std::holds_alternative<TargetTexts>(target)) return target;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  std::get<TargetTexts>(target).magic = map.magic;
  return target;
}

std::variant<Refusal, UsageError, Staged> StageTarget(TargetTexts target, const MapSource& map, WorkingCopy& copy) {
  // The target is a copy of the caller's, so changing its tag text below stays local. The
  // optionals are dereferenced after the refusal test alone, which relies on StageMap filling all
  // three whenever it does not refuse.
  const auto outcome = StageMap(copy, target, map.bytes);
  if (outcome.refusal) return *outcome.refusal;
  target.tagText = *outcome.listText;
  return Staged{target, *outcome.blockOffset, *outcome.count};
}

std::variant<Refusal, UsageError, Staged> OpenAndStage(const Invocation& in, MapSource& map, WorkingCopy& copy) {
  auto opened = OpenTarget(in, map);
  // The two failures are returned one by one because the variant here ends in Staged, not
  // TargetTexts, and so cannot be passed on whole. The map and the working copy belong to the
  // caller and outlive this call.
  if (auto* refusal = std::get_if<Refusal>(&opened)) return *refusal;
  if (auto* error = std::get_if<UsageError>(&opened)) return *error;
  return StageTarget(std::get<TargetTexts>(opened), map, copy);
}

std::string OutputOf(const Invocation& in) { return in.Get("output", OutputMapPath(in.map)); }

ExistingOutput ExistingOf(const Invocation& in) {
  // Without --force an existing file is refused, so replacing one takes an explicit request.
  return in.Has("force") ? ExistingOutput::Replace : ExistingOutput::Refuse;
}

InputFiles InputsOf(const Invocation& in) {
  InputFiles inputs(in.map);
  // This is the same path that ReadTarget loads, so the list matches what was read. With --offset
  // and --size the template file is not opened and is not listed.
  if (in.Has("template")) inputs.others.push_back(TemplateFile(in));
  return inputs;
}

}  // namespace quillmark::cli
