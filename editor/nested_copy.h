// Deep copies: a copied chunk that holds reflexives of its own takes their blocks
// along. A plain copy keeps the chunk's count and pointer fields as they are, so
// the copy and the original share the nested blocks (nothing in a map says so, and
// an edit of one then changes the other). A deep copy gives each nested reflexive
// of each copy a new block holding copies of its chunks, their own nested blocks
// too, and rewrites the copy's pointers to them (pointer = offset + magic).
//
// Which reflexives a chunk holds is the finder's answer for the source tag: the
// fields it lists inside the copied chunks (and inside theirs), each with an exact
// size; a listed field whose size is only bounded refuses the copy, and one it does
// not list stays shared.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "editor/rebuild.h"
#include "finder/finder.h"
#include "mapimage/map_bytes.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark {

inline constexpr char kNestedBlocksUnsure[] = "The Nested Blocks Cannot Be Copied";

// A nested reflexive of a chunk, and its block as the source holds it.
struct NestedBlock {
  std::int64_t field = 0;  // the pointer's offset in the chunk that holds it
  std::int64_t from = 0;   // where the block lies in the source's map
  std::int64_t count = 0;
  std::int64_t chunkSize = 0;
  std::vector<std::uint8_t> bytes;           // count * chunkSize bytes
  std::vector<std::vector<NestedBlock>> in;  // per chunk of the block, the blocks nested in it
};
using NestedBlocks = std::vector<NestedBlock>;  // of one chunk

// The source reflexive a chunk is copied from: the map it lies in, its tag's meta
// and listing, its field offset, block and chunk size.
struct NestedSource {
  const MapBytes* bytes = nullptr;
  std::int64_t metaOffset = 0;
  const std::vector<FoundReflexive>* listed = nullptr;
  std::int64_t fieldOffset = 0;
  std::int64_t block = 0;
  std::int64_t chunkSize = 0;
};

// The nested blocks of chunk `chunk` of the source, read from its map; refused
// with kNestedBlocksUnsure where a field the finder lists in it (at any depth)
// has no exact size.
[[nodiscard]] std::variant<Refusal, NestedBlocks> NestedBlocksOf(const NestedSource& source, std::int64_t chunk);

struct NestedCounts {
  std::int64_t reflexives = 0;  // nested reflexives given a block of their own
  std::int64_t bytes = 0;       // of those blocks
};
NestedCounts CountsOf(const NestedBlocks& blocks);

// Where the blocks lie in the source's map, nested ones too.
void AddSourceRanges(const NestedBlocks& blocks, std::vector<ByteRange>& ranges);

// The edits that lay the blocks of a chunk copied to `chunkAt`, from `next` on,
// and point the copy's fields at them: the position after the last.
std::int64_t LayNestedBlocks(const NestedBlocks& blocks, std::int64_t chunkAt, std::int64_t next, std::int64_t magic,
                             std::vector<Edit>& edits);

}  // namespace quillmark
