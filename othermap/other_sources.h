// The other sources of chunks: the same reflexive field of another tag of the
// edited map (read from the working copy) and a tag of a second map file.
#pragma once

#include <cstdint>
#include <optional>

#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/map_source.h"

namespace quillmark {

// The count of the reflexive that the texts name (the list text a hexadecimal
// offset, or a whole item); nothing when the field offset is not a 16-bit whole
// number or the reflexive does not lie in its map.
std::optional<std::int64_t> ReadOtherTagCount(const WorkingCopy& copy, const ReflexiveTexts& texts,
                                              std::int64_t magic);
std::optional<std::int64_t> ReadOtherMapCount(const MapSource& otherMap, const ReflexiveTexts& texts);

}  // namespace quillmark
