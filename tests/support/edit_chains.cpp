// Edit chains through the real cores, the truth of a built map, and the score.
#include "tests/support/edit_chains.h"
#include "tests/support/byte_image.h"

#include <algorithm>
#include <map>
#include <set>

#include "editor/insertion.h"
#include "editor/removal.h"
#include "editor/staging.h"
#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "mapimage/map_format.h"
#include "mapimage/map_source.h"
#include "output/carry_out.h"
#include "tests/support/little_endian.h"
#include "tests/support/temp_dir.h"

namespace quillmark::testing {
namespace {

// Ends a step on whatever the Prepare call handed over: a refusal is passed on without touching
// Commit, and a prepared change is moved out of the variant and committed. Either stage can
// refuse, so nullopt means that both went through.
std::optional<Refusal> Carry(std::variant<Refusal, PreparedChange> prepared, bool sign) {
  if (auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
  auto done = Commit(std::move(std::get<PreparedChange>(prepared)), sign);
  if (auto* refusal = std::get_if<Refusal>(&done)) return *refusal;
  return std::nullopt;
}

}  // namespace

// A sign step returns before the other fields are read, since RandomStep leaves them at their
// defaults. Otherwise rows and removed chunks become repeated options: rows {2, 3} and {0, 1} give
// " --add 2:3 --add 0:1".
std::string Describe(const EditStep& step) {
  if (step.kind == EditStep::Kind::Sign) return "sign";
  std::string text = std::string(step.kind == EditStep::Kind::Add ? "add" : "remove") + " --tag " + step.tagText +
                     " --offset " + std::to_string(step.fieldOffset) + " --size " + std::to_string(step.chunkSize);
  for (const auto& [chunk, copies] : step.rows)
    text += " --add " + std::to_string(chunk) + ":" + std::to_string(copies);
  for (const std::int64_t chunk : step.removed) text += " --chunk " + std::to_string(chunk);
  if (!step.fromTag.empty()) text += " --from-tag " + step.fromTag;
  if (step.injectAsNew) text += " --inject-as-new";
  return text;
}

// Each stage can refuse, and its refusal is returned at once, so a later stage can count on the
// earlier one. Signing needs no target and therefore skips staging; adding and removing share the
// staged copy and differ in the input they prepare.
std::optional<Refusal> RunStep(const std::string& path, const EditStep& step, const std::string& output) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, path)) return refusal;
  if (step.kind == EditStep::Kind::Sign) return Carry(PrepareCopy(map, output, InputFiles(path)), true);
  TargetTexts target{true,     path, step.tagText, std::to_string(step.fieldOffset), std::to_string(step.chunkSize),
                     map.magic};
  WorkingCopy copy;
  const auto outcome = StageMap(copy, target, map.bytes);
  if (outcome.refusal) return outcome.refusal;
  // The list text is dereferenced after the refusal check above. From here on the target carries
  // this text instead of the step's own, so both the removal and the insertion below are prepared
  // with it; moving the assignment below them would hand them the unstaged text.
  target.tagText = *outcome.listText;
  if (step.kind == EditStep::Kind::Remove) {
    RemovalInput input{target, {}};
    for (const std::int64_t chunk : step.removed) input.chunks.push_back(ChunkToRemove::Of(chunk));
    return Carry(PrepareRemoval(input, copy, output, InputFiles(path)), false);
  }
  InsertionInput input;
  input.target = target;
  // An empty fromTag copies chunks of the target itself. A filled one names a tag of the same map,
  // which is why PrepareInsertion below receives a default-constructed MapSource rather than a
  // second opened map.
  input.source = step.fromTag.empty() ? ChunkSource::CurrentReflexive : ChunkSource::OtherTag;
  input.otherTagText = step.fromTag.empty() ? "Other Refex" : step.fromTag;
  input.otherFileText = "Other Refex";
  for (const auto& [chunk, copies] : step.rows)
    input.rows.push_back({true, std::to_string(chunk), std::to_string(copies)});
  input.injectAsNew = step.injectAsNew;
  return Carry(PrepareInsertion(ParseInsertion(input), copy, MapSource(), output, InputFiles(path)), false);
}

