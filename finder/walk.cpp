// A class's fields, level by level. The chunks of a reflexive are walked where
// their size is exact; and where it is only bounded but the reflexive has one
// chunk and nothing but zeros can follow its bytes in the gap (the grown room's
// free bytes, or a chunk that ends in zeros), over its bytes up to those zeros:
// every field's pointer ends in a byte that is not zero, so no walk leaves the
// chunk. Levels go on as deep as the data goes; a field already walked to is not
// walked again, which ends loops of pointers.
#include "finder/walk.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "finder/finder.h"
#include "mapimage/map_format.h"

namespace quillmark::finder {
namespace {

using map_format::kReflexiveCountBefore;

// Blocks a removed chunk's nested reflexives left, walked back over one by one.
constexpr int kMostBlocksLeftBehind = 1024;

std::uint64_t MetaAndField(int meta, std::int64_t field) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(meta)) << 32 | static_cast<std::uint32_t>(field);
}

std::int64_t RoundUpToWords(std::int64_t value) { return (value + kWordBytes - 1) / kWordBytes * kWordBytes; }

bool CoversItsOwnFields(std::int64_t field, std::int64_t block, std::int64_t count, std::int64_t gap) {
  const std::int64_t fields = field - kReflexiveCountBefore;
  return fields < block + count * (gap / count) && block < fields + kFieldBytes;
}

}  // namespace

ClassPass::ClassPass(MapRooms& rooms, Reader& reader, const EditTraces& traces, std::vector<int> metas)
    : rooms_(rooms), reader_(reader), traces_(traces), metas_(std::move(metas)) {}

int ClassPass::KeyOf(int parent, std::int64_t offset) {
  const auto key = keys_.emplace(std::make_pair(parent, offset), static_cast<int>(keys_.size()));
  return key.first->second;
}

// Tags of one class share their main struct: its length is the least one that a
// meta with a block (or an old copy) in it shows; the whole meta where none does.
std::int64_t ClassPass::MainStructLength() const {
  std::int64_t length = std::numeric_limits<std::int64_t>::max();
  for (const int meta : metas_) {
    const Room& room = rooms_.room(meta);
    if (room.mainEnd < room.end) length = std::min(length, room.mainEnd - room.begin);
  }
  return length;
}

// The tag's own fields: those of its main struct, on its words and within
// Offset's reach. The main struct ends at the meta's first block or old copy, and
// no later than it ends in the other tags of the class.
void ClassPass::TopLevel(int meta, std::int64_t mainLength) {
  const Room& room = rooms_.room(meta);
  const std::int64_t mainEnd = std::min(room.mainEnd, room.begin + std::min(mainLength, room.end - room.begin));
  const auto [first, last] = rooms_.FieldsIn(room.begin, mainEnd);
  for (const Field* field = first; field != last; ++field) {
    const std::int64_t offset = field->at - room.begin;
    if (field->at + 4 > mainEnd || offset > kLargestFoundFieldOffset) break;
    if (field->count == 0 || field->offWords) continue;
    Instance instance;
    instance.group = meta;
    instance.at = *field;
    instance.key = KeyOf(-1, offset);
    instances_.push_back(instance);
  }
}

const Zeros& ClassPass::ZerosOfGap(std::int64_t block, std::int64_t end) {
  auto known = zeros_.find(block);
  if (known == zeros_.end() || known->second.first != end) {
    known = zeros_.insert_or_assign(block, std::make_pair(end, ZerosIn(reader_, block, end))).first;
  }
  return known->second.second;
}

// A run of zeros a chunk long inside the gap, before bytes nothing names: cleared
// chunks and, behind them, the blocks of the reflexives the removed chunks held.
// Only a reflexive whose chunks hold reflexives leaves those: the kept chunks
// before the run show a field (one a removal emptied held one too). Where the
// first such run begins, if any.
std::optional<std::int64_t> ClassPass::OrphansMayFollow(const Zeros& zeros, std::int64_t block, std::int64_t gap,
                                                        std::int64_t count) const {
  const std::int64_t shortest = kFieldBytes;
  for (const auto& [before, length] : zeros.runs) {
    if (before + length == gap || length < shortest || before < shortest * count || length * count < before) continue;
    const auto [first, last] = rooms_.FieldsIn(block, block + before);
    if (first != last) return before;
  }
  return std::nullopt;
}

