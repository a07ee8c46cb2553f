// The reflexive finder's scan of one meta.
#include "tools/reflexive_finder.h"

#include <algorithm>
#include <cstring>

#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

using map_format::kReflexiveCountBefore;

constexpr std::int64_t kFieldBytes = kReflexiveCountBefore + 4;  // count, then pointer

std::int64_t Read32(const std::uint8_t* meta, std::int64_t at) {
  return std::int64_t{meta[at]} | std::int64_t{meta[at + 1]} << 8 | std::int64_t{meta[at + 2]} << 16 |
         std::int64_t{meta[at + 3]} << 24;
}

bool IsZero16(const std::uint8_t* bytes) {
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  return (low | high) == 0;
}

// Every field whose count and pointer make a block that fits the meta, chunks of
// at least one byte each; its size not yet known.
std::vector<FoundReflexive> Candidates(const std::uint8_t* fields, std::int64_t scanned, std::int64_t magic,
                                       std::int64_t metaOffset, std::int64_t metaSize) {
  std::vector<FoundReflexive> found;
  const std::int64_t metaEnd = metaOffset + metaSize;
  const std::int64_t last = std::min(scanned - 4, kLargestFoundFieldOffset);
  for (std::int64_t r = kReflexiveCountBefore; r <= last; r += 4) {
    const std::uint8_t* count16 = fields + r - kReflexiveCountBefore;
    // Runs of zeros, most of a meta, hold no count: four fields are passed at once.
    if (r + 12 <= scanned && IsZero16(count16)) {
      r += 12;
      continue;
    }
    // A count from 1 to 65535: its two high bytes zero, its two low ones not.
    if ((count16[2] | count16[3]) != 0 || (count16[0] | count16[1]) == 0) continue;
    const std::int64_t count = count16[0] | count16[1] << 8;
    const std::int64_t block = Read32(fields, r) - magic;
    if (block < metaOffset || block + count > metaEnd) continue;
    found.push_back({r, count, block, 0, false, std::nullopt});
  }
  return found;
}

// The candidates' positions in `found`, by block start.
std::vector<std::size_t> ByBlockStart(const std::vector<FoundReflexive>& found) {
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return found[a].blockOffset < found[b].blockOffset; });
  return order;
}

// Judged from the highest block start down, each against the starts kept above
// it: a candidate whose K chunks cannot all lie before the next kept block, or
// whose chunks would hold its own count and pointer, is no reflexive. A kept one's
// size is the gap to that next block over K. Candidates that share a start are
// judged against the same next start, and each verdict is final once made.
void WorkOutSizes(std::vector<FoundReflexive>& found, std::int64_t metaOffset, std::int64_t metaEnd) {
  const auto order = ByBlockStart(found);
  std::vector<bool> kept(found.size(), false);
  std::int64_t nextKept = metaEnd;
  for (std::size_t i = order.size(); i > 0;) {
    const std::int64_t start = found[order[i - 1]].blockOffset;
    const std::int64_t gap = nextKept - start;
    bool anyKept = false;
    for (; i > 0 && found[order[i - 1]].blockOffset == start; --i) {
      FoundReflexive& reflexive = found[order[i - 1]];
      if (gap < reflexive.count) continue;
      reflexive.chunkSize = gap / reflexive.count;
      reflexive.sizeExact = gap % reflexive.count == 0;
      const std::int64_t field = metaOffset + reflexive.fieldOffset - kReflexiveCountBefore;
      if (field < start + reflexive.count * reflexive.chunkSize && start < field + kFieldBytes) continue;
      kept[order[i - 1]] = true;
      anyKept = true;
    }
    if (anyKept) nextKept = start;
  }
  std::vector<FoundReflexive> survivors;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (kept[i]) survivors.push_back(found[i]);
  }
  found = std::move(survivors);
}

// The chunk whose bytes hold a field's count and pointer. Kept blocks overlap only
// where they share a start, so a field can lie only in those that start nearest
// before it.
void FindNesting(std::vector<FoundReflexive>& found, std::int64_t metaOffset) {
  const auto order = ByBlockStart(found);
  const auto startAfter = [&](std::int64_t position) {
    return std::upper_bound(order.begin(), order.end(), position,
                            [&](std::int64_t p, std::size_t i) { return p < found[i].blockOffset; });
  };
  for (auto& nested : found) {
    const std::int64_t fieldStart = metaOffset + nested.fieldOffset - kReflexiveCountBefore;
    auto at = startAfter(fieldStart);
    if (at == order.begin()) continue;
    const std::int64_t start = found[*(at - 1)].blockOffset;
    for (; at != order.begin() && found[*(at - 1)].blockOffset == start; --at) {
      const FoundReflexive& outer = found[*(at - 1)];
      const std::int64_t into = fieldStart - outer.blockOffset;
      if (&outer == &nested || into + kFieldBytes > outer.count * outer.chunkSize) continue;
      if (into / outer.chunkSize != (into + kFieldBytes - 1) / outer.chunkSize) continue;
      nested.inside = ChunkOfReflexive{outer.fieldOffset, into / outer.chunkSize};
      break;
    }
  }
}

