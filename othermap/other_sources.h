// The other sources of chunks: the same reflexive field of another tag of the
// edited map (read from the working copy) and a tag of a second map file.
#pragma once

#include <cstdint>
#include <variant>

#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/map_source.h"

namespace quillmark {

// The count of the reflexive that the texts name (the tag text a hexadecimal
// offset, or a whole item), refused with the source's message and the reason when
// the field offset is no 16-bit whole number or the reflexive does not lie in its map.
[[nodiscard]] std::variant<Refusal, std::int64_t> ReadOtherTagCount(const WorkingCopy& copy, const TargetTexts& texts);
[[nodiscard]] std::variant<Refusal, std::int64_t> ReadOtherMapCount(const MapSource& otherMap,
                                                                    const TargetTexts& texts);

}  // namespace quillmark