// The gap, its zeros, and whether anything but chunks may lie in it: an old copy
// not found, the chunks a removal cleared, and behind them the blocks of their
// reflexives, which nothing names now; or the grown room's free bytes (any zeros
// at its end).
void ClassPass::Measure(Instance& instance) {
  const Room& room = rooms_.room(instance.at.room);
  const std::int64_t block = instance.at.block;
  const std::int64_t count = instance.at.count;
  const std::int64_t end = room.NextBoundary(block);
  Observation& seen = instance.seen;
  seen.block = block;
  seen.count = count;
  seen.gap = end - block;
  seen.sureGap = room.NextStart(block) - block;
  seen.boundGap = room.NextStartWithChunks(block) - block;
  seen.cutAtAnOldCopy = seen.gap < seen.sureGap;
  const auto& guesses = room.lists().oldCopyGuesses;
  const auto guess = std::upper_bound(guesses.begin(), guesses.end(), block);
  seen.likelyGap = guess != guesses.end() && *guess < end ? *guess - block : seen.gap;
  const Zeros& zeros = ZerosOfGap(block, end);
  seen.zeroTail = zeros.tail;
  const auto orphansFrom = OrphansMayFollow(zeros, block, seen.gap, count);
  instance.orphans = orphansFrom.has_value();
  instance.keptBytes = orphansFrom.value_or(seen.gap - seen.zeroTail);
  instance.tailCleared = !room.extra && TailMayBeCleared(seen.gap, count, seen.zeroTail);
  instance.dirtyRoom =
      room.oldCopyUnknown || block >= room.dirtyFrom ||
      std::binary_search(room.lists().dirtyGaps.begin(), room.lists().dirtyGaps.end(), block) ||
      std::binary_search(room.lists().oldCopiesNamed.begin(), room.lists().oldCopiesNamed.end(), block);
  const auto& disputedAt = room.lists().disputed;
  const auto disputed = std::upper_bound(disputedAt.begin(), disputedAt.end(), block);
  instance.disputedGap = disputed != disputedAt.end() && *disputed < end;
  bool clean =
      !instance.tailCleared && !instance.dirtyRoom && !instance.disputedGap && (!room.extra || seen.zeroTail == 0);
  if (instance.parent >= 0) clean = clean && !instances_[static_cast<std::size_t>(instance.parent)].lostChunks;
  seen.clean = clean && !instance.orphans;
  seen.zerosInside = clean && instance.orphans;
  // Where a removal may have left blocks behind the chunks, or anything else may
  // lie in the gap, two chunks show no size: the pair of fields that lies one
  // chunk apart may be a kept chunk's and one of the bytes behind it. A third
  // chunk that repeats them does.
  if (seen.clean || count > 2) seen.stride = StrideOf(instance);
}

