// Any bytes read as a recipe: a recipe or a refusal, never a crash, and what is
// read back writes itself again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recipes/recipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = quillmark::ParseRecipe(text);
  if (const auto* recipe = std::get_if<quillmark::Recipe>(&read)) {
    const std::string written = quillmark::RecipeJson(*recipe);
    const auto again = quillmark::ParseRecipe(written);
    if (!std::holds_alternative<quillmark::Recipe>(again) ||
        quillmark::RecipeJson(std::get<quillmark::Recipe>(again)) != written) {
      std::abort();  // a recipe that does not read back as it was written
    }
  }
  return 0;
}
