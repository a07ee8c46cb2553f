// The finder in two passes. The first reads every meta once and keeps the fields
// that could be reflexives and the block starts they make, room by room (a meta,
// or the grown room). The second goes class by class and level by level: the
// tags' own fields first, then the fields in the chunks of each reflexive whose
// size is known, each field judged with the same field of every other tag of the
// class. Blocks that only the second pass finds (nested blocks in the grown room)
// change the gaps, so it runs again until they are all known.
#include "editor/reflexive_finder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/little_endian.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

using map_format::kReflexiveCountBefore;

constexpr std::int64_t kFieldBytes = kReflexiveCountBefore + 4;  // count, then pointer
constexpr std::int64_t kWordBytes = 4;
constexpr int kDeepestNesting = 8;
constexpr int kMostRounds = 4;
constexpr std::int64_t kWindow = std::int64_t{1} << 20;
// Under this many bytes a chunk, a field is a data reference; a data reference of
// this many bytes or more gives itself away in any one tag.
constexpr std::int64_t kSmallestChunk = 2;
constexpr std::int64_t kTellingDataSize = 16;
constexpr std::int64_t kShortestOldCopy = 8;

bool IsZero16(const std::uint8_t* bytes) {
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  return (low | high) == 0;
}

// A count from 1 to 65535: its two high bytes zero, its two low ones not.
std::optional<std::int64_t> CountAt(const std::uint8_t* count) {
  if ((count[2] | count[3]) != 0 || (count[0] | count[1]) == 0) return std::nullopt;
  return little_endian::Read16(count);
}

std::int64_t RoundUpToWords(std::int64_t value) { return (value + kWordBytes - 1) / kWordBytes * kWordBytes; }

Refusal CutShort(const MapBytes& bytes, std::int64_t at, std::int64_t count) {
  return Refusal(kMapFileUnreadable,
                 "its bytes from " + DecimalText(at) + " to " + DecimalText(at + count - 1) +
                     " could not be read: " + bytes.WhyUnread("it may have been cut short since it was opened"));
}

// Where blocks lie: a tag's meta, or the grown room.
struct Room {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  bool grown = false;
  std::vector<std::int64_t> starts;  // of the blocks kept, ascending
  std::int64_t mainEnd = 0;          // a meta's main struct ends at its first block or old copy
  bool oldCopyUnknown = false;       // an old copy lies somewhere in the meta
  bool cleared = false;              // a block of the meta shows chunks a removal cleared
  // What is known of old copies, for the few metas something moved out of.
  struct OldCopies {
    std::set<std::int64_t> at;                                   // where each begins
    std::unordered_set<std::int64_t> pointedToFromTheGrownRoom;  // by fields of blocks moved out of it
  };
  std::unique_ptr<OldCopies> oldCopies;

  // The first old copy in the gap of the block that starts at `block`. Looked up
  // by position, not by the start that held the copy when it was found: a block
  // start found later (through a copied chunk's nested pointer, say) may lie
  // between the two.
  std::optional<std::int64_t> OldCopyIn(std::int64_t block) const {
    if (!oldCopies) return std::nullopt;
    const auto copy = oldCopies->at.upper_bound(block);
    if (copy == oldCopies->at.end() || *copy >= NextStart(block)) return std::nullopt;
    return *copy;
  }

  bool Holds(std::int64_t block, std::int64_t count) const { return block >= begin && block + count <= end; }
  std::int64_t NextStart(std::int64_t block) const {
    const auto next = std::upper_bound(starts.begin(), starts.end(), block);
    return next == starts.end() ? end : *next;
  }
};

struct Candidate {
  std::int64_t field = 0;  // the pointer's position; the count lies before it
  std::int64_t count = 0;
  std::int64_t block = 0;
  int room = -1;       // where the block lies
  int fieldRoom = -1;  // the meta whose bytes hold the field
};

// One field of one tag as the second pass sees it, and what was decided for it.
struct Instance {
  std::size_t tag = 0;
  Candidate at;
  int parent = -1;  // the instance whose chunk holds the field
  std::int64_t chunk = 0;
  int key = 0;  // of the field offset, then its offset in each chunk that holds it (Finder::KeyOf)
  std::int64_t gap = 0;
  std::int64_t zeroTail = 0;    // zero bytes that end the gap
  bool clean = false;           // nothing but chunks can lie in the gap
  bool grown = false;           // its block lies in the grown room
  bool cutAtAnOldCopy = false;  // its gap ends where an old copy was found
  bool freeRoomBehind = false;  // in the grown room, with only zeros behind its chunks
  // Chunks of it may have been removed: the blocks of the reflexives in them are
  // left among the blocks of the ones in its other chunks, in their gaps.
  bool lostChunks = false;
  bool dataReference = false;
  std::int64_t size = 0;
  bool exact = false;
};

// A field of a tag, as one number: positions and tag numbers take 32 bits each.
std::uint64_t TagAndField(std::size_t tag, std::int64_t field) {
  return static_cast<std::uint64_t>(tag) << 32 | static_cast<std::uint32_t>(field);
}

// A field's chunk bytes would hold its own count and pointer.
bool CoversItsOwnFields(std::int64_t field, std::int64_t block, std::int64_t count, std::int64_t gap) {
  const std::int64_t fields = field - kReflexiveCountBefore;
  return fields < block + count * (gap / count) && block < fields + kFieldBytes;
}

class Finder {
 public:
  struct Zeros {
    std::int64_t tail = 0;                                    // the zero bytes that end the range
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // bytes before each run, its length
  };

  explicit Finder(const MapView& map) : map_(map), length_(map.bytes.size()) {}

  std::variant<Refusal, FoundPerTag> Run(const std::vector<bool>& wanted);

 private:
  void MakeRooms();
  int RoomOf(std::int64_t block, std::int64_t count) const;
  void ReadMetas();
  // The fields that point into one room, and the pointers of emptied ones.
  struct Pointing {
    std::vector<Candidate> fields;
    std::vector<std::int64_t> emptied;
    std::vector<Candidate> emptiedOut;  // emptied fields of the meta that point into the grown room
  };
  void ScanMeta(int room, const std::uint8_t* bytes, Pointing& own, Pointing& grown) const;
  void Judge(int room, Pointing& pointing);
  void FindOldCopies(std::size_t room);
  void NoteWhatAMovedBlockPointsTo(const Candidate& moved, Room& meta);
  std::optional<std::int64_t> FindWhereACopyBegins(const Candidate& moved, const Room& meta,
                                                   const std::vector<std::uint8_t>& bytes);
  struct OldCopy {
    std::int64_t at = 0;
    bool whole = false;  // no chunks were cleared in it before the block moved
  };
  std::optional<OldCopy> FindOldCopy(const Candidate& moved, const Room& meta, const std::vector<std::uint8_t>& bytes,
                                     const std::set<std::int64_t>& boundaries);