// Where a block of two chunks or more holds a field at the same offset in every
// chunk (or there the 8 zero bytes of one with no chunks), the fields repeat at
// the chunk size. Taken only where it is the one such size with the chunks
// covering every byte in the gap that is not zero, the last chunk holding some,
// and no more than the gap: a size a whole number of times too small leaves
// bytes behind its chunks, one too large leaves its last chunks in the zeros.
std::optional<std::int64_t> ClassPass::StrideOf(const Instance& instance) {
  const Observation& seen = instance.seen;
  const std::int64_t count = seen.count;
  if (count < 2 || instance.dirtyRoom) return std::nullopt;
  // The chunks cover every byte before the zeros that end the gap, and the last
  // of them holds some of those bytes. Where a removal may have left blocks
  // behind cleared chunks, they cover those before the zeros at least, and the
  // zeros may be theirs; but a field of theirs is no empty one.
  const std::int64_t used = instance.orphans ? instance.keptBytes : seen.gap - seen.zeroTail;
  const std::int64_t cleared = instance.orphans ? seen.block + instance.keptBytes : kNever;
  const std::int64_t lowest = std::max(kFieldBytes, (used + count - 1) / count);
  const std::int64_t highest =
      instance.orphans ? seen.gap / count : std::min(seen.gap / count, (used - 1) / (count - 1));
  if (lowest > highest) return std::nullopt;
  const std::int64_t block = seen.block;
  const auto [first, last] = rooms_.FieldsIn(block, block + std::min(seen.gap, 2 * highest + 4));
  const auto emptyField = [&](std::int64_t at) {
    std::uint8_t bytes[kFieldBytes];
    return at - kReflexiveCountBefore < cleared && reader_.Read(at - kReflexiveCountBefore, kFieldBytes, bytes) &&
           std::all_of(std::begin(bytes), std::end(bytes), [](std::uint8_t b) { return b == 0; });
  };
  std::optional<std::int64_t> found;
  for (const Field* a = first; a != last && a->at < block + highest; ++a) {
    const std::int64_t offset = a->at - block;
    if (offset < kReflexiveCountBefore) continue;
    for (const Field* b = a + 1; b != last; ++b) {
      const std::int64_t size = b->at - a->at;
      if (size > highest) break;
      if (size < lowest || offset + 4 > size || (found && *found == size)) continue;
      bool everyChunk = true;
      for (std::int64_t k = 2; k < count && everyChunk; ++k) {
        const std::int64_t at = a->at + k * size;
        everyChunk = rooms_.FieldAt(at) != nullptr || emptyField(at);
      }
      if (!everyChunk) continue;
      if (found) return std::nullopt;  // two sizes would do
      found = size;
    }
  }
  if (found && !EveryFieldRepeats(block, count, *found, emptyField)) return std::nullopt;
  return found;
}

// Chunks of one reflexive share their layout: each field the chunks hold lies at
// its offset in the chunks beside it too (or there the 8 zero bytes of one with no
// chunks), and no field's count and pointer cross from one chunk into the next.
// With two chunks, one pair of fields a chunk apart may be chance: a kept
// chunk's field and one of a block a removal left behind it.
template <typename EmptyField>
bool ClassPass::EveryFieldRepeats(std::int64_t block, std::int64_t count, std::int64_t size,
                                  const EmptyField& emptyField) const {
  const auto [first, last] = rooms_.FieldsIn(block, block + count * size);
  const auto there = [&](std::int64_t at) { return rooms_.FieldAt(at) != nullptr || emptyField(at); };
  for (const Field* field = first; field != last; ++field) {
    const std::int64_t into = field->at - block;
    const std::int64_t chunk = into / size;
    if (into % size < kReflexiveCountBefore || into % size + kWordBytes > size) return false;
    if (chunk > 0 && !there(field->at - size)) return false;
    if (chunk + 1 < count && !there(field->at + size)) return false;
  }
  return true;
}

void ClassPass::Decide(const std::vector<std::size_t>& level) {
  std::vector<std::size_t> byKey(level);
  std::stable_sort(byKey.begin(), byKey.end(),
                   [&](std::size_t a, std::size_t b) { return instances_[a].key < instances_[b].key; });
  std::vector<std::pair<std::vector<std::size_t>::iterator, std::vector<std::size_t>::iterator>> ranges;
  std::vector<std::vector<Observation>> observations;
  for (auto at = byKey.begin(); at != byKey.end();) {
    const int key = instances_[*at].key;
    const auto end = std::find_if(at, byKey.end(), [&](std::size_t i) { return instances_[i].key != key; });
    // One observation a block: copies of a chunk name one block.
    std::vector<Observation> seenOfKey;
    seenOfKey.reserve(static_cast<std::size_t>(end - at));
    for (auto i = at; i != end; ++i) seenOfKey.push_back(instances_[*i].seen);
    std::stable_sort(seenOfKey.begin(), seenOfKey.end(), [](const Observation& a, const Observation& b) {
      return a.block != b.block ? a.block < b.block : a.count < b.count;
    });
    std::vector<Observation> merged;
    for (const Observation& seen : seenOfKey) {
      if (merged.empty() || merged.back().block != seen.block || merged.back().count != seen.count) {
        merged.push_back(seen);
        continue;
      }
      Observation& same = merged.back();
      same.clean = same.clean && seen.clean;
      same.zerosInside = same.zerosInside && seen.zerosInside;
      if (same.stride != seen.stride) same.stride.reset();
    }
    seenOfKey = std::move(merged);
    ranges.emplace_back(at, end);
    observations.push_back(std::move(seenOfKey));
    at = end;
  }
  const std::vector<SizeDecision> decided = DecideSizes(observations);
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    for (auto i = ranges[k].first; i != ranges[k].second; ++i) instances_[*i].decided = decided[k];
  }
}

