// Replaying a recipe through the same cores as one edit: staging, the checks of
// Add and of a removal, and their edits.
#include "recipes/replay.h"

#include <algorithm>
#include <cstring>

#include "editor/insertion.h"
#include "editor/removal.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/little_endian.h"
#include "mapimage/map_format.h"
#include "mapimage/signature.h"

namespace quillmark {
namespace {

// A map read through edits laid over a base: the bytes of the state after the
// first n edits are those of the state before the nth where it writes none, and
// where it writes, what it writes (a copy reads the state before it, as the
// output's own copy does, front to back). Past the base the map is zeros, as a
// grown file is before anything is written there.
class EditedBytes : public MapBytes {
 public:
  EditedBytes(std::shared_ptr<const MapBytes> base, std::vector<Edit> edits, std::int64_t length)
      : base_(std::move(base)), edits_(std::move(edits)), length_(length) {}
  std::int64_t size() const override { return length_; }
  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const override {
    return Contains(position, count) && ReadAfter(edits_.size(), position, count, out);
  }
  std::string WhyUnread(const std::string& otherwise) const override { return base_->WhyUnread(otherwise); }

 private:
  bool ReadAfter(std::size_t n, std::int64_t position, std::int64_t count, std::uint8_t* out) const {
    if (count <= 0) return true;
    if (n == 0) {
      const std::int64_t inBase = std::clamp<std::int64_t>(base_->size() - position, 0, count);
      if (inBase > 0 && !base_->Read(position, inBase, out)) return false;
      std::fill(out + inBase, out + count, std::uint8_t{0});
      return true;
    }
    const Edit& edit = edits_[n - 1];
    const std::int64_t begin = std::max(position, edit.at), end = std::min(position + count, edit.at + edit.count);
    if (begin >= end) return ReadAfter(n - 1, position, count, out);
    if (!ReadAfter(n - 1, position, begin - position, out)) return false;
    std::uint8_t* written = out + (begin - position);
    const std::int64_t into = begin - edit.at;
    switch (edit.kind) {
      case Edit::Kind::Copy:
        if (!ReadAfter(n - 1, edit.from + into, end - begin, written)) return false;
        break;
      case Edit::Kind::Repeat: {
        const auto size = static_cast<std::int64_t>(edit.bytes.size());
        for (std::int64_t i = 0; i < end - begin; ++i)
          written[i] = edit.bytes[static_cast<std::size_t>((into + i) % size)];
        break;
      }
      case Edit::Kind::Fill: std::fill(written, written + (end - begin), static_cast<std::uint8_t>(edit.value)); break;
      case Edit::Kind::Write32: {
        const auto bytes = little_endian::Bytes32(edit.value);
        std::memcpy(written, bytes.data() + into, static_cast<std::size_t>(end - begin));
        break;
      }
    }
    return ReadAfter(n - 1, end, position + count - end, out + (end - position));
  }

  std::shared_ptr<const MapBytes> base_;
  std::vector<Edit> edits_;
  std::int64_t length_;
};

Refusal StepRefused(std::size_t index, const RecipeStep& step, const Refusal& refusal) {
  Refusal refused(kStepRefused, StepName(index, step) + ": " + refusal.message +
                                    (refusal.reason.empty() ? "" : ": " + refusal.reason));
  refused.step = static_cast<std::int64_t>(index) + 1;
  return refused;
}

// The tags of a map with their full names, read once.
struct NamedTags {
  const MapSource* map = nullptr;
  std::vector<std::string> names;  // in the index's order
};

std::variant<Refusal, NamedTags> NamesOf(const MapSource& map) {
  auto names = ReadFullTagNames(map);
  if (auto* refusal = std::get_if<Refusal>(&names)) return *refusal;
  return NamedTags{&map, std::move(std::get<std::vector<std::string>>(names))};
}

// The meta offset of the one tag of that class and full name.
std::variant<std::string, std::int64_t> FindTag(const NamedTags& tags, const RecipeTag& wanted,
                                                const std::string& where) {
  return FindTagByName(*tags.map, tags.names, wanted.classCode, wanted.name, where, "a recipe");
}

// The other maps' tags, each map's names read when a step first needs them.
class OtherTags {
 public:
  explicit OtherTags(const OtherMaps& maps) : maps_(maps) {}
  std::variant<Refusal, const NamedTags*> Of(const std::string& name) {
    const auto known = named_.find(name);
    if (known != named_.end()) return &known->second;
    const auto map = maps_.find(name);
    if (map == maps_.end() || map->second == nullptr || !map->second->loaded) {
      return Refusal(kOtherMapMissing, "the step copies from the other map " + Clipped(name) + ", which is not given");
    }
    auto names = NamesOf(*map->second);
    if (auto* refusal = std::get_if<Refusal>(&names)) return *refusal;
    return &named_.emplace(name, std::move(std::get<NamedTags>(names))).first->second;
  }

