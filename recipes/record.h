// A change as a recipe's step, made before the change is written: a change a
// recipe cannot name (a reflexive staged by a chunk's address, a tag that shares
// its class and name with another) is refused before anything is written. The
// step is appended once the change's output is made and before it is named, with
// what the write did (its growth, the count before it) and the maps' fingerprints.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "editor/insertion.h"
#include "editor/removal.h"
#include "mapimage/map_source.h"
#include "recipes/recipe.h"

namespace quillmark {

inline constexpr char kNotRecordable[] = "The Change Cannot Be Recorded";
inline constexpr char kStepNotRecorded[] = "The Step Could Not Be Recorded";

// The name a recipe gives another map at first: the last piece of its path.
std::string OtherMapName(const std::string& path);

// `otherMap` and `otherMapPath` where the source is another map.
[[nodiscard]] std::variant<Refusal, RecipeStep> RecordInsertion(const InsertionRequest& request, const MapSource& map,
                                                                const MapSource& otherMap,
                                                                const std::string& otherMapPath, bool sign);
[[nodiscard]] std::variant<Refusal, RecipeStep> RecordRemoval(const RemovalInput& input, const MapSource& map,
                                                              bool sign);

// What the recording of one step adds to a recipe.
struct StepRecording {
  RecipeStep step;                             // its growth and count before it as the write made them
  std::optional<MapFingerprint> otherMap;      // the map it copies from, under its file name
  std::optional<MapFingerprint> recordingMap;  // the map it was made on, kept by a recipe it starts
  MapFingerprint result;                       // what it wrote
  std::optional<std::string> title;            // given with the step, they replace the recipe's
  std::optional<std::string> note;
  std::string recordedBy;  // kept by a recipe it starts
};

// The recipe with the step appended: its other map named (its file name, or that
// name with "#2", "#3", ... where the recipe names other bytes so), and the
// result its own. Refused where the recipe would pass a limit of the reader:
// every recipe recorded is one that is read.
[[nodiscard]] std::variant<Refusal, Recipe> AppendStep(Recipe recipe, const StepRecording& recording);

}  // namespace quillmark
