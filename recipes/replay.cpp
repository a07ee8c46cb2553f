// Replaying a recipe through the same cores as one edit: staging, the checks of
// Add and of a removal, and their edits; and, around them, what the recording
// knew: where a step grew the map, its count before it, the chunk size the
// finder reads in the map, the other maps' bytes.
#include "recipes/replay.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "editor/insertion.h"
#include "editor/removal.h"
#include "editor/staging.h"
#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "mapimage/little_endian.h"
#include "mapimage/map_format.h"
#include "mapimage/signature.h"
#include "recipes/fingerprint.h"

namespace quillmark {

// The edited map as pieces, each a run of the map's bytes: from the base, zeros
// (past the base, as a grown file is before anything is written there), one value,
// or written bytes read round from an offset (a repeated chunk, a 32-bit field).
// A copy reads the pieces as they are before it and lays them at its target, so
// it costs the pieces it spans, not its bytes.
class EditedMap::Pieces {
 public:
  explicit Pieces(std::shared_ptr<const MapBytes> base) : base_(std::move(base)), length_(base_->size()) {
    if (length_ > 0) pieces_.emplace(0, Piece{Piece::Kind::Base, length_, 0, nullptr, 0});
  }

  std::int64_t length() const { return length_; }
  std::uint64_t generation() const { return generation_; }
  std::string WhyUnread(const std::string& otherwise) const { return base_->WhyUnread(otherwise); }

  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const {
    if (count <= 0) return count == 0;
    auto it = std::prev(pieces_.upper_bound(position));
    while (count > 0) {
      const Piece& piece = it->second;
      const std::int64_t within = position - it->first;
      const std::int64_t n = std::min(piece.length - within, count);
      if (!piece.Read(*base_, within, n, out)) return false;
      out += n;
      position += n;
      count -= n;
      ++it;
    }
    return true;
  }

  void GrowTo(std::int64_t length) {
    if (length <= length_) return;
    pieces_.emplace(length_, Piece{Piece::Kind::Zero, length - length_, 0, nullptr, 0});
    length_ = length;
    ++generation_;
  }

  // The edit within the map's length; false where it reaches past it.
  bool Apply(const Edit& edit) {
    const std::int64_t at = WrittenAt(edit), count = WrittenCount(edit);
    if (at < 0 || count < 0 || at + count > length_) return false;
    if (count == 0) return true;
    ++generation_;
    if (const auto* copy = std::get_if<CopyBytes>(&edit)) {
      if (copy->from < 0 || copy->from + count > length_) return false;
      Lay(at, Slice(copy->from, copy->from + count));
    } else if (const auto* repeat = std::get_if<RepeatBytes>(&edit)) {
      if (repeat->bytes.empty()) return false;
      Lay(at, {Piece::Written(repeat->bytes, count)});
    } else if (const auto* fill = std::get_if<FillBytes>(&edit)) {
      Lay(at, {Piece{Piece::Kind::Fill, count, 0, nullptr, fill->value}});
    } else {
      const auto bytes = little_endian::Bytes32(std::get<Write32>(edit).value);
      Lay(at, {Piece::Written(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), count)});
    }
    return true;
  }

 private:
  struct Piece {
    enum class Kind { Base, Zero, Fill, Written };
    Kind kind = Kind::Zero;
    std::int64_t length = 0;
    std::int64_t offset = 0;  // Base: where in the base; Written: where in `bytes` it starts
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint8_t value = 0;