 private:
  const OtherMaps& maps_;
  std::map<std::string, NamedTags> named_;
};

std::variant<Refusal, Edits> PlanInsertion(const RecipeStep& step, const TargetTexts& target, const WorkingCopy& copy,
                                           const NamedTags& tags, OtherTags& others) {
  InsertionInput input;
  input.target = target;
  input.injectAsNew = step.injectAsNew;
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
      auto other = others.Of(step.source.map);
      if (const auto* refusal = std::get_if<Refusal>(&other)) return *refusal;
      const NamedTags& otherTags = *std::get<const NamedTags*>(other);
      const auto meta = FindTag(otherTags, step.source.tag, "the other map " + Clipped(step.source.map));
      if (const auto* reason = std::get_if<std::string>(&meta)) return Refusal(kCheckOtherFileOffset, *reason);
      input.source = ChunkSource::OtherMap;
      input.otherFileTicked = true;
      input.otherFileText = NumberToHex(std::get<std::int64_t>(meta));
      otherMap = otherTags.map;
      break;
    }
  }
  const MapSource none;
  auto plan = CheckInsertion(ParseInsertion(input), copy, otherMap ? *otherMap : none);
  if (auto* refusal = std::get_if<Refusal>(&plan)) return *refusal;
  return EditsOf(std::get<InsertionPlan>(plan));
}

std::variant<Refusal, Edits> PlanRemoval(const RecipeStep& step, const TargetTexts& target, const WorkingCopy& copy) {
  RemovalInput input{target, {}};
  for (const std::int64_t chunk : step.chunks) input.chunks.push_back(ChunkToRemove::Of(chunk));
  auto plan = CheckRemoval(input, copy);
  if (auto* refusal = std::get_if<Refusal>(&plan)) return *refusal;
  return EditsOf(std::get<RemovalPlan>(plan));
}

// One step on the state: staged where its tag is, checked, and its edits applied.
std::variant<Refusal, StepEffect> RunStep(const RecipeStep& step, const MapSource& map, const std::string& mapPath,
                                          const NamedTags& tags, OtherTags& others, StepState& state) {
  const auto meta = FindTag(tags, step.tag, "the map");
  if (const auto* reason = std::get_if<std::string>(&meta)) return Refusal(kCheckFileOrOffset, *reason);
  auto bytes = state.Bytes();
  if (auto* refusal = std::get_if<Refusal>(&bytes)) return *refusal;
  TargetTexts target{true,
                     mapPath,
                     NumberToHex(std::get<std::int64_t>(meta)),
                     std::to_string(step.fieldOffset),
                     std::to_string(step.chunkSize),
                     map.magic};
  WorkingCopy copy;
  const auto staged = StageMap(copy, target, std::get<std::shared_ptr<const MapBytes>>(bytes));
  if (staged.refusal) return *staged.refusal;
  copy.onDisk = false;  // the map as the steps before left it
  target.tagText = *staged.listText;
  auto edits = step.operation == RecipeStep::Operation::Add ? PlanInsertion(step, target, copy, tags, others)
                                                            : PlanRemoval(step, target, copy);
  if (auto* refusal = std::get_if<Refusal>(&edits)) return *refusal;
  const Edits& planned = std::get<Edits>(edits);
  if (auto refusal = state.Apply(planned)) return *refusal;
  if (step.sign) {
    if (auto refusal = state.Sign()) return *refusal;
  }
  return StepEffect{std::string(),
                    step.operation,
                    planned.countBefore.value_or(0),
                    planned.countAfter.value_or(0),
                    planned.stagedLength,
                    planned.length,
                    step.sign};
}

}  // namespace

EditedMap::EditedMap(std::shared_ptr<const MapBytes> base) : base_(std::move(base)), length_(base_->size()) {}

std::variant<Refusal, std::shared_ptr<const MapBytes>> EditedMap::Bytes() {
  return std::make_shared<EditedBytes>(base_, edits_, length_);
}

std::optional<Refusal> EditedMap::Apply(const Edits& edits) {
  edits_.insert(edits_.end(), edits.edits.begin(), edits.edits.end());
  length_ = std::max(length_, edits.length);
  return std::nullopt;
}

std::optional<Refusal> EditedMap::Sign() {
  const EditedBytes now(base_, edits_, length_);
  const auto signature = ComputeSignatureOrWhy(now, length_);
  if (const auto* reason = std::get_if<std::string>(&signature)) return Refusal(kMapFileUnreadable, *reason);
  edits_.push_back(Write32Edit(map_format::kSignatureField, std::get<std::uint32_t>(signature)));
  return std::nullopt;
}

std::vector<std::string> OtherMapsOf(const Recipe& recipe) {
  std::vector<std::string> names;
  for (const RecipeStep& step : recipe.steps) {
    if (step.operation == RecipeStep::Operation::Add && step.source.kind == RecipeSource::Kind::Map &&
        std::find(names.begin(), names.end(), step.source.map) == names.end()) {
      names.push_back(step.source.map);
    }
  }
  return names;
}

std::variant<Refusal, std::vector<StepEffect>> Replay(const Recipe& recipe, const MapSource& map,
                                                      const std::string& mapPath, const OtherMaps& others,
                                                      StepState& state) {
  auto tags = NamesOf(map);
  if (auto* refusal = std::get_if<Refusal>(&tags)) return *refusal;
  OtherTags otherTags(others);
  std::vector<StepEffect> effects;
  for (std::size_t i = 0; i < recipe.steps.size(); ++i) {
    const RecipeStep& step = recipe.steps[i];
    auto effect = RunStep(step, map, mapPath, std::get<NamedTags>(tags), otherTags, state);
    if (auto* refusal = std::get_if<Refusal>(&effect)) return StepRefused(i, step, *refusal);
    effects.push_back(std::get<StepEffect>(effect));
    effects.back().name = StepName(i, step);
  }
  return effects;
}

}  // namespace quillmark
