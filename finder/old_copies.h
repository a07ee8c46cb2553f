// What this program's edits leave in a map besides the chunks they name:
//  - an expanding add copies a block to the grown room and leaves the old copy
//    where it was, a stretch of bytes no field names any more;
//  - a removal clears the chunks it took out (zeros behind the kept ones) and
//    leaves the blocks of the reflexives in them behind, which nothing names now.
// Either may lie in a block's gap, where it is no chunk bytes. This pass finds the
// old copies it can, and marks the rooms where a removal left its traces.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "finder/rooms.h"

namespace quillmark::finder {

// The zero bytes of a stretch: those that end it, and its runs of a word or more.
struct Zeros {
  std::int64_t tail = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // bytes before each run, its length
};

[[nodiscard]] Zeros ZerosIn(Reader& reader, std::int64_t from, std::int64_t to);

// A removal clears the chunks it took out, behind the K it kept: a gap of K + r
// chunks of S bytes (S at least 2) that ends in r × S zeros or more could be
// that, for some r of 1 or more.
[[nodiscard]] bool TailMayBeCleared(std::int64_t gap, std::int64_t count, std::int64_t zeroTail);

// An old copy whose every byte still matches the moved block: no chunk of the
// block went between the growth and now, and the copy's length is what the
// block's chunks took then.
struct WholeOldCopy {
  std::int64_t field = 0;  // that moved the block
  std::int64_t at = 0;
  std::int64_t length = 0;
  int room = -1;
};

struct EditTraces {
  std::vector<WholeOldCopy> wholeOldCopies;  // by field
  const WholeOldCopy* WholeOldCopyOf(std::int64_t field) const;
};

// Finds the old copies in the metas read, each meta's main struct end, and where
// in each room a removal may have left cleared chunks and unnamed blocks.
[[nodiscard]] EditTraces FindWhatEditsLeft(MapRooms& rooms, Reader& reader);

}  // namespace quillmark::finder