    static Piece Written(std::vector<std::uint8_t> bytes, std::int64_t length) {
      return Piece{Kind::Written, length, 0, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), 0};
    }
    // The piece from `cut` bytes in.
    Piece From(std::int64_t cut) const {
      Piece rest = *this;
      rest.length -= cut;
      if (kind == Kind::Base) rest.offset += cut;
      if (kind == Kind::Written) rest.offset = (offset + cut) % static_cast<std::int64_t>(bytes->size());
      return rest;
    }
    bool Read(const MapBytes& base, std::int64_t within, std::int64_t count, std::uint8_t* out) const {
      switch (kind) {
        case Kind::Base: return base.Read(offset + within, count, out);
        case Kind::Zero: std::fill(out, out + count, std::uint8_t{0}); return true;
        case Kind::Fill: std::fill(out, out + count, value); return true;
        case Kind::Written: {
          const auto size = static_cast<std::int64_t>(bytes->size());
          for (std::int64_t i = 0; i < count; ++i)
            out[i] = (*bytes)[static_cast<std::size_t>((offset + within + i) % size)];
          return true;
        }
      }
      return false;
    }
  };

  // A piece starts at `position` (within the map), cut from the one it was in.
  void CutAt(std::int64_t position) {
    if (position <= 0 || position >= length_) return;
    auto it = std::prev(pieces_.upper_bound(position));
    if (it->first == position) return;
    const std::int64_t cut = position - it->first;
    Piece rest = it->second.From(cut);
    it->second.length = cut;
    pieces_.emplace_hint(std::next(it), position, std::move(rest));
  }

  std::vector<Piece> Slice(std::int64_t begin, std::int64_t end) {
    CutAt(begin);
    CutAt(end);
    std::vector<Piece> slice;
    for (auto it = pieces_.find(begin); it != pieces_.end() && it->first < end; ++it) slice.push_back(it->second);
    return slice;
  }

  void Lay(std::int64_t at, const std::vector<Piece>& laid) {
    std::int64_t end = at;
    for (const Piece& piece : laid) end += piece.length;
    CutAt(at);
    CutAt(end);
    pieces_.erase(pieces_.lower_bound(at), pieces_.lower_bound(end));
    auto hint = pieces_.lower_bound(end);
    for (const Piece& piece : laid) {
      hint = std::next(pieces_.emplace_hint(hint, at, piece));
      at += piece.length;
    }
  }

  std::shared_ptr<const MapBytes> base_;
  std::int64_t length_ = 0;
  std::uint64_t generation_ = 0;
  std::map<std::int64_t, Piece> pieces_;  // by where each starts; together they cover the map
};

namespace {

// The pieces as bytes, as they were when it was made: a read after the next edit
// fails, where it would read another map than the one it was given.
class PiecesView : public MapBytes {
 public:
  explicit PiecesView(std::shared_ptr<const EditedMap::Pieces> pieces)
      : pieces_(std::move(pieces)), generation_(pieces_->generation()), length_(pieces_->length()) {}
  std::int64_t size() const override { return length_; }
  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const override {
    return Contains(position, count) && pieces_->generation() == generation_ && pieces_->Read(position, count, out);
  }
  std::string WhyUnread(const std::string& otherwise) const override {
    if (pieces_->generation() != generation_) return "the steps' map was read after a later step changed it";
    return pieces_->WhyUnread(otherwise);
  }

