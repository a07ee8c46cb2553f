// The rooms, and the first pass over them. A map's metas hold fields at every
// whole word from their start, and in chunks that blocks of 2, 6, 10 ... bytes a
// chunk pushed half a word off: the scan looks at every second byte. A pointer
// field's top byte is among the few that pointers into the map have, which most
// bytes are not; sixteen bytes are tested at a time for it.
#include "finder/rooms.h"

#include <algorithm>
#include <cstring>

#include "mapimage/codecs.h"
#include "mapimage/little_endian.h"
#include "mapimage/map_format.h"

namespace quillmark::finder {

using map_format::kExpansionSize;
using map_format::kReflexiveCountBefore;

namespace {

constexpr std::int64_t kWindow = std::int64_t{1} << 20;

Refusal CutShort(const MapBytes& bytes, std::int64_t at, std::int64_t count) {
  return Refusal(kMapFileUnreadable,
                 "its bytes from " + DecimalText(at) + " to " + DecimalText(at + count - 1) +
                     " could not be read: " + bytes.WhyUnread("it may have been cut short since it was opened"));
}

// A field whose chunks would hold its own count and pointer is none.
bool CoversItsOwnFields(std::int64_t field, std::int64_t block, std::int64_t count, std::int64_t gap) {
  const std::int64_t fields = field - kReflexiveCountBefore;
  return fields < block + count * (gap / count) && block < fields + kFieldBytes;
}

// The top bytes that pointers into [low, high) of the map have: [first, first + span].
struct TopBytes {
  std::uint8_t first = 0;
  std::uint8_t span = 255;
};

TopBytes TopBytesOf(std::int64_t magic, std::int64_t low, std::int64_t high) {
  if (high <= low) return {0, 0};
  const auto lowest = static_cast<std::uint32_t>(low + magic);
  const std::int64_t values = high - low;
  if (values >= (std::int64_t{1} << 32) - (std::int64_t{1} << 24)) return {};
  const std::int64_t tops = ((static_cast<std::int64_t>(lowest & 0xFFFFFF) + values - 1) >> 24);
  if (tops >= 255) return {};
  return {static_cast<std::uint8_t>(lowest >> 24), static_cast<std::uint8_t>(tops)};
}

// Calls `at(j)` for each j in [0, count) whose byte lies among `top`.
template <typename At>
void ForEachTopByte(const std::uint8_t* bytes, std::int64_t count, TopBytes top, At&& at) {
  std::int64_t j = 0;
#if defined(__GNUC__)
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  Bytes16 first, span;
  for (int lane = 0; lane < 16; ++lane) first[lane] = top.first, span[lane] = top.span;
  for (; j + 16 <= count; j += 16) {
    Bytes16 chunk;
    std::memcpy(&chunk, bytes + j, 16);
    const auto hits = (chunk - first) <= span;
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, 16);
    if ((halves[0] | halves[1]) == 0) continue;
    for (std::int64_t k = j; k < j + 16; ++k) {
      if (static_cast<std::uint8_t>(bytes[k] - top.first) <= top.span) at(k);
    }
  }
#endif
  for (; j < count; ++j) {
    if (static_cast<std::uint8_t>(bytes[j] - top.first) <= top.span) at(j);
  }
}

}  // namespace

bool Room::HasStart(std::int64_t at) const { return std::binary_search(starts().begin(), starts().end(), at); }

std::int64_t Room::NextStart(std::int64_t at) const {
  const auto next = std::upper_bound(starts().begin(), starts().end(), at);
  return next == starts().end() ? end : *next;
}

std::int64_t Room::NextStartWithChunks(std::int64_t at) const {
  const auto& emptied = lists().emptiedOnly;
  for (auto next = std::upper_bound(starts().begin(), starts().end(), at); next != starts().end(); ++next) {
    if (!std::binary_search(emptied.begin(), emptied.end(), *next)) return *next;
  }
  return end;
}

std::int64_t Room::NextBoundary(std::int64_t at) const {
  const std::int64_t start = NextStart(at);
  const auto& copies = lists().oldCopies;
  const auto copy = std::upper_bound(copies.begin(), copies.end(), at);
  return copy == copies.end() ? start : std::min(start, *copy);
}

std::optional<std::int64_t> Room::OldCopyBefore(std::int64_t at, std::int64_t limit) const {
  const auto& copies = lists().oldCopies;
  const auto copy = std::upper_bound(copies.begin(), copies.end(), at);
  if (copy == copies.end() || *copy >= limit) return std::nullopt;
  return *copy;
}

