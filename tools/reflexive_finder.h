// The reflexive finder: where a tag's meta holds reflexives, read from the meta
// itself, for tags that no template describes.
//
// In the game's maps a tag's chunk blocks lie inside its meta (the meta offset and
// meta size of its index entry), one after another behind the tag's own fields. So
// a field R (a multiple of 4 from the meta's start) whose count K is 1 to 65535 and
// whose pointer minus the map magic B lies in the meta with room for K chunks is
// taken for a reflexive, and the gap from B to the next block start (or the meta's
// end), divided by K, for its chunk size: exact when it divides evenly, otherwise
// the most it can be. Blocks are judged from the last one down: one whose chunks
// cannot all lie before the next kept block, or would hold its own count and
// pointer, is no reflexive. A field that lies inside a chunk of another found
// reflexive is nested in it. Only the tag's meta is read; nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark {

struct ChunkOfReflexive {
  std::int64_t fieldOffset = 0;  // of the reflexive whose chunk holds the field
  std::int64_t chunk = 0;
  bool operator==(const ChunkOfReflexive& other) const {
    return fieldOffset == other.fieldOffset && chunk == other.chunk;
  }
};

struct FoundReflexive {
  std::int64_t fieldOffset = 0;  // of the pointer, from the meta's start, as Offset takes it
  std::int64_t count = 0;
  std::int64_t blockOffset = 0;  // where chunk 0 lies in the map
  std::int64_t chunkSize = 0;    // exact, or the most it can be
  bool sizeExact = false;
  std::optional<ChunkOfReflexive> inside;  // for a nested reflexive
  bool operator==(const FoundReflexive& other) const {
    return fieldOffset == other.fieldOffset && count == other.count && blockOffset == other.blockOffset &&
           chunkSize == other.chunkSize && sizeExact == other.sizeExact && inside == other.inside;
  }
};

inline constexpr char kNoReflexivesFound[] = "No Reflexives Found in This Tag";
inline constexpr char kNoReflexivesFoundHint[] =
    "No field of its meta holds a count from 1 to 65535 and a pointer into the meta. Reflexives with no chunks "
    "cannot be told from zeros.";

// A reflexive's field offset is typed in Offset, which takes 16-bit whole numbers.
inline constexpr std::int64_t kLargestFoundFieldOffset = 32764;
inline constexpr std::int64_t kLargestFoundCount = 65535;

// The reflexives of the meta at `metaOffset` with `metaSize` bytes, sorted by field
// offset; the meta must lie in the map's bytes.
std::vector<FoundReflexive> FindReflexivesInMeta(const MapBytes& bytes, std::int64_t magic, std::int64_t metaOffset,
                                                 std::int64_t metaSize);

// The reflexives of every tag the index lists, in its order: the metas are read in
// the order they lie, a window of 1 MiB at a time, so that a scan of a whole map
// costs about one read of its metas. A tag whose meta does not lie in the map has
// none.
std::vector<std::vector<FoundReflexive>> FindReflexivesOfEveryTag(const MapSource& map);

// The reflexives of the tag the text names (a hexadecimal meta offset or a whole
// list item), refused unless the map's index lists a tag with that meta offset and
// its meta lies in the map.
[[nodiscard]] std::variant<Refusal, std::vector<FoundReflexive>> FindTagReflexives(const MapSource& map,
                                                                                   const std::string& tagText);

// "240: 4 chunks of 176 bytes", or "of at most 176 bytes" where the size is a bound.
std::string SummaryOf(const FoundReflexive& found);

}  // namespace quillmark
