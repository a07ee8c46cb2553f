// The checks and the edits of a removal.
#include "editor/removal.h"

#include <algorithm>

#include "mapimage/codecs.h"

namespace quillmark {
namespace {

std::string ValidRange(std::int64_t count) {
  if (count == 0) return "this reflexive has no chunks";
  return "this reflexive has " + std::to_string(count) + " chunk" + (count == 1 ? "" : "s") + ": 0 to " +
         std::to_string(count - 1);
}

std::variant<Refusal, std::vector<std::int64_t>> ChunksToRemove(const std::vector<std::string>& texts,
                                                                std::int64_t count) {
  if (texts.empty()) return Refusal(kCheckChunkNumber, "no chunk is chosen; " + ValidRange(count));
  std::vector<std::int64_t> chunks;
  for (const std::string& text : texts) {
    const auto chunk = ParseWholeNumber(text);
    if (!chunk || *chunk < 0 || *chunk >= count) {
      return Refusal(kCheckChunkNumber, "chunk \"" + text + "\" does not exist: " + ValidRange(count));
    }
    if (std::find(chunks.begin(), chunks.end(), *chunk) != chunks.end()) {
      return Refusal(kCheckChunkNumber, "chunk " + std::to_string(*chunk) + " is named twice");
    }
    chunks.push_back(*chunk);
  }
  std::sort(chunks.begin(), chunks.end());
  return chunks;
}

}  // namespace

std::variant<Refusal, RemovalPlan> CheckRemoval(const RemovalInput& input, const WorkingCopy& copy) {
  RemovalPlan plan;
  if (auto refusal = CheckStagedTarget(input.target, copy, plan)) return *refusal;
  auto chunks = ChunksToRemove(input.chunkTexts, plan.count);
  if (auto* refusal = std::get_if<Refusal>(&chunks)) return *refusal;
  if (auto refusal = CheckTargetPlacement(TargetRanges(plan, *copy.staged))) return *refusal;
  plan.removed = std::move(std::get<std::vector<std::int64_t>>(chunks));
  return plan;
}

Edits EditsOf(const RemovalPlan& plan) {
  const std::int64_t b = plan.stagedBlock, s = plan.chunkSize, k = plan.count;
  const auto r = static_cast<std::int64_t>(plan.removed.size());
  Edits edits;
  edits.stagedLength = plan.length;
  edits.length = plan.length;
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
    if (kept != chunk) edits.edits.push_back(CopyEdit(b + chunk * s, b + kept * s, (runEnd - chunk) * s));
    kept += runEnd - chunk;
    chunk = runEnd;
  }
  edits.edits.push_back(FillEdit(b + (k - r) * s, r * s, 0));
  edits.edits.push_back(Write32Edit(plan.countField(), k - r));
  return edits;
}

}  // namespace quillmark