// The fields lie in the meta's first 32768 bytes: only those are read.
std::int64_t ScannedBytes(std::int64_t metaSize) { return std::min(metaSize, kLargestFoundFieldOffset + 4); }

// The reflexives of a meta whose first ScannedBytes(metaSize) bytes are `fields`.
std::vector<FoundReflexive> ScanMeta(const std::uint8_t* fields, std::int64_t magic, std::int64_t metaOffset,
                                     std::int64_t metaSize) {
  auto found = Candidates(fields, ScannedBytes(metaSize), magic, metaOffset, metaSize);
  WorkOutSizes(found, metaOffset, metaOffset + metaSize);
  FindNesting(found, metaOffset);
  return found;
}

std::string Plural(std::int64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

}  // namespace

std::vector<FoundReflexive> FindReflexivesInMeta(const MapBytes& bytes, std::int64_t magic, std::int64_t metaOffset,
                                                 std::int64_t metaSize) {
  const auto fields = bytes.ReadBytes(metaOffset, ScannedBytes(metaSize));
  if (!fields) return {};
  return ScanMeta(fields->data(), magic, metaOffset, metaSize);
}

std::vector<std::vector<FoundReflexive>> FindReflexivesOfEveryTag(const MapSource& map) {
  std::vector<std::vector<FoundReflexive>> found(map.tags.size());
  if (!map.bytes) return found;
  std::vector<std::size_t> order(map.tags.size());
  for (std::size_t t = 0; t < order.size(); ++t) order[t] = t;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return map.tags[a].metaOffset < map.tags[b].metaOffset; });
  // Metas lie one after another: one window read takes in many of them.
  constexpr std::int64_t kWindow = 1 << 20;
  std::vector<std::uint8_t> window;
  std::int64_t windowStart = 0;
  for (const std::size_t t : order) {
    const TagEntry& tag = map.tags[t];
    if (tag.metaSize < 0 || !map.bytes->Contains(tag.metaOffset, tag.metaSize)) continue;
    const std::int64_t scanned = ScannedBytes(tag.metaSize);
    const auto held = static_cast<std::int64_t>(window.size());
    if (tag.metaOffset < windowStart || tag.metaOffset + scanned > windowStart + held) {
      windowStart = tag.metaOffset;
      window.resize(static_cast<std::size_t>(std::min(std::max(scanned, kWindow), map.size() - windowStart)));
      if (!map.bytes->Read(windowStart, static_cast<std::int64_t>(window.size()), window.data())) {
        window.clear();
        continue;
      }
    }
    found[t] = ScanMeta(window.data() + (tag.metaOffset - windowStart), map.magic, tag.metaOffset, tag.metaSize);
  }
  return found;
}

std::variant<Refusal, std::vector<FoundReflexive>> FindTagReflexives(const MapSource& map, const std::string& tagText) {
  const std::string offsetPart = OffsetPart(tagText);
  const auto metaOffset = HexToOffset(offsetPart);
  if (!metaOffset) return Refusal(kCheckFileOrOffset, reason::TagIsNoOffset(offsetPart));
  const auto tag = std::find_if(map.tags.begin(), map.tags.end(),
                                [&](const TagEntry& entry) { return entry.metaOffset == *metaOffset; });
  if (tag == map.tags.end()) {
    return Refusal(kCheckFileOrOffset, "no tag of the map's index has its meta at " + DisplayHex(*metaOffset) +
                                           ": choose a tag from the tag list");
  }
  if (tag->metaSize < 0 || !map.bytes || !map.bytes->Contains(tag->metaOffset, tag->metaSize)) {
    return Refusal(kCheckFileOrOffset, "the tag's meta, " + DecimalText(tag->metaSize) + " bytes from " +
                                           DecimalText(tag->metaOffset) + ", runs past the end of the map, which has " +
                                           DecimalText(map.size()) + " bytes");
  }
  return FindReflexivesInMeta(*map.bytes, map.magic, tag->metaOffset, tag->metaSize);
}

std::string SummaryOf(const FoundReflexive& found) {
  return std::to_string(found.fieldOffset) + ": " + Plural(found.count, "chunk") + " of " +
         (found.sizeExact ? "" : "at most ") + Plural(found.chunkSize, "byte");
}

}  // namespace quillmark