bool Reader::Read(std::int64_t at, std::int64_t count, std::uint8_t* out) {
  if (failure_) return false;
  if (count <= 0) return true;
  const auto held = static_cast<std::int64_t>(window_.size());
  if (count <= kWindow / 2 && (at < windowStart_ || at + count > windowStart_ + held)) {
    window_.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(bytes_.size() - at, 0, kWindow)));
    windowStart_ = at;
    if (!bytes_.Read(at, static_cast<std::int64_t>(window_.size()), window_.data())) window_.clear();
  }
  if (at >= windowStart_ && at + count <= windowStart_ + static_cast<std::int64_t>(window_.size())) {
    std::memcpy(out, window_.data() + (at - windowStart_), static_cast<std::size_t>(count));
    return true;
  }
  if (bytes_.Read(at, count, out)) return true;
  failure_ = CutShort(bytes_, at, count);
  return false;
}

const std::uint8_t* Reader::View(std::int64_t at, std::int64_t count) {
  if (failure_) return nullptr;
  const auto held = static_cast<std::int64_t>(window_.size());
  if (count <= kWindow / 2 && (at < windowStart_ || at + count > windowStart_ + held)) {
    window_.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(bytes_.size() - at, 0, kWindow)));
    windowStart_ = at;
    if (!bytes_.Read(at, static_cast<std::int64_t>(window_.size()), window_.data())) window_.clear();
  }
  if (at >= windowStart_ && at + count <= windowStart_ + static_cast<std::int64_t>(window_.size())) {
    return window_.data() + (at - windowStart_);
  }
  long_.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  if (bytes_.Read(at, count, long_.data())) return long_.data();
  failure_ = CutShort(bytes_, at, count);
  return nullptr;
}

bool Reader::ReadInto(std::int64_t at, std::int64_t count, std::vector<std::uint8_t>& into) {
  into.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  return Read(at, count, into.data());
}

// Metas by their start. Two tags may share a meta; metas that overlap (only in a
// malformed map) end where the next begins, so that no byte lies in two rooms
// and the work stays bounded by the map.
RoomLayout::RoomLayout(const MapView& map) : map_(map), length_(map.bytes.size()) {
  // The metas whole, sorted, then cut in place: each room is written at or before
  // the meta it comes from, and after the next one is read.
  bounds_.reserve(map_.tags.size() + 1);
  for (const TagEntry& tag : map_.tags) {
    if (tag.metaSize > 0 && map_.bytes.Contains(tag.metaOffset, tag.metaSize)) {
      bounds_.push_back({tag.metaOffset, tag.metaOffset + tag.metaSize});
    }
  }
  const auto before = [](const Bounds& a, const Bounds& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  };
  if (!std::is_sorted(bounds_.begin(), bounds_.end(), before)) std::sort(bounds_.begin(), bounds_.end(), before);
  std::int64_t metasEnd = 0;
  std::size_t rooms = 0;
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    const Bounds meta = bounds_[i];
    metasEnd = std::max(metasEnd, meta.end);
    if (i + 1 < bounds_.size() && bounds_[i + 1].begin == meta.begin) continue;  // the longest of one start
    const std::int64_t end = i + 1 < bounds_.size() ? std::min(meta.end, bounds_[i + 1].begin) : meta.end;
    bounds_[rooms++] = {meta.begin, end};
  }
  bounds_.resize(rooms);
  metaStarts_ = PositionIndex(bounds_.size(), length_, [&](std::size_t i) { return bounds_[i].begin; });
  // The extra room ends where the trailing fill (and the marker) begin.
  const auto fill = MeasureTrailingFill(map_.bytes, length_);
  const std::int64_t extraEnd = fill ? length_ - *fill : metasEnd;
  if (bounds_.empty() || extraEnd <= metasEnd) return;
  extra_ = static_cast<int>(bounds_.size());
  bounds_.push_back({metasEnd, extraEnd});
  const auto last = map_.bytes.ReadUInt16(length_ - 2);
  grown_ = last && *last == (map_format::kMarkerByte << 8 | map_format::kFillByte);
  if (!grown_) return;
  // A growth zeroes the old fill and puts the moved block at the old end: the first
  // growth began at the first step from the end with zeros before it.
  for (const std::int64_t start : GrowthStartsIn(metasEnd, extraEnd + 1)) {
    const auto before = map_.bytes.ReadUInt16(start - 2);
    if (start == metasEnd || (before && *before == 0)) {
      firstGrowth_ = start;
      break;
    }
  }
}

