// The finder's first pass: where blocks lie (the rooms: each meta, and the room
// past the last meta that growth made), and every field of the rooms read whose
// count and pointer name a block there. Everything later passes know of a map is
// here: flat arrays, sorted once, at most a few words for each field a room holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "finder/finder.h"

namespace quillmark::finder {

inline constexpr std::int64_t kWordBytes = 4;
inline constexpr std::int64_t kFieldBytes = 8;  // the count, then the pointer
inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// A field whose count and pointer name a block: a reflexive, a data reference, or
// what an edit left of one.
struct Field {
  std::int64_t at = 0;     // the pointer's position; the count lies in the word before it
  std::int64_t count = 0;  // 0: a field a removal emptied, its pointer still where the block began
  std::int64_t block = 0;
  int room = -1;       // where the block lies
  int fieldRoom = -1;  // where the field lies
  // Half a word off its meta's words: it lies in a chunk that a block of 2, 6, 10
  // ... bytes a chunk pushed off them, or it is no field.
  bool offWords = false;
};

// What a room holds besides its bounds: positions, each list ascending. Most
// rooms of a map of many tags are never read and hold none, so a room carries
// them behind a pointer, made at the first write.
struct RoomLists {
  std::vector<std::int64_t> starts;     // every block start a kept field names
  std::vector<std::int64_t> oldCopies;  // where what a growth left of a moved block begins
  // Blocks that a field still names where a growth moved another field's block
  // away from the same start (a second reflexive on one block).
  std::vector<std::int64_t> oldCopiesNamed;
  // Where the bytes a moved block begins with stand again, though its old copy
  // was not found (the block changed since): an old copy may begin there.
  std::vector<std::int64_t> oldCopyGuesses;
  std::vector<std::int64_t> dirtyGaps;  // blocks whose gaps alone may hold what a removal left
  // Where a field names a block that a later block start cuts short. One of them
  // is no field; a gap that holds such a place may hold a block.
  std::vector<std::int64_t> disputed;
  // Block starts that only emptied fields name: a removal cleared chunks there,
  // or a zero count kept a pointer into another block's chunks.
  std::vector<std::int64_t> emptiedOnly;
};

struct Room {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t mainEnd = 0;  // a meta's main struct ends at its first block or old copy
  // From here on, a gap may hold what a removal left: cleared chunks, and the
  // blocks of the reflexives in them, which nothing names any more.
  std::int64_t dirtyFrom = kNever;
  bool extra = false;  // past the last meta: the grown room
  bool read = false;
  bool oldCopyUnknown = false;  // an old copy lies in it and was not found

  const RoomLists& lists() const { return lists_ ? *lists_ : None(); }
  RoomLists& WritableLists() {
    if (!lists_) lists_ = std::make_unique<RoomLists>();
    return *lists_;
  }
  const std::vector<std::int64_t>& starts() const { return lists().starts; }

  bool Holds(std::int64_t at, std::int64_t count) const { return at >= begin && count >= 0 && at <= end - count; }
  bool HasStart(std::int64_t at) const;
  // The first block start after `at`, or the room's end.
  std::int64_t NextStart(std::int64_t at) const;
  // The same, of the starts a field with chunks names.
  std::int64_t NextStartWithChunks(std::int64_t at) const;
  // The first block start or old copy after `at`, or the room's end.
  std::int64_t NextBoundary(std::int64_t at) const;
  std::optional<std::int64_t> OldCopyBefore(std::int64_t at, std::int64_t limit) const;

 private:
  static const RoomLists& None() {
    static const RoomLists none;
    return none;
  }
  std::unique_ptr<RoomLists> lists_;
};

// For a list sorted by position, where the entries of each 4 KiB of the map
// begin: a search for a position looks only among those of its 4 KiB. A few
// bytes for each 4 KiB of the map.
class PositionIndex {
 public:
  PositionIndex() = default;
  // `position(i)` of entries 0 .. count - 1, ascending, each in [0, length].
  template <typename Position>
  PositionIndex(std::size_t count, std::int64_t length, Position&& position) {
    firsts_.resize(static_cast<std::size_t>(std::max<std::int64_t>(length, 0) >> kShift) + 2);
    std::size_t entry = 0;
    for (std::size_t b = 0; b < firsts_.size(); ++b) {
      const std::int64_t start = static_cast<std::int64_t>(b) << kShift;
      while (entry < count && position(entry) < start) ++entry;
      firsts_[b] = static_cast<std::uint32_t>(entry);
    }
  }
  // The entries [first, last) among which the first at or after `at` lies.
  std::pair<std::size_t, std::size_t> Around(std::int64_t at) const {
    if (firsts_.size() < 2) return {0, 0};
    const auto bucket = static_cast<std::size_t>(
        std::clamp<std::int64_t>(at >> kShift, 0, static_cast<std::int64_t>(firsts_.size()) - 2));
    return {firsts_[bucket], firsts_[bucket + 1]};
  }

 private:
  static constexpr int kShift = 12;
  std::vector<std::uint32_t> firsts_;
};

// Small reads through one window of the map at a time: most reads of a pass
// follow one another. The first failure is kept, and every read after it fails.
class Reader {
 public:
  explicit Reader(const MapBytes& bytes) : bytes_(bytes) {}
  bool Read(std::int64_t at, std::int64_t count, std::uint8_t* out);
  // The bytes [at, at + count) in `into`, read through the window.
  bool ReadInto(std::int64_t at, std::int64_t count, std::vector<std::uint8_t>& into);
  // The bytes [at, at + count), where they stay until the next read: in the window,
  // or for a long stretch in a buffer of the reader's own. Null where a read failed.
  const std::uint8_t* View(std::int64_t at, std::int64_t count);
  const std::optional<Refusal>& failure() const { return failure_; }
  void Fail(Refusal refusal) {
    if (!failure_) failure_ = std::move(refusal);
  }