 private:
  std::shared_ptr<const EditedMap::Pieces> pieces_;
  std::uint64_t generation_;
  std::int64_t length_;
};

Refusal StepRefused(std::size_t index, const std::string& name, const Refusal& refusal) {
  Refusal refused(kStepRefused, name + ": " + refusal.message + (refusal.reason.empty() ? "" : ": " + refusal.reason));
  refused.step = index + 1;
  refused.stepMessage = refusal.message;
  return refused;
}

// The tags of a map by class and full name, read once: the index positions of
// each tag the recipe names.
struct NamedTags {
  const MapSource* map = nullptr;
  std::vector<std::string> names;                                    // in the index's order
  std::unordered_map<std::string, std::vector<std::size_t>> byName;  // "vehi" + full name, for the named tags
};

std::string NameKey(const std::string& classCode, const std::string& name) { return classCode + '\0' + name; }

// The map's tags named by `wanted`. A map holds tens of thousands of tags and a
// recipe names a few: only the names it asks for are keyed, so that a replay
// does not make and free a key for every tag of the map.
std::variant<Refusal, NamedTags> NamesOf(const MapSource& map, const std::vector<const RecipeTag*>& wanted) {
  QUILLMARK_TRY(names, ReadFullTagNames(map));
  NamedTags tags{&map, std::move(names), {}};
  std::unordered_set<std::string_view> wantedNames;
  for (const RecipeTag* tag : wanted) {
    tags.byName.emplace(NameKey(tag->classCode, tag->name), std::vector<std::size_t>());
    wantedNames.insert(tag->name);
  }
  for (std::size_t t = 0; t < map.tags.size(); ++t) {
    if (wantedNames.count(tags.names[t]) == 0) continue;
    const auto& code = map.tags[t].classCode;
    const auto named = tags.byName.find(NameKey(std::string(code.data(), code.size()), tags.names[t]));
    if (named != tags.byName.end()) named->second.push_back(t);
  }
  return tags;
}

// The tags the recipe's steps name in the map they are applied to: their targets
// and the other tags they copy from.
std::vector<const RecipeTag*> TagsOfTheMap(const Recipe& recipe) {
  std::vector<const RecipeTag*> named;
  for (const RecipeStep& step : recipe.steps) {
    named.push_back(&step.tag);
    if (step.source.kind == RecipeSource::Kind::Tag) named.push_back(&step.source.tag);
  }
  return named;
}

// The tags the steps copy from in the other map of that name.
std::vector<const RecipeTag*> TagsOfOtherMap(const Recipe& recipe, const std::string& name) {
  std::vector<const RecipeTag*> named;
  for (const RecipeStep& step : recipe.steps) {
    if (step.source.kind == RecipeSource::Kind::Map && step.source.map == name) named.push_back(&step.source.tag);
  }
  return named;
}

// The index positions of the tags of that class and full name, one the recipe
// names.
const std::vector<std::size_t>& TagsNamed(const NamedTags& tags, const RecipeTag& wanted) {
  static const std::vector<std::size_t> none;
  const auto found = tags.byName.find(NameKey(wanted.classCode, wanted.name));
  return found == tags.byName.end() ? none : found->second;
}

// The meta offset of the one tag of that class and full name.
std::variant<std::string, std::int64_t> FindTag(const NamedTags& tags, const RecipeTag& wanted,
                                                const std::string& where) {
  const auto& named = TagsNamed(tags, wanted);
  if (named.size() == 1) return tags.map->tags[named.front()].metaOffset;
  // None, or more than one: the words every lookup of a tag by name gives.
  return FindTagByName(*tags.map, tags.names, wanted.classCode, wanted.name, where, "a recipe");
}

// The other maps' tags, each map's names read (and its bytes held to the recorded
// fingerprint) when a step first needs it.
class OtherTags {
 public:
  OtherTags(const Recipe& recipe, const OtherMaps& maps, const ReplayOptions& options)
      : recipe_(recipe), maps_(maps), options_(options) {}
  std::variant<Refusal, const NamedTags*> Of(const std::string& name) {
    const auto known = named_.find(name);
    if (known != named_.end()) return &known->second;
    const auto given = maps_.find(name);
    if (given == maps_.end() || given->second.map == nullptr || !given->second.map->loaded) {
      return Refusal(kOtherMapMissing,
                     "the step copies from the other map " + Clipped(EscapedName(name)) + ", which is not given");
    }
    if (auto refusal = CheckRecorded(name, given->second)) return *refusal;
    QUILLMARK_TRY(names, NamesOf(*given->second.map, TagsOfOtherMap(recipe_, name)));
    return &named_.emplace(name, std::move(names)).first->second;
  }

 private:
  std::optional<Refusal> CheckRecorded(const std::string& name, const OtherMap& given) const {
    const MapFingerprint* recorded = OtherMapNamed(recipe_, name);
    if (!recorded || options_.ignoreFingerprints) return std::nullopt;
    const MapSource& map = *given.map;
    QUILLMARK_TRY(print, FingerprintOf(*map.bytes, map.size(), name, kMapFileUnreadable));
    if (print.SameBytes(*recorded)) return std::nullopt;
    return Refusal(kOtherMapNotRecorded, "the recipe was recorded with " + Clipped(EscapedName(name)) + " of " +
                                             FingerprintText(*recorded) + "; the map given for it, " +
                                             Clipped(given.path) + ", has " + FingerprintText(print));
  }