namespace {

// Records one reflexive and then descends into its chunks, so a parent stands in `live` before its
// nested ones. The recursion follows the layout's nesting, not the bytes, and so ends even where
// the map's pointers form a loop.
void Visit(const std::vector<std::uint8_t>& bytes, const ReflexiveLayout& layout, const BuiltMap& built, int tag,
           std::int64_t field, std::int64_t holder, const std::vector<std::int64_t>& key,
           std::vector<LiveReflexive>& live) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  // The count is the 32-bit value just before the pointer, so the field needs four readable bytes
  // before it and four from it on.
  if (field < 4 || field + 4 > size) return;
  const std::int64_t count = Get32(bytes, field - 4);
  const std::int64_t block = Get32(bytes, field) - built.magic;
  // Empty reflexives are dropped here, along with blocks that do not fit the map. The drop is
  // silent: such a reflexive is absent from the truth, and a finder that still lists it scores as
  // spurious. RandomStep also relies on this for counts of at least 1.
  if (count == 0 || block < 0 || block + count * layout.chunkSize > size) return;
  live.push_back({tag, field, count, block, layout.chunkSize, layout.data, key, holder});
  for (std::int64_t k = 0; k < count; ++k) {
    for (const auto& inner : layout.nested) {
      auto innerKey = key;
      // The key gains the field offset but not the chunk number, so the same nested field in chunk
      // 0 and chunk 5 has the same key. `field` and `holder` tell the two apart.
      innerKey.push_back(inner.fieldOffset);
      const std::int64_t chunk = block + k * layout.chunkSize;
      // With a block at 1000, chunks of 32 bytes and an inner field offset of 12, chunk 1 starts
      // at 1032 and its pointer lies at 1044, its count at 1040. The chunk start is passed as the
      // holder, from which RandomStep can stage the field.
      Visit(bytes, inner, built, tag, chunk + inner.fieldOffset, chunk, innerKey, live);
    }
  }
}

}  // namespace

// Walks the current bytes from the meta offsets and with the magic recorded at build time. After
// an edit this holds as long as the metas and the magic stay where the build put them; counts and
// block positions are read afresh.
std::vector<LiveReflexive> LiveReflexives(const std::vector<std::uint8_t>& bytes, const MapLayout& layout,
                                          const BuiltMap& built) {
  std::vector<LiveReflexive> live;
  for (std::size_t t = 0; t < layout.tags.size(); ++t) {
    const std::int64_t meta = built.metaOffsets[t];
    for (const auto& reflexive : layout.tags[t].reflexives) {
      Visit(bytes, reflexive, built, static_cast<int>(t), meta + reflexive.fieldOffset, meta, {reflexive.fieldOffset},
            live);
    }
  }
  return live;
}

