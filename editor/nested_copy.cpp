// The nested blocks of a chunk, from the finder's listing: a field of the listing
// lies in chunk c of the reflexive whose field offset its `inside` names.
#include "editor/nested_copy.h"

#include <algorithm>

#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

using map_format::kReflexiveCountBefore;

// The listed reflexives in chunk `chunk` of the one at `holder` (a field offset
// from the meta), each with where its pointer lies in that chunk.
std::vector<std::pair<const FoundReflexive*, std::int64_t>> ListedIn(const NestedSource& source, std::int64_t holder,
                                                                     std::int64_t chunk, std::int64_t chunkAt,
                                                                     std::int64_t chunkSize) {
  std::vector<std::pair<const FoundReflexive*, std::int64_t>> in;
  for (const FoundReflexive& found : *source.listed) {
    if (!found.inside || found.inside->fieldOffset != holder || found.inside->chunk != chunk) continue;
    // Turns the listed offset, counted from the meta, into one counted from the chunk's start.
    // With the meta at 1000, a field offset of 564 and the chunk at 1500, the pointer lies at 64
    // in the chunk.
    const std::int64_t field = source.metaOffset + found.fieldOffset - chunkAt;
    // The count sits ahead of the pointer, so both ends are checked: a pointer at 64 needs a chunk
    // of at least 68 bytes.
    if (field < kReflexiveCountBefore || field + 4 > chunkSize) continue;  // not wholly in the chunk
    in.emplace_back(&found, field);
  }
  // Ordering by place in the chunk makes the layout of the copied blocks independent of the
  // listing's order.
  std::sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return in;
}

std::variant<Refusal, NestedBlocks> BlocksIn(const NestedSource& source, std::int64_t holder, std::int64_t chunk,
                                             std::int64_t chunkAt, std::int64_t chunkSize, int depth) {
  NestedBlocks blocks;
  if (depth > kDeepestNesting) return blocks;  // the finder lists no deeper
  for (const auto& [found, field] : ListedIn(source, holder, chunk, chunkAt, chunkSize)) {
    // An empty reflexive has no chunks to copy; its fields stay in the copy as the chunk's bytes
    // hold them.
    if (found->count == 0) continue;
    if (!found->sizeExact || !found->chunkSize) {
      return Refusal(kNestedBlocksUnsure,
                     "the reflexive at " + std::to_string(found->fieldOffset) + " in chunk " + std::to_string(chunk) +
                         " of " + std::to_string(holder) + " reads " + SummaryOf(*found) +
                         ": its chunks cannot be copied whole. Copy the chunks without their nested blocks");
    }
    NestedBlock block;
    block.field = field;
    block.from = found->blockOffset;
    block.count = found->count;
    block.chunkSize = *found->chunkSize;
    auto bytes = source.bytes->ReadBytes(found->blockOffset, block.count * block.chunkSize);
    if (!bytes) return Refusal(kMapFileChanged, "a nested block to copy could not be read");
    block.bytes = std::move(*bytes);
    // Each chunk adds an entry to `in`, even an empty one, because LayNestedBlocks finds a chunk's
    // position from its index there.
    for (std::int64_t k = 0; k < block.count; ++k) {
      QUILLMARK_TRY(inner, BlocksIn(source, found->fieldOffset, k, found->blockOffset + k * block.chunkSize,
                                    block.chunkSize, depth + 1));
      block.in.push_back(std::move(inner));
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace

// Without a listing or map bytes the result is no blocks, not a refusal. Depth counts from 1 for
// the reflexives directly in the chunk.
std::variant<Refusal, NestedBlocks> NestedBlocksOf(const NestedSource& source, std::int64_t chunk) {
  if (!source.listed || !source.bytes) return NestedBlocks();
  return BlocksIn(source, source.fieldOffset, chunk, source.block + chunk * source.chunkSize, source.chunkSize, 1);
}

// Totals for a single copy of the chunk. A block's bytes exclude those of the blocks nested in it,
// so adding the inner totals counts nothing twice.
NestedCounts CountsOf(const NestedBlocks& blocks) {
  NestedCounts counts;
  for (const NestedBlock& block : blocks) {
    ++counts.reflexives;
    counts.bytes += static_cast<std::int64_t>(block.bytes.size());
    for (const NestedBlocks& inner : block.in) {
      const NestedCounts more = CountsOf(inner);
      counts.reflexives += more.reflexives;
      counts.bytes += more.bytes;
    }
  }
  return counts;
}

// Appends half-open ranges and keeps what `ranges` already holds. Fields that share a block yield
// the same range more than once.
void AddSourceRanges(const NestedBlocks& blocks, std::vector<ByteRange>& ranges) {
  for (const NestedBlock& block : blocks) {
    ranges.push_back({block.from, block.from + static_cast<std::int64_t>(block.bytes.size())});
    for (const NestedBlocks& inner : block.in) AddSourceRanges(inner, ranges);
  }
}

// Works depth first: a block is laid whole, then the blocks of its chunk 0, then those of chunk 1.
// A block of two 40-byte chunks laid at 1000 moves `next` to 1080, where the first inner block
// goes, while chunk 1's pointers are patched from 1040 on.
std::int64_t LayNestedBlocks(const NestedBlocks& blocks, std::int64_t chunkAt, std::int64_t next, std::int64_t magic,
                             std::vector<Edit>& edits) {
  for (const NestedBlock& block : blocks) {
    const std::int64_t at = next;
    edits.push_back(RepeatEdit(at, block.bytes, 1));
    // Listed after the edit that lays the holding chunk, whose bytes still carry the source's
    // pointer. The count needs no edit, as the new block has as many chunks.
    edits.push_back(Write32Edit(chunkAt + block.field, at + magic));
    next = at + static_cast<std::int64_t>(block.bytes.size());
    for (std::size_t k = 0; k < block.in.size(); ++k) {
      next = LayNestedBlocks(block.in[k], at + static_cast<std::int64_t>(k) * block.chunkSize, next, magic, edits);
    }
  }
  return next;
}

}  // namespace quillmark
