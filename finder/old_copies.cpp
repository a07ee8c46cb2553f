// Old copies are found by their bytes: an add in place only appends to a moved
// block, so the block still begins with the bytes its old copy holds. Removals
// are told by their zeros and by emptied fields, whose pointers still name where
// their blocks began.
#include "finder/old_copies.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "mapimage/little_endian.h"
#include "mapimage/map_format.h"

namespace quillmark::finder {
namespace {

using map_format::kReflexiveCountBefore;

// Fewer bytes than this could match by chance.
constexpr std::int64_t kShortestOldCopy = 8;
constexpr std::int64_t kPiece = 1 << 16;

bool AllZero(const std::uint8_t* from, const std::uint8_t* to) {
  return std::all_of(from, to, [](std::uint8_t b) { return b == 0; });
}

// A copy of a block that lost chunks before it moved: the kept chunks, the
// cleared ones (a word of zeros or more), then what the removal left behind them
// that nothing names (the blocks of the removed chunks' reflexives). Taken only
// after a match too long to be chance.
bool ClearedThenLeftBehind(const std::uint8_t* from, const std::uint8_t* to, std::int64_t matched) {
  if (matched < 2 * kShortestOldCopy || to - from < kShortestOldCopy) return false;
  return AllZero(from, from + kShortestOldCopy);
}

struct OldCopy {
  std::int64_t at = 0;
  bool whole = false;  // no chunks were cleared in it before the block moved
  bool named = false;  // a second reflexive on the block still names it
};

class OldCopyFinder {
 public:
  OldCopyFinder(MapRooms& rooms, Reader& reader, EditTraces& traces)
      : rooms_(rooms), reader_(reader), traces_(traces), grown_(rooms.room(rooms.extra())) {}

  void InMeta(int r);

 private:
  std::optional<OldCopy> Find(const Field& moved, const Room& meta, const std::vector<std::uint8_t>& bytes,
                              const std::set<std::int64_t>& boundaries);
  std::optional<std::int64_t> WhereACopyBegins(const Field& moved, const Room& meta,
                                               const std::vector<std::uint8_t>& bytes);
  void NoteWhatAMovedBlockNames(const Field& moved, const Room& meta, std::unordered_set<std::int64_t>& named);
  void NoteWhereCopiesMayBegin(const Field& moved, Room& meta, const std::vector<std::uint8_t>& bytes);
  std::int64_t MatchedLength(std::int64_t movedBlock, const std::vector<std::uint8_t>& block,
                             const std::vector<std::uint8_t>& bytes, std::int64_t at, std::int64_t limit) const;