  bool ClassPass(const std::vector<std::size_t>& tags, const std::vector<bool>& wanted, FoundPerTag& found);
  void TopLevel(std::size_t tag, std::int64_t mainLength, std::vector<Instance>& instances);
  // One number for each path of field offsets: a field of the tag's own (after
  // -1), or one at `offset` in the chunks of the fields of `parent`.
  int KeyOf(int parent, std::int64_t offset) {
    const auto key = keys_.emplace(std::make_pair(parent, offset), static_cast<int>(keys_.size()));
    return key.first->second;
  }
  std::int64_t MainStructLength(const std::vector<std::size_t>& tags) const;
  void Measure(Instance& instance, const Instance* parentOf);
  void Decide(std::vector<Instance>& instances, const std::vector<std::size_t>& level) const;
  void Walk(std::size_t parent, std::vector<Instance>& instances, std::vector<std::size_t>& next,
            std::unordered_set<std::uint64_t>& seen);
  std::optional<Candidate> ChildAt(std::int64_t field, const std::uint8_t* bytes) const;
  std::vector<FoundReflexive> Listed(std::size_t tag, const std::vector<std::size_t>& ofTheTag,
                                     const std::vector<Instance>& instances) const;

  // Small reads (a gap, a block's chunks) come from one window of the map read at
  // a time, as most of them follow one another through the metas.
  bool Read(std::int64_t at, std::int64_t count, std::uint8_t* out) {
    if (failure_) return false;
    if (count <= 0) return true;
    const auto held = static_cast<std::int64_t>(window_.size());
    if (count <= kWindow / 2 && (at < windowStart_ || at + count > windowStart_ + held)) {
      window_.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(length_ - at, 0, kWindow)));
      windowStart_ = at;
      if (!map_.bytes.Read(at, static_cast<std::int64_t>(window_.size()), window_.data())) window_.clear();
    }
    if (at >= windowStart_ && at + count <= windowStart_ + static_cast<std::int64_t>(window_.size())) {
      std::memcpy(out, window_.data() + (at - windowStart_), static_cast<std::size_t>(count));
      return true;
    }
    if (map_.bytes.Read(at, count, out)) return true;
    failure_ = CutShort(map_.bytes, at, count);
    return false;
  }
  Zeros ZerosIn(std::int64_t from, std::int64_t to);
  static Zeros ZerosOf(const std::uint8_t* bytes, std::int64_t count);
  void MeasureGaps(Room& meta, const std::uint8_t* bytes, const Pointing& own);

  const MapView& map_;
  std::int64_t length_;
  std::vector<Room> rooms_;     // the metas by their start, then the grown room
  std::vector<int> roomOfTag_;  // -1: the tag's meta does not lie in the map
  int grownRoom_ = -1;
  std::unordered_map<std::int64_t, Candidate> kept_;                    // by field
  std::unordered_map<std::size_t, std::vector<Candidate>> emptiedOut_;  // by meta
  std::unordered_set<std::int64_t> wholeOldCopies_;  // moved fields whose old copies match all their chunks
  std::vector<std::vector<Candidate>> fieldsOf_;     // kept fields, by the meta that holds them
  std::vector<std::pair<int, std::int64_t>> newStarts_;
  std::unordered_map<std::int64_t, std::pair<std::int64_t, Zeros>> gaps_;      // by block: the gap and its zeros
  std::unordered_map<std::int64_t, std::pair<std::int64_t, Zeros>> measured_;  // a meta's gaps: their ends, zeros
  struct KeyHash {
    std::size_t operator()(const std::pair<int, std::int64_t>& key) const {
      return std::hash<std::int64_t>()(key.second * 1000003 + key.first);
    }
  };
  std::unordered_map<std::pair<int, std::int64_t>, int, KeyHash> keys_;
  std::optional<Refusal> failure_;
  std::vector<std::uint8_t> window_;
  std::int64_t windowStart_ = 0;
};

// The chunks a removal cleared lie behind the K chunks it kept, one chunk of them
// or more: a run of zeros at least as long as a chunk of the bytes before it. At
// the gap's end that is any such run; inside it, blocks follow that nothing points
// to, those of the reflexives in the cleared chunks, which were then at least a
// count and a pointer long.
bool ShowsClearedChunks(const Finder::Zeros& zeros, std::int64_t gap, std::int64_t count, bool atTheEnd) {
  const std::int64_t shortest = atTheEnd ? kWordBytes : kFieldBytes;
  return std::any_of(zeros.runs.begin(), zeros.runs.end(), [&](const auto& run) {
    return (run.first + run.second == gap) == atTheEnd && run.second >= shortest && run.first >= shortest * count &&
           run.second * count >= run.first;
  });
}

void Finder::MakeRooms() {
  std::vector<std::pair<std::int64_t, std::int64_t>> metas;
  metas.reserve(map_.tags.size());
  for (const TagEntry& tag : map_.tags) {
    if (tag.metaSize > 0 && map_.bytes.Contains(tag.metaOffset, tag.metaSize)) {
      metas.emplace_back(tag.metaOffset, tag.metaOffset + tag.metaSize);
    }
  }
  // The index mostly lists the tags in the order of their metas.
  if (!std::is_sorted(metas.begin(), metas.end())) std::sort(metas.begin(), metas.end());
  metas.erase(std::unique(metas.begin(), metas.end()), metas.end());
  rooms_.reserve(metas.size() + 1);
  std::int64_t metasEnd = 0;
  for (const auto& [begin, end] : metas) {
    rooms_.push_back({begin, end, false, {}, 0, false, false, nullptr});
    metasEnd = std::max(metasEnd, end);
  }
  roomOfTag_.assign(map_.tags.size(), -1);
  std::size_t next = 0;
  for (std::size_t t = 0; t < map_.tags.size(); ++t) {
    const TagEntry& tag = map_.tags[t];
    if (tag.metaSize <= 0) continue;
    // The next room first, for the same reason.
    const auto wanted = std::make_pair(tag.metaOffset, tag.metaOffset + tag.metaSize);
    auto meta = next < metas.size() && metas[next] == wanted ? metas.begin() + static_cast<std::ptrdiff_t>(next)
                                                             : std::lower_bound(metas.begin(), metas.end(), wanted);
    if (meta == metas.end() || *meta != wanted) continue;
    roomOfTag_[t] = static_cast<int>(meta - metas.begin());
    next = static_cast<std::size_t>(roomOfTag_[t]) + 1;
  }
  // The grown room ends where the trailing fill (and the marker) begin.
  const auto fill = MeasureTrailingFill(map_.bytes, length_);
  const std::int64_t grownEnd = fill ? length_ - *fill : metasEnd;
  if (!rooms_.empty() && grownEnd > metasEnd) {
    grownRoom_ = static_cast<int>(rooms_.size());
    rooms_.push_back({metasEnd, grownEnd, true, {}, 0, false, false, nullptr});
  }
  fieldsOf_.resize(rooms_.size());
}

