// The sources of the chunks an Add copies: the target reflexive itself, the same
// reflexive field of another tag of the edited map (read from the working copy),
// or a tag of a second map file. Their boxes, messages and counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark {

inline constexpr char kCheckOtherFileOffset[] = "Error Check other File Meta Offset";
inline constexpr char kCheckOtherReflexOffset[] = "Error Check other Reflex Meta Offset";
inline constexpr char kNoSource[] = "What Reflextive Do you Want to Look From";

// The first ticked source box: Current Reflex, Other Reflex, the box of the
// Reflexive File frame.
enum class ChunkSource { None, CurrentReflexive, OtherTag, OtherMap };

// The prompt text of the two other-tag lists, in any mix of upper and lower case.
bool IsOtherRefexPrompt(const std::string& text);

// Where the chunks to copy lie, once the source is checked.
struct SourceBlock {
  std::int64_t metaOffset = 0;  // of the other tag (the target's for the current reflexive)
  std::int64_t block = 0;       // Q
  std::int64_t count = 0;
};

// The source reflexive of a staged target: for another tag, at the target's field
// offset and with its chunk size, in the working copy or the other map; refused
// with the source's message when no tag is chosen, no other map is open, or the
// reflexive does not lie wholly in its map.
[[nodiscard]] std::variant<Refusal, SourceBlock> CheckSource(ChunkSource source, const ParsedTarget& otherTag,
                                                             const WorkingCopy& copy, const MapSource& otherMap,
                                                             const SourceBlock& current, std::int64_t magic);

// The count the window offers when another tag is chosen (the texts name that
// tag), refused with the source's message and the reason when the field offset is
// no 16-bit whole number or the reflexive does not lie in its map.
[[nodiscard]] std::variant<Refusal, std::int64_t> ReadOtherTagCount(const WorkingCopy& copy, const TargetTexts& texts);
[[nodiscard]] std::variant<Refusal, std::int64_t> ReadOtherMapCount(const MapSource& otherMap,
                                                                    const TargetTexts& texts);

namespace reason {
std::string NoSourceTicked();
std::string NoOtherTagChosen();
std::string NoOtherMapTagChosen();
std::string NoOtherMapOpen();
// "this reflexive", "the other tag's reflexive", "the other map's reflexive".
std::string SourceName(ChunkSource source);
}  // namespace reason

}  // namespace quillmark