namespace {

// The layout one class shares: its fields, sizes and nesting; counts come later.
struct ClassLayout {
  // Shared by the tags of a class, which is what lets one tag's field be matched with the same
  // field of another. The counts in `fields` stay 0 until WithCounts fills in a copy for one tag.
  std::int64_t mainSize = 0;
  std::vector<ReflexiveLayout> fields;
};

// Both ends are included, and low must not exceed high. The standard leaves the distribution's
// algorithm to the library, so one seed can give different maps and chains under different
// standard libraries.
std::int64_t Pick(std::mt19937& random, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

// Field offsets in a struct of `size` bytes: multiples of 4 from 8 on, 8 apart,
// each a count and a pointer.
std::vector<std::int64_t> FieldOffsets(std::mt19937& random, std::int64_t size, std::int64_t wanted) {
  std::vector<std::int64_t> slots;
  // The count sits at r - 4, so neighbouring fields touch but never overlap: 8 covers bytes 4 to
  // 11 and 16 covers 12 to 19. A struct of 24 bytes has room for 8 and 16, since a pointer at 24
  // would run past its end.
  for (std::int64_t r = 8; r + 4 <= size; r += 8) slots.push_back(r);
  std::shuffle(slots.begin(), slots.end(), random);
  // A small struct may offer fewer slots than wanted, and then gives what it has. The shuffle
  // before the cut makes the choice random; the sort after it restores ascending offsets.
  slots.resize(static_cast<std::size_t>(std::min<std::int64_t>(wanted, static_cast<std::int64_t>(slots.size()))));
  std::sort(slots.begin(), slots.end());
  return slots;
}

ReflexiveLayout RandomReflexive(std::mt19937& random, std::int64_t fieldOffset, int depth) {
  static const std::int64_t kSizes[] = {8, 12, 16, 20, 24, 28, 32, 36, 44, 48, 56, 64, 72, 100, 176};
  ReflexiveLayout reflexive{fieldOffset, kSizes[Pick(random, 0, static_cast<std::int64_t>(std::size(kSizes)) - 1)], 0};
  // Depth 0 is a tag's own field, so nesting stops at depth 2. Of the chunks large enough, about
  // one in three gets nested fields; sizes 8 and 12 never do.
  if (depth < 2 && reflexive.chunkSize >= 16 && Pick(random, 0, 2) == 0) {
    for (const std::int64_t r : FieldOffsets(random, reflexive.chunkSize, Pick(random, 1, 2))) {
      reflexive.nested.push_back(RandomReflexive(random, r, depth + 1));
    }
  }
  return reflexive;
}

ClassLayout RandomClass(std::mt19937& random) {
  ClassLayout layout;
  // Gives 64 to 256 bytes. Even 64 bytes offer seven slots, 8 to 56, so the two to six fields
  // asked for below always fit.
  layout.mainSize = 4 * Pick(random, 16, 64);
  const auto offsets = FieldOffsets(random, layout.mainSize, Pick(random, 2, 6));
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    ReflexiveLayout field;
    if (Pick(random, 0, 3) == 0) {
      // A data reference is described as chunks of one byte, so its count is its length in bytes.
      // Visit can then bound its block with the same product as for any other reflexive.
      field = {offsets[i], 1, 0, {}, 0, true};  // a data reference
    } else {
      field = RandomReflexive(random, offsets[i], 0);
    }
    layout.fields.push_back(field);
  }
  return layout;
}

// One tag's counts: some reflexives empty, data of any length padded to 4 or 16.
ReflexiveLayout WithCounts(std::mt19937& random, ReflexiveLayout reflexive, int depth) {
  if (reflexive.data) {
    reflexive.count = Pick(random, 0, 5) == 0 ? 0 : Pick(random, 1, 600);
    const std::int64_t alignment = Pick(random, 0, 1) ? 16 : 4;
    // The outer remainder turns a full step of padding into none. At alignment 16, 10 bytes give 6
    // of padding, while 32 bytes give 16 and then 0.
    reflexive.padding = (alignment - reflexive.count % alignment) % alignment;
    return reflexive;
  }
  // About one reflexive in five is empty. The others hold up to six chunks in a tag's own field
  // and up to three when nested, which keeps the product over the nesting levels small.
  reflexive.count = Pick(random, 0, 4) == 0 ? 0 : Pick(random, 1, depth == 0 ? 6 : 3);
  for (auto& inner : reflexive.nested) inner = WithCounts(random, inner, depth + 1);
  return reflexive;
}

}  // namespace