int Finder::RoomOf(std::int64_t block, std::int64_t count) const {
  if (grownRoom_ >= 0 && rooms_[static_cast<std::size_t>(grownRoom_)].Holds(block, count)) return grownRoom_;
  const auto metasEnd = rooms_.begin() + (grownRoom_ >= 0 ? grownRoom_ : static_cast<int>(rooms_.size()));
  auto after = std::upper_bound(rooms_.begin(), metasEnd, block,
                                [](std::int64_t b, const Room& room) { return b < room.begin; });
  // Metas may overlap in a malformed map: the nearest few that start before it.
  for (int tries = 0; after != rooms_.begin() && tries < 4; ++tries) {
    --after;
    if (after->Holds(block, count)) return static_cast<int>(after - rooms_.begin());
  }
  return -1;
}

// Every field of the meta whose count and pointer make a block in the meta itself
// or in the grown room, with room for a byte a chunk; and the blocks that a
// removal emptied: their count is 0, their pointer where the block began.
void Finder::ScanMeta(int room, const std::uint8_t* bytes, Pointing& own, Pointing& grown) const {
  const Room& meta = rooms_[static_cast<std::size_t>(room)];
  const std::int64_t size = meta.end - meta.begin;
  const auto into = [&](std::int64_t block, std::int64_t count) {
    if (meta.Holds(block, count)) return room;
    if (grownRoom_ >= 0 && rooms_[static_cast<std::size_t>(grownRoom_)].Holds(block, count)) return grownRoom_;
    return -1;
  };
  for (std::int64_t r = kReflexiveCountBefore; r + 4 <= size; r += 4) {
    const std::uint8_t* count16 = bytes + r - kReflexiveCountBefore;
    // Runs of zeros, most of a meta, hold no count and no pointer: three fields
    // are passed at once.
    if (r + 12 <= size && IsZero16(count16)) {
      r += 8;
      continue;
    }
    const std::int64_t word = little_endian::Read32(bytes + r);
    if (little_endian::Read32(count16) == 0) {
      const int target = word == 0 ? -1 : into(word - map_.magic, 1);
      if (target >= 0) (target == room ? own : grown).emptied.push_back(word - map_.magic);
      // A block moved out and then emptied left its old copy here all the same.
      if (target >= 0 && target != room) own.emptiedOut.push_back({meta.begin + r, 0, word - map_.magic, target, room});
      continue;
    }
    const auto count = CountAt(count16);
    if (!count) continue;
    const std::int64_t block = word - map_.magic;
    const int target = into(block, *count);
    if (target >= 0) (target == room ? own : grown).fields.push_back({meta.begin + r, *count, block, target, room});
  }
}

// Judged from the highest block start down, each against the starts kept above
// it: a field whose K chunks cannot all lie before the next kept block, or whose
// chunks would hold its own count and pointer, is no reflexive. Fields that share
// a start are judged against the same next start, and each verdict is final.
void Finder::Judge(int room, Pointing& pointingInto) {
  std::vector<Candidate>& pointing = pointingInto.fields;
  std::vector<std::int64_t>& emptied = pointingInto.emptied;
  Room& into = rooms_[static_cast<std::size_t>(room)];
  std::stable_sort(pointing.begin(), pointing.end(),
                   [](const Candidate& a, const Candidate& b) { return a.block < b.block; });
  std::sort(emptied.begin(), emptied.end());
  std::int64_t nextKept = into.end;
  std::size_t empties = emptied.size();
  for (std::size_t i = pointing.size(); i > 0;) {
    const std::int64_t start = pointing[i - 1].block;
    for (; empties > 0 && emptied[empties - 1] > start; --empties) nextKept = std::min(nextKept, emptied[empties - 1]);
    const std::int64_t gap = nextKept - start;
    bool anyKept = false;
    for (; i > 0 && pointing[i - 1].block == start; --i) {
      const Candidate& field = pointing[i - 1];
      if (gap < field.count || CoversItsOwnFields(field.field, start, field.count, gap)) continue;
      if (!kept_.emplace(field.field, field).second) continue;
      fieldsOf_[static_cast<std::size_t>(field.fieldRoom)].push_back(field);
      anyKept = true;
    }
    if (anyKept) {
      nextKept = start;
      into.starts.push_back(start);
    }
  }
  into.starts.insert(into.starts.end(), emptied.begin(), emptied.end());
  std::sort(into.starts.begin(), into.starts.end());
  into.starts.erase(std::unique(into.starts.begin(), into.starts.end()), into.starts.end());
}

// The metas in the order they lie, a window at a time: one window read takes in
// many small metas.
void Finder::ReadMetas() {
  Pointing own, grown;
  std::vector<std::uint8_t> window;
  std::int64_t windowStart = 0;
  const std::size_t metas = grownRoom_ >= 0 ? static_cast<std::size_t>(grownRoom_) : rooms_.size();
  for (std::size_t room = 0; room < metas && !failure_; ++room) {
    const Room& meta = rooms_[room];
    const std::int64_t size = meta.end - meta.begin;
    const auto held = static_cast<std::int64_t>(window.size());
    if (meta.begin < windowStart || meta.end > windowStart + held) {
      windowStart = meta.begin;
      window.resize(static_cast<std::size_t>(std::min(std::max(size, kWindow), length_ - windowStart)));
      if (!Read(windowStart, static_cast<std::int64_t>(window.size()), window.data())) return;
    }
    // A meta's blocks are those its own fields make: it is judged, and its gaps
    // measured, while its bytes are at hand.
    const std::uint8_t* bytes = window.data() + (meta.begin - windowStart);
    own.fields.clear();
    own.emptied.clear();
    own.emptiedOut.clear();
    ScanMeta(static_cast<int>(room), bytes, own, grown);
    Judge(static_cast<int>(room), own);
    if (!own.emptiedOut.empty()) emptiedOut_[room] = own.emptiedOut;
    MeasureGaps(rooms_[room], bytes, own);
  }
  if (grownRoom_ >= 0) Judge(grownRoom_, grown);
  for (auto& fields : fieldsOf_) {
    std::sort(fields.begin(), fields.end(), [](const Candidate& a, const Candidate& b) { return a.field < b.field; });
  }
  for (std::size_t room = 0; room < metas; ++room) FindOldCopies(room);
}