 private:
  const MapBytes& bytes_;
  std::vector<std::uint8_t> window_;
  std::int64_t windowStart_ = 0;
  std::vector<std::uint8_t> long_;
  std::optional<Refusal> failure_;
};

// Where the rooms lie, and nothing more: each meta by its start (metas that overlap,
// only in a malformed map, end where the next begins, so that no byte lies in two
// rooms), then the room past the last meta that growth made. The finder's rooms are
// built on it; a question about one block needs no more of them.
class RoomLayout {
 public:
  explicit RoomLayout(const MapView& map);

  struct Bounds {
    std::int64_t begin = 0;
    std::int64_t end = 0;
  };
  const MapView& map() const { return map_; }
  std::int64_t length() const { return length_; }
  const std::vector<Bounds>& bounds() const { return bounds_; }  // the metas by their start, then the extra room
  int extra() const { return extra_; }
  // The room that holds [at, at + count), or -1.
  int RoomOf(std::int64_t at, std::int64_t count) const;
  // In a map this program grew, a block in the grown room begins where a growth
  // put one: at the old end of the map, which is the end less a whole number of
  // 65536-byte steps, or before the first growth's start.
  bool CouldLieInTheExtraRoom(std::int64_t block) const;
  // Where in [from, to) a growth may have begun.
  std::vector<std::int64_t> GrowthStartsIn(std::int64_t from, std::int64_t to) const;
  // A field read from its bytes (the count, then the pointer, at `at` - 4) and
  // judged as the scan judges them; fieldRoom is not set. `inALiveGrownChunk`: the
  // field lies in a chunk of the grown room that a walk reached, where a deep copy
  // may have put its nested blocks behind the chunks, off the growths' steps.
  std::optional<Field> FieldFromBytes(std::int64_t at, const std::uint8_t* countAndPointer,
                                      bool inALiveGrownChunk = false) const;
  // The field whose count lies at `from` in room `r`, where the scan of that room
  // takes its bytes for one (before its block's gap is judged).
  std::optional<Field> ScannedField(int r, std::int64_t from, const std::uint8_t* countAndPointer) const;

 private:
  const MapView& map_;
  std::int64_t length_ = 0;
  std::vector<Bounds> bounds_;
  PositionIndex metaStarts_;  // of the metas' bounds by their begin
  int extra_ = -1;
  bool grown_ = false;                 // the map ends with the expansion marker
  std::int64_t firstGrowth_ = kNever;  // no block of the extra room before it is a growth's
};

class MapRooms {
 public:
  explicit MapRooms(const MapView& map);

  const MapView& map() const { return layout_.map(); }
  std::int64_t length() const { return layout_.length(); }
  std::vector<Room>& rooms() { return rooms_; }
  const std::vector<Room>& rooms() const { return rooms_; }
  Room& room(int r) { return rooms_[static_cast<std::size_t>(r)]; }
  const Room& room(int r) const { return rooms_[static_cast<std::size_t>(r)]; }
  int extra() const { return layout_.extra(); }
  // The room a tag's meta is: -1 where it does not lie in the map.
  int RoomOfTag(std::size_t tag) const { return roomOfTag_[tag]; }
  int RoomOf(std::int64_t at, std::int64_t count) const { return layout_.RoomOf(at, count); }
  bool CouldLieInTheExtraRoom(std::int64_t block) const { return layout_.CouldLieInTheExtraRoom(block); }
  std::vector<std::int64_t> GrowthStartsIn(std::int64_t from, std::int64_t to) const {
    return layout_.GrowthStartsIn(from, to);
  }

  // Reads the rooms marked to be read (the extra room first, and then every room
  // its fields point into), keeps the fields that can name a block, and the block
  // starts they make. Fails only where a read failed.
  [[nodiscard]] std::optional<Refusal> ReadFields(Reader& reader);

  const std::vector<Field>& fields() const { return fields_; }
  // The kept field whose pointer lies at `at`, if any.
  const Field* FieldAt(std::int64_t at) const;
  // The first kept field whose pointer lies at or after `at`.
  const Field* FirstFieldFrom(std::int64_t at) const;
  // The kept fields whose pointers lie in [from, to).
  std::pair<const Field*, const Field*> FieldsIn(std::int64_t from, std::int64_t to) const;
  // Every field that names the block starting at `block` (pointers of the kept
  // fields and emptied ones alike), for the rooms read.
  std::vector<const Field*> FieldsNaming(std::int64_t block) const;
  // A field the scan could not see (odd alignment, a room not read), read from
  // its bytes and judged as the scan judges them.
  std::optional<Field> FieldFromBytes(std::int64_t at, const std::uint8_t* countAndPointer,
                                      bool inALiveGrownChunk = false) const;

 private:
  void MakeRooms();
  // False where the fields found pass kMostFields.
  [[nodiscard]] bool ScanRoom(int room, Reader& reader, std::vector<std::uint8_t>& piece, std::size_t& found,
                              std::vector<Field>& pointing) const;
  // The fields [first, last) whose blocks lie in `room`.
  void Judge(int room, Field* first, Field* last, Reader& reader);

  RoomLayout layout_;
  std::vector<Room> rooms_;  // the metas by their start, then the extra room
  std::vector<int> roomOfTag_;
  std::vector<Field> fields_;                                  // kept, by position
  PositionIndex fieldPositions_;                               // of fields_
  std::vector<std::pair<std::int64_t, std::size_t>> byBlock_;  // (block, field) of kept and emptied ones
};

}  // namespace quillmark::finder