  const Recipe& recipe_;
  const OtherMaps& maps_;
  const ReplayOptions& options_;
  std::map<std::string, NamedTags> named_;
};

// A step's target, staged on the map the steps before left.
struct StagedStep {
  TargetTexts target;
  WorkingCopy copy;
};

std::variant<Refusal, Edits> PlanInsertion(const RecipeStep& step, bool injectAsNew, const StagedStep& staged,
                                           const NamedTags& tags, OtherTags& others) {
  InsertionInput input;
  input.target = staged.target;
  input.injectAsNew = injectAsNew;
  input.deep = step.deep;
  for (const auto& [chunk, copies] : step.rows)
    input.rows.push_back({true, std::to_string(chunk), std::to_string(copies)});
  const MapSource* otherMap = nullptr;
  switch (step.source.kind) {
    case RecipeSource::Kind::Current: input.source = ChunkSource::CurrentReflexive; break;
    case RecipeSource::Kind::Tag: {
      const auto meta = FindTag(tags, step.source.tag, "the map");
      if (const auto* reason = std::get_if<std::string>(&meta)) return Refusal(kCheckOtherReflexOffset, *reason);
      input.source = ChunkSource::OtherTag;
      input.otherTagText = NumberToHex(std::get<std::int64_t>(meta));
      break;
    }
    case RecipeSource::Kind::Map: {
      QUILLMARK_TRY(tagsOfOther, others.Of(step.source.map));
      const NamedTags& otherTags = *tagsOfOther;
      const auto meta = FindTag(otherTags, step.source.tag, "the other map " + Clipped(EscapedName(step.source.map)));
      if (const auto* reason = std::get_if<std::string>(&meta)) return Refusal(kCheckOtherFileOffset, *reason);
      input.source = ChunkSource::OtherMap;
      input.otherFileTicked = true;
      input.otherFileText = NumberToHex(std::get<std::int64_t>(meta));
      otherMap = otherTags.map;
      break;
    }
  }
  const MapSource none;
  QUILLMARK_TRY(plan, CheckInsertion(ParseInsertion(input), staged.copy, otherMap ? *otherMap : none));
  return EditsOf(plan);
}

std::int64_t GrowthSteps(const Edits& edits) { return (edits.length - edits.stagedLength) / kExpansionSize; }

std::string GrowthText(std::int64_t steps) {
  return std::to_string(steps) + (steps == 1 ? " step" : " steps") + " of 65536 bytes";
}

// An add as the recording made it: grown where it grew, in place where it worked
// in place (grown only where this map has no room and the options allow it); a
// step of version 1 as its Inject As New says, grown where it finds no room.
std::variant<Refusal, Edits> PlanAdd(const RecipeStep& step, const StagedStep& staged, const NamedTags& tags,
                                     OtherTags& others, const ReplayOptions& options, std::vector<std::string>& notes) {
  const bool grew = step.grew ? *step.grew > 0 : step.injectAsNew;
  auto edits = PlanInsertion(step, grew, staged, tags, others);
  if (grew) {
    const auto* planned = std::get_if<Edits>(&edits);
    if (planned && step.grew && GrowthSteps(*planned) != *step.grew) {
      notes.push_back("it grew the recording map by " + GrowthText(*step.grew) + "; it grows this one by " +
                      GrowthText(GrowthSteps(*planned)));
    }
    return edits;
  }
  const auto* refusal = std::get_if<Refusal>(&edits);
  const bool noRoom = refusal && refusal->message == kNoRoomInPlace;
  const bool grows = !refusal && GrowthSteps(std::get<Edits>(edits)) > 0;
  if (!noRoom && !grows) return edits;
  const std::string why = noRoom ? refusal->reason : "this map has not grown before, so it has no room in place";
  if (!step.grew) {
    if (noRoom) notes.push_back("it finds no room in place (" + why + "), so it grows the map");
    return noRoom ? PlanInsertion(step, true, staged, tags, others) : edits;
  }
  if (!options.growWhereNoRoom) {
    return Refusal(kNoRoomForStep, "it worked in place on the recording map, and this map has no room for it: " + why);
  }
  notes.push_back("it worked in place on the recording map; this map has no room for it, so it grows the map");
  return noRoom ? PlanInsertion(step, true, staged, tags, others) : edits;
}

std::variant<Refusal, Edits> PlanRemoval(const RecipeStep& step, const StagedStep& staged) {
  RemovalInput input{staged.target, {}};
  for (const std::int64_t chunk : step.chunks) input.chunks.push_back(ChunkToRemove::Of(chunk));
  QUILLMARK_TRY(plan, CheckRemoval(input, staged.copy));
  return EditsOf(plan);
}

// What the finder reads in the map the recipe is applied to, for the tags its
// steps name: one query for them all, before the first step.
class FoundInTheMap {
 public:
  FoundInTheMap(const Recipe& recipe, const MapSource& map, const NamedTags& tags, bool wanted) {
    if (!wanted) return;
    std::vector<std::size_t> named;
    for (const RecipeStep& step : recipe.steps) {
      const auto& of = TagsNamed(tags, step.tag);
      if (of.size() == 1) named.push_back(of.front());
    }
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    if (named.empty()) return;
    auto found = FindReflexivesOfTags(MapView::Of(map), named);
    // A map the finder refuses contradicts nothing; its steps are checked as ever.
    if (auto* every = std::get_if<FoundPerTag>(&found)) found_ = std::move(*every);
  }
  const std::vector<FoundReflexive>* Of(std::size_t tag) const { return tag < found_.size() ? &found_[tag] : nullptr; }