void Finder::MeasureGaps(Room& meta, const std::uint8_t* bytes, const Pointing& own) {
  for (const std::int64_t start : meta.starts) {
    const std::int64_t end = meta.NextStart(start);
    measured_[start] = {end, ZerosOf(bytes + (start - meta.begin), end - start)};
  }
  // A removal of every chunk leaves the field emptied, its pointer at the cleared
  // chunks: zeros from the start of its gap.
  for (const std::int64_t emptied : own.emptied) {
    const std::uint8_t* gap = bytes + (emptied - meta.begin);
    const std::int64_t length = std::min(meta.NextStart(emptied) - emptied, kFieldBytes);
    meta.cleared = meta.cleared ||
                   (length == kFieldBytes && std::all_of(gap, gap + length, [](std::uint8_t b) { return b == 0; }));
  }
  const std::vector<Candidate>& pointing = own.fields;
  for (const Candidate& field : pointing) {
    const auto measured = measured_.find(field.block);
    if (measured == measured_.end() || kept_.count(field.field) == 0) continue;
    const std::int64_t gap = measured->second.first - field.block;
    const Zeros& zeros = measured->second.second;
    meta.cleared = meta.cleared || ShowsClearedChunks(zeros, gap, field.count, true) ||
                   ShowsClearedChunks(zeros, gap, field.count, false);
  }
}

// An expanding add moves a block into the grown room and leaves its old copy
// where it was. The copy is no chunk bytes of the block whose gap now takes it in
// (or of the main struct, where the moved block was the meta's first): that gap
// ends where the copy is found. Where a copy is not found (the moved block was
// changed since), any gap of the meta may hold it.
void Finder::FindOldCopies(std::size_t room) {
  Room& meta = rooms_[room];
  std::vector<const Candidate*> moved;
  for (const Candidate& field : fieldsOf_[room]) {
    if (field.room == grownRoom_) moved.push_back(&field);
  }
  const auto emptied = emptiedOut_.find(room);
  if (emptied != emptiedOut_.end()) {
    for (const Candidate& field : emptied->second) moved.push_back(&field);
  }
  meta.mainEnd = meta.starts.empty() ? meta.end : meta.starts.front();
  if (moved.empty()) return;
  meta.oldCopies = std::make_unique<Room::OldCopies>();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(meta.end - meta.begin));
  if (!Read(meta.begin, meta.end - meta.begin, bytes.data())) return;
  std::set<std::int64_t> boundaries(meta.starts.begin(), meta.starts.end());
  boundaries.insert(meta.end);
  for (bool found = true; found && !moved.empty();) {
    found = false;
    for (auto copy = moved.begin(); copy != moved.end() && !failure_; ++copy) {
      const auto copied = FindOldCopy(**copy, meta, bytes, boundaries);
      if (!copied) continue;
      const std::int64_t at = copied->at;
      const auto holder = std::lower_bound(meta.starts.begin(), meta.starts.end(), at);
      if (holder == meta.starts.begin()) {
        meta.mainEnd = std::min(meta.mainEnd, at);
      } else {
        meta.oldCopies->at.insert(at);
      }
      boundaries.insert(at);
      if (copied->whole) wholeOldCopies_.insert((*copy)->field);
      // A copy that ends in zeros lost chunks to a removal before its block moved:
      // the blocks of their reflexives may still lie in the meta.
      meta.cleared = meta.cleared || !copied->whole;
      moved.erase(copy);
      found = true;
      break;
    }
  }
  meta.oldCopyUnknown = !moved.empty();
  if (meta.oldCopyUnknown) {
    for (const Candidate* field : moved) {
      NoteWhatAMovedBlockPointsTo(*field, meta);
      // A copy changed since (a field of it now points elsewhere) still begins
      // as the block does: where that lies in the main struct, the struct ends.
      if (const auto start = FindWhereACopyBegins(*field, meta, bytes)) meta.mainEnd = std::min(meta.mainEnd, *start);
    }
  }
  // The first field that points there lies in an old copy: the main struct ends before it.
  for (const Candidate& field : fieldsOf_[room]) {
    if (field.field >= meta.mainEnd) break;
    if (meta.oldCopies->pointedToFromTheGrownRoom.count(field.block) > 0) {
      meta.mainEnd = field.field - kReflexiveCountBefore;
      break;
    }
  }
}