  MapRooms& rooms_;
  Reader& reader_;
  EditTraces& traces_;
  const Room& grown_;
};

// An expanding add moves a block into the grown room and leaves its old copy
// where it was. The copy is no chunk bytes of the block whose gap now takes it in
// (or of the main struct, where the moved block was the meta's first): that gap
// ends where the copy is found. Where a copy is not found (the moved block was
// changed since), any gap of the meta may hold it.
void OldCopyFinder::InMeta(int r) {
  Room& meta = rooms_.room(r);
  std::vector<const Field*> moved;
  const auto [first, last] = rooms_.FieldsIn(meta.begin, meta.end);
  for (const Field* field = first; field != last; ++field) {
    if (field->room == rooms_.extra()) moved.push_back(field);
  }
  if (moved.empty()) return;
  std::vector<std::uint8_t> bytes;
  if (!reader_.ReadInto(meta.begin, meta.end - meta.begin, bytes)) return;
  std::set<std::int64_t> boundaries(meta.starts().begin(), meta.starts().end());
  boundaries.insert(meta.end);
  for (bool found = true; found && !moved.empty();) {
    found = false;
    for (auto copy = moved.begin(); copy != moved.end() && !reader_.failure(); ++copy) {
      const auto copied = Find(**copy, meta, bytes, boundaries);
      if (!copied) continue;
      const std::int64_t at = copied->at;
      if (copied->named) {
        // Its gap is now the moved block's old room too: it tells nothing of the
        // size of the chunks that stay.
        auto& named = meta.WritableLists().oldCopiesNamed;
        named.insert(std::upper_bound(named.begin(), named.end(), at), at);
        moved.erase(copy);
        found = true;
        break;
      }
      if (std::lower_bound(meta.starts().begin(), meta.starts().end(), at) == meta.starts().begin()) {
        meta.mainEnd = std::min(meta.mainEnd, at);
      } else {
        auto& copies = meta.WritableLists().oldCopies;
        copies.insert(std::upper_bound(copies.begin(), copies.end(), at), at);
      }
      boundaries.insert(at);
      if (copied->whole) traces_.wholeOldCopies.push_back({(*copy)->at, at, *boundaries.upper_bound(at) - at, r});
      // A copy that ends in zeros lost chunks to a removal before its block moved:
      // the blocks of their reflexives may still lie behind it.
      if (!copied->whole) meta.dirtyFrom = std::min(meta.dirtyFrom, at);
      moved.erase(copy);
      found = true;
      break;
    }
  }
  if (moved.empty()) return;
  meta.oldCopyUnknown = true;
  std::unordered_set<std::int64_t> named;
  for (const Field* field : moved) {
    NoteWhatAMovedBlockNames(*field, meta, named);
    // A copy changed since (a field of it now points elsewhere) still begins as
    // the block does: where that lies in the main struct, the struct ends.
    if (const auto start = WhereACopyBegins(*field, meta, bytes)) meta.mainEnd = std::min(meta.mainEnd, *start);
    NoteWhereCopiesMayBegin(*field, meta, bytes);
  }
  if (!meta.lists().oldCopyGuesses.empty()) {
    auto& guesses = meta.WritableLists().oldCopyGuesses;
    std::sort(guesses.begin(), guesses.end());
    guesses.erase(std::unique(guesses.begin(), guesses.end()), guesses.end());
  }
  // The first field that points where the moved blocks' fields point lies in an
  // old copy: the main struct ends before it.
  for (const Field* field = first; field != last && field->at < meta.mainEnd; ++field) {
    if (field->count > 0 && named.count(field->block) > 0) {
      meta.mainEnd = field->at - kReflexiveCountBefore;
      break;
    }
  }
}

// How far the old copy at `at` still holds the moved block's bytes. A removal
// or an add in a reflexive of the moved chunks since rewrote its count there
// and nothing else, or, where the add moved its block to the grown room, its
// pointer too: a field's count may differ where the moved block holds a field
// now, and its pointer where that field names the grown room, after a match
// too long to be chance.
std::int64_t OldCopyFinder::MatchedLength(std::int64_t movedBlock, const std::vector<std::uint8_t>& block,
                                          const std::vector<std::uint8_t>& bytes, std::int64_t at,
                                          std::int64_t limit) const {
  std::int64_t same = 0;
  for (;;) {
    while (same < limit && bytes[static_cast<std::size_t>(at + same)] == block[static_cast<std::size_t>(same)]) {
      ++same;
    }
    if (same == limit || same < kShortestOldCopy) return same;
    // The count that holds the byte that differs, and the pointer after it.
    const Field* recounted = nullptr;
    for (std::int64_t pointer = movedBlock + same + 1;
         recounted == nullptr && pointer <= movedBlock + same + kReflexiveCountBefore; ++pointer) {
      recounted = rooms_.FieldAt(pointer);
    }
    if (recounted == nullptr) return same;
    const std::int64_t pointer = recounted->at - movedBlock;
    const bool samePointer = pointer + kWordBytes <= limit &&
                             std::memcmp(bytes.data() + at + pointer, block.data() + pointer, kWordBytes) == 0;
    if (pointer + kWordBytes > limit || (!samePointer && recounted->room != rooms_.extra())) return same;
    same = pointer + kWordBytes;
  }
}

std::optional<std::int64_t> OldCopyFinder::WhereACopyBegins(const Field& moved, const Room& meta,
                                                            const std::vector<std::uint8_t>& bytes) {
  if (!grown_.Holds(moved.block, kShortestOldCopy)) return std::nullopt;
  std::uint8_t first[kShortestOldCopy];
  if (!reader_.Read(moved.block, kShortestOldCopy, first)) return std::nullopt;
  if (AllZero(std::begin(first), std::end(first))) return std::nullopt;
  const std::int64_t after = (moved.at - meta.begin + 2) / 2 * 2;
  for (std::int64_t at = after;
       meta.begin + at < meta.mainEnd && at + kShortestOldCopy <= static_cast<std::int64_t>(bytes.size()); at += 2) {
    if (std::memcmp(bytes.data() + at, first, kShortestOldCopy) == 0) return meta.begin + at;
  }
  return std::nullopt;
}

// Where the moved block's first bytes (a match too long to be chance) stand after
// its field: the places its changed old copy may begin. A few for each block.
void OldCopyFinder::NoteWhereCopiesMayBegin(const Field& moved, Room& meta, const std::vector<std::uint8_t>& bytes) {
  constexpr std::int64_t kMatched = 2 * kShortestOldCopy;
  constexpr int kMostGuesses = 64;
  if (!grown_.Holds(moved.block, kMatched)) return;
  std::uint8_t first[kMatched];
  if (!reader_.Read(moved.block, kMatched, first) || AllZero(std::begin(first), std::end(first))) return;
  const std::int64_t after = (moved.at - meta.begin + 2) / 2 * 2;
  int guesses = 0;
  for (std::int64_t at = after; at + kMatched <= static_cast<std::int64_t>(bytes.size()) && guesses < kMostGuesses;
       at += 2) {
    if (bytes[static_cast<std::size_t>(at)] != first[0] || std::memcmp(bytes.data() + at, first, kMatched) != 0) {
      continue;
    }
    meta.WritableLists().oldCopyGuesses.push_back(meta.begin + at);
    ++guesses;
  }
}

// Where an old copy was not found, the main struct may seem to take it in, and
// its fields pass for the tag's own. They point where the moved block's chunks
// point, which no field of the tag's own does.
void OldCopyFinder::NoteWhatAMovedBlockNames(const Field& moved, const Room& meta,
                                             std::unordered_set<std::int64_t>& named) {
  const std::int64_t end = grown_.NextStart(moved.block);
  std::vector<std::uint8_t> block;
  if (!reader_.ReadInto(moved.block, end - moved.block, block)) return;
  for (std::size_t at = kFieldBytes; at <= block.size(); at += 2) {
    const std::uint8_t* field = block.data() + at - kFieldBytes;
    const std::int64_t count = little_endian::Read32(field);
    if (count == 0 || count > kLargestFoundCount) continue;
    const std::int64_t pointsTo = little_endian::Read32(field + kReflexiveCountBefore) - rooms_.map().magic;
    if (meta.Holds(pointsTo, 1) || grown_.Holds(pointsTo, 1)) named.insert(pointsTo);
  }
}

// The old copy holds the bytes the moved block still begins with and runs up to a
// block's start, the meta's end or another old copy: the first place after the
// field, a whole number of half words into the meta, where the moved block's
// bytes stand up to such a boundary, not all zero, but for the chunks a removal
// cleared before the block moved: zeros. A copy shorter than kShortestOldCopy
// must match to the boundary byte for byte, and lie behind the main struct.
std::optional<OldCopy> OldCopyFinder::Find(const Field& moved, const Room& meta, const std::vector<std::uint8_t>& bytes,
                                           const std::set<std::int64_t>& boundaries) {
  const std::int64_t longest = std::min(grown_.end - moved.block, meta.end - meta.begin);
  if (longest < 2) return std::nullopt;
  std::vector<std::uint8_t> block;
  if (!reader_.ReadInto(moved.block, longest, block)) return std::nullopt;
  const auto nonZero = std::find_if(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; });
  const std::int64_t leadingZeros = nonZero - block.begin();
  const auto size = static_cast<std::int64_t>(bytes.size());
  const std::int64_t firstBlock = meta.starts().empty() ? meta.end : meta.starts().front();
  // Blocks lie after the fields that point to them, and an old copy is where no
  // block starts any more, but where a second reflexive on the block still names
  // it. The longest match wins, the first of equals: a short stretch of bytes can
  // match by chance.
  const std::int64_t after = std::max(kWordBytes, (moved.at - meta.begin + 2) / 2 * 2);
  std::optional<OldCopy> best;
  std::int64_t bestSame = 0;
  for (std::int64_t at = after; at + 2 <= size; at += 2) {
    if (bytes[static_cast<std::size_t>(at)] != block[0] || bytes[static_cast<std::size_t>(at + 1)] != block[1])
      continue;
    const std::int64_t start = meta.begin + at;
    const bool named = meta.HasStart(start);
    const std::int64_t length = *boundaries.upper_bound(start) - start;
    const std::int64_t same = MatchedLength(moved.block, block, bytes, at, std::min(length, longest));
    if (same <= leadingZeros || same <= bestSame) continue;
    if (same < kShortestOldCopy && (named || same != length || same < kWordBytes || start < firstBlock)) continue;
    const auto* rest = bytes.data() + at + same;
    if (!AllZero(rest, rest + (length - same)) && !ClearedThenLeftBehind(rest, rest + (length - same), same)) continue;
    best = OldCopy{start, same == length, named};
    bestSame = same;
  }
  return best;
}

// Where a removal surely left its traces in a room: an emptied field whose
// block's bytes are zero names where a removal of every chunk began. From there
// on any gap may hold blocks nothing names (where the tag's nested blocks follow
// all of its own, the blocks of a removed chunk's reflexives lie far from the
// block it was removed from). Zeros in a gap may be cleared chunks or the chunks'
// own: the class pass weighs those once sizes are decided (walk.h).
void MarkRemovals(MapRooms& rooms, int r) {
  Room& room = rooms.room(r);
  for (const std::int64_t start : room.starts()) {
    const auto naming = rooms.FieldsNaming(start);
    const bool emptied = std::any_of(naming.begin(), naming.end(), [](const Field* f) { return f->count == 0; });
    const std::int64_t cleared = std::min(room.NextBoundary(start), start + kFieldBytes);
    if (emptied && FirstNonZero(rooms.map().bytes, start, cleared) == cleared) {
      room.dirtyFrom = std::min(room.dirtyFrom, start);
      return;
    }
  }
}

}  // namespace

