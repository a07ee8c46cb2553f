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

inline constexpr char kRecipeNotWritten[] = "The Recipe Could Not Be Written";

[[nodiscard]] std::variant<Refusal, Recipe> ReadRecipeFile(const std::string& path);

// The output's rules for a recipe at `path`, asked before anything is written: what
// they refuse is "The Recipe Could Not Be Written", with their reason.
[[nodiscard]] std::variant<Refusal, OutputTarget> CheckRecipeFile(const std::string& path, const InputFiles& inputs,
                                                                  OutputCheck check = OutputCheck::Probe);

// The recipe written to `path`, replacing what is there; a write that fails is
// "The Recipe Could Not Be Written", never the output map's message.
[[nodiscard]] std::optional<Refusal> WriteRecipeFile(const std::string& path, const Recipe& recipe,
                                                     const InputFiles& inputs);

// The step appended to the recipe at `path`, made with it where there is none.
[[nodiscard]] std::optional<Refusal> RecordStep(const std::string& path, RecipeStep step, const InputFiles& inputs);

}  // namespace quillmark