std::optional<std::int64_t> Finder::FindWhereACopyBegins(const Candidate& moved, const Room& meta,
                                                         const std::vector<std::uint8_t>& bytes) {
  const Room& grown = rooms_[static_cast<std::size_t>(grownRoom_)];
  if (!grown.Holds(moved.block, kShortestOldCopy)) return std::nullopt;
  std::uint8_t first[kShortestOldCopy];
  if (!Read(moved.block, kShortestOldCopy, first)) return std::nullopt;
  if (std::all_of(std::begin(first), std::end(first), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  const std::int64_t after = (moved.field - meta.begin + kWordBytes) / kWordBytes * kWordBytes;
  for (std::int64_t at = after;
       meta.begin + at < meta.mainEnd && at + kShortestOldCopy <= static_cast<std::int64_t>(bytes.size());
       at += kWordBytes) {
    if (std::memcmp(bytes.data() + at, first, kShortestOldCopy) == 0) return meta.begin + at;
  }
  return std::nullopt;
}

// Where an old copy was not found, the main struct may seem to take it in, and
// its fields pass for the tag's own. They point where the moved block's chunks
// point, which no field of the tag's own does.
void Finder::NoteWhatAMovedBlockPointsTo(const Candidate& moved, Room& meta) {
  const Room& grown = rooms_[static_cast<std::size_t>(grownRoom_)];
  const std::int64_t end = grown.NextStart(moved.block);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(end - moved.block));
  if (!Read(moved.block, end - moved.block, block.data())) return;
  for (std::size_t at = kFieldBytes; at <= block.size(); at += kWordBytes) {
    const std::uint8_t* field = block.data() + at - kFieldBytes;
    if (!CountAt(field)) continue;
    const std::int64_t pointsTo = little_endian::Read32(field + kReflexiveCountBefore) - map_.magic;
    if (meta.Holds(pointsTo, 1) || grown.Holds(pointsTo, 1)) meta.oldCopies->pointedToFromTheGrownRoom.insert(pointsTo);
  }
}

// The old copy holds the bytes the moved block still begins with (an add in place
// only appends to it) and runs up to a block's start, the meta's end or another
// old copy: the first place, a whole number of words into the meta, where the
// moved block's bytes stand up to such a boundary, not all zero. Fewer than
// kShortestOldCopy bytes could match by chance.
std::optional<Finder::OldCopy> Finder::FindOldCopy(const Candidate& moved, const Room& meta,
                                                   const std::vector<std::uint8_t>& bytes,
                                                   const std::set<std::int64_t>& boundaries) {
  const Room& grown = rooms_[static_cast<std::size_t>(grownRoom_)];
  const std::int64_t longest = std::min(grown.end - moved.block, meta.end - meta.begin);
  if (longest < kShortestOldCopy) return std::nullopt;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(longest));
  if (!Read(moved.block, longest, block.data())) return std::nullopt;
  const auto nonZero = std::find_if(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; });
  const std::int64_t leadingZeros = nonZero - block.begin();
  const auto size = static_cast<std::int64_t>(bytes.size());
  // Blocks lie after the fields that point to them, and an old copy is where no
  // block starts any more.
  const std::int64_t after = std::max(kWordBytes, (moved.field - meta.begin + kWordBytes) / kWordBytes * kWordBytes);
  for (std::int64_t at = after; at + kShortestOldCopy <= size; at += kWordBytes) {
    if (std::memcmp(bytes.data() + at, block.data(), kShortestOldCopy) != 0) continue;
    const std::int64_t start = meta.begin + at;
    if (std::binary_search(meta.starts.begin(), meta.starts.end(), start)) continue;
    // The copy runs to the boundary, but for the chunks a removal cleared before
    // the block moved: zeros.
    const std::int64_t length = *boundaries.upper_bound(start) - start;
    std::int64_t same = 0;
    while (same < std::min(length, longest) &&
           bytes[static_cast<std::size_t>(at + same)] == block[static_cast<std::size_t>(same)]) {
      ++same;
    }
    const auto rest = bytes.begin() + at + same;
    if (same >= kShortestOldCopy && same > leadingZeros &&
        std::all_of(rest, rest + (length - same), [](std::uint8_t b) { return b == 0; })) {
      return OldCopy{start, same == length};
    }
  }
  return std::nullopt;
}

// The zero bytes that end `count` bytes, and their runs of a word of zero bytes or
// more (after their first byte), read from `offset` on.
void AddZeros(const std::uint8_t* bytes, std::int64_t count, std::int64_t offset, std::int64_t& run,
              std::vector<std::pair<std::int64_t, std::int64_t>>& runs) {
  const auto endRun = [&](std::int64_t end) {
    if (run >= kWordBytes && end - run > 0) runs.emplace_back(end - run, run);
  };
  for (std::int64_t i = 0; i < count; ++i) {
    if (bytes[i] == 0) {
      ++run;
    } else {
      endRun(offset + i);
      run = 0;
    }
  }
}

Finder::Zeros ZerosOfPieces(const std::function<bool(std::int64_t at, std::int64_t count, std::uint8_t*)>& read,
                            std::int64_t length) {
  constexpr std::int64_t kPiece = 1 << 16;
  Finder::Zeros zeros;
  std::int64_t run = 0;
  std::vector<std::uint8_t> piece;
  for (std::int64_t at = 0; at < length; at += kPiece) {
    const std::int64_t count = std::min(kPiece, length - at);
    piece.resize(static_cast<std::size_t>(count));
    if (!read(at, count, piece.data())) return zeros;
    AddZeros(piece.data(), count, at, run, zeros.runs);
  }
  if (run >= kWordBytes && length - run > 0) zeros.runs.emplace_back(length - run, run);
  zeros.tail = run;
  return zeros;
}

Finder::Zeros Finder::ZerosOf(const std::uint8_t* bytes, std::int64_t count) {
  return ZerosOfPieces(
      [&](std::int64_t at, std::int64_t n, std::uint8_t* out) {
        std::memcpy(out, bytes + at, static_cast<std::size_t>(n));
        return true;
      },
      count);
}

Finder::Zeros Finder::ZerosIn(std::int64_t from, std::int64_t to) {
  return ZerosOfPieces([&](std::int64_t at, std::int64_t n, std::uint8_t* out) { return Read(from + at, n, out); },
                       to - from);
}

// The tag's own fields: those of its main struct, within Offset's reach. The main
// struct ends at the meta's first block or old copy, and no later than it ends in
// the other tags of the class.
void Finder::TopLevel(std::size_t tag, std::int64_t mainLength, std::vector<Instance>& instances) {
  const int room = roomOfTag_[tag];
  if (room < 0) return;
  const Room& meta = rooms_[static_cast<std::size_t>(room)];
  const std::int64_t mainEnd = std::min(meta.mainEnd, meta.begin + std::min(mainLength, meta.end - meta.begin));
  for (const Candidate& field : fieldsOf_[static_cast<std::size_t>(room)]) {
    const std::int64_t offset = field.field - meta.begin;
    if (field.field + 4 > mainEnd || offset > kLargestFoundFieldOffset) break;
    Instance instance;
    instance.tag = tag;
    instance.at = field;
    instance.key = KeyOf(-1, offset);
    instances.push_back(instance);
  }
}

// Tags of one class share their main struct: its length is the least one that a
// tag with a block (or an old copy) in its meta shows; the largest number where
// none does.
std::int64_t Finder::MainStructLength(const std::vector<std::size_t>& tags) const {
  std::int64_t length = std::numeric_limits<std::int64_t>::max();
  for (const std::size_t tag : tags) {
    const Room& meta = rooms_[static_cast<std::size_t>(roomOfTag_[tag])];
    if (meta.mainEnd < meta.end) length = std::min(length, meta.mainEnd - meta.begin);
  }
  return length;
}

