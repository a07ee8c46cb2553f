// What quillmark-cli prints of recipes: the steps apply carried out (or in a dry
// run would), the answer of apply --check, and recipe show.
#pragma once

#include <optional>
#include <vector>

#include "cli/output.h"
#include "recipes/recipe.h"
#include "recipes/replay.h"

namespace quillmark::cli {

// What apply did, or in a dry run would do: each step's effect, then the write.
void PrintApplied(const WriteFacts& write, const std::vector<StepEffect>& effects, bool json);

// The answer of apply --check: the steps that ran, and why the next one could not.
struct CheckFacts {
  bool alreadyApplied = false;
  std::vector<StepEffect> effects;
  std::optional<Refusal> refusal;
};
void PrintCheck(const CheckFacts& facts, bool json);

void PrintRecipe(const Recipe& recipe, bool json);

// The keys the reader passed over, on stderr.
void PrintWarnings(const Recipe& recipe);

}  // namespace quillmark::cli
