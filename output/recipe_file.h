// Recipes on disk: read whole (they are small, and refused past kLargestRecipe),
// and written as a map is, atomically and durably, through the output's rules.
// A step is recorded under a lock beside the recipe (RECIPE.lock, never the recipe
// itself, which each write replaces), so that recorders at once each keep theirs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "editor/rebuild.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"
#include "output/output_target.h"
#include "recipes/recipe.h"
#include "recipes/record.h"

namespace quillmark {

inline constexpr char kRecipeNotWritten[] = "The Recipe Could Not Be Written";

// How long a recorder waits for another to finish with the recipe.
inline constexpr std::chrono::milliseconds kRecipeLockPatience{10000};

[[nodiscard]] std::variant<Refusal, Recipe> ReadRecipeFile(const std::string& path);

// The output's rules for a recipe at `path`, asked before anything is written: what
// they refuse is "The Recipe Could Not Be Written", with their reason.
[[nodiscard]] std::variant<Refusal, OutputTarget> CheckRecipeFile(const std::string& path, const InputFiles& inputs,
                                                                  OutputCheck check = OutputCheck::Probe);

// The recipe written to `path`, replacing what is there; a write that fails is
// "The Recipe Could Not Be Written", never the output map's message.
[[nodiscard]] std::optional<Refusal> WriteRecipeFile(const std::string& path, const Recipe& recipe,
                                                     const InputFiles& inputs);

// A step to record with the write that makes it: what the window or quillmark-cli
// knows before the write.
struct PendingStep {
  std::string recipePath;
  RecipeStep step;
  std::optional<std::string> title;  // --title, or what the window asked
  std::optional<std::string> note;
  std::string recordedBy;
  const MapSource* map = nullptr;  // the map the step is made on
  std::string mapPath;
  const MapSource* otherMap = nullptr;  // where the step copies from another map
  std::string otherMapPath;
  InputFiles inputs{std::string()};  // the files the recipe may not be, the output among them
};

// Before the question: the recipe may be written where it is named (the output's
// rules), and where it is there, it is one that takes one more step within the
// reader's limits.
[[nodiscard]] std::optional<Refusal> CheckStepFits(const PendingStep& pending);

// The recipe's lock, taken: held until it is dropped.
class RecipeLock {
 public:
  static std::variant<Refusal, RecipeLock> Take(const std::string& recipePath,
                                                std::chrono::milliseconds patience = kRecipeLockPatience);
  RecipeLock(RecipeLock&& other) noexcept;
  RecipeLock& operator=(RecipeLock&&) = delete;
  ~RecipeLock();

 private:
  RecipeLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A step recorded for a written map that is not yet named: the lock is held until
// it is dropped, and TakeBack puts the recipe back as it was where the map could
// not be named after all.
class RecordedStep {
 public:
  // `edits` are the write's: they give the step's growth and count before it;
  // `result` is the fingerprint of the map as it will be named.
  static std::variant<Refusal, RecordedStep> Record(const PendingStep& pending, const Edits& edits,
                                                    const MapFingerprint& result);
  [[nodiscard]] std::optional<Refusal> TakeBack();

 private:
  RecordedStep(RecipeLock lock, std::optional<std::string> before, const PendingStep& pending)
      : lock_(std::move(lock)), before_(std::move(before)), path_(pending.recipePath), inputs_(pending.inputs) {}
  RecipeLock lock_;
  std::optional<std::string> before_;  // the recipe's text before; none where there was no recipe
  std::string path_;
  InputFiles inputs_;
};

}  // namespace quillmark