// The gap, its zeros, and whether anything but chunks may lie in it: an old copy;
// the chunks a removal cleared, and behind them the blocks of their reflexives,
// which nothing points to now; or the grown room's free bytes (any zeros at its
// end).
void Finder::Measure(Instance& instance, const Instance* parentOf) {
  const Room& room = rooms_[static_cast<std::size_t>(instance.at.room)];
  const std::int64_t block = instance.at.block;
  const std::int64_t count = instance.at.count;
  auto known = gaps_.find(block);
  if (known == gaps_.end()) {
    const std::int64_t end = room.OldCopyIn(block).value_or(room.NextStart(block));
    const auto early = measured_.find(block);
    known = gaps_
                .emplace(block, std::make_pair(end - block, early != measured_.end() && early->second.first == end
                                                                ? early->second.second
                                                                : ZerosIn(block, end)))
                .first;
  }
  instance.gap = known->second.first;
  instance.cutAtAnOldCopy = room.OldCopyIn(block).has_value();
  const Zeros& zeros = known->second.second;
  instance.zeroTail = zeros.tail;
  const auto clearing = [&](bool atTheEnd) { return ShowsClearedChunks(zeros, instance.gap, count, atTheEnd); };
  const bool orphans = clearing(false);
  instance.clean = !orphans && !clearing(true) && (room.grown ? instance.zeroTail == 0 : !room.oldCopyUnknown);
  // A block reached through a chunk copied from another tag, in that tag's meta,
  // which lost chunks to a removal since: the blocks of the cleared chunks'
  // reflexives may lie in its gap. Reached from the tag's own chunks, its holder
  // tells (below); the copy's holder knows nothing of the removal.
  const bool foreign = instance.at.room != roomOfTag_[instance.tag];
  if (instance.parent >= 0 && room.cleared && foreign) instance.clean = false;
  instance.grown = room.grown;
  instance.freeRoomBehind = room.grown && !orphans;
  // In a meta, cleared chunks show as zeros; in the grown room they look like its
  // free bytes, and only an old copy that still matches all of them tells that
  // none went.
  instance.lostChunks = orphans || (room.grown ? wholeOldCopies_.count(instance.at.field) == 0 : clearing(true));
  if (instance.parent >= 0) {
    const Instance& holder = *parentOf;
    instance.clean = instance.clean && !holder.lostChunks;
    instance.lostChunks = instance.lostChunks || holder.lostChunks;
  }
}

// A tag's own bound where the gap may hold more than chunks: the gap, or the
// chunks' bytes before the zero tail, rounded up to whole words a chunk.
std::int64_t OwnBound(const Instance& instance) {
  const std::int64_t count = instance.at.count;
  std::int64_t bound = instance.gap / count;
  const std::int64_t used = instance.gap - instance.zeroTail;
  if (instance.zeroTail > 0 && used > 0) bound = std::min(bound, RoundUpToWords((used + count - 1) / count));
  return std::max<std::int64_t>(bound, 1);
}

// Judged alone, a size is exact only where no zeros lie behind the chunks: in a
// meta, fewer than a word may end the last chunk itself (a cleared chunk, or the
// padding behind a block of whole words, is a word or more); in the grown room,
// whose free bytes may end in any number of zeros, none.
void DecideAlone(Instance& instance, bool grown) {
  const std::int64_t count = instance.at.count;
  const std::int64_t zerosOfItsOwn = grown ? 0 : kWordBytes - 1;
  // An old copy is found by its bytes: one of a block that lost its first chunks
  // since it moved matches from the middle, too late. Only the other tags of the
  // class can confirm a gap cut there.
  instance.exact =
      instance.clean && !instance.cutAtAnOldCopy && instance.zeroTail <= zerosOfItsOwn && instance.gap % count == 0;
  instance.size = instance.exact ? instance.gap / count : OwnBound(instance);
}

// The fields of one key across the class. Their size is the exact one most of
// them give (the smaller on a tie) where fewer contradict it (K chunks of it would
// not fit the gap) than give it; otherwise the tightest bound. A gap that may hold
// more than chunks gives no size, but still contradicts. A field whose gaps give
// under 2 bytes a chunk, in most of them or in any one of 16 or more bytes, is a
// data reference.
void DecideTogether(std::vector<Instance*>& fields) {
  std::size_t small = 0;
  bool telling = false;
  for (const Instance* field : fields) {
    // Raw bytes are padded with zeros to 4 or 16: those are no chunk bytes.
    if (field->gap - field->zeroTail >= kSmallestChunk * field->at.count) continue;
    ++small;
    telling = telling || field->at.count >= kTellingDataSize;
  }
  if (2 * small > fields.size() || telling) {
    for (Instance* field : fields) field->dataReference = true;
    return;
  }
  if (fields.size() == 1) {
    DecideAlone(*fields.front(), fields.front()->grown);
    return;
  }
  // A gap cut at an old copy may be cut too late (see DecideAlone): its size
  // counts only beside one from a gap that is not.
  std::map<std::int64_t, std::pair<std::size_t, bool>> supports;  // size: how many, one firm
  std::int64_t tightest = fields.front()->gap / fields.front()->at.count;
  for (const Instance* field : fields) {
    tightest = std::min(tightest, field->gap / field->at.count);
    if (!field->clean || field->gap % field->at.count != 0) continue;
    auto& support = supports[field->gap / field->at.count];
    ++support.first;
    support.second = support.second || !field->cutAtAnOldCopy;
  }
  std::int64_t agreed = 0;  // none
  std::size_t most = 0;
  for (const auto& [size, support] : supports) {
    if (support.second && support.first > most) agreed = size, most = support.first;
  }
  const auto contradicting = static_cast<std::size_t>(std::count_if(
      fields.begin(), fields.end(), [&](const Instance* field) { return field->at.count * agreed > field->gap; }));
  if (contradicting >= most) agreed = 0;
  for (Instance* field : fields) {
    field->exact = agreed > 0 && field->at.count * agreed <= field->gap;
    field->size = field->exact ? agreed : std::min(std::max<std::int64_t>(tightest, 1), OwnBound(*field));
  }
}

// Copies of a chunk keep its nested pointers, so fields of one key often point to
// one block: that is one observation, not one a field. Each block votes once, as
// clean only where every field that points to it is, and what is decided for it
// holds for all of them.
void DecideByBlock(std::vector<Instance*>& fields) {
  if (fields.size() == 1) {
    DecideTogether(fields);
    return;
  }
  std::map<std::pair<std::int64_t, std::int64_t>, Instance> blocks;  // (block, count): the merged observation
  for (const Instance* field : fields) {
    const auto [merged, first] = blocks.try_emplace({field->at.block, field->at.count}, *field);
    if (!first) merged->second.clean = merged->second.clean && field->clean;
  }
  std::vector<Instance*> observations;
  observations.reserve(blocks.size());
  for (auto& [where, observation] : blocks) observations.push_back(&observation);
  DecideTogether(observations);
  for (Instance* field : fields) {
    const Instance& decided = blocks.at({field->at.block, field->at.count});
    field->exact = decided.exact;
    field->size = decided.size;
    field->dataReference = decided.dataReference;
  }
}