std::vector<std::int64_t> RoomLayout::GrowthStartsIn(std::int64_t from, std::int64_t to) const {
  std::vector<std::int64_t> starts;
  std::int64_t start = from + ((length_ - from) % kExpansionSize + kExpansionSize) % kExpansionSize;
  for (; start < to && starts.size() < 4096; start += kExpansionSize) starts.push_back(start);
  return starts;
}

bool RoomLayout::CouldLieInTheExtraRoom(std::int64_t block) const {
  if (!grown_ || block < firstGrowth_) return true;
  return ((length_ - block) % kExpansionSize + kExpansionSize) % kExpansionSize == 0;
}

int RoomLayout::RoomOf(std::int64_t at, std::int64_t count) const {
  const auto holds = [&](const Bounds& room) { return at >= room.begin && count >= 0 && at <= room.end - count; };
  if (extra_ >= 0 && holds(bounds_[static_cast<std::size_t>(extra_)])) return extra_;
  // The first meta after `at`: past those that begin at or before it in its 4 KiB.
  const auto [first, last] = metaStarts_.Around(at + 1);
  const auto metasEnd = bounds_.begin() + (extra_ >= 0 ? extra_ : static_cast<int>(bounds_.size()));
  const auto after = std::upper_bound(bounds_.begin() + static_cast<std::ptrdiff_t>(first),
                                      std::min(metasEnd, bounds_.begin() + static_cast<std::ptrdiff_t>(last)), at,
                                      [](std::int64_t a, const Bounds& r) { return a < r.begin; });
  if (after == bounds_.begin()) return -1;
  const auto holder = after - 1;
  return holds(*holder) ? static_cast<int>(holder - bounds_.begin()) : -1;
}

std::optional<Field> RoomLayout::FieldFromBytes(std::int64_t at, const std::uint8_t* countAndPointer,
                                                bool inALiveGrownChunk) const {
  const std::int64_t count = little_endian::Read32(countAndPointer);
  const std::int64_t pointer = little_endian::Read32(countAndPointer + kReflexiveCountBefore);
  if (count > kLargestFoundCount || (count == 0 && pointer == 0)) return std::nullopt;
  const std::int64_t block = pointer - map_.magic;
  const int target = RoomOf(block, std::max<std::int64_t>(count, 1));
  if (target < 0) return std::nullopt;
  const bool behindTheChunks = inALiveGrownChunk && target == extra_ && block > at;
  if (target == extra_ && !CouldLieInTheExtraRoom(block) && !behindTheChunks) return std::nullopt;
  Field field;
  field.at = at;
  field.count = count;
  field.block = block;
  field.room = target;
  field.fieldRoom = RoomOf(at - kReflexiveCountBefore, kFieldBytes);
  return field;
}

// A field half a word off a meta's words is taken only where its block follows it
// in the same meta, as nested blocks follow the chunks that hold them, or lies
// where growth put a block: elsewhere such bytes are mostly two fields' halves.
std::optional<Field> RoomLayout::ScannedField(int r, std::int64_t from, const std::uint8_t* countAndPointer) const {
  const Bounds& here = bounds_[static_cast<std::size_t>(r)];
  const bool extra = r == extra_;
  const std::int64_t into = from - here.begin;
  if (into % 2 != 0) return std::nullopt;
  auto field = FieldFromBytes(from + kReflexiveCountBefore, countAndPointer);
  if (!field) return std::nullopt;
  field->fieldRoom = r;
  // The grown room's blocks begin where growth put them, chunks at any half word:
  // its words say nothing of where fields lie.
  field->offWords = !extra && into % kWordBytes != 0;
  if (field->offWords && field->room != extra_ && (field->room != r || field->block <= field->at)) return std::nullopt;
  // A tag's blocks lie in its meta or in the grown room; only a chunk copied to
  // the grown room can name a block of another tag's meta. Bytes that would
  // name one from a meta (a number before a word that looks like a pointer)
  // are no field.
  if (!extra && field->room != r && field->room != extra_) return std::nullopt;
  // And in a meta a block lies after the field that names it: nested blocks
  // follow the chunks that hold them.
  if (!extra && field->room == r && field->block <= field->at) return std::nullopt;
  return field;
}