// Whether chunks of a reflexive went, weighed once its size is decided. With an
// exact size, its gap holds more than its chunks only where something went (or
// lies there that nothing names); without one, zeros a chunk long in its gap may
// be cleared chunks or the chunks' own. In the grown room cleared chunks look like
// its free bytes, and only an old copy that still matches all of them tells that
// none went. A reflexive that lost chunks holding reflexives of their own left
// their blocks behind, anywhere after its block (where a tag's nested blocks
// follow all of its own, far from it): every gap from there on may hold them.
// True where that moved where a room's gaps stop being clean.
bool ClassPass::WeighWhatWent(const std::vector<std::size_t>& level) {
  const auto chunkBytes = [&](const Instance& instance) {
    const SizeDecision& decided = instance.decided;
    return decided.exact ? instance.seen.count * *decided.size : instance.seen.gap - instance.seen.zeroTail;
  };
  std::vector<int> holderKeys;
  for (const std::size_t i : level) {
    const Instance& instance = instances_[i];
    const auto [first, last] = rooms_.FieldsIn(instance.seen.block, instance.seen.block + chunkBytes(instance));
    if (first != last) holderKeys.push_back(instance.key);
  }
  std::sort(holderKeys.begin(), holderKeys.end());
  bool moved = false;
  for (const std::size_t i : level) {
    Instance& instance = instances_[i];
    const Observation& seen = instance.seen;
    const Room& room = rooms_.room(instance.at.room);
    bool lost = false;
    if (room.extra) {
      lost = traces_.WholeOldCopyOf(instance.at.at) == nullptr ||
             (instance.decided.exact && seen.gap - seen.zeroTail > chunkBytes(instance));
    } else if (instance.decided.exact) {
      lost = seen.gap > chunkBytes(instance);
    } else {
      lost = instance.orphans || instance.tailCleared;
    }
    instance.lostChunks = lost;
    if (instance.parent >= 0) {
      instance.lostChunks = lost || instances_[static_cast<std::size_t>(instance.parent)].lostChunks;
    }
    if (!lost || !std::binary_search(holderKeys.begin(), holderKeys.end(), instance.key)) continue;
    moved = MarkWhereOrphansMayLie(instance, chunkBytes(instance)) || moved;
  }
  return moved;
}

