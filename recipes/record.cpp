// Recording a step: the tags named by class and full name, and the step appended
// to the recipe as the reader's limits allow.
#include "recipes/record.h"

#include "mapimage/codecs.h"

namespace quillmark {
namespace {

// The tag whose meta starts at `meta`, as a recipe names it: its class and full
// name, which no other tag of the map may share.
std::variant<Refusal, RecipeTag> TagAt(const MapSource& map, std::int64_t meta, const char* what) {
  // The names come in the index's order, so `full[t]` is the name of `map.tags[t]`; both loops
  // below rely on that.
  QUILLMARK_TRY(full, ReadFullTagNames(map));
  const TagEntry* found = nullptr;
  std::size_t at = 0;
  // Stops at the first tag with that meta; `at` keeps its position so that the duplicate search
  // can pass over the tag itself.
  for (std::size_t t = 0; t < map.tags.size() && !found; ++t) {
    if (map.tags[t].metaOffset == meta) found = &map.tags[(at = t)];
  }
  if (!found) {
    return Refusal(kNotRecordable, std::string(what) + " at " + DisplayHex(meta) +
                                       " is no tag of the map's index: a recipe names a tag, so stage the "
                                       "reflexive by its tag to record it");
  }
  const std::string classCode(found->classCode.data(), found->classCode.size());
  // Replay finds a tag by class and full name alone, so a second match anywhere in the index would
  // leave the step without a single target. The same name under another class is no clash.
  for (std::size_t t = 0; t < map.tags.size(); ++t) {
    if (t != at && full[t] == full[at] && map.tags[t].classCode == found->classCode) {
      return Refusal(kNotRecordable, std::string(what) + " " + Clipped(full[at]) +
                                         " shares its class and name with the tag at " +
                                         DisplayHex(map.tags[t].metaOffset) + ": a recipe could not tell them apart");
    }
  }
  return RecipeTag{classCode, full[at], meta};
}

// The part of a step that additions and removals share; the operation stays at its default, so
// each caller sets its own.
std::variant<Refusal, RecipeStep> Target(const ParsedTarget& target, const MapSource& map, bool sign) {
  if (!target.metaOffset.value || !target.fieldOffset.value || !target.chunkSize.value) {
    return Refusal(kNotRecordable, "the target's tag, Offset or Size is no number");
  }
  QUILLMARK_TRY(tag, TagAt(map, *target.metaOffset.value, "the tag"));
  RecipeStep step;
  step.tag = tag;
  step.fieldOffset = *target.fieldOffset.value;
  step.chunkSize = *target.chunkSize.value;
  step.sign = sign;
  return step;
}

// Whether a step or an other map of the recipe goes by that name already.
bool NameTaken(const Recipe& recipe, const std::string& name) {
  // A step can name a map the recipe holds no fingerprint for, so the steps are searched too:
  // giving that name to other bytes would point the older step at the wrong map.
  if (OtherMapNamed(recipe, name)) return true;
  for (const RecipeStep& step : recipe.steps) {
    if (step.source.kind == RecipeSource::Kind::Map && step.source.map == name) return true;
  }
  return false;
}

// The name the recipe gives the map: the one it gives those bytes already, else
// its file name where no other map of the recipe has it, else the first of
// "name#2", "name#3", ... that none has.
std::string NameOfOtherMap(Recipe& recipe, const MapFingerprint& map) {
  // Matched by size and SHA-256, not by name: the same bytes under another file name keep their
  // first name and get no second entry.
  for (const MapFingerprint& known : recipe.otherMaps) {
    if (known.SameBytes(map)) return known.name;
  }
  std::string name = map.name;
  // The number goes on the original name each time: with "a.map" and "a.map#2" taken, n = 2 fails
  // and n = 3 gives "a.map#3".
  for (std::size_t n = 2; NameTaken(recipe, name); ++n) name = map.name + "#" + std::to_string(n);
  recipe.otherMaps.push_back({name, map.size, map.sha256});
  return name;
}

}  // namespace

std::string OtherMapName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::variant<Refusal, RecipeStep> RecordInsertion(const InsertionRequest& request, const MapSource& map,
                                                  const MapSource& otherMap, const std::string& otherMapPath,
                                                  bool sign) {
  QUILLMARK_TRY(step, Target(request.target, map, sign));
  step.operation = RecipeStep::Operation::Add;
  step.deep = request.deep;
  // Only ticked rows with both numbers enter the step, in the order of the request.
  for (const ParsedRow& row : request.rows) {
    if (row.ticked && row.chunk && row.copies) step.rows.emplace_back(*row.chunk, *row.copies);
  }
  // Fills in the step's source tag from the map it is given, since the same meta offset may belong
  // to different tags in two maps; returns nothing on success.
  const auto source = [&](const MapSource& in, const char* what) -> std::optional<Refusal> {
    if (!request.otherTag.metaOffset.value) return Refusal(kNotRecordable, std::string(what) + " is no number");
    QUILLMARK_TRY(tag, TagAt(in, *request.otherTag.metaOffset.value, what));
    step.source.tag = tag;
    return std::nullopt;
  };
  switch (request.source) {
    case ChunkSource::OtherTag:
      step.source.kind = RecipeSource::Kind::Tag;
      if (auto refusal = source(map, "the other tag")) return *refusal;
      break;
    case ChunkSource::OtherMap:
      step.source.kind = RecipeSource::Kind::Map;
      // Provisional: AppendStep may replace it once the map's fingerprint is known.
      step.source.map = OtherMapName(otherMapPath);
      if (auto refusal = source(otherMap, "the other map's tag")) return *refusal;
      break;
    // The step keeps its default source, Current.
    default: break;
  }
  return step;
}

std::variant<Refusal, RecipeStep> RecordRemoval(const RemovalInput& input, const MapSource& map, bool sign) {
  QUILLMARK_TRY(step, Target(ParseTarget(input.target), map, sign));
  step.operation = RecipeStep::Operation::Remove;
  for (const ChunkToRemove& chunk : input.chunks) {
    if (chunk.number) step.chunks.push_back(*chunk.number);
  }
  return step;
}

// Works on its own copy of the recipe, so a refusal hands back no half-changed one.
std::variant<Refusal, Recipe> AppendStep(Recipe recipe, const StepRecording& recording) {
  if (recipe.steps.size() >= kMostSteps) {
    return Refusal(kStepNotRecorded, "the recipe holds " + std::to_string(recipe.steps.size()) +
                                         " steps, as many as a recipe may: record the next ones in another recipe");
  }
  // Taken before the step is appended, when the list can still be empty.
  const bool starts = recipe.steps.empty();
  RecipeStep step = recording.step;
  if (step.operation == RecipeStep::Operation::Add && step.source.kind == RecipeSource::Kind::Map &&
      recording.otherMap) {
    // Named while the step is still outside the recipe; once inside, its provisional name would
    // count as taken and a new "a.map" would become "a.map#2".
    step.source.map = NameOfOtherMap(recipe, *recording.otherMap);
  }
  recipe.steps.push_back(std::move(step));
  if (starts) {
    recipe.recordingMap = recording.recordingMap;
    recipe.recordedBy = recording.recordedBy;
  }
  // Replaced with each step, unlike the recording map, so it describes the output of the last one.
  recipe.result = recording.result;
  recipe.result->name.clear();
  // An unset title or note keeps the recipe's; an empty one clears it.
  if (recording.title) recipe.title = *recording.title;
  if (recording.note) recipe.note = *recording.note;
  recipe.warnings.clear();
  // Measured last, on the whole text, because names, title and note count too and escaping
  // lengthens them. Exactly 4194304 bytes still pass.
  const std::size_t size = RecipeJson(recipe).size();
  if (static_cast<std::int64_t>(size) > kLargestRecipe) {
    return Refusal(kStepNotRecorded, "the recipe would have " + std::to_string(size) +
                                         " bytes with it; a recipe may have at most " + std::to_string(kLargestRecipe) +
                                         ": record the next steps in another recipe");
  }
  return recipe;
}

}  // namespace quillmark
