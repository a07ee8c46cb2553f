// Recipes on disk: read whole (they are small, and refused past kLargestRecipe),
// and written as a map is, atomically and durably, through the output's rules.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "mapimage/refusal.h"
#include "output/output_target.h"
#include "recipes/recipe.h"

namespace quillmark {

[[nodiscard]] std::variant<Refusal, Recipe> ReadRecipeFile(const std::string& path);

// The recipe written to `path`, replacing what is there.
[[nodiscard]] std::optional<Refusal> WriteRecipeFile(const std::string& path, const Recipe& recipe,
                                                     const InputFiles& inputs);

// The step appended to the recipe at `path`, made with it where there is none.
[[nodiscard]] std::optional<Refusal> RecordStep(const std::string& path, RecipeStep step, const InputFiles& inputs);

}  // namespace quillmark
