// The finder's passes in their order: read the rooms a query needs, find what the
// edits left, then each class the query needs, level by level.
#include "finder/finder.h"

#include <algorithm>
#include <functional>
#include <map>

#include "finder/old_copies.h"
#include "finder/rooms.h"
#include "finder/walk.h"

namespace quillmark {
namespace {

// A map names a field at most once for each of a few tags that reach it; a map
// whose fields lead to the same bytes far more often points into itself on
// purpose, and its walk would grow without bound.
constexpr std::size_t kFieldsPerEightBytes = 4;
constexpr std::size_t kFewestAllowed = std::size_t{1} << 16;
// Whatever the map's size: the fields of a class's tags, nested ones too, held at
// once (a few hundred bytes each).
constexpr std::size_t kMostAllowed = std::size_t{1} << 20;
// Blocks that only a walk finds are few; they are waited for so many times.
constexpr int kMostRounds = 4;

std::string Plural(std::int64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

class Query {
 public:
  explicit Query(const MapView& map) : map_(map), rooms_(map), reader_(map.bytes) {}

  // Each wanted tag's listing goes to `take`, once its class is decided.
  using Take = std::function<void(std::size_t tag, std::vector<FoundReflexive> listed)>;
  std::optional<Refusal> Run(const std::vector<bool>& wanted, const Take& take);

 private:
  // Each meta belongs to the class of the first tag the index lists with it.
  std::vector<std::array<char, 4>> OwnersOfTheRooms() const;
  std::optional<Refusal> PassOfClass(const std::vector<int>& metas, const std::vector<std::size_t>& tags,
                                     const Take& take);

  const MapView& map_;
  finder::MapRooms rooms_;
  finder::Reader reader_;
  finder::EditTraces traces_;
  std::size_t mostInstances_ = kFewestAllowed;
};

std::vector<std::array<char, 4>> Query::OwnersOfTheRooms() const {
  std::vector<std::array<char, 4>> owners(rooms_.rooms().size());
  std::vector<bool> owned(owners.size(), false);
  for (std::size_t t = 0; t < map_.tags.size(); ++t) {
    const int room = rooms_.RoomOfTag(t);
    if (room < 0 || owned[static_cast<std::size_t>(room)]) continue;
    owned[static_cast<std::size_t>(room)] = true;
    owners[static_cast<std::size_t>(room)] = map_.tags[t].classCode;
  }
  return owners;
}

std::optional<Refusal> Query::PassOfClass(const std::vector<int>& metas, const std::vector<std::size_t>& tags,
                                          const Take& take) {
  for (int round = 0; round < kMostRounds; ++round) {
    finder::ClassPass pass(rooms_, reader_, traces_, metas);
    if (const auto why = pass.Run(mostInstances_)) {
      if (*why == finder::ClassPass::Stop::TooDeep) {
        return Refusal(kTooManyReflexives, "its reflexives nest more than " + std::to_string(kDeepestNesting) +
                                               " deep, as no game's map does");
      }
      return Refusal(kTooManyReflexives, "its fields lead to the same bytes over and over: more than " +
                                             std::to_string(mostInstances_) + " fields for the " +
                                             std::to_string(map_.bytes.size()) + " bytes of the map");
    }
    if (reader_.failure()) return reader_.failure();
    if (!pass.newStarts().empty() && round + 1 < kMostRounds) {
      for (const auto& [room, start] : pass.newStarts()) {
        auto& starts = rooms_.room(room).WritableLists().starts;
        starts.insert(std::upper_bound(starts.begin(), starts.end(), start), start);
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
      }
      continue;
    }
    if (round + 1 < kMostRounds) {
      bool anyGone = false;
      for (const auto& [room, start] : pass.FalseStarts()) {
        auto& starts = rooms_.room(room).WritableLists().starts;
        const auto at = std::lower_bound(starts.begin(), starts.end(), start);
        if (at == starts.end() || *at != start) continue;
        starts.erase(at);
        anyGone = true;
        // Where the next round judges the data otherwise, the start may be a
        // block's after all: a gap that holds it gives a bound.
        auto& disputed = rooms_.room(room).WritableLists().disputed;
        const auto place = std::lower_bound(disputed.begin(), disputed.end(), start);
        if (place == disputed.end() || *place != start) disputed.insert(place, start);
      }
      if (anyGone) continue;
    }
    for (const std::size_t tag : tags) take(tag, pass.Listed(rooms_.RoomOfTag(tag), map_.tags[tag].metaOffset));
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Refusal> Query::Run(const std::vector<bool>& wanted, const Take& take) {
  if (rooms_.rooms().empty()) return std::nullopt;
  const auto owners = OwnersOfTheRooms();
  // The classes that own the wanted tags' metas, and every tag of them.
  std::vector<std::array<char, 4>> classes;
  for (std::size_t t = 0; t < map_.tags.size(); ++t) {
    const int room = rooms_.RoomOfTag(t);
    if (wanted[t] && room >= 0) classes.push_back(owners[static_cast<std::size_t>(room)]);
  }
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  std::map<std::array<char, 4>, std::pair<std::vector<int>, std::vector<std::size_t>>> ofClass;
  for (std::size_t t = 0; t < map_.tags.size(); ++t) {
    const int room = rooms_.RoomOfTag(t);
    if (room < 0) continue;
    const auto& owner = owners[static_cast<std::size_t>(room)];
    if (!std::binary_search(classes.begin(), classes.end(), owner)) continue;
    auto& [metas, tags] = ofClass[owner];
    if (map_.tags[t].classCode == owner) metas.push_back(room);
    if (wanted[t]) tags.push_back(t);
  }
  std::int64_t bytesRead = 0;
  for (auto& [code, of] : ofClass) {
    auto& metas = of.first;
    std::sort(metas.begin(), metas.end());
    metas.erase(std::unique(metas.begin(), metas.end()), metas.end());
    for (const int meta : metas) rooms_.room(meta).read = true;
  }
  if (rooms_.extra() >= 0) rooms_.room(rooms_.extra()).read = true;
  if (auto refusal = rooms_.ReadFields(reader_)) return *refusal;
  for (const auto& room : rooms_.rooms()) {
    if (room.read) bytesRead += room.end - room.begin;
  }
  mostInstances_ =
      std::min(kMostAllowed, std::max(kFewestAllowed, kFieldsPerEightBytes * static_cast<std::size_t>(bytesRead / 8)));
  traces_ = finder::FindWhatEditsLeft(rooms_, reader_);
  if (reader_.failure()) return *reader_.failure();
  for (const auto& [code, of] : ofClass) {
    if (auto refusal = PassOfClass(of.first, of.second, take)) return *refusal;
  }
  return std::nullopt;
}

}  // namespace

std::variant<Refusal, FoundPerTag> FindReflexivesOfTags(const MapView& map, const std::vector<std::size_t>& tags) {
  std::vector<bool> wanted(map.tags.size(), false);
  for (const std::size_t tag : tags) {
    if (tag < wanted.size()) wanted[tag] = true;
  }
  FoundPerTag found(map.tags.size());
  const auto take = [&](std::size_t tag, std::vector<FoundReflexive> listed) { found[tag] = std::move(listed); };
  if (auto refusal = Query(map).Run(wanted, take)) return *refusal;
  return found;
}

std::variant<Refusal, FoundPerTag> FindReflexivesOfEveryTag(const MapView& map) {
  std::vector<std::size_t> every(map.tags.size());
  for (std::size_t t = 0; t < every.size(); ++t) every[t] = t;
  return FindReflexivesOfTags(map, every);
}

// One tag's listing, without a list for every other tag of the map.
std::variant<Refusal, std::vector<FoundReflexive>> FindReflexivesOfTag(const MapView& map, std::size_t tag) {
  std::vector<bool> wanted(map.tags.size(), false);
  if (tag >= wanted.size()) return std::vector<FoundReflexive>{};
  wanted[tag] = true;
  std::vector<FoundReflexive> found;
  const auto take = [&](std::size_t, std::vector<FoundReflexive> listed) { found = std::move(listed); };
  if (auto refusal = Query(map).Run(wanted, take)) return *refusal;
  return found;
}

std::optional<std::size_t> TagAt(const std::vector<TagEntry>& tags, std::int64_t metaOffset) {
  const auto tag =
      std::find_if(tags.begin(), tags.end(), [&](const TagEntry& entry) { return entry.metaOffset == metaOffset; });
  if (tag == tags.end()) return std::nullopt;
  return static_cast<std::size_t>(tag - tags.begin());
}

std::string SummaryOf(const FoundReflexive& found) {
  const std::string chunks = std::to_string(found.fieldOffset) + ": " + Plural(found.count, "chunk");
  if (!found.chunkSize) return chunks + ", size unknown";
  return chunks + " of " + (found.sizeExact ? "" : "at most ") + Plural(*found.chunkSize, "byte");
}

}  // namespace quillmark
