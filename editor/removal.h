// "Remove Chunks": the counterpart of "Add". A removal names the staged target and
// some of its chunk numbers, and works in place (letters: editor/target_checks.h).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "editor/rebuild.h"
#include "editor/reflexive.h"
#include "editor/staging.h"
#include "editor/target_checks.h"
#include "finder/finder.h"
#include "mapimage/refusal.h"

namespace quillmark {

// A chunk number to remove: the number, and the text it was given as (which a
// refusal quotes). A text that names no whole number has no number.
struct ChunkToRemove {
  std::optional<std::int64_t> number;
  std::string text;
  static ChunkToRemove Of(std::int64_t chunk) { return {chunk, std::to_string(chunk)}; }
  static ChunkToRemove FromText(const std::string& text);
  static std::vector<ChunkToRemove> FromTexts(const std::vector<std::string>& texts);
};

struct RemovalInput {
  TargetTexts target;
  std::vector<ChunkToRemove> chunks;
};

struct RemovalPlan : TargetPlan {
  std::vector<std::int64_t> removed;  // the chunk numbers, in increasing order
};

// Runs the checks before anything is asked or changed: each chunk number is a whole
// number from 0 to K - 1 and none comes twice, and at least one is given ("Check
// your Chunk Number" with the valid range); the staged target as "Add" checks it;
// its placement (count, pointer and present chunks clear of the header, the index
// and its own fields); and its block shared with no other reflexive the finder
// lists (copies of a chunk keep its nested pointers).
//
// The contract: for every removal it accepts, the output is the staged map (Z = L)
// with the count field set to K - r, the kept chunks moved down in their order so
// that they start at B, and the r * S bytes after them, up to B + K * S, set to zero,
// so that the room can be used again. The pointer, the header and every other byte
// stay as staged.
//
// The shared-block check reads every meta and the grown room; a first look at the
// request whose checks all run again on a copy of the same bytes (the output's)
// may leave it to that copy's.
enum class SharedBlockCheck { Run, LeftToTheCopy };
[[nodiscard]] std::variant<Refusal, RemovalPlan> CheckRemoval(const RemovalInput& input, const WorkingCopy& copy,
                                                              SharedBlockCheck shared = SharedBlockCheck::Run);

inline constexpr char kSharedChunks[] = "These Chunks Are Shared With Another Reflexive";

namespace reason {
std::string SharedWith(const std::string& tag, const FoundReflexive& other, const ByteRange& block);
}  // namespace reason

Edits EditsOf(const RemovalPlan& plan);

}  // namespace quillmark