// The seed drives both the structure and the chunk bytes, so the same seed rebuilds the same map
// with the same standard library. Classes take their names in order from the list, so no two share
// a class code.
MapLayout RandomLayout(std::uint32_t seed) {
  std::mt19937 random(seed);
  static const char* const kClasses[] = {"vehi", "weap", "bipd", "scen", "proj"};
  MapLayout layout;
  const int classes = static_cast<int>(Pick(random, 2, 4));
  for (int c = 0; c < classes; ++c) {
    const ClassLayout shared = RandomClass(random);
    // The last class has one tag: its fields are judged alone.
    const int tags = c == classes - 1 ? 1 : static_cast<int>(Pick(random, 2, 5));
    for (int t = 0; t < tags; ++t) {
      TagLayout tag{
          kClasses[c], std::string("objects\\") + kClasses[c] + "\\tag_" + std::to_string(t), shared.mainSize, {}};
      for (const auto& field : shared.fields) tag.reflexives.push_back(WithCounts(random, field, 0));
      layout.tags.push_back(tag);
    }
  }
  // Tags of one class end up scattered among the others. Tag numbers used later, in metaOffsets,
  // LiveReflexive and the edited flags, are positions after this shuffle.
  std::shuffle(layout.tags.begin(), layout.tags.end(), random);
  layout.blocksInMetas = true;
  layout.trailingFill = Pick(random, 0, 3) == 0 ? 0x200 : 0x800;
  // Chunk bytes as the game's look: mostly not zero, with a zero byte here and there.
  layout.chunkByte = [seed](int t, int r, std::int64_t k, std::int64_t i) {
    std::uint32_t h = seed * 2654435761u ^ static_cast<std::uint32_t>(t * 7919 + r * 104729) ^
                      static_cast<std::uint32_t>(k * 1299709 + i * 15485863);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // About one hash in sixteen gives a zero byte. Any other has its lowest bit set and so cannot
    // be zero: h = 0x1234 gives 0x12 | 1 = 0x13.
    return static_cast<std::uint8_t>((h & 15) == 0 ? 0 : (h >> 8) | 1);
  };
  return layout;
}

