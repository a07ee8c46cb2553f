// apply: a recipe's steps on MAP, written once at the end, all or nothing.
#include <map>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/target_options.h"
#include "mapimage/signature.h"
#include "output/carry_out.h"
#include "output/recipe_file.h"

namespace quillmark::cli {
namespace {

// The maps of --with-map NAME=FILE, opened, by name.
std::variant<Refusal, UsageError, std::map<std::string, MapSource>> OtherMapsGiven(const Invocation& in) {
  std::map<std::string, MapSource> maps;
  for (const std::string& given : in.All("with-map")) {
    // The first equals sign splits the pair, so a file name may contain more of them: a=b=c names
    // the map a and the file b=c.
    const auto equals = given.find('=');
    if (equals == std::string::npos || equals == 0) return UsageError{"--with-map takes NAME=FILE"};
    const std::string file = given.substr(equals + 1);
    if (file == "-") return UsageError{"--with-map names a file, never a stream"};
    MapSource map;
    if (auto refusal = OpenMapFile(map, file)) return *refusal;
    // When a name is given twice, the later file replaces the earlier one.
    maps[given.substr(0, equals)] = std::move(map);
  }
  return maps;
}

std::vector<StepFacts> FactsOf(const std::vector<StepEffect>& effects) {
  std::vector<StepFacts> steps;
  steps.reserve(effects.size());
  for (const StepEffect& effect : effects) {
    // The values are matched to StepFacts by position. The four numbers share one type, so
    // reordering the fields there would swap them here without a compile error.
    steps.push_back({effect.name, effect.operation == RecipeStep::Operation::Add, effect.countBefore, effect.countAfter,
                     effect.sizeBefore, effect.sizeAfter});
  }
  return steps;
}

}  // namespace

CommandResult Apply(const Invocation& in) {
  const std::string recipePath = in.files.at(1);
  auto read = ReadRecipeFile(recipePath);
  if (const auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
  const Recipe& recipe = std::get<Recipe>(read);
  auto given = OtherMapsGiven(in);
  if (auto failure = Failure(given)) return *failure;
  const auto& maps = std::get<std::map<std::string, MapSource>>(given);
  OtherMaps others;
  // These are pointers into the maps held by given, which must therefore stay alive and unchanged
  // until the recipe has been prepared and committed.
  for (const auto& [name, map] : maps) others[name] = &map;
  // Checked before MAP is opened, so a forgotten option is reported without reading it. A map that
  // the recipe does not use is not refused here.
  for (const std::string& name : OtherMapsOf(recipe)) {
    if (!others.count(name)) {
      std::string reason = "the recipe copies from the other map " + name;
      reason += ": give it with --with-map " + name + "=FILE";
      return Refusal(kOtherMapMissing, reason);
    }
  }
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  InputFiles inputs(in.map, {recipePath});
  for (const std::string& given : in.All("with-map")) inputs.others.push_back(given.substr(given.find('=') + 1));

  const std::string output = OutputOf(in);
  WriteFacts write;
  write.output = output;
  // Signed by --sign, or by the last step itself.
  const bool signedByTheRecipe = !recipe.steps.empty() && recipe.steps.back().sign;
  write.isSigned = in.Has("sign") || signedByTheRecipe;
  write.sizeBefore = map.size();
  // A dry run leaves written false and the signature unset, and returns before anything is
  // prepared or committed.
  if (in.Has("dry-run")) {
    auto tried = DryRunRecipe(recipe, map, others, output, inputs, ExistingOf(in));
    if (const auto* refusal = std::get_if<Refusal>(&tried)) return *refusal;
    const RecipeDryRun& run = std::get<RecipeDryRun>(tried);
    write.size = run.size;
    write.replaced = run.target.exists;
    PrintApplied(write, FactsOf(run.effects), in.Has("json"));
    return 0;
  }
  auto prepared = PrepareRecipe(recipe, map, others, output, inputs, FileOps::System(), ExistingOf(in));
  if (auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
  PreparedRecipe& steps = std::get<PreparedRecipe>(prepared);
  // Only the change is moved out, so the effects in steps can still be read for the report below.
  const auto done = Commit(std::move(steps.change), in.Has("sign"));
  if (const auto* refusal = std::get_if<Refusal>(&done)) return *refusal;
  // Set after the commit has succeeded, so a refused write leaves it untouched.
  in.writtenMap = output;
  write.written = true;
  write.size = std::get<WriteDone>(done).rebuild.newSize;
  write.replaced = std::get<WriteDone>(done).replaced;
  write.signature = std::get<WriteDone>(done).rebuild.signature;
  // When Commit reports no signature but the last step signed, it is read back from the output.
  // OpenMapFile returns a refusal or nothing, so the negation means success. A failure here is not
  // returned, as the map is already written; the report just lacks the signature.
  if (!write.signature && signedByTheRecipe) {
    MapSource written;
    if (!OpenMapFile(written, output)) write.signature = StoredSignature(*written.bytes, written.size());
  }
  PrintApplied(write, FactsOf(steps.effects), in.Has("json"));
  return 0;
}

}  // namespace quillmark::cli