const WholeOldCopy* EditTraces::WholeOldCopyOf(std::int64_t field) const {
  const auto copy = std::lower_bound(wholeOldCopies.begin(), wholeOldCopies.end(), field,
                                     [](const WholeOldCopy& c, std::int64_t f) { return c.field < f; });
  return copy != wholeOldCopies.end() && copy->field == field ? &*copy : nullptr;
}

Zeros ZerosIn(Reader& reader, std::int64_t from, std::int64_t to) {
  Zeros zeros;
  std::int64_t run = 0;
  const auto endRun = [&](std::int64_t end) {
    if (run >= kWordBytes && end - run > 0) zeros.runs.emplace_back(end - run, run);
  };
  for (std::int64_t at = from; at < to; at += kPiece) {
    const std::int64_t count = std::min(kPiece, to - at);
    const std::uint8_t* piece = reader.View(at, count);
    if (piece == nullptr) return zeros;
    std::int64_t i = 0;
    while (i < count) {
      // Eight bytes at a time through the zeros and through bytes none of which is.
      if (i + 8 <= count) {
        std::uint64_t word = 0;
        std::memcpy(&word, piece + i, 8);
        if (word == 0) {
          run += 8;
          i += 8;
          continue;
        }
        const std::uint64_t zeroBytes = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
        if (zeroBytes == 0) {
          endRun(at - from + i);
          run = 0;
          i += 8;
          continue;
        }
      }
      if (piece[i] == 0) {
        ++run;
      } else {
        endRun(at - from + i);
        run = 0;
      }
      ++i;
    }
  }
  endRun(to - from);
  zeros.tail = run;
  return zeros;
}

bool TailMayBeCleared(std::int64_t gap, std::int64_t count, std::int64_t zeroTail) {
  for (std::int64_t removed = 1; 2 * removed <= zeroTail; ++removed) {
    const std::int64_t chunks = count + removed;
    if (gap % chunks == 0 && gap / chunks >= 2 && zeroTail >= removed * (gap / chunks)) return true;
  }
  return false;
}

EditTraces FindWhatEditsLeft(MapRooms& rooms, Reader& reader) {
  EditTraces traces;
  for (Room& room : rooms.rooms()) room.mainEnd = room.starts().empty() ? room.end : room.starts().front();
  if (rooms.extra() >= 0) {
    OldCopyFinder finder(rooms, reader, traces);
    for (int r = 0; r < rooms.extra(); ++r) {
      if (rooms.room(r).read) finder.InMeta(r);
    }
  }
  std::sort(traces.wholeOldCopies.begin(), traces.wholeOldCopies.end(),
            [](const WholeOldCopy& a, const WholeOldCopy& b) { return a.field < b.field; });
  for (int r = 0; r < static_cast<int>(rooms.rooms().size()); ++r) {
    if (rooms.room(r).read) MarkRemovals(rooms, r);
  }
  return traces;
}

}  // namespace quillmark::finder
