// The other sources of chunks: the same reflexive field of another tag of the
// edited map (read from the working copy) and a tag of a second map file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "editor/staging.h"
#include "mapimage/map_source.h"

namespace quillmark {

// The count of the reflexive of the tag named by a list text (hexadecimal offset,
// or a whole item), at the Offset box's field offset; nothing when the field offset
// is not a 16-bit whole number or the reflexive does not lie in its image.
std::optional<std::int64_t> ReadOtherTagCount(const WorkingCopy& copy, const std::string& listText,
                                              const std::string& fieldOffsetText,
                                              const std::string& chunkSizeText, std::int64_t magic);
std::optional<std::int64_t> ReadOtherMapCount(const MapSource& otherMap, const std::string& listText,
                                              const std::string& fieldOffsetText,
                                              const std::string& chunkSizeText);

}  // namespace quillmark