EditStep RandomStep(std::mt19937& random, const std::vector<std::uint8_t>& bytes,
                    const std::vector<LiveReflexive>& live, const MapLayout& layout, const BuiltMap& built) {
  // These pointers refer into `live`, which must not change while they are in use. The returned
  // step holds copies of values and may outlive it.
  std::vector<const LiveReflexive*> targets;
  for (const auto& reflexive : live) {
    if (!reflexive.data && reflexive.count <= kLargestFoundCount) targets.push_back(&reflexive);
  }
  EditStep step;
  // One draw decides the step: 0 to 2 remove, 3 adds from another tag if one fits, 4 to 8 add from
  // the target itself, and 9 signs. A map without usable targets is signed whatever was drawn.
  const std::int64_t kind = Pick(random, 0, 9);
  if (targets.empty() || kind == 9) {
    step.kind = EditStep::Kind::Sign;
    return step;
  }
  const LiveReflexive& target =
      *targets[static_cast<std::size_t>(Pick(random, 0, static_cast<std::int64_t>(targets.size()) - 1))];
  // Set even when the step is staged from a chunk, so that RunScoredChain can mark the owning tag
  // as edited. A sign step returns earlier and keeps -1.
  step.tag = target.tag;
  const std::int64_t meta = built.metaOffsets[static_cast<std::size_t>(target.tag)];
  const std::int64_t fromMeta = target.field - meta;
  // Staged from its tag where Offset reaches it, otherwise from the chunk that holds it.
  const bool reachable = fromMeta >= 4 && fromMeta <= kLargestFoundFieldOffset;
  step.tagText = NumberToHex(reachable ? meta : target.holder);
  // Both forms name the same position: tagText plus fieldOffset is target.field either way. A
  // nested block may lie before its meta, which makes fromMeta negative and forces the form that
  // starts from the holder.
  step.fieldOffset = reachable ? fromMeta : target.field - target.holder;
  step.chunkSize = target.chunkSize;
  if (kind < 3) {
    step.kind = EditStep::Kind::Remove;
    for (std::int64_t k = 0; k < target.count; ++k) {
      if (Pick(random, 0, 2) == 0) step.removed.push_back(k);
    }
    // Each chunk was picked with a chance of one in three, so the list can come out empty; one
    // chunk is then drawn to keep the step a real removal. Picking every chunk is possible too.
    if (step.removed.empty()) step.removed.push_back(Pick(random, 0, target.count - 1));
    return step;
  }
  step.kind = EditStep::Kind::Add;
  std::int64_t sourceCount = target.count;
  // Limited to a tag's own fields, whose key is a single offset: fromTag names a meta, and the
  // insertion has one field offset for both sides. When no other tag qualifies, the step falls
  // back to copying from the target.
  if (kind == 3 && target.key.size() == 1) {
    // Another tag of the class whose same field has chunks.
    std::vector<const LiveReflexive*> others;
    for (const auto& reflexive : live) {
      if (reflexive.tag != target.tag && reflexive.key == target.key && !reflexive.data &&
          layout.tags[static_cast<std::size_t>(reflexive.tag)].classCode ==
              layout.tags[static_cast<std::size_t>(target.tag)].classCode) {
        others.push_back(&reflexive);
      }
    }
    if (!others.empty()) {
      const LiveReflexive& from =
          *others[static_cast<std::size_t>(Pick(random, 0, static_cast<std::int64_t>(others.size()) - 1))];
      step.fromTag = NumberToHex(built.metaOffsets[static_cast<std::size_t>(from.tag)]);
      // The chunk numbers drawn below refer to the source, so the range must follow it. If the
      // target has 5 chunks and the source 2, the rows may name only 0 and 1.
      sourceCount = from.count;
    }
  }
  const int rows = static_cast<int>(Pick(random, 1, 2));
  for (int r = 0; r < rows; ++r) {
    const std::int64_t chunk = Pick(random, 0, sourceCount - 1);  // drawn in this order whatever the compiler
    step.rows.emplace_back(chunk, Pick(random, 1, 3));
  }
  // A block that an earlier growth moved takes more chunks in place; any other
  // needs the map to grow, which a grown map does only with Inject As New.
  const auto length = static_cast<std::int64_t>(bytes.size());
  const bool grown = length >= 2 && bytes[length - 1] == map_format::kMarkerByte;
  // True when the block starts exactly where the last kExpansionSize bytes of the map begin. A
  // block elsewhere in the grown part does not count.
  const bool inGrownRoom = target.block == length - map_format::kExpansionSize;
  // On a grown map the option is set for any block outside that room, and for about one in three
  // inside it, so both ways of growing such a block occur. A map that has not grown never gets it.
  step.injectAsNew = grown && (!inGrownRoom || Pick(random, 0, 2) == 0);
  return step;
}

FinderScore& FinderScore::operator+=(const FinderScore& other) {
  live += other.live;
  missed += other.missed;
  spurious += other.spurious;
  exact += other.exact;
  wrongExact += other.wrongExact;
  wrongBound += other.wrongBound;
  dataListed += other.dataListed;
  unknown += other.unknown;
  faults.insert(faults.end(), other.faults.begin(), other.faults.end());
  return *this;
}

ChainScore& ChainScore::operator+=(const ChainScore& other) {
  edited += other.edited;
  others += other.others;
  alone += other.alone;
  return *this;
}

FinderScore ScoreFinder(const std::vector<std::uint8_t>& bytes, const std::vector<LiveReflexive>& live,
                        const BuiltMap& built) {
  // With no tag marked as edited, the findings fall under `others` and the separate queries for
  // edited tags do not run. Adding `edited` therefore changes nothing in the result.
  auto score = ScoreFinder(bytes, live, built, std::vector<bool>(built.metaOffsets.size(), false));
  score.others += score.edited;
  return score.others;
}

namespace {

std::optional<std::int64_t> KnownSize(const FoundReflexive& found) { return found.chunkSize; }

}  // namespace

