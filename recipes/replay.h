// A recipe replayed on a map: each step looked up in the map at hand (its tags by
// class and full name), staged and checked with every check of its command, and
// its edits laid on the map the step before left. Where the steps land is the
// caller's: in memory for a dry run (EditedMap), in the output's own file for the
// write (output/carry_out.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "editor/rebuild.h"
#include "mapimage/map_bytes.h"
#include "mapimage/map_source.h"
#include "recipes/recipe.h"

namespace quillmark {

inline constexpr char kStepRefused[] = "A Step of the Recipe Was Refused";
inline constexpr char kOtherMapMissing[] = "The Recipe Needs Another Map";
inline constexpr char kOtherMapNotRecorded[] = "The Other Map Is Not the One the Recipe Was Recorded With";
inline constexpr char kNoRoomForStep[] = "The Step Finds No Room in This Map";
inline constexpr char kChunkSizeContradicted[] = "The Map Contradicts the Step's Chunk Size";

// The map the steps make, step by step.
class StepState {
 public:
  virtual ~StepState() = default;
  // The map as the steps so far made it; read only until the next Apply or Sign.
  virtual std::variant<Refusal, std::shared_ptr<const MapBytes>> Bytes() = 0;
  // A step's edits, on the map the step before left (grown to their length).
  [[nodiscard]] virtual std::optional<Refusal> Apply(const Edits& edits) = 0;
  // The signature of the map as it is now, stored in its header.
  [[nodiscard]] virtual std::optional<Refusal> Sign() = 0;
};

// The opened map with the steps' edits laid over it, in memory: a table of pieces
// (the base's bytes, zeros, a value, written bytes), each edit cutting and laying
// a few pieces, so that a long recipe costs about its edits, never their square.
// No byte of the map is copied. What a dry run replays on.
class EditedMap : public StepState {
 public:
  explicit EditedMap(std::shared_ptr<const MapBytes> base);
  ~EditedMap() override;
  std::variant<Refusal, std::shared_ptr<const MapBytes>> Bytes() override;
  std::optional<Refusal> Apply(const Edits& edits) override;
  std::optional<Refusal> Sign() override;

  class Pieces;

 private:
  std::shared_ptr<Pieces> pieces_;
};

// What a step did: the target's count and the map's length before and after, and
// what differs from the recording.
struct StepEffect {
  std::string name;   // "step 2 (Six seats)"
  std::string title;  // "Six seats"
  RecipeStep::Operation operation = RecipeStep::Operation::Add;
  RecipeTag tag;
  std::int64_t fieldOffset = 0;
  std::int64_t countBefore = 0;
  std::int64_t countAfter = 0;
  std::int64_t sizeBefore = 0;
  std::int64_t sizeAfter = 0;
  bool sign = false;
  std::vector<std::string> notes;  // "the recording had 4 chunks before this step; this map has 6"
};

// The other maps the steps copy from, by the names the recipe gives them, with the
// files they were opened from (for the messages).
struct OtherMap {
  const MapSource* map = nullptr;
  std::string path;
};
using OtherMaps = std::map<std::string, OtherMap>;

// The names of the other maps the recipe's steps need, in the order they first come.
std::vector<std::string> OtherMapsOf(const Recipe& recipe);

struct ReplayOptions {
  // A step that worked in place on the recording map grows this one where it
  // finds no room; without it, such a step is refused with kNoRoomForStep.
  bool growWhereNoRoom = false;
  // Carry out steps whose chunk size the map contradicts, with other maps whose
  // size or SHA-256 is not the recorded one.
  bool ignoreFingerprints = false;
};

// Every step in order on `state`, which starts as `map` (opened from `mapPath`); a
// refused step is "A Step of the Recipe Was Refused" with the step's number and
// title, its refusal and its reason (the refusal's `step` and `stepMessage` say
// which and what), and the steps after it are not run.
[[nodiscard]] std::variant<Refusal, std::vector<StepEffect>> Replay(const Recipe& recipe, const MapSource& map,
                                                                    const std::string& mapPath, const OtherMaps& others,
                                                                    StepState& state, const ReplayOptions& options);

}  // namespace quillmark
