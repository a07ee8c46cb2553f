// Deciding a field's chunk size from what its blocks show. One field of a class's
// layout (a key: its offset in the main struct, then in each chunk that holds it)
// is seen once in every tag of the class, and, nested, once in every chunk that
// holds it: each block it names is one observation. Copies of a chunk keep its
// nested pointers, so several fields may name one block: that is still one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmark::finder {

// What one block shows of the size of its K chunks.
struct Observation {
  std::int64_t block = 0;
  std::int64_t count = 0;
  std::int64_t gap = 0;      // to the next block start or old copy
  std::int64_t sureGap = 0;  // to the next block start: K chunks never reach past it
  // To the next start a field with chunks names (an emptied one's pointer may lie
  // inside chunks): what bounds the size. Never below sureGap.
  std::int64_t boundGap = 0;
  std::int64_t zeroTail = 0;  // zero bytes that end the gap
  // To where an old copy not found may begin, if that lies in the gap: bytes
  // beyond it are likelier no chunks. Only a data reference is told by it.
  std::int64_t likelyGap = 0;
  bool clean = false;  // nothing but the K chunks can lie in the gap
  // Nothing but the chunks, or chunks a removal cleared and the blocks it left
  // behind them: the gap holds a run of zeros a chunk long, which the chunks' own
  // bytes may hold too.
  bool zerosInside = false;
  bool cutAtAnOldCopy = false;
  bool shared = false;  // a field of another key names the block too
  // The size that the K chunks' nested fields repeat at, where every chunk holds
  // one at the same offset and only zeros follow the chunks.
  std::optional<std::int64_t> stride;
};

struct SizeDecision {
  bool dataReference = false;
  std::optional<std::int64_t> size;  // exact, or the most it can be
  bool exact = false;
  // Its blocks are another key's too, and that key owns them (or no key can be
  // told to): its chunks are that key's bytes seen another way, not walked.
  bool seenThroughAnother = false;
};

// Each observation's estimate is its stride, or the gap's whole chunks; the size
// is exact where the least of them (no estimate can be below the real size: K
// chunks lie in every gap) is what a clean gap or a stride gives, or what gaps of
// two lengths or more that hold nothing else but zeros inside all give; otherwise
// it is bounded by the least sure gap (and no lower than a stride that size does
// not divide, which no gap can then decide). A field whose gaps give under 2 bytes a chunk in
// any block, or whose every gap is its count rounded up to 4 or 16 with zeros past
// it, is a data reference (a size, then a pointer to raw bytes padded with zeros);
// so is one that no gap shows as whole chunks alone, where most gaps are padded
// data or every gap gives under 12 bytes a chunk.
[[nodiscard]] SizeDecision DecideSize(const std::vector<Observation>& observations);

// The sizes of several keys at once, each from its observations. A block that
// fields of two keys name (a second reflexive that points at another's block) is
// seen two ways: its gap is the larger of the two, and gives a size only to the
// one key naming it whose every clean gap gives one size; the other's chunks may
// be any size that fits.
[[nodiscard]] std::vector<SizeDecision> DecideSizes(std::vector<std::vector<Observation>>& byKey);

}  // namespace quillmark::finder