namespace {

using Truth = std::map<std::pair<int, std::int64_t>, const LiveReflexive*>;

// One tag's listing against the truth; what it listed goes into `listed`.
void ScoreListing(const std::vector<FoundReflexive>& listing, std::size_t t, const BuiltMap& built, const Truth& truth,
                  FinderScore& score, std::set<std::pair<int, std::int64_t>>& listed) {
  const std::int64_t meta = built.metaOffsets[t];
  for (const auto& reflexive : listing) {
    const std::int64_t field = meta + reflexive.fieldOffset;
    const std::string where = "tag " + std::to_string(t) + " field " + std::to_string(reflexive.fieldOffset) + " (at " +
                              std::to_string(field) + ")";
    // Entered before the listing is judged. A live field listed with a wrong count thus scores as
    // spurious but not also as missed.
    listed.insert({static_cast<int>(t), field});
    const auto known = truth.find({static_cast<int>(t), field});
    if (known != truth.end() && known->second->data) {
      ++score.dataListed;
      score.faults.push_back(where + ": listed, " + SummaryOf(reflexive) + ", a data reference");
      continue;
    }
    // The truth is keyed by tag and position, so a field that belongs to another tag is not found
    // here. Count and block must both agree before the size is judged at all.
    if (known == truth.end() || known->second->count != reflexive.count ||
        known->second->block != reflexive.blockOffset) {
      ++score.spurious;
      score.faults.push_back(where + ": listed, " + SummaryOf(reflexive) + ", no such reflexive");
      continue;
    }
    const LiveReflexive& real = *known->second;
    const std::optional<std::int64_t> size = KnownSize(reflexive);
    if (!size) {
      ++score.unknown;
    } else if (reflexive.sizeExact) {
      ++score.exact;
      if (*size != real.chunkSize) {
        ++score.wrongExact;
        score.faults.push_back(where + ": " + SummaryOf(reflexive) + ", the chunks are " +
                               std::to_string(real.chunkSize));
      }
    } else if (*size < real.chunkSize) {
      // An inexact size is taken as an upper bound. For chunks of 48 bytes, a bound of 64 is right
      // and one of 32 is wrong.
      ++score.wrongBound;
      score.faults.push_back(where + ": " + SummaryOf(reflexive) + ", the chunks are " +
                             std::to_string(real.chunkSize));
    }
  }
}

// The live reflexives of the tags `counted` picks, and those of them not listed.
template <typename Counted>
void ScoreMissed(const std::vector<LiveReflexive>& live, const BuiltMap& built,
                 const std::set<std::pair<int, std::int64_t>>& listed, const Counted& counted) {
  for (const auto& reflexive : live) {
    const auto tag = static_cast<std::size_t>(reflexive.tag);
    const std::int64_t fromMeta = reflexive.field - built.metaOffsets[tag];
    const bool ownField = reflexive.key.size() == 1;
    if (reflexive.data || reflexive.count > kLargestFoundCount) continue;
    // The offset limit applies to a tag's own fields alone, as a nested one can be staged from the
    // chunk that holds it and is expected at any distance from the meta.
    if (ownField && fromMeta > kLargestFoundFieldOffset) continue;
    // The callback chooses the score that a tag counts towards, and a null pointer leaves the tag
    // out.
    FinderScore* score = counted(tag);
    if (score == nullptr) continue;
    ++score->live;
    if (listed.count({reflexive.tag, reflexive.field}) == 0) {
      ++score->missed;
      score->faults.push_back("tag " + std::to_string(reflexive.tag) + " field " + std::to_string(fromMeta) + ": " +
                              std::to_string(reflexive.count) + " chunks of " + std::to_string(reflexive.chunkSize) +
                              " at " + std::to_string(reflexive.block) + " not listed");
    }
  }
}

}  // namespace

