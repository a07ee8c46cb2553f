// The finder's class pass: the fields of a class's tags level by level. First
// each tag's own fields (its main struct, which the tags of a class share), then
// the fields in the chunks of each reflexive whose chunks are known, as deep as
// the data goes; each level's sizes are decided across the class before the next
// is walked. Tags that share a meta are walked once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "finder/old_copies.h"
#include "finder/rooms.h"
#include "finder/sizes.h"

namespace quillmark::finder {

// One field of one meta as the pass sees it, and what was decided for it.
struct Instance {
  int group = 0;  // the meta whose tags it belongs to
  Field at;
  int parent = -1;  // the instance whose chunk holds the field
  std::int64_t chunk = 0;
  int key = 0;  // its offset in the main struct, then in each chunk that holds it
  Observation seen;
  bool orphans = false;        // zeros a chunk long inside its gap, before bytes nothing names
  bool tailCleared = false;    // zeros a chunk long end its gap in a meta
  bool dirtyRoom = false;      // an old copy not found, or a removal before it, may lie in its gap
  bool lostChunks = false;     // chunks of it may have gone, leaving their nested blocks behind
  bool disputedGap = false;    // a field names a place in its gap that a block may begin at
  std::int64_t keptBytes = 0;  // of its gap, those before zeros that end it or may be cleared chunks
  SizeDecision decided;
  std::int64_t walkedSize = 0;  // the chunk size its chunks were walked at
};

class ClassPass {
 public:
  // `metas`: the rooms of the class's tags, each once.
  ClassPass(MapRooms& rooms, Reader& reader, const EditTraces& traces, std::vector<int> metas);

  // Why the pass stopped before the data ended, where it did: the map names more
  // fields than a map of its size can hold (it points into itself over and over),
  // or nests deeper than kDeepestNesting. Then nothing is listed.
  enum class Stop { TooMany, TooDeep };
  [[nodiscard]] std::optional<Stop> Run(std::size_t mostInstances);
  std::size_t instances() const { return instances_.size(); }
  // The listing for a tag whose meta is `meta` (one of the pass's rooms).
  std::vector<FoundReflexive> Listed(int meta, std::int64_t metaOffset);
  // Block starts in rooms read that only a walk found (a field off the words of
  // the grown room, pointing back): the pass runs again once they are known.
  const std::vector<std::pair<int, std::int64_t>>& newStarts() const { return newStarts_; }
  // Block starts in the pass's metas that only bytes inside its data blocks
  // name: data holds no fields, so they are none, and the pass runs again
  // without them.
  std::vector<std::pair<int, std::int64_t>> FalseStarts() const;

 private:
  std::int64_t MainStructLength() const;
  void TopLevel(int meta, std::int64_t mainLength);
  void Measure(Instance& instance);
  std::optional<std::int64_t> OrphansMayFollow(const Zeros& zeros, std::int64_t block, std::int64_t gap,
                                               std::int64_t count) const;
  std::optional<std::int64_t> StrideOf(const Instance& instance);
  template <typename EmptyField>
  bool EveryFieldRepeats(std::int64_t block, std::int64_t count, std::int64_t size, const EmptyField& emptyField) const;
  void Decide(const std::vector<std::size_t>& level);
  bool WeighWhatWent(const std::vector<std::size_t>& level);
  bool MarkWhereOrphansMayLie(const Instance& holder, std::int64_t chunkBytes);
  std::int64_t WalkableSize(const Instance& holder) const;
  void Walk(std::size_t holder, std::vector<Instance>& found);
  std::optional<Field> ChildAt(std::int64_t at);
  std::optional<Field> NestedBehind(std::int64_t at);
  const Zeros& ZerosOfGap(std::int64_t block, std::int64_t end);
  int KeyOf(int parent, std::int64_t offset);
  std::vector<bool> StaleOwnFields(const std::vector<std::size_t>& ofTheMeta) const;

  MapRooms& rooms_;
  Reader& reader_;
  const EditTraces& traces_;
  std::vector<int> metas_;
  std::vector<Instance> instances_;
  std::map<std::pair<int, std::int64_t>, int> keys_;  // (parent key, offset): key
  std::vector<std::uint64_t> seen_;                   // (meta, field) of every instance, ascending
  std::unordered_map<std::int64_t, std::pair<std::int64_t, Zeros>> zeros_;  // by block: the gap's end, its zeros
  std::vector<std::pair<int, std::int64_t>> newStarts_;
  std::set<std::tuple<int, std::int64_t, std::int64_t>> walkedBack_;  // (room, first child, holder's block)
  std::vector<std::size_t> byMeta_;                                   // the instances by meta, for the listings
};

}  // namespace quillmark::finder
