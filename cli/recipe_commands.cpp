// apply: a recipe's steps on MAP, written once at the end, all or nothing; with
// --check, only its answer. recipe show: a recipe in words.
#include <map>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/recipe_output.h"
#include "cli/target_options.h"
#include "mapimage/signature.h"
#include "output/carry_out.h"
#include "output/recipe_file.h"
#include "recipes/describe.h"
#include "recipes/fingerprint.h"

namespace quillmark::cli {
namespace {

// The exit code of --check for a map that already is the recipe's recorded result, so that a
// script can tell it from 0, a recipe that would go through. Check alone returns it; a plain apply
// does not ask the question.
constexpr int kAlreadyApplied = 3;

// One --with-map file, opened. The OtherMap handed to a run points at this map, so the container
// of these must outlive the run.
struct GivenMap {
  std::string path;
  MapSource map;
};

// The files of --with-map NAME=FILE by name, as given (not yet opened); a name
// may be given as the recipe escapes it (caf\u00e9.map).
std::variant<UsageError, std::map<std::string, std::string>> WithMaps(const Invocation& in) {
  std::map<std::string, std::string> files;
  for (const std::string& given : in.All("with-map")) {
    const auto equals = given.find('=');
    // The first equals sign splits the argument, so a file name may hold more of them:
    // a.map=x=y.map gives the name a.map and the file x=y.map. With nothing before the sign there
    // is no name to look up.
    if (equals == std::string::npos || equals == 0) return UsageError{"--with-map takes NAME=FILE"};
    const std::string file = given.substr(equals + 1);
    if (file == "-") return UsageError{"--with-map names a file, never a stream"};
    if (file.empty()) return UsageError{"--with-map " + given + " names no file"};
    const std::string name = UnescapedName(given.substr(0, equals));
    // Names are compared after unescaping, so a name given once plainly and once in its escaped
    // form counts as given twice.
    if (!files.emplace(name, file).second)
      return UsageError{"--with-map gives the map " + given.substr(0, equals) + " twice"};
  }
  return files;
}

// The maps given, opened; refused where the recipe needs one that is not given.
std::variant<Refusal, std::map<std::string, GivenMap>> OpenOtherMaps(const Recipe& recipe,
                                                                     const std::map<std::string, std::string>& files) {
  // Every needed name is looked up before a file is opened, so a forgotten --with-map is reported
  // ahead of a file that cannot be read.
  for (const std::string& name : OtherMapsOf(recipe)) {
    if (!files.count(name)) {
      return Refusal(kOtherMapMissing, "the recipe copies from the other map " + EscapedName(name) +
                                           ": give it with --with-map " + ShellWord(EscapedName(name) + "=FILE"));
    }
  }
  std::map<std::string, GivenMap> maps;
  for (const auto& [name, file] : files) {
    // Opened in place, in the element that is returned. A map the recipe never names is opened
    // too, and refuses the command if that fails.
    GivenMap& given = maps[name];
    given.path = file;
    if (auto refusal = OpenMapFile(given.map, given.path)) return *refusal;
  }
  return maps;
}

// The refusal with the way on that only the command line has.
Refusal WithTheWayOn(Refusal refusal) {
  if (refusal.stepMessage == kNoRoomForStep) refusal.reason += "; --grow lets it grow the map";
  if (refusal.stepMessage == kChunkSizeContradicted || refusal.stepMessage == kOtherMapNotRecorded) {
    refusal.reason += "; --ignore-fingerprints carries it out all the same";
  }
  return refusal;
}

// Each way out prints the report once; a refusal goes both into the report and back to the caller,
// with the same added hint.
CommandResult Check(const Invocation& in, const Recipe& recipe, const MapSource& map,
                    const std::map<std::string, std::string>& files, const std::string& output,
                    const InputFiles& inputs, const ReplayOptions& options) {
  CheckFacts facts;
  const bool json = in.Has("json");
  const auto refused = [&](Refusal refusal) -> CommandResult {
    facts.refusal = WithTheWayOn(std::move(refusal));
    PrintCheck(facts, json);
    return *facts.refusal;
  };
  // Asked before the other maps are opened: a map that already has the result is answered with 3
  // even where a needed --with-map is missing.
  auto result = IsRecordedResult(recipe, *map.bytes, map.size());
  if (auto* refusal = std::get_if<Refusal>(&result)) return refused(*refusal);
  if (std::get<bool>(result)) {
    facts.alreadyApplied = true;
    PrintCheck(facts, json);
    return kAlreadyApplied;
  }
  auto opened = OpenOtherMaps(recipe, files);
  if (auto* refusal = std::get_if<Refusal>(&opened)) return refused(*refusal);
  OtherMaps others;
  for (const auto& [name, given] : std::get<std::map<std::string, GivenMap>>(opened)) {
    // A pointer into opened, which therefore stays alive and unchanged until the dry run below is
    // over.
    others[name] = OtherMap{&given.map, given.path};
  }
  auto tried = DryRunRecipe(recipe, map, others, options, output, inputs, ExistingOf(in));
  if (auto* refusal = std::get_if<Refusal>(&tried)) return refused(*refusal);
  facts.effects = std::move(std::get<RecipeDryRun>(tried).effects);
  PrintCheck(facts, json);
  return 0;
}

}  // namespace

CommandResult Apply(const Invocation& in) {
  const std::string recipePath = in.files.at(1);
  auto files = WithMaps(in);
  if (auto* error = std::get_if<UsageError>(&files)) return *error;
  const auto& withMaps = std::get<std::map<std::string, std::string>>(files);
  if (in.Has("check") && in.Has("dry-run")) return UsageError{"--check is a dry run of its own: give one of them"};
  auto read = ReadRecipeFile(recipePath);
  // Under --check a recipe or map that cannot be read still gets a check report, as Check itself
  // is not reached.
  if (const auto* refusal = std::get_if<Refusal>(&read)) {
    if (in.Has("check")) PrintCheck(CheckFacts{false, {}, *refusal}, in.Has("json"));
    return *refusal;
  }
  const Recipe& recipe = std::get<Recipe>(read);
  PrintWarnings(recipe);
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) {
    if (in.Has("check")) PrintCheck(CheckFacts{false, {}, *refusal}, in.Has("json"));
    return *refusal;
  }
  InputFiles inputs(in.map, {recipePath});
  for (const auto& [name, file] : withMaps) inputs.others.push_back(file);
  const ReplayOptions options{in.Has("grow"), in.Has("ignore-fingerprints")};
  const std::string output = OutputOf(in);
  if (in.Has("check")) return Check(in, recipe, map, withMaps, output, inputs, options);