 private:
  FoundPerTag found_;
};

// Where the finder reads the step's field with an exact size that is not the
// step's: its chunks would be written out of line with the map's.
std::optional<Refusal> CheckChunkSize(const RecipeStep& step, const FoundInTheMap& found, const NamedTags& tags) {
  const auto& of = TagsNamed(tags, step.tag);
  const auto* listed = of.size() == 1 ? found.Of(of.front()) : nullptr;
  if (!listed) return std::nullopt;
  for (const FoundReflexive& reflexive : *listed) {
    if (reflexive.inside || reflexive.fieldOffset != step.fieldOffset || !reflexive.sizeExact ||
        reflexive.chunkSize == step.chunkSize) {
      continue;
    }
    return Refusal(kChunkSizeContradicted, "the step has chunks of " + std::to_string(step.chunkSize) +
                                               " bytes, but the map's field reads " + SummaryOf(reflexive) +
                                               ": the step would write a misaligned map");
  }
  return std::nullopt;
}

// The map's structure as the steps leave it: its index, which no step changes,
// read once; its metas those that lie in the map as long as the steps made it.
// A step's staging takes it, and the step gives it back: it is never copied.
class StructureOfSteps {
 public:
  explicit StructureOfSteps(const MapSource& map)
      : original_(ReadMapStructure(*map.bytes, map.size())), length_(map.size()) {
    if (original_) structure_ = *original_;
  }
  // None where the map's structure cannot be read: then each staging reads it, and
  // refuses with why.
  bool known() const { return original_.has_value(); }
  MapStructure Lend(std::int64_t length) {
    if (!held_) {  // a refused staging kept it
      structure_ = *original_;
      length_ = -1;
    }
    if (length != length_) FitMetasTo(structure_, length_ = length);
    held_ = false;
    return std::move(structure_);
  }
  void GiveBack(MapStructure&& structure) {
    structure_ = std::move(structure);
    held_ = true;
  }

 private:
  std::optional<MapStructure> original_;
  MapStructure structure_;
  std::int64_t length_;
  bool held_ = true;
};

std::variant<Refusal, StagedStep> StageStep(const RecipeStep& step, std::int64_t meta, const MapSource& map,
                                            const std::string& mapPath, StepState& state, StructureOfSteps& structure) {
  QUILLMARK_TRY(now, state.Bytes());
  StagedStep staged{TargetTexts{true, mapPath, NumberToHex(meta), std::to_string(step.fieldOffset),
                                std::to_string(step.chunkSize), map.magic},
                    WorkingCopy()};
  const auto result = structure.known() ? StageMap(staged.copy, staged.target, now, structure.Lend(now->size()))
                                        : StageMap(staged.copy, staged.target, now);
  if (result.refusal) return *result.refusal;
  staged.copy.file.reset();  // the map as the steps before left it
  staged.target.tagText = *result.listText;
  return staged;
}

struct StepContext {
  const MapSource& map;
  const std::string& mapPath;
  const NamedTags& tags;
  OtherTags& others;
  StepState& state;
  const ReplayOptions& options;
  const FoundInTheMap& found;
  StructureOfSteps structure;
};

// One step on the state: staged where its tag is, checked, and its edits applied.
std::variant<Refusal, StepEffect> RunStep(const RecipeStep& step, StepContext& at) {
  const auto meta = FindTag(at.tags, step.tag, "the map");
  if (const auto* reason = std::get_if<std::string>(&meta)) return Refusal(kCheckFileOrOffset, *reason);
  QUILLMARK_TRY(target, StageStep(step, std::get<std::int64_t>(meta), at.map, at.mapPath, at.state, at.structure));
  if (!at.options.ignoreFingerprints) {
    if (auto refusal = CheckChunkSize(step, at.found, at.tags)) return *refusal;
  }
  StepEffect effect;
  QUILLMARK_TRY(planned, step.operation == RecipeStep::Operation::Add
                             ? PlanAdd(step, target, at.tags, at.others, at.options, effect.notes)
                             : PlanRemoval(step, target));
  if (auto refusal = at.state.Apply(planned)) return *refusal;
  if (step.sign) {
    if (auto refusal = at.state.Sign()) return *refusal;
  }
  if (at.structure.known()) at.structure.GiveBack(std::move(target.copy.staged->structure));
  effect.operation = step.operation;
  effect.tag = step.tag;
  effect.fieldOffset = step.fieldOffset;
  effect.countBefore = planned.countBefore.value_or(0);
  effect.countAfter = planned.countAfter.value_or(0);
  effect.sizeBefore = planned.stagedLength;
  effect.sizeAfter = planned.length;
  effect.sign = step.sign;
  if (step.countBefore && *step.countBefore != effect.countBefore) {
    effect.notes.insert(effect.notes.begin(), "the recording had " + std::to_string(*step.countBefore) +
                                                  " chunks before this step; this map has " +
                                                  std::to_string(effect.countBefore));
  }
  return effect;
}

}  // namespace

