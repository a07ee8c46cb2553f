// A size is exact only where the tightest estimate is one that nothing but
// chunks can explain. That rule lets a single clean block decide for a class of
// edited tags (their gaps are larger, never smaller), and makes two tags whose
// gaps disagree give a bound: gaps of 24 and 21 bytes for 2 chunks give "at most
// 10", not 12; gaps of 20 and 24 give 10 exactly.
#include "finder/sizes.h"

#include <algorithm>
#include <limits>

namespace quillmark::finder {
namespace {

constexpr std::int64_t kSmallestChunk = 2;
constexpr std::int64_t kUnsureDataBytes = 12;
// Raw data is padded with zeros to a multiple of 4 or of 16 bytes.
constexpr std::int64_t kDataAlignments[] = {4, 16};

std::int64_t RoundUp(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

// K bytes of data padded, and nothing else: the gap is K rounded up, and zeros
// fill what lies past the K bytes.
bool PaddedLikeData(const Observation& seen) {
  return std::any_of(std::begin(kDataAlignments), std::end(kDataAlignments), [&](std::int64_t alignment) {
    return seen.gap == RoundUp(seen.count, alignment) && seen.zeroTail >= seen.gap - seen.count;
  });
}

// A data reference's count is its bytes: a gap with less than 2 bytes for each
// gives it away; a field whose every clean gap is its count padded is one too. A
// clean gap of whole chunks that is not the count padded is a reflexive's. Where
// no gap shows chunks alone, one whose gaps are mostly its count padded, or whose
// every gap gives under 12 bytes a chunk, cannot be told from one.
bool LooksLikeData(const std::vector<Observation>& observations) {
  const auto all = [&](auto&& test) { return std::all_of(observations.begin(), observations.end(), test); };
  const auto any = [&](auto&& test) { return std::any_of(observations.begin(), observations.end(), test); };
  const bool telling = any([](const Observation& seen) {
    return std::min(seen.gap, seen.likelyGap > 0 ? seen.likelyGap : seen.gap) < kSmallestChunk * seen.count;
  });
  if (telling || all(PaddedLikeData)) return true;
  const auto clean = [](const Observation& seen) { return seen.clean && !seen.cutAtAnOldCopy; };
  if (any(clean) && all([&](const Observation& seen) { return !clean(seen) || PaddedLikeData(seen); })) return true;
  if (any([&](const Observation& seen) {
        return clean(seen) && seen.gap % seen.count == 0 && !PaddedLikeData(seen);
      })) {
    return false;
  }
  const auto padded = std::count_if(observations.begin(), observations.end(), PaddedLikeData);
  if (2 * static_cast<std::size_t>(padded) > observations.size()) return true;
  return all([](const Observation& seen) { return seen.gap < kUnsureDataBytes * seen.count; });
}

}  // namespace

namespace {

// Gaps of two lengths or more that all hold whole chunks of one size: blocks of
// other counts agree, which leftovers of a removal in each would not.
std::optional<std::int64_t> AgreedSize(const std::vector<Observation>& observations, bool sharedToo) {
  if (observations.size() < 2) return std::nullopt;
  const Observation& first = observations.front();
  if (first.gap % first.count != 0) return std::nullopt;
  const std::int64_t size = first.gap / first.count;
  bool twoLengths = false;
  for (const Observation& seen : observations) {
    if (!(seen.clean || seen.zerosInside) || seen.cutAtAnOldCopy || (seen.shared && !sharedToo) ||
        seen.gap % seen.count != 0 || seen.gap / seen.count != size) {
      return std::nullopt;
    }
    twoLengths = twoLengths || seen.gap != first.gap;
  }
  if (!twoLengths) return std::nullopt;
  return size;
}

}  // namespace

SizeDecision DecideSize(const std::vector<Observation>& observations) {
  SizeDecision decision;
  if (observations.empty()) return decision;
  if (LooksLikeData(observations)) {
    decision.dataReference = true;
    return decision;
  }
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::int64_t tightest = kNone;
  std::int64_t bound = kNone;
  for (const Observation& seen : observations) {
    tightest = std::min(tightest, seen.stride.value_or(seen.gap / seen.count));
    bound = std::min(bound, std::max(seen.sureGap, seen.boundGap) / seen.count);
  }
  const auto explains = [&](const Observation& seen) {
    if (seen.stride) return *seen.stride == tightest;
    return seen.clean && !seen.shared && !seen.cutAtAnOldCopy && seen.gap % seen.count == 0 &&
           seen.gap / seen.count == tightest;
  };
  decision.exact = tightest >= kSmallestChunk && (std::any_of(observations.begin(), observations.end(), explains) ||
                                                  AgreedSize(observations, false) == tightest);
  // Fields that repeat at a stride no smaller size divides: the chunks are not
  // of the tightest size, and the block start that cut its gap short is bytes
  // that look like a field. Neither gives the size then; the stride bounds it.
  std::int64_t stride = 0;
  for (const Observation& seen : observations) {
    if (tightest >= kSmallestChunk && seen.stride && *seen.stride % tightest != 0) {
      stride = std::max(stride, *seen.stride);
    }
  }
  if (stride > 0) {
    decision.exact = false;
    bound = bound == kNone ? stride : std::max(bound, stride);
  }
  // A clean gap whose chunks' fields repeat at its whole chunks gives their size
  // twice over: a smaller stride elsewhere is that of chunks that hold two fields
  // (a reflexive, then a data reference 8 bytes on), not the chunks' size.
  const auto contradicts = [&](const Observation& seen) {
    return seen.clean && !seen.shared && !seen.cutAtAnOldCopy && seen.stride && seen.gap % seen.count == 0 &&
           seen.gap / seen.count == *seen.stride && *seen.stride > tightest;
  };
  if (tightest >= kSmallestChunk && std::any_of(observations.begin(), observations.end(), contradicts)) {
    decision.exact = false;
  }
  if (decision.exact) {
    decision.size = tightest;
  } else if (bound >= 1 && bound != kNone) {
    decision.size = bound;
  }
  return decision;
}

namespace {

// The one size a chunk that every gap of the key holding nothing but chunks
// gives (where it shares them, its gap is the larger of the two blocks').
std::optional<std::int64_t> ConsistentSize(const std::vector<Observation>& observations) {
  std::optional<std::int64_t> size;
  for (const Observation& seen : observations) {
    if (!(seen.clean || seen.zerosInside) || seen.cutAtAnOldCopy) continue;
    if (seen.gap % seen.count != 0 || (size && *size != seen.gap / seen.count)) return std::nullopt;
    size = seen.gap / seen.count;
  }
  return size;
}

}  // namespace

std::vector<SizeDecision> DecideSizes(std::vector<std::vector<Observation>>& byKey) {
  std::vector<std::pair<std::int64_t, std::size_t>> namers;  // (block, key)
  for (std::size_t k = 0; k < byKey.size(); ++k) {
    for (const Observation& seen : byKey[k]) namers.emplace_back(seen.block, k);
  }
  std::sort(namers.begin(), namers.end());
  namers.erase(std::unique(namers.begin(), namers.end()), namers.end());
  // A key whose clean gaps give one size could own the block; one whose clean gaps
  // disagree cannot; one with no clean gap could.
  enum class Owning { Could, Cannot };
  std::vector<Owning> owning(byKey.size(), Owning::Could);
  std::vector<bool> consistent(byKey.size());
  for (std::size_t k = 0; k < byKey.size(); ++k) {
    consistent[k] = ConsistentSize(byKey[k]).has_value();
    const bool anyClean = std::any_of(byKey[k].begin(), byKey[k].end(), [](const Observation& seen) {
      return (seen.clean || seen.zerosInside) && !seen.cutAtAnOldCopy;
    });
    if (anyClean && !consistent[k]) owning[k] = Owning::Cannot;
  }
  // Each shared block's owner: the one key naming it whose gaps all give one size,
  // where every other key naming it cannot own it.
  std::vector<std::pair<std::int64_t, std::size_t>> owners;  // (block, owner or byKey.size())
  for (std::size_t i = 0; i < namers.size();) {
    std::size_t j = i;
    std::size_t owner = byKey.size();
    int could = 0;
    for (; j < namers.size() && namers[j].first == namers[i].first; ++j) {
      const std::size_t key = namers[j].second;
      if (owning[key] == Owning::Could) ++could, owner = key;
    }
    if (j - i > 1) owners.emplace_back(namers[i].first, could == 1 && consistent[owner] ? owner : byKey.size());
    i = j;
  }
  std::vector<SizeDecision> decided;
  decided.reserve(byKey.size());
  for (std::size_t k = 0; k < byKey.size(); ++k) {
    for (Observation& seen : byKey[k]) {
      const auto owner = std::lower_bound(owners.begin(), owners.end(), std::make_pair(seen.block, std::size_t{0}));
      seen.shared = owner != owners.end() && owner->first == seen.block && owner->second != k;
      if (seen.shared) seen.stride.reset();
    }
    decided.push_back(DecideSize(byKey[k]));
    decided.back().seenThroughAnother =
        std::any_of(byKey[k].begin(), byKey[k].end(), [](const Observation& seen) { return seen.shared; });
  }
  return decided;
}

}  // namespace quillmark::finder