MapRooms::MapRooms(const MapView& map) : layout_(map) { MakeRooms(); }

void MapRooms::MakeRooms() {
  rooms_.reserve(layout_.bounds().size());
  for (const RoomLayout::Bounds& bounds : layout_.bounds()) {
    Room room;
    room.begin = bounds.begin;
    room.end = bounds.end;
    room.extra = static_cast<int>(rooms_.size()) == layout_.extra();
    room.mainEnd = room.extra ? bounds.begin : bounds.end;
    rooms_.push_back(std::move(room));
  }
  // The index lists most tags in the order of their metas: the room after the
  // last tag's is tried first, and searched for only where it is not the one.
  const auto& bounds = layout_.bounds();
  const auto metasEnd = bounds.begin() + (extra() >= 0 ? extra() : static_cast<int>(bounds.size()));
  roomOfTag_.assign(map().tags.size(), -1);
  auto next = bounds.begin();
  for (std::size_t t = 0; t < map().tags.size(); ++t) {
    const TagEntry& tag = map().tags[t];
    if (tag.metaSize <= 0 || !map().bytes.Contains(tag.metaOffset, tag.metaSize)) continue;
    auto room = next;
    if (room == metasEnd || room->begin != tag.metaOffset) {
      room = std::lower_bound(bounds.begin(), metasEnd, tag.metaOffset,
                              [](const RoomLayout::Bounds& r, std::int64_t at) { return r.begin < at; });
    }
    if (room == metasEnd || room->begin != tag.metaOffset) continue;
    roomOfTag_[t] = static_cast<int>(room - bounds.begin());
    next = room + 1;
  }
}

std::optional<Field> MapRooms::FieldFromBytes(std::int64_t at, const std::uint8_t* countAndPointer,
                                              bool inALiveGrownChunk) const {
  return layout_.FieldFromBytes(at, countAndPointer, inALiveGrownChunk);
}

// Every field of the room whose count and pointer name a block in a room, with
// room for a byte a chunk.
bool MapRooms::ScanRoom(int r, Reader& reader, std::vector<std::uint8_t>& piece, std::size_t& found,
                        std::vector<Field>& pointing) const {
  const Room& here = room(r);
  const TopBytes top = TopBytesOf(map().magic, rooms_.front().begin, rooms_.back().end);
  // Half a megabyte at a time, each piece with the 7 bytes that finish its last field.
  constexpr std::int64_t kPiece = std::int64_t{1} << 19;
  for (std::int64_t from = here.begin; from + kFieldBytes <= here.end; from += kPiece) {
    const std::int64_t to = std::min(here.end, from + kPiece + kFieldBytes - 1);
    if (!reader.ReadInto(from, to - from, piece)) return true;
    const std::uint8_t* bytes = piece.data();
    // The pointer's top byte lies 3 bytes into the pointer, which lies 4 into the field.
    ForEachTopByte(bytes + kFieldBytes - 1, to - from - kFieldBytes + 1, top, [&](std::int64_t j) {
      if (const auto field = layout_.ScannedField(r, from + j, bytes + j)) {
        pointing.push_back(*field);
        ++found;
      }
    });
    if (found > kMostFields) return false;
  }
  return true;
}

namespace {

constexpr std::int64_t kSmallestChunkBytes = 2;

// Raw data is padded with zeros to a whole number of words at least: a field
// whose block only its bytes can fill names data only where zeros follow them
// (those of the gap, which lies in the room).
bool PaddedAsData(Reader& reader, std::int64_t block, std::int64_t bytes, std::int64_t gap) {
  const std::int64_t padding = std::min((kWordBytes - bytes % kWordBytes) % kWordBytes, gap - bytes);
  std::uint8_t zeros[kWordBytes] = {};
  return padding == 0 || (reader.Read(block + bytes, padding, zeros) &&
                          std::all_of(zeros, zeros + padding, [](std::uint8_t b) { return b == 0; }));
}

}  // namespace