// The blocks of a removed chunk's reflexives lie among those of the kept chunks'
// (in the gaps of their blocks, which the holder's loss marks unclean), or, for
// the removed first chunks, just before the first of them: in the gap of the
// block before it, which may be any block of the tag's (where nested blocks
// follow all of the tag's own, the last of those), and, where they nest, in the
// gaps before that up to a block something else names. Where no kept chunk names
// a block, they may lie anywhere after the holder's.
bool ClassPass::MarkWhereOrphansMayLie(const Instance& holder, std::int64_t chunkBytes) {
  std::vector<std::pair<int, std::int64_t>> firstChildren;  // (room, least block)
  const auto [first, last] = rooms_.FieldsIn(holder.seen.block, holder.seen.block + chunkBytes);
  for (const Field* field = first; field != last; ++field) {
    if (field->count == 0 || rooms_.room(field->room).extra) continue;
    const auto known = std::find_if(firstChildren.begin(), firstChildren.end(),
                                    [&](const auto& child) { return child.first == field->room; });
    if (known == firstChildren.end()) {
      firstChildren.emplace_back(field->room, field->block);
    } else {
      known->second = std::min(known->second, field->block);
    }
  }
  bool moved = false;
  if (firstChildren.empty()) {
    Room& room = rooms_.room(holder.at.room);
    if (!room.extra && holder.seen.block + 1 < room.dirtyFrom) {
      room.dirtyFrom = holder.seen.block + 1;
      moved = true;
    }
    return moved;
  }
  for (const auto& [r, child] : firstChildren) {
    // Copies of a holder name one block: its stretch is weighed once a pass.
    if (!walkedBack_.insert({r, child, holder.seen.block}).second) continue;
    Room& room = rooms_.room(r);
    const auto& starts = room.starts();
    const auto before = std::lower_bound(starts.begin(), starts.end(), child);
    if (before == starts.begin()) continue;
    // The removed chunks' nested blocks end where the first kept chunk's begin,
    // and may nest in turn. Back from there, a block that only fields between
    // the holder's block and that child name may be one of them: the gap before
    // it may hold more.
    const bool holderBefore = r == holder.at.room && holder.seen.block < child;
    const std::int64_t firstChild = child;
    const auto leftBehind = [&](const Field* f) { return f->at >= holder.seen.block && f->at < firstChild; };
    int walked = 0;
    for (auto at = before; at != starts.begin();) {
      --at;
      // The holder's own gap: its zeros and what lies behind them are its own to weigh.
      if (*at == holder.seen.block && r == holder.at.room) break;
      // A stretch of more blocks than a map's nesting makes: every gap from here
      // on may hold what the removal left.
      if (++walked > kMostBlocksLeftBehind) {
        if (*at < room.dirtyFrom) room.dirtyFrom = *at, moved = true;
        break;
      }
      auto& dirtyGaps = room.WritableLists().dirtyGaps;
      const auto dirty = std::lower_bound(dirtyGaps.begin(), dirtyGaps.end(), *at);
      if (dirty == dirtyGaps.end() || *dirty != *at) {
        dirtyGaps.insert(dirty, *at);
        moved = true;
      }
      const auto naming = rooms_.FieldsNaming(*at);
      if (!holderBefore || naming.empty() || !std::all_of(naming.begin(), naming.end(), leftBehind)) break;
    }
  }
  return moved;
}

// The chunk size a holder's chunks are walked at: its size where exact; the bytes
// of its one chunk up to the zeros behind them, where nothing else can lie there
// (before zeros that may be chunks a removal cleared, the bytes are the chunk's
// whichever they are); 0: not walked.
std::int64_t ClassPass::WalkableSize(const Instance& holder) const {
  const SizeDecision& decided = holder.decided;
  if (decided.dataReference || decided.seenThroughAnother || !decided.size || *decided.size < kFieldBytes) return 0;
  if (decided.exact) return *decided.size;
  const Observation& seen = holder.seen;
  if (seen.count != 1 || holder.dirtyRoom || seen.cutAtAnOldCopy || seen.shared) return 0;
  return std::min(*decided.size, RoundUpToWords(holder.keptBytes));
}

// A field in a chunk: one the scan kept, or, where the scan could not see it (off
// the words of the grown room, in a room not read), one its bytes make.
std::optional<Field> ClassPass::NestedBehind(std::int64_t at) {
  std::uint8_t bytes[kFieldBytes];
  if (!reader_.Read(at - kReflexiveCountBefore, kFieldBytes, bytes)) return std::nullopt;
  auto field = rooms_.FieldFromBytes(at, bytes, true);
  if (!field || field->count == 0 || field->room != rooms_.extra()) return std::nullopt;
  const Room& target = rooms_.room(field->room);
  const std::int64_t gap = target.NextStart(field->block) - field->block;
  if (gap < field->count || CoversItsOwnFields(at, field->block, field->count, gap)) return std::nullopt;
  return field;
}

