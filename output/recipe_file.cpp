#include "output/recipe_file.h"

#include <cstring>

#include "mapimage/map_bytes.h"
#include "output/output_map.h"

namespace quillmark {
namespace {

// A recipe's text as the bytes the output copies.
class TextBytes : public MapBytes {
 public:
  explicit TextBytes(std::string text) : text_(std::move(text)) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(text_.size()); }
  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const override {
    if (!Contains(position, count)) return false;
    std::memcpy(out, text_.data() + position, static_cast<std::size_t>(count));
    return true;
  }

 private:
  std::string text_;
};

// A refusal of the output's rules or of the write, in a recipe's words: the reason
// stays, and a message that is its own reason becomes the reason.
Refusal AsRecipeRefusal(const Refusal& refusal) {
  return Refusal(kRecipeNotWritten, refusal.reason.empty() ? refusal.message : refusal.reason);
}

}  // namespace

std::variant<Refusal, Recipe> ReadRecipeFile(const std::string& path) {
  auto opened = FileBytes::Open(path, kRecipeUnreadable);
  if (auto* refusal = std::get_if<Refusal>(&opened)) return *refusal;
  const auto& file = *std::get<std::shared_ptr<FileBytes>>(opened);
  if (file.size() > kLargestRecipe) {
    return Refusal(kRecipeUnreadable, path + ": it has " + std::to_string(file.size()) +
                                          " bytes; a recipe may have at most " + std::to_string(kLargestRecipe));
  }
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  if (!file.Read(0, file.size(), reinterpret_cast<std::uint8_t*>(text.data()))) {
    return Refusal(kRecipeUnreadable, path + ": " + file.WhyUnread("it could not be read whole"));
  }
  auto recipe = ParseRecipe(text);
  if (auto* refusal = std::get_if<Refusal>(&recipe)) refusal->reason = path + ": " + refusal->reason;
  return recipe;
}

std::variant<Refusal, OutputTarget> CheckRecipeFile(const std::string& path, const InputFiles& inputs,
                                                    OutputCheck check) {
  auto target = CheckOutputMap(path, inputs, ExistingOutput::Replace, check);
  if (auto* refusal = std::get_if<Refusal>(&target)) return AsRecipeRefusal(*refusal);
  return target;
}

std::optional<Refusal> WriteRecipeFile(const std::string& path, const Recipe& recipe, const InputFiles& inputs) {
  auto opened = OutputMap::Open(path, inputs);
  if (auto* refusal = std::get_if<Refusal>(&opened)) return AsRecipeRefusal(*refusal);
  OutputMap& output = std::get<OutputMap>(opened);
  const TextBytes text(RecipeJson(recipe));
  if (auto refusal = output.CopyFrom(text, text.size())) return AsRecipeRefusal(*refusal);
  if (auto refusal = output.Commit()) return AsRecipeRefusal(*refusal);
  return std::nullopt;
}

std::optional<Refusal> RecordStep(const std::string& path, RecipeStep step, const InputFiles& inputs) {
  Recipe recipe;
  if (LookAtFile(path).exists) {
    auto read = ReadRecipeFile(path);
    if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
    recipe = std::move(std::get<Recipe>(read));
  }
  return WriteRecipeFile(path, WithStep(std::move(recipe), std::move(step)), inputs);
}

}  // namespace quillmark