// Judged from the highest block start down, each against the starts kept above
// it: a field whose K chunks cannot all lie before the next kept block, or whose
// chunks would hold its own count and pointer, is no reflexive; one cut short
// leaves its start disputed (it, or the start that cut it, is no field). One
// whose block only bytes of data fit is data, and names nothing where no zeros
// pad them. Fields that share a start are judged against the same next start,
// and each verdict is final. An emptied field's pointer is a start too, where a
// block began, whose chunks the removal cleared: one that names bytes that are
// not zero (up to the next start, or for a field's length) is no field, but a
// zero word before a pointer's bytes.
void MapRooms::Judge(int r, Field* first, Field* last, Reader& reader) {
  Room& into = room(r);
  const Field* pointing = first;
  std::stable_sort(first, last, [](const Field& a, const Field& b) { return a.block < b.block; });
  std::int64_t nextKept = into.end;
  for (auto i = static_cast<std::size_t>(last - first); i > 0;) {
    const std::int64_t start = pointing[i - 1].block;
    const std::int64_t gap = nextKept - start;
    bool anyKept = false;
    bool anyWithChunks = false;
    for (; i > 0 && pointing[i - 1].block == start; --i) {
      const Field& field = pointing[i - 1];
      if (field.count == 0) {
        std::uint8_t cleared[kFieldBytes];
        const std::int64_t length = std::min(gap, kFieldBytes);
        if (!reader.Read(start, length, cleared) ||
            std::any_of(cleared, cleared + length, [](std::uint8_t b) { return b != 0; })) {
          continue;
        }
      } else if (gap < field.count && !CoversItsOwnFields(field.at, start, field.count, gap)) {
        auto& disputed = into.WritableLists().disputed;
        if (disputed.empty() || disputed.back() != start) disputed.push_back(start);
        continue;
      } else if (CoversItsOwnFields(field.at, start, field.count, gap) ||
                 (kSmallestChunkBytes * field.count > gap && !PaddedAsData(reader, start, field.count, gap))) {
        continue;
      }
      byBlock_.emplace_back(field.block, fields_.size());
      fields_.push_back(field);
      anyKept = true;
      anyWithChunks = anyWithChunks || field.count > 0;
    }
    if (anyKept) {
      nextKept = start;
      into.WritableLists().starts.push_back(start);
      if (!anyWithChunks) into.WritableLists().emptiedOnly.push_back(start);
    }
  }
  if (into.lists().starts.empty() && into.lists().disputed.empty()) return;
  auto& lists = into.WritableLists();
  std::reverse(lists.starts.begin(), lists.starts.end());
  std::reverse(lists.disputed.begin(), lists.disputed.end());
  std::reverse(lists.emptiedOnly.begin(), lists.emptiedOnly.end());
}

std::optional<Refusal> MapRooms::ReadFields(Reader& reader) {
  std::vector<Field> pointing;  // every field found, by the room its block lies in once judged
  std::vector<std::uint8_t> piece;
  std::size_t found = 0;
  bool tooMany = false;
  const auto scan = [&](int r) {
    tooMany = !ScanRoom(r, reader, piece, found, pointing);
    return !reader.failure() && !tooMany;
  };
  const auto stopped = [&] {
    if (!tooMany) return reader.failure();
    return std::optional<Refusal>(Refusal(kTooManyReflexives, "its bytes name more than " +
                                                                  std::to_string(kMostFields) +
                                                                  " fields that look like reflexives, as no game's "
                                                                  "map does"));
  };
  // The grown room first: its copied chunks may point into metas of other classes,
  // which are read then too.
  if (extra() >= 0 && room(extra()).read) {
    if (!scan(extra())) return stopped();
    for (const Field& field : pointing) room(field.room).read = true;
  }
  for (int r = 0; r < static_cast<int>(rooms_.size()); ++r) {
    if (r == extra() || !room(r).read) continue;
    if (!scan(r)) return stopped();
  }
  // Each room's fields in the order the scan found them, as Judge's stable sort
  // needs them.
  std::stable_sort(pointing.begin(), pointing.end(), [](const Field& a, const Field& b) { return a.room < b.room; });
  for (auto first = pointing.begin(); first != pointing.end();) {
    const int r = first->room;
    const auto last = std::find_if(first, pointing.end(), [r](const Field& field) { return field.room != r; });
    if (room(r).read) Judge(r, &*first, &*first + (last - first), reader);
    first = last;
  }
  if (reader.failure()) return reader.failure();
  // By position, emptied ones among them.
  std::vector<Field> kept;
  std::vector<std::pair<std::int64_t, std::size_t>> byBlock;
  kept.reserve(fields_.size());
  std::vector<std::size_t> order(fields_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fields_[a].at < fields_[b].at; });
  std::vector<std::size_t> newIndex(fields_.size());
  for (const std::size_t i : order) {
    newIndex[i] = kept.size();
    kept.push_back(fields_[i]);
  }
  for (auto& [block, index] : byBlock_) index = newIndex[index];
  std::sort(byBlock_.begin(), byBlock_.end());
  fields_ = std::move(kept);
  fieldPositions_ = PositionIndex(fields_.size(), length(), [&](std::size_t i) { return fields_[i].at; });
  return std::nullopt;
}

