// The reflexive finder: the reflexives a tag holds, read from the map itself, for
// tags that no template describes. It reads the map and writes nothing.
//
// In the game's maps a tag's chunk blocks lie inside its meta (the meta offset and
// meta size of its index entry), behind the tag's own fields (its main struct), and
// in a map this program grew, also in the grown room: past the last meta the index
// lists, before the trailing fill and marker. A field (a multiple of 4 from the
// meta's start) whose count K is 1 to 65535 and whose pointer minus the map magic B
// starts a block of room for K chunks in the meta or the grown room is a reflexive;
// the fields in its chunks are walked for nested ones, level by level. The gap from
// B to the next block start (or the end of its room) bounds K chunks.
//
// Tags of one class share one layout: each field's size is the one the tags of
// the class agree on (see reflexive_finder.cpp), and only where no other tag has
// the field does a tag's own gap decide, exact only where nothing but its chunks
// can lie in it. A field whose chunks would be under 2 bytes is a data reference
// (a size, then a pointer to raw bytes) and is not listed. Fields beyond the main
// struct that lie in no listed chunk (what an expanding add leaves behind) are not
// listed either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mapimage/map_bytes.h"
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

// How a reflexive whose field lies beyond Offset's reach from its meta is staged:
// the address of the chunk that holds it as the tag text, and the field's offset
// from there as Offset.
struct ReachOfField {
  std::int64_t chunkAddress = 0;
  std::int64_t fieldOffset = 0;
  bool operator==(const ReachOfField& other) const {
    return chunkAddress == other.chunkAddress && fieldOffset == other.fieldOffset;
  }
};

struct FoundReflexive {
  std::int64_t fieldOffset = 0;  // of the pointer, from the meta's start
  std::int64_t count = 0;
  std::int64_t blockOffset = 0;  // where chunk 0 lies in the map
  std::int64_t chunkSize = 0;    // exact, or the most it can be
  bool sizeExact = false;
  std::optional<ChunkOfReflexive> inside = std::nullopt;  // for a nested reflexive
  std::optional<ReachOfField> reach = std::nullopt;       // for one whose field offset Offset cannot take
  bool operator==(const FoundReflexive& other) const {
    return fieldOffset == other.fieldOffset && count == other.count && blockOffset == other.blockOffset &&
           chunkSize == other.chunkSize && sizeExact == other.sizeExact && inside == other.inside &&
           reach == other.reach;
  }
};

inline constexpr char kNoReflexivesFound[] = "No Reflexives Found in This Tag";
inline constexpr char kNoReflexivesFoundHint[] =
    "No field of its meta holds a count from 1 to 65535 and a pointer into the meta. Reflexives with no chunks "
    "cannot be told from zeros.";

// Offset takes 16-bit whole numbers: a field further from its meta is staged by
// its reach.
inline constexpr std::int64_t kLargestFoundFieldOffset = 32764;
inline constexpr std::int64_t kLargestFoundCount = 65535;

// What the finder reads: a map's bytes, its magic and its tag entries.
struct MapView {
  const MapBytes& bytes;
  std::int64_t magic = 0;
  const std::vector<TagEntry>& tags;
  static MapView Of(const MapSource& map) { return {*map.bytes, map.magic, map.tags}; }
  static MapView Of(const MapBytes& bytes, const MapStructure& structure) {
    return {bytes, structure.magic, structure.tags};
  }
};

using FoundPerTag = std::vector<std::vector<FoundReflexive>>;

// The reflexives of every tag the index lists, in its order, each sorted by field
// offset; a tag whose meta does not lie in the map has none. The metas are read in
// the order they lie, a window at a time; the scan costs about one read of them.
[[nodiscard]] std::variant<Refusal, FoundPerTag> FindReflexivesOfEveryTag(const MapView& map);

// The reflexives of tag `tag` (its position in the index), with the tags of its class.
[[nodiscard]] std::variant<Refusal, std::vector<FoundReflexive>> FindReflexivesOfTag(const MapView& map,
                                                                                     std::size_t tag);

// The reflexives of the tag the text names (a hexadecimal meta offset or a whole
// list item), refused unless the map's index lists a tag with that meta offset and
// its meta lies in the map.
[[nodiscard]] std::variant<Refusal, std::vector<FoundReflexive>> FindTagReflexives(const MapSource& map,
                                                                                   const std::string& tagText);

// The position in the index of the tag whose meta starts at `metaOffset`, if any.
[[nodiscard]] std::optional<std::size_t> TagAt(const std::vector<TagEntry>& tags, std::int64_t metaOffset);

// "240: 4 chunks of 176 bytes", or "of at most 176 bytes" where the size is a bound.
std::string SummaryOf(const FoundReflexive& found);

}  // namespace quillmark