EditedMap::EditedMap(std::shared_ptr<const MapBytes> base) : pieces_(std::make_shared<Pieces>(std::move(base))) {}
EditedMap::~EditedMap() = default;

std::variant<Refusal, std::shared_ptr<const MapBytes>> EditedMap::Bytes() {
  return std::make_shared<PiecesView>(pieces_);
}

std::optional<Refusal> EditedMap::Apply(const Edits& edits) {
  pieces_->GrowTo(edits.length);
  for (const Edit& edit : edits.edits) {
    if (!pieces_->Apply(edit)) return Refusal(kMapFileUnreadable, "a step's edit reaches past the map it edits");
  }
  return std::nullopt;
}

std::optional<Refusal> EditedMap::Sign() {
  const PiecesView now(pieces_);
  const auto signature = ComputeSignatureOrWhy(now, now.size());
  if (const auto* reason = std::get_if<std::string>(&signature)) return Refusal(kMapFileUnreadable, *reason);
  if (!pieces_->Apply(Write32Edit(map_format::kSignatureField, std::get<std::uint32_t>(signature)))) {
    return Refusal(kMapFileUnreadable, "the map is too short for its signature");
  }
  return std::nullopt;
}

std::vector<std::string> OtherMapsOf(const Recipe& recipe) {
  std::vector<std::string> names;
  for (const RecipeStep& step : recipe.steps) {
    // Removals are passed over, since only an added chunk has a source. The search through `names`
    // keeps one entry for a map that several steps use.
    if (step.operation == RecipeStep::Operation::Add && step.source.kind == RecipeSource::Kind::Map &&
        std::find(names.begin(), names.end(), step.source.map) == names.end()) {
      names.push_back(step.source.map);
    }
  }
  return names;
}

std::variant<Refusal, std::vector<StepEffect>> Replay(const Recipe& recipe, const MapSource& map,
                                                      const std::string& mapPath, const OtherMaps& others,
                                                      StepState& state, const ReplayOptions& options) {
  QUILLMARK_TRY(tags, NamesOf(map, TagsOfTheMap(recipe)));
  OtherTags otherTags(recipe, others, options);
  const FoundInTheMap found(recipe, map, tags, !options.ignoreFingerprints);
  StepContext context{map, mapPath, tags, otherTags, state, options, found, StructureOfSteps(map)};
  std::vector<StepEffect> effects;
  for (std::size_t i = 0; i < recipe.steps.size(); ++i) {
    const RecipeStep& step = recipe.steps[i];
    auto effect = RunStep(step, context);
    if (auto* refusal = std::get_if<Refusal>(&effect)) return StepRefused(i, StepName(i, step), *refusal);
    effects.push_back(std::move(std::get<StepEffect>(effect)));
    effects.back().name = StepName(i, step);
    effects.back().title = step.title;
  }
  return effects;
}

}  // namespace quillmark
