// Random maps shaped like the game's: many classes, some of a single tag (as a
// scenario is) holding most of the reflexives; data references padded to 4 or 16;
// reflexives with no chunks; a second reflexive that points at another's block;
// chains nested ten deep whose 2- and 10-byte blocks push later blocks off 4-byte
// alignment; nested blocks laid out depth first or after every block of the tag's
// own; chunk and main-struct filler of zero words, small integers, floats, tag
// references, tag and string ids; and filler that looks like a count and a pointer
// into the room a growth will make.
#pragma once

#include <cstdint>

#include "tests/support/map_builder.h"

namespace quillmark::testing {

MapLayout ShapedLayout(std::uint32_t seed);

// The layout built, with its lookalikes written into the filler.
BuiltMap BuildShapedMap(const MapLayout& layout, std::uint32_t seed);

// A word of filler as the game's tags hold them, drawn from `hash`.
std::uint32_t FillerWord(std::uint32_t hash, std::int64_t tags);

}  // namespace quillmark::testing
