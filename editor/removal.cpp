// The checks and the edits of a removal.
#include "editor/removal.h"

#include <algorithm>

#include "finder/finder.h"
#include "mapimage/codecs.h"

namespace quillmark {
namespace {

// Turns a request to remove chunks into a checked plan, and a checked plan into a list of edits.
// CheckRemoval fills the plan from the staged target, matches the chunk numbers against its count,
// then tests placement and sharing, and returns the first refusal it meets. EditsOf checks nothing
// again: it relies on removed being in order, free of duplicates and inside the count.
std::string ValidRange(std::int64_t count) {
  if (count == 0) return "this reflexive has no chunks";
  return "this reflexive has " + std::to_string(count) + " chunk" + (count == 1 ? "" : "s") + ": 0 to " +
         std::to_string(count - 1);
}

std::variant<Refusal, std::vector<std::int64_t>> ChunksToRemove(const std::vector<ChunkToRemove>& given,
                                                                std::int64_t count) {
  if (given.empty()) return Refusal(kCheckChunkNumber, "no chunk is chosen; " + ValidRange(count));
  std::vector<std::int64_t> chunks;
  for (const ChunkToRemove& chunk : given) {
    // With a count of 0 no number passes. The refusal quotes the text as given, since there may be
    // no number to print.
    if (!chunk.number || *chunk.number < 0 || *chunk.number >= count) {
      return Refusal(kCheckChunkNumber, "chunk " + Quoted(chunk.text) + " does not exist: " + ValidRange(count));
    }
    // A number counted twice would make r too large in EditsOf, and the count field would then
    // drop by more than the chunks taken out.
    if (std::find(chunks.begin(), chunks.end(), *chunk.number) != chunks.end()) {
      return Refusal(kCheckChunkNumber, "chunk " + std::to_string(*chunk.number) + " is named twice");
    }
    chunks.push_back(*chunk.number);
  }
  // EditsOf walks this list with one cursor beside the chunks: an unsorted list would give it runs
  // of negative length.
  std::sort(chunks.begin(), chunks.end());
  return chunks;
}

// Copies of a chunk keep its nested pointers, so several reflexives may share
// one block: a removal from it would change the chunks of the others behind
// their backs. Most blocks are named by their own field alone, which one pass
// over the rooms tells; only where another field may name one are the
// reflexives of every tag found, to tell whose they are.
std::optional<Refusal> CheckNotShared(const TargetPlan& plan, const WorkingCopy& copy) {
  const MapStructure& structure = copy.staged->structure;
  const MapView map = MapView::Of(*copy.bytes, structure);
  const ByteRange block{plan.stagedBlock, plan.stagedBlock + plan.count * plan.chunkSize};
  if (!AnotherReflexiveMayShare(map, plan.pointerField(), block)) return std::nullopt;
  QUILLMARK_TRY(found, FindReflexivesOfEveryTag(map));
  for (std::size_t t = 0; t < found.size(); ++t) {
    const std::int64_t meta = structure.tags[t].metaOffset;
    for (const FoundReflexive& other : found[t]) {
      if (meta + other.fieldOffset == plan.pointerField()) continue;  // the target itself
      const ByteRange theirs{other.blockOffset, other.blockOffset + other.BlockBytes().value_or(other.count)};
      const bool into = (other.blockOffset >= block.begin && other.blockOffset < block.end) ||
                        (block.begin >= theirs.begin && block.begin < theirs.end);
      if (into) return Refusal(kSharedChunks, reason::SharedWith(DisplayHex(meta), other, block));
    }
  }
  return std::nullopt;
}

}  // namespace

namespace reason {

std::string SharedWith(const std::string& tag, const FoundReflexive& other, const ByteRange& block) {
  std::string which = "the reflexive at " + std::to_string(other.fieldOffset) + " of tag " + tag;
  if (other.inside) {
    which +=
        " (in chunk " + std::to_string(other.inside->chunk) + " of " + std::to_string(other.inside->fieldOffset) + ")";
  }
  return which + " points into the same block, " + RangeText(block) +
         ": a removal from it would change that reflexive's chunks too";
}

}  // namespace reason

ChunkToRemove ChunkToRemove::FromText(const std::string& text) { return {ParseWholeNumber(text), text}; }

std::vector<ChunkToRemove> ChunkToRemove::FromTexts(const std::vector<std::string>& texts) {
  std::vector<ChunkToRemove> chunks;
  chunks.reserve(texts.size());
  for (const auto& text : texts) chunks.push_back(FromText(text));
  return chunks;
}

std::variant<Refusal, RemovalPlan> CheckRemoval(const RemovalInput& input, const WorkingCopy& copy,
                                                SharedBlockCheck shared) {
  RemovalPlan plan;
  if (auto refusal = CheckStagedTarget(ParseTarget(input.target), copy, plan)) return *refusal;
  QUILLMARK_TRY(chunks, ChunksToRemove(input.chunks, plan.count));
  if (auto refusal = CheckTargetPlacement(TargetRanges(plan, *copy.staged))) return *refusal;
  if (shared == SharedBlockCheck::Run) {
    if (auto refusal = CheckNotShared(plan, copy)) return *refusal;
  }
  plan.removed = std::move(chunks);
  return plan;
}

// With 6 chunks and 1 and 4 removed, chunks 2 and 3 move to 1, chunk 5 moves to 3, chunks 4 and 5
// are zeroed and the count becomes 4.
Edits EditsOf(const RemovalPlan& plan) {
  const std::int64_t b = plan.stagedBlock, s = plan.chunkSize, k = plan.count;
  const auto r = static_cast<std::int64_t>(plan.removed.size());
  Edits edits;
  edits.stagedLength = plan.length;
  edits.length = plan.length;
  edits.countBefore = k;
  edits.countAfter = k - r;
  // Each run of kept chunks moves down as one, front to back: a move down reads its
  // bytes before the ones written after them.
  std::int64_t kept = 0;
  std::size_t next = 0;
  for (std::int64_t chunk = 0; chunk < k;) {
    if (next < plan.removed.size() && plan.removed[next] == chunk) {
      ++next;
      ++chunk;
      continue;
    }
    const std::int64_t runEnd = next < plan.removed.size() ? plan.removed[next] : k;
    // Until the first removed chunk is passed, kept equals chunk and the run already lies where it
    // belongs.
    if (kept != chunk) edits.edits.push_back(CopyEdit(b + chunk * s, b + kept * s, (runEnd - chunk) * s));
    kept += runEnd - chunk;
    chunk = runEnd;
  }
  // The zeros must follow the copies: the tail can still hold kept chunks that have not been moved
  // yet.
  edits.edits.push_back(FillEdit(b + (k - r) * s, r * s, 0));
  edits.edits.push_back(Write32Edit(plan.countField(), k - r));
  return edits;
}

}  // namespace quillmark
