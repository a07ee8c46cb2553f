// The commands on a whole map, and on the template file: info, tags and templates.
#include "cli/command.h"
#include "cli/output.h"
#include "cli/target_options.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"
#include "mapimage/signature.h"
#include "plugins/plugin_templates.h"

namespace quillmark::cli {

// Runs the commands that report on a map or on the template file without writing either. Each
// gathers its data, returns the first refusal as its result for the caller to print, and otherwise
// passes plain facts to a Print function and returns 0. Two work on an opened map; the third reads
// just the template file and never opens the map.
CommandResult Info(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const auto stored = StoredSignature(*map.bytes, map.size());
  const auto computed = ComputeSignatureOrWhy(*map.bytes, map.size());
  if (const auto* reason = std::get_if<std::string>(&computed)) {
    return Refusal(kMapFileUnreadable, in.map + ": " + *reason);
  }
  // The map counts as signed when a stored signature exists and equals the computed one, so a
  // missing signature gives false.
  PrintInfo({map.size(), map.magic, map.tags.size(), stored, stored && *stored == std::get<std::uint32_t>(computed)},
            in.Has("json"));
  return 0;
}

CommandResult Tags(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const std::string classCode = in.Get("class", "vehi");
  const bool json = in.Has("json");
  QUILLMARK_TRY(listed, ListTags(map, classCode, json ? TagNames::AndFullNames : TagNames::LastPieces));
  PrintTags(listed, classCode, json);
  return 0;
}

// The template names of a class, for a script and for the shells' completions.
CommandResult Templates(const Invocation& in) {
  QUILLMARK_TRY(read, ReadPluginTemplates(TemplateFile(in), in.Get("class", "vehi")));
  std::vector<std::string> names;
  for (const auto& found : read) names.push_back(found.name);
  PrintTemplates(names, in.Has("json"));
  return 0;
}

}  // namespace quillmark::cli