std::optional<Field> ClassPass::ChildAt(std::int64_t at) {
  if (const Field* kept = rooms_.FieldAt(at)) {
    if (kept->count == 0) return std::nullopt;
    return *kept;
  }
  // The scan saw every field on a meta's words and every half word of the grown room.
  const int room = rooms_.RoomOf(at - kReflexiveCountBefore, kFieldBytes);
  if (room >= 0 && rooms_.room(room).read &&
      (at - rooms_.room(room).begin) % (rooms_.room(room).extra ? 2 : kWordBytes) == 0) {
    return std::nullopt;
  }
  std::uint8_t bytes[kFieldBytes];
  if (!reader_.Read(at - kReflexiveCountBefore, kFieldBytes, bytes)) return std::nullopt;
  auto field = rooms_.FieldFromBytes(at, bytes);
  if (!field || field->count == 0) return std::nullopt;
  // A meta's chunks name blocks of that meta or of the grown room only.
  if (room >= 0 && !rooms_.room(room).extra && field->room != room && field->room != rooms_.extra())
    return std::nullopt;
  if (room >= 0 && !rooms_.room(room).extra && field->room == room && field->block <= at) return std::nullopt;
  const Room& target = rooms_.room(field->room);
  if (!target.read) return std::nullopt;
  const std::int64_t gap = target.NextStart(field->block) - field->block;
  if (gap < field->count || CoversItsOwnFields(at, field->block, field->count, gap)) return std::nullopt;
  if (!target.HasStart(field->block)) newStarts_.emplace_back(field->room, field->block);
  return field;
}

void ClassPass::Walk(std::size_t h, std::vector<Instance>& found) {
  const std::int64_t size = WalkableSize(instances_[h]);
  if (size == 0) return;
  instances_[h].walkedSize = size;
  const Instance holder = instances_[h];
  const std::int64_t stride = holder.decided.exact ? size : 0;
  const auto take = [&](const Field& child, std::int64_t k, std::int64_t r) {
    Instance instance;
    instance.group = holder.group;
    instance.at = child;
    instance.parent = static_cast<int>(h);
    instance.chunk = k;
    instance.key = KeyOf(holder.key, r);
    found.push_back(instance);
  };
  const int room = holder.at.room;
  const Room& holding = rooms_.room(room);
  struct Behind {
    Field field;
    std::int64_t chunk;
    std::int64_t offset;
  };
  std::vector<Behind> behind;
  for (std::int64_t k = 0; k < holder.at.count && !reader_.failure(); ++k) {
    const std::int64_t chunk = holder.at.block + k * stride;
    // Where the scan saw every word of the chunk, its kept fields are the chunk's.
    const std::int64_t step = holding.extra ? 2 : kWordBytes;
    if (holding.read && (chunk - holding.begin) % step == 0) {
      const auto [first, last] = rooms_.FieldsIn(chunk + kReflexiveCountBefore, chunk + size - 3);
      std::unordered_set<std::int64_t> kept;
      for (const Field* field = first; field != last; ++field) {
        const std::int64_t r = field->at - chunk;
        kept.insert(r);
        if (r % kWordBytes == 0 && field->count > 0) take(*field, k, r);
      }
      // A live chunk of the grown room may name nested blocks a deep copy put
      // behind the chunks, which the scan (holding the grown room to its growths'
      // steps) did not keep.
      if (holding.extra) {
        for (std::int64_t r = kReflexiveCountBefore; r + 4 <= size; r += kWordBytes) {
          if (kept.count(r) == 0) {
            if (const auto child = NestedBehind(chunk + r)) behind.push_back({*child, k, r});
          }
        }
      }
      continue;
    }
    for (std::int64_t r = kReflexiveCountBefore; r + 4 <= size; r += kWordBytes) {
      if (const auto child = ChildAt(chunk + r)) take(*child, k, r);
    }
  }
  // A deep copy lays the nested blocks right behind the chunks, the first where
  // the chunks end: fields whose blocks begin elsewhere are the chunks' bytes.
  if (behind.empty() || !holder.decided.exact) return;
  const auto first = std::min_element(behind.begin(), behind.end(),
                                      [](const Behind& a, const Behind& b) { return a.field.block < b.field.block; });
  if (first->field.block != holder.at.block + holder.at.count * size) return;
  for (const Behind& child : behind) {
    Room& target = rooms_.room(child.field.room);
    if (!target.HasStart(child.field.block)) newStarts_.emplace_back(child.field.room, child.field.block);
    take(child.field, child.chunk, child.offset);
  }
}

