// A change as a recipe's step, made before the change is written: a change a
// recipe cannot name (a reflexive staged by a chunk's address, a tag that shares
// its class and name with another) is refused before anything is written.
#pragma once

#include <string>
#include <variant>

#include "editor/insertion.h"
#include "editor/removal.h"
#include "mapimage/map_source.h"
#include "recipes/recipe.h"

namespace quillmark {

inline constexpr char kNotRecordable[] = "The Change Cannot Be Recorded";
inline constexpr char kStepNotRecorded[] = "The Step Could Not Be Recorded";

// `otherMap` and `otherMapName` where the source is another map; the name is the
// one the recipe gives it (the map's file name).
[[nodiscard]] std::variant<Refusal, RecipeStep> RecordInsertion(const InsertionRequest& request, const MapSource& map,
                                                                const MapSource& otherMap,
                                                                const std::string& otherMapName, bool sign);
[[nodiscard]] std::variant<Refusal, RecipeStep> RecordRemoval(const RemovalInput& input, const MapSource& map,
                                                              bool sign);

}  // namespace quillmark
