// The reflexive finder: the reflexives a tag holds, read from the map itself, for
// tags that no template describes. It reads the map and writes nothing.
//
// In the game's maps a tag's chunk blocks lie inside its meta (the meta offset and
// size of its index entry), behind the tag's own fields (its main struct), each
// block followed by the blocks of the reflexives in its chunks (or, in some tags,
// every block of the tag's own first); in a map this program grew, blocks also lie
// in the grown room past the last meta. A field whose count K is 1 to 65535 and
// whose pointer minus the map magic starts a block with room for K chunks is a
// reflexive; the fields in its chunks are walked for nested ones, as deep as the
// data goes. The gap from a block's start to the next block start any field names
// bounds its K chunks; the size is exact only where nothing but the chunks can lie
// in the gap, decided across every tag of the class and every chunk that holds the
// field (finder/sizes.h). A size that is not exact is a bound, never below the
// real one.
//
// The passes, one file each: rooms.h (metas, the grown room, the fields that name
// blocks), old_copies.h (what a growth and a removal leave behind), sizes.h
// (deciding sizes), walk.h (a class's fields, level by level).
#pragma once

#include <array>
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
  // Exact, or the most it can be; none where not even a bound is known.
  std::optional<std::int64_t> chunkSize = std::nullopt;
  bool sizeExact = false;
  std::optional<ChunkOfReflexive> inside = std::nullopt;  // for a nested reflexive
  std::optional<ReachOfField> reach = std::nullopt;       // for one whose field offset Offset cannot take
  bool operator==(const FoundReflexive& other) const {
    return fieldOffset == other.fieldOffset && count == other.count && blockOffset == other.blockOffset &&
           chunkSize == other.chunkSize && sizeExact == other.sizeExact && inside == other.inside &&
           reach == other.reach;
  }
  // The bytes its chunks take where the size is known (exact or a bound).
  std::optional<std::int64_t> BlockBytes() const {
    if (!chunkSize) return std::nullopt;
    return count * *chunkSize;
  }
};

inline constexpr char kNoReflexivesFound[] = "No Reflexives Found in This Tag";
inline constexpr char kNoReflexivesFoundHint[] =
    "No field of its meta holds a count from 1 to 65535 and a pointer into the meta. Reflexives with no chunks "
    "cannot be told from zeros.";

// A map no game made: its bytes name more fields than the finder holds, or its
// reflexives nest deeper than any game's (kDeepestNesting); the finder refuses it
// instead of growing without bound.
inline constexpr char kTooManyReflexives[] = "Too Many Reflexives to Find";
inline constexpr std::size_t kMostFields = std::size_t{1} << 21;
inline constexpr int kDeepestNesting = 64;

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
// offset; a tag whose meta does not lie in the map has none. The scan costs about
// one read of the metas and the grown room.
[[nodiscard]] std::variant<Refusal, FoundPerTag> FindReflexivesOfEveryTag(const MapView& map);

// The reflexives of tag `tag` (its position in the index), judged with the tags of
// its class: only their metas are read, with the grown room and what it points into.
[[nodiscard]] std::variant<Refusal, std::vector<FoundReflexive>> FindReflexivesOfTag(const MapView& map,
                                                                                     std::size_t tag);

// The reflexives of the tags at those positions in the index, in one query (the
// others' lists stay empty): what each query of one of them would give.
[[nodiscard]] std::variant<Refusal, FoundPerTag> FindReflexivesOfTags(const MapView& map,
                                                                      const std::vector<std::size_t>& tags);

// Whether a reflexive the finder lists for any tag, other than the one whose
// pointer lies at `field`, may point into `block` (the field's own) or hold its
// start. No, where no other field at any byte of the metas and the grown room
// names a block that begins in it and `field` is one the finder takes, with a gap
// no other block it lists runs into. One pass over the rooms, in memory that does
// not grow with the map; a read that fails answers yes. Where the answer is yes,
// FindReflexivesOfEveryTag tells which reflexive it is, if any.
[[nodiscard]] bool AnotherReflexiveMayShare(const MapView& map, std::int64_t field, const ByteRange& block);

// The position in the index of the tag whose meta starts at `metaOffset`, if any.
[[nodiscard]] std::optional<std::size_t> TagAt(const std::vector<TagEntry>& tags, std::int64_t metaOffset);

// "240: 4 chunks of 176 bytes", "of at most 176 bytes" where the size is a bound,
// "240: 4 chunks, size unknown" where not even a bound is known.
std::string SummaryOf(const FoundReflexive& found);

}  // namespace quillmark