std::optional<ClassPass::Stop> ClassPass::Run(std::size_t mostInstances) {
  const std::int64_t mainLength = MainStructLength();
  // About one instance for each field its metas hold, nested ones too: made at
  // that size rather than doubled towards it, a few hundred bytes each.
  std::size_t fieldsInMetas = 0;
  for (const int meta : metas_) {
    const auto [first, last] = rooms_.FieldsIn(rooms_.room(meta).begin, rooms_.room(meta).end);
    fieldsInMetas += static_cast<std::size_t>(last - first);
  }
  instances_.reserve(std::min(fieldsInMetas, mostInstances));
  for (const int meta : metas_) TopLevel(meta, mainLength);
  std::vector<std::size_t> level(instances_.size());
  for (std::size_t i = 0; i < level.size(); ++i) level[i] = i;
  for (const Instance& instance : instances_) seen_.push_back(MetaAndField(instance.group, instance.at.at));
  std::sort(seen_.begin(), seen_.end());
  for (int depth = 0; !level.empty() && !reader_.failure(); ++depth) {
    if (depth > kDeepestNesting) return Stop::TooDeep;
    for (bool again = true; again;) {
      for (const std::size_t i : level) Measure(instances_[i]);
      Decide(level);
      again = WeighWhatWent(level);
    }
    std::vector<Instance> found;
    for (const std::size_t i : level) Walk(i, found);
    // Each field once: copies of a chunk lead to one nested block, and a loop of
    // pointers back to where it began.
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return MetaAndField(found[a].group, found[a].at.at) < MetaAndField(found[b].group, found[b].at.at);
    });
    std::vector<std::uint64_t> added;
    level.clear();
    for (const std::size_t i : order) {
      const std::uint64_t id = MetaAndField(found[i].group, found[i].at.at);
      if ((!added.empty() && added.back() == id) || std::binary_search(seen_.begin(), seen_.end(), id)) continue;
      added.push_back(id);
      level.push_back(instances_.size());
      instances_.push_back(found[i]);
    }
    if (instances_.size() > mostInstances) return Stop::TooMany;
    std::sort(level.begin(), level.end());
    const std::size_t before = seen_.size();
    seen_.insert(seen_.end(), added.begin(), added.end());
    std::inplace_merge(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(before), seen_.end());
  }
  return std::nullopt;
}

std::vector<std::pair<int, std::int64_t>> ClassPass::FalseStarts() const {
  std::vector<std::pair<std::int64_t, std::int64_t>> data;  // [begin, end) of each data block in the metas
  for (const Instance& instance : instances_) {
    const bool inAMeta = std::binary_search(metas_.begin(), metas_.end(), instance.at.room);
    if (instance.decided.dataReference && inAMeta) {
      data.emplace_back(instance.at.block, instance.at.block + instance.at.count);
    }
  }
  std::sort(data.begin(), data.end());
  // The farthest end of the blocks that begin at or before each: a field lies in
  // one where that of the last such block reaches past it.
  std::vector<std::int64_t> farthest(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) farthest[i] = std::max(data[i].second, i ? farthest[i - 1] : 0);
  const auto insideData = [&](const Field* field) {
    const std::int64_t from = field->at - kReflexiveCountBefore;
    const auto after = std::upper_bound(data.begin(), data.end(), std::make_pair(from, kNever));
    return after != data.begin() &&
           farthest[static_cast<std::size_t>(after - data.begin() - 1)] >= field->at + kWordBytes;
  };
  // Each stretch of data once, however many blocks and copies overlap in it.
  std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
  for (const auto& block : data) {
    if (!stretches.empty() && block.first <= stretches.back().second) {
      stretches.back().second = std::max(stretches.back().second, block.second);
    } else {
      stretches.push_back(block);
    }
  }
  std::vector<std::pair<int, std::int64_t>> none;
  for (const auto& [begin, end] : stretches) {
    const auto [first, last] = rooms_.FieldsIn(begin + kReflexiveCountBefore, end - kWordBytes + 1);
    for (const Field* field = first; field != last; ++field) {
      if (field->count == 0 || !std::binary_search(metas_.begin(), metas_.end(), field->room)) continue;
      const auto naming = rooms_.FieldsNaming(field->block);
      if (std::all_of(naming.begin(), naming.end(), insideData)) none.emplace_back(field->room, field->block);
    }
  }
  std::sort(none.begin(), none.end());
  none.erase(std::unique(none.begin(), none.end()), none.end());
  return none;
}