// Judges the finder twice against one truth: first the lists of all tags, split into edited and
// others, then each edited tag queried alone. The two passes keep separate `listed` sets, so a
// reflexive found by one query cannot hide a miss in the other.
ChainScore ScoreFinder(const std::vector<std::uint8_t>& bytes, const std::vector<LiveReflexive>& live,
                       const BuiltMap& built, const std::vector<bool>& edited) {
  ChainScore chain;
  const auto isEdited = [&](std::size_t tag) { return tag < edited.size() && edited[tag]; };
  MapSource map;
  if (LoadMapBytes(map, ByteImage::FromBytes(bytes))) {
    chain.others.faults.push_back("the map does not open");
    // Counted as spurious so that wrong() is not zero. Without it, a map that fails to open would
    // score like a faultless one.
    ++chain.others.spurious;
    return chain;
  }
  const auto every = FindReflexivesOfEveryTag(MapView::Of(map));
  if (!std::holds_alternative<FoundPerTag>(every)) {
    chain.others.faults.push_back("the finder refused the map");
    ++chain.others.spurious;
    return chain;
  }
  const auto& found = std::get<FoundPerTag>(every);
  Truth truth;
  // The map stores pointers into `live`, which the caller keeps alive for the whole call.
  for (const auto& reflexive : live) truth[{reflexive.tag, reflexive.field}] = &reflexive;
  std::set<std::pair<int, std::int64_t>> listed;
  for (std::size_t t = 0; t < found.size() && t < built.metaOffsets.size(); ++t) {
    ScoreListing(found[t], t, built, truth, isEdited(t) ? chain.edited : chain.others, listed);
  }
  ScoreMissed(live, built, listed, [&](std::size_t tag) { return isEdited(tag) ? &chain.edited : &chain.others; });
  // An edited tag asked on its own, as `reflexives --tag` and a staging check ask:
  // the query reads only the classes it needs.
  std::set<std::pair<int, std::int64_t>> listedAlone;
  for (std::size_t t = 0; t < found.size() && t < built.metaOffsets.size(); ++t) {
    if (!isEdited(t)) continue;
    const auto alone = FindReflexivesOfTag(MapView::Of(map), t);
    if (!std::holds_alternative<std::vector<FoundReflexive>>(alone)) {
      chain.alone.faults.push_back("the finder refused tag " + std::to_string(t) + " alone");
      ++chain.alone.spurious;
      // Nothing of this tag enters listedAlone, so its live reflexives are also counted as missed
      // below.
      continue;
    }
    ScoreListing(std::get<std::vector<FoundReflexive>>(alone), t, built, truth, chain.alone, listedAlone);
  }
  ScoreMissed(live, built, listedAlone, [&](std::size_t tag) { return isEdited(tag) ? &chain.alone : nullptr; });
  return chain;
}

// Step i writes i.map and reads the last map that a step succeeded in writing. If step 2 is
// refused, step 3 reads 1.map and writes 3.map, and the result has no entry for step 2. A refused
// step has still used up random draws, so the next one is a fresh choice.
std::vector<ScoredStep> RunScoredChain(const MapLayout& layout, const BuiltMap& built, std::uint32_t chainSeed,
                                       int length, const std::string& folder) {
  std::vector<ScoredStep> scored;
  std::vector<std::uint8_t> bytes = built.bytes;
  std::string path = folder + "/0.map";
  WriteFile(path, bytes);
  std::vector<bool> edited(layout.tags.size(), false);
  std::mt19937 random(chainSeed);
  for (int i = 1; i <= length; ++i) {
    const auto step = RandomStep(random, bytes, LiveReflexives(bytes, layout, built), layout, built);
    const std::string output = folder + "/" + std::to_string(i) + ".map";
    if (RunStep(path, step, output)) continue;  // refused: the chain goes on from the map before
    // The marks add up over the chain: a tag edited in step 1 is still scored as edited after step
    // 9. Signing carries tag -1 and marks nothing.
    if (step.tag >= 0) edited[static_cast<std::size_t>(step.tag)] = true;
    path = output;
    // Read back from the file just written, so that the score and the next step work on what the
    // cores stored. `path` and `bytes` must change together, since RandomStep plans from the bytes
    // and RunStep opens the path.
    bytes = ReadBytes(path);
    scored.push_back({i, Describe(step), ScoreFinder(bytes, LiveReflexives(bytes, layout, built), built, edited)});
  }
  return scored;
}

}  // namespace quillmark::testing