  QUILLMARK_TRY(opened, OpenOtherMaps(recipe, withMaps));
  OtherMaps others;
  for (const auto& [name, given] : opened) {
    others[name] = OtherMap{&given.map, given.path};
  }
  WriteFacts write;
  write.output = output;
  // Signed by --sign, or by the last step itself.
  const bool signedByTheRecipe = !recipe.steps.empty() && recipe.steps.back().sign;
  write.isSigned = in.Has("sign") || signedByTheRecipe;
  write.sizeBefore = map.size();
  // The dry run leaves written false and the signature empty; the size and whether a file is
  // replaced come from the trial.
  if (in.Has("dry-run")) {
    auto tried = DryRunRecipe(recipe, map, others, options, output, inputs, ExistingOf(in));
    if (const auto* refusal = std::get_if<Refusal>(&tried)) return WithTheWayOn(*refusal);
    const RecipeDryRun& run = std::get<RecipeDryRun>(tried);
    write.size = run.size;
    write.replaced = run.target.exists;
    PrintApplied(write, run.effects, in.Has("json"));
    return 0;
  }
  auto prepared = PrepareRecipe(recipe, map, others, options, output, inputs, FileOps::System(), ExistingOf(in));
  if (auto* refusal = std::get_if<Refusal>(&prepared)) return WithTheWayOn(*refusal);
  PreparedRecipe& steps = std::get<PreparedRecipe>(prepared);
  // Only the change is moved away; steps.effects is still needed for the report.
  QUILLMARK_TRY(done, Commit(std::move(steps.change), in.Has("sign")));
  write.written = true;
  write.size = done.rebuild.newSize;
  write.replaced = done.replaced;
  write.signature = done.rebuild.signature;
  // Commit is told only of --sign, so a signature made by the last step may be absent from its
  // result and is read back from the output. If the file does not open, the report goes without
  // it: the map is written, and this is no refusal.
  if (!write.signature && signedByTheRecipe) {
    MapSource written;
    if (!OpenMapFile(written, output)) write.signature = StoredSignature(*written.bytes, written.size());
  }
  PrintApplied(write, steps.effects, in.Has("json"));
  // The result carries the output's path, where the dry run gives a bare 0.
  return Written{output};
}

CommandResult ShowRecipe(const Invocation& in) {
  QUILLMARK_TRY(read, ReadRecipeFile(in.files.at(1)));
  PrintWarnings(read);
  PrintRecipe(read, in.Has("json"));
  return 0;
}

}  // namespace quillmark::cli