// Where an old copy was not found, the main struct may seem to take it in. A field
// of the main struct never shares its block with a reflexive in a chunk: one that
// does is a field of such a copy, dropped with what was found in its chunks.
std::vector<bool> ClassPass::StaleOwnFields(const std::vector<std::size_t>& ofTheMeta) const {
  std::vector<bool> stale(ofTheMeta.size(), false);
  if (ofTheMeta.empty() || !rooms_.room(instances_[ofTheMeta.front()].group).oldCopyUnknown) return stale;
  std::unordered_set<std::int64_t> nestedBlocks;
  for (const std::size_t i : ofTheMeta) {
    if (instances_[i].parent >= 0) nestedBlocks.insert(instances_[i].at.block);
  }
  // A parent comes before the fields in its chunks.
  std::unordered_map<std::size_t, bool> staleAt;
  for (std::size_t n = 0; n < ofTheMeta.size(); ++n) {
    const Instance& instance = instances_[ofTheMeta[n]];
    stale[n] = instance.parent < 0 ? nestedBlocks.count(instance.at.block) > 0
                                   : staleAt[static_cast<std::size_t>(instance.parent)];
    staleAt[ofTheMeta[n]] = stale[n];
  }
  return stale;
}

std::vector<FoundReflexive> ClassPass::Listed(int meta, std::int64_t metaOffset) {
  if (byMeta_.size() != instances_.size()) {
    byMeta_.resize(instances_.size());
    for (std::size_t i = 0; i < byMeta_.size(); ++i) byMeta_[i] = i;
    std::stable_sort(byMeta_.begin(), byMeta_.end(),
                     [&](std::size_t a, std::size_t b) { return instances_[a].group < instances_[b].group; });
  }
  const auto first = std::lower_bound(byMeta_.begin(), byMeta_.end(), meta,
                                      [&](std::size_t i, int m) { return instances_[i].group < m; });
  const auto last =
      std::upper_bound(first, byMeta_.end(), meta, [&](int m, std::size_t i) { return m < instances_[i].group; });
  const std::vector<std::size_t> ofTheMeta(first, last);
  const std::vector<bool> stale = StaleOwnFields(ofTheMeta);
  std::vector<FoundReflexive> found;
  for (std::size_t n = 0; n < ofTheMeta.size(); ++n) {
    const Instance& instance = instances_[ofTheMeta[n]];
    if (instance.decided.dataReference || stale[n]) continue;
    FoundReflexive reflexive;
    reflexive.fieldOffset = instance.at.at - metaOffset;
    reflexive.count = instance.at.count;
    reflexive.blockOffset = instance.at.block;
    reflexive.chunkSize = instance.decided.size;
    reflexive.sizeExact = instance.decided.exact;
    if (instance.parent >= 0) {
      const Instance& holder = instances_[static_cast<std::size_t>(instance.parent)];
      reflexive.inside = ChunkOfReflexive{holder.at.at - metaOffset, instance.chunk};
      if (reflexive.fieldOffset < kReflexiveCountBefore || reflexive.fieldOffset > kLargestFoundFieldOffset) {
        const std::int64_t chunk = holder.at.block + instance.chunk * holder.walkedSize;
        reflexive.reach = ReachOfField{chunk, instance.at.at - chunk};
      }
    }
    found.push_back(reflexive);
  }
  std::sort(found.begin(), found.end(),
            [](const FoundReflexive& a, const FoundReflexive& b) { return a.fieldOffset < b.fieldOffset; });
  return found;
}

}  // namespace quillmark::finder