void Finder::Decide(std::vector<Instance>& instances, const std::vector<std::size_t>& level) const {
  std::unordered_map<int, std::vector<Instance*>> byKey;
  for (const std::size_t i : level) byKey[instances[i].key].push_back(&instances[i]);
  for (auto& [key, fields] : byKey) DecideByBlock(fields);
}

// A field in a chunk: its count and pointer make a block in some meta or in the
// grown room, with room before the next block start and clear of its own fields.
std::optional<Candidate> Finder::ChildAt(std::int64_t field, const std::uint8_t* bytes) const {
  const auto count = CountAt(bytes);
  if (!count) return std::nullopt;
  const auto kept = kept_.find(field);
  if (kept != kept_.end()) return kept->second;
  const std::int64_t block = little_endian::Read32(bytes + kReflexiveCountBefore) - map_.magic;
  const int room = RoomOf(block, *count);
  if (room < 0) return std::nullopt;
  const std::int64_t gap = rooms_[static_cast<std::size_t>(room)].NextStart(block) - block;
  if (gap < *count || CoversItsOwnFields(field, block, *count, gap)) return std::nullopt;
  return Candidate{field, *count, block, room, -1};
}

// The fields in the chunks of a reflexive whose size is known, as the next level.
// Walked where the size is exact, and in the grown room where only free bytes
// follow the chunks: there the size from the chunks' bytes (whole words a chunk)
// is at most the real one, so no walk leaves the block.
void Finder::Walk(std::size_t parent, std::vector<Instance>& instances, std::vector<std::size_t>& next,
                  std::unordered_set<std::uint64_t>& seen) {
  const Instance holder = instances[parent];
  const std::int64_t size = holder.size;
  if (size < kFieldBytes || !(holder.exact || holder.freeRoomBehind)) return;
  const auto take = [&](const Candidate& child, std::int64_t chunk, std::int64_t r) {
    if (!seen.insert(TagAndField(holder.tag, child.field)).second) return;
    const Room& room = rooms_[static_cast<std::size_t>(child.room)];
    if (!std::binary_search(room.starts.begin(), room.starts.end(), child.block)) {
      newStarts_.emplace_back(child.room, child.block);
    }
    Instance instance;
    instance.tag = holder.tag;
    instance.at = child;
    instance.parent = static_cast<int>(parent);
    instance.chunk = chunk;
    instance.key = KeyOf(holder.key, r);
    next.push_back(instances.size());
    instances.push_back(instance);
  };
  const Room& room = rooms_[static_cast<std::size_t>(holder.at.room)];
  const std::int64_t end = holder.at.block + holder.at.count * size;
  // A meta's fields were all read by the first pass, a word apart from its start:
  // those it kept are the ones in the chunks.
  if (!room.grown && (holder.at.block - room.begin) % kWordBytes == 0 && size % kWordBytes == 0) {
    const auto& fields = fieldsOf_[static_cast<std::size_t>(holder.at.room)];
    auto at = std::lower_bound(fields.begin(), fields.end(), holder.at.block,
                               [](const Candidate& field, std::int64_t position) { return field.field < position; });
    for (; at != fields.end() && at->field < end; ++at) {
      const std::int64_t into = at->field - holder.at.block;
      const std::int64_t r = into % size;
      if (r >= kReflexiveCountBefore && r + 4 <= size) take(*at, into / size, r);
    }
    return;
  }
  const std::int64_t chunksAPiece = std::max<std::int64_t>(1, kWindow / size);
  std::vector<std::uint8_t> piece;
  for (std::int64_t first = 0; first < holder.at.count && !failure_; first += chunksAPiece) {
    const std::int64_t chunks = std::min(chunksAPiece, holder.at.count - first);
    const std::int64_t start = holder.at.block + first * size;
    piece.resize(static_cast<std::size_t>(chunks * size));
    if (!Read(start, chunks * size, piece.data())) return;
    for (std::int64_t c = 0; c < chunks; ++c) {
      for (std::int64_t r = kReflexiveCountBefore; r + 4 <= size; r += 4) {
        const std::int64_t field = start + c * size + r;
        const auto child = ChildAt(field, piece.data() + c * size + r - kReflexiveCountBefore);
        if (child) take(*child, first + c, r);
      }
    }
  }
}

// Where an old copy was not found, the main struct may seem to take it in. A field
// of the main struct never shares its block with a reflexive in a chunk: one that
// does is a field of such a copy, dropped with what was found in its chunks.
std::vector<bool> StaleOwnFields(const std::vector<std::size_t>& ofTheTag, const std::vector<Instance>& instances,
                                 bool oldCopyUnknown) {
  std::vector<bool> stale(ofTheTag.size(), false);
  if (!oldCopyUnknown) return stale;
  std::unordered_set<std::int64_t> nestedBlocks;
  for (const std::size_t i : ofTheTag) {
    if (instances[i].parent >= 0) nestedBlocks.insert(instances[i].at.block);
  }
  // A parent comes before the fields in its chunks.
  std::unordered_map<std::size_t, bool> staleAt;
  for (std::size_t n = 0; n < ofTheTag.size(); ++n) {
    const Instance& instance = instances[ofTheTag[n]];
    stale[n] = instance.parent < 0 ? nestedBlocks.count(instance.at.block) > 0
                                   : staleAt[static_cast<std::size_t>(instance.parent)];
    staleAt[ofTheTag[n]] = stale[n];
  }
  return stale;
}