const Field* MapRooms::FirstFieldFrom(std::int64_t at) const {
  const auto [first, last] = fieldPositions_.Around(at);
  return std::lower_bound(fields_.data() + first, fields_.data() + last, at,
                          [](const Field& f, std::int64_t a) { return f.at < a; });
}

const Field* MapRooms::FieldAt(std::int64_t at) const {
  const Field* field = FirstFieldFrom(at);
  return field != fields_.data() + fields_.size() && field->at == at ? field : nullptr;
}

std::pair<const Field*, const Field*> MapRooms::FieldsIn(std::int64_t from, std::int64_t to) const {
  const Field* first = FirstFieldFrom(from);
  return {first, std::max(first, FirstFieldFrom(to))};
}

std::vector<const Field*> MapRooms::FieldsNaming(std::int64_t block) const {
  std::vector<const Field*> naming;
  auto at = std::lower_bound(byBlock_.begin(), byBlock_.end(), std::make_pair(block, std::size_t{0}));
  for (; at != byBlock_.end() && at->first == block; ++at) naming.push_back(&fields_[at->second]);
  return naming;
}

}  // namespace quillmark::finder

namespace quillmark {

// The field is taken where the scan takes its bytes and no gap up to its room's end
// would make its chunks hold its own count and pointer: no field names a block
// that begins in `block` but it, so no kept start lies before `block.end`, and
// its gap is at least its count. Then its block's start is kept, and every block
// the finder lists ends at or before the next start after its own. The other
// fields are looked for at every byte, a superset of what any walk reads.
bool AnotherReflexiveMayShare(const MapView& map, std::int64_t field, const ByteRange& block) {
  using namespace finder;  // NOLINT(google-build-using-namespace): the pass's own helpers
  const RoomLayout layout(map);
  const auto& bounds = layout.bounds();
  const std::int64_t from = field - kReflexiveCountBefore;
  std::uint8_t own[kFieldBytes];
  const int r = layout.RoomOf(from, kFieldBytes);
  if (r < 0 || !map.bytes.Read(from, kFieldBytes, own)) return true;
  const auto taken = layout.ScannedField(r, from, own);
  if (!taken || taken->block != block.begin || taken->count < 1) return true;
  const std::int64_t longestGap = bounds[static_cast<std::size_t>(taken->room)].end - block.begin;
  if (CoversItsOwnFields(field, block.begin, taken->count, longestGap)) return true;

  const TopBytes top = TopBytesOf(map.magic, block.begin, block.end);
  constexpr std::int64_t kPiece = std::int64_t{1}
                                  << 17;  // a piece that stays in the core's cache while it is looked at
  std::vector<std::uint8_t> piece;
  for (std::size_t i = 0; i < bounds.size();) {
    // Rooms that touch are read as one stretch: a field across two is none, and
    // looking at it too only asks more.
    const std::int64_t begin = bounds[i].begin;
    std::int64_t end = bounds[i].end;
    for (++i; i < bounds.size() && bounds[i].begin == end; ++i) end = bounds[i].end;
    for (std::int64_t at = begin; at + kFieldBytes <= end; at += kPiece) {
      const std::int64_t to = std::min(end, at + kPiece + kFieldBytes - 1);
      piece.resize(static_cast<std::size_t>(to - at));
      if (!map.bytes.Read(at, to - at, piece.data())) return true;
      const std::uint8_t* bytes = piece.data();
      bool named = false;
      ForEachTopByte(bytes + kFieldBytes - 1, to - at - kFieldBytes + 1, top, [&](std::int64_t j) {
        const std::int64_t count = little_endian::Read32(bytes + j);
        const std::int64_t start = little_endian::Read32(bytes + j + kReflexiveCountBefore) - map.magic;
        named = named || (at + j + kReflexiveCountBefore != field && count <= kLargestFoundCount &&
                          start >= block.begin && start < block.end);
      });
      if (named) return true;
    }
  }
  return false;
}

}  // namespace quillmark
