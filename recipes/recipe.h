// A recipe: a mod as the steps that make it, not the bytes they write. Each step
// names its tag by class and full name (its meta offset only as a hint), its
// reflexive by field offset and chunk size, and what it adds or removes; it is
// checked again, with every check of its command, on the map it is applied to.
// docs/recipes.md describes the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mapimage/refusal.h"

namespace quillmark {

inline constexpr int kRecipeVersion = 1;
// A recipe is a few kilobytes; one larger than this is refused before it is read.
inline constexpr std::int64_t kLargestRecipe = std::int64_t{1} << 20;

inline constexpr char kRecipeUnreadable[] = "The Recipe Could Not Be Read";
inline constexpr char kRecipeMalformed[] = "The Recipe Is Not Valid";
inline constexpr char kRecipeTooNew[] = "The Recipe Is of a Newer Version";

// A tag as a recipe names it.
struct RecipeTag {
  std::string classCode;             // "vehi"
  std::string name;                  // the full name, as the names table holds it
  std::optional<std::int64_t> meta;  // where it was: a hint for the reader, never the key
};

struct RecipeSource {
  enum class Kind { Current, Tag, Map };
  Kind kind = Kind::Current;
  RecipeTag tag;    // Tag and Map: the tag at the same field offset
  std::string map;  // Map: the name the step gives the other map
};

struct RecipeStep {
  enum class Operation { Add, Remove };
  Operation operation = Operation::Add;
  std::string title;  // may be empty
  RecipeTag tag;
  std::int64_t fieldOffset = 0;
  std::int64_t chunkSize = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // add: chunk, copies
  bool injectAsNew = false;                                 // add
  RecipeSource source;                                      // add
  std::vector<std::int64_t> chunks;                         // remove
  bool sign = false;                                        // the map is signed after this step
};

struct Recipe {
  std::string title;
  std::string note;
  std::vector<RecipeStep> steps;
};

// The recipe a JSON text holds; refused, with what is wrong where, when it is no
// recipe this program reads (a newer version among them).
[[nodiscard]] std::variant<Refusal, Recipe> ParseRecipe(std::string_view json);

// The recipe as JSON text, as ParseRecipe reads it.
std::string RecipeJson(const Recipe& recipe);

// The recipe with the step appended.
Recipe WithStep(Recipe recipe, RecipeStep step);

// "step 3" or "step 3 (Six seats)", for the refusals.
std::string StepName(std::size_t index, const RecipeStep& step);

}  // namespace quillmark