// The tag's instances, in the order they were found.
std::vector<FoundReflexive> Finder::Listed(std::size_t tag, const std::vector<std::size_t>& ofTheTag,
                                           const std::vector<Instance>& instances) const {
  const std::int64_t meta = map_.tags[tag].metaOffset;
  const std::vector<bool> stale =
      StaleOwnFields(ofTheTag, instances, rooms_[static_cast<std::size_t>(roomOfTag_[tag])].oldCopyUnknown);
  std::vector<FoundReflexive> found;
  for (std::size_t n = 0; n < ofTheTag.size(); ++n) {
    const Instance& instance = instances[ofTheTag[n]];
    if (instance.dataReference || stale[n]) continue;
    FoundReflexive reflexive{instance.at.field - meta, instance.at.count, instance.at.block, instance.size,
                             instance.exact,           std::nullopt,      std::nullopt};
    if (instance.parent >= 0) {
      const Instance& holder = instances[static_cast<std::size_t>(instance.parent)];
      reflexive.inside = ChunkOfReflexive{holder.at.field - meta, instance.chunk};
      if (reflexive.fieldOffset < kReflexiveCountBefore || reflexive.fieldOffset > kLargestFoundFieldOffset) {
        const std::int64_t chunk = holder.at.block + instance.chunk * holder.size;
        reflexive.reach = ReachOfField{chunk, instance.at.field - chunk};
      }
    }
    found.push_back(reflexive);
  }
  std::sort(found.begin(), found.end(),
            [](const FoundReflexive& a, const FoundReflexive& b) { return a.fieldOffset < b.fieldOffset; });
  return found;
}

// One class, level by level; true when it found block starts the first pass had not.
bool Finder::ClassPass(const std::vector<std::size_t>& tags, const std::vector<bool>& wanted, FoundPerTag& found) {
  std::vector<Instance> instances;
  const std::int64_t mainLength = MainStructLength(tags);
  for (const std::size_t tag : tags) TopLevel(tag, mainLength, instances);
  std::vector<std::size_t> level(instances.size());
  for (std::size_t i = 0; i < level.size(); ++i) level[i] = i;
  std::unordered_set<std::uint64_t> seen;  // fields already found, of each tag
  seen.reserve(instances.size() * 2);
  for (const Instance& instance : instances) seen.insert(TagAndField(instance.tag, instance.at.field));
  const std::size_t startsBefore = newStarts_.size();
  for (int depth = 0; depth <= kDeepestNesting && !level.empty() && !failure_; ++depth) {
    for (const std::size_t i : level) {
      const int parent = instances[i].parent;
      Measure(instances[i], parent >= 0 ? &instances[static_cast<std::size_t>(parent)] : nullptr);
    }
    Decide(instances, level);
    std::vector<std::size_t> next;
    if (depth < kDeepestNesting) {
      for (const std::size_t i : level) {
        if (!instances[i].dataReference) Walk(i, instances, next, seen);
      }
    }
    level = std::move(next);
  }
  // Each tag's instances, in the order they were found.
  std::vector<std::size_t> byTag(instances.size());
  for (std::size_t i = 0; i < byTag.size(); ++i) byTag[i] = i;
  std::stable_sort(byTag.begin(), byTag.end(),
                   [&](std::size_t a, std::size_t b) { return instances[a].tag < instances[b].tag; });
  std::vector<std::size_t> ofTheTag;
  for (auto at = byTag.begin(); at != byTag.end();) {
    const std::size_t tag = instances[*at].tag;
    const auto end = std::find_if(at, byTag.end(), [&](std::size_t i) { return instances[i].tag != tag; });
    if (wanted[tag]) found[tag] = Listed(tag, std::vector<std::size_t>(at, end), instances);
    at = end;
  }
  return newStarts_.size() > startsBefore;
}

std::variant<Refusal, FoundPerTag> Finder::Run(const std::vector<bool>& wanted) {
  FoundPerTag found(map_.tags.size());
  MakeRooms();
  ReadMetas();
  std::map<std::array<char, 4>, std::vector<std::size_t>> classes;
  for (std::size_t t = 0; t < map_.tags.size(); ++t) {
    if (roomOfTag_[t] >= 0) classes[map_.tags[t].classCode].push_back(t);
  }
  for (int round = 0; round < kMostRounds && !failure_; ++round) {
    bool more = false;
    for (const auto& [code, tags] : classes) more = ClassPass(tags, wanted, found) || more;
    if (!more) break;
    for (const auto& [room, start] : newStarts_) {
      auto& starts = rooms_[static_cast<std::size_t>(room)].starts;
      starts.insert(std::upper_bound(starts.begin(), starts.end(), start), start);
      starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    }
    newStarts_.clear();
    gaps_.clear();
  }
  if (failure_) return *failure_;
  return found;
}

std::string Plural(std::int64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

}  // namespace

std::variant<Refusal, FoundPerTag> FindReflexivesOfEveryTag(const MapView& map) {
  return Finder(map).Run(std::vector<bool>(map.tags.size(), true));
}

std::variant<Refusal, std::vector<FoundReflexive>> FindReflexivesOfTag(const MapView& map, std::size_t tag) {
  std::vector<bool> wanted(map.tags.size(), false);
  if (tag >= wanted.size()) return std::vector<FoundReflexive>{};
  wanted[tag] = true;
  auto found = Finder(map).Run(wanted);
  if (auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
  return std::move(std::get<FoundPerTag>(found)[tag]);
}

std::optional<std::size_t> TagAt(const std::vector<TagEntry>& tags, std::int64_t metaOffset) {
  const auto tag =
      std::find_if(tags.begin(), tags.end(), [&](const TagEntry& entry) { return entry.metaOffset == metaOffset; });
  if (tag == tags.end()) return std::nullopt;
  return static_cast<std::size_t>(tag - tags.begin());
}

std::variant<Refusal, std::vector<FoundReflexive>> FindTagReflexives(const MapSource& map, const std::string& tagText) {
  const std::string offsetPart = OffsetPart(tagText);
  const auto metaOffset = HexToOffset(offsetPart);
  if (!metaOffset) return Refusal(kCheckFileOrOffset, reason::TagIsNoOffset(offsetPart));
  const auto tag = TagAt(map.tags, *metaOffset);
  if (!tag) {
    return Refusal(kCheckFileOrOffset, "no tag of the map's index has its meta at " + DisplayHex(*metaOffset) +
                                           ": choose a tag from the tag list");
  }
  const TagEntry& entry = map.tags[*tag];
  if (entry.metaSize < 0 || !map.bytes || !map.bytes->Contains(entry.metaOffset, entry.metaSize)) {
    return Refusal(kCheckFileOrOffset,
                   "the tag's meta, " + DecimalText(entry.metaSize) + " bytes from " + DecimalText(entry.metaOffset) +
                       ", runs past the end of the map, which has " + DecimalText(map.size()) + " bytes");
  }
  return FindReflexivesOfTag(MapView::Of(map), *tag);
}

std::string SummaryOf(const FoundReflexive& found) {
  return std::to_string(found.fieldOffset) + ": " + Plural(found.count, "chunk") + " of " +
         (found.sizeExact ? "" : "at most ") + Plural(found.chunkSize, "byte");
}

}  // namespace quillmark
