// Maps shaped like the game's, for the finder's edit chains.
#include "tests/support/shaped_maps.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "tests/support/little_endian.h"

namespace quillmark::testing {
namespace {

std::int64_t Pick(std::mt19937& random, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

bool OneIn(std::mt19937& random, std::int64_t n) { return Pick(random, 1, n) == 1; }

std::uint32_t Mix(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

std::uint32_t FloatBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Chunk sizes of the game's blocks; the ones of 2, 6, 10 and 14 bytes put the
// blocks after them off 4-byte alignment where their count is odd.
constexpr std::int64_t kSizes[] = {2, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 36, 44, 48, 56, 64, 72, 100, 176};
constexpr std::int64_t kChainSizes[] = {10, 12, 14, 16, 20, 24};
constexpr std::int64_t kLeafSizes[] = {2, 6, 10, 14, 8};
constexpr int kChainLevels = 10;

template <std::size_t N>
std::int64_t OneOf(std::mt19937& random, const std::int64_t (&values)[N]) {
  return values[static_cast<std::size_t>(Pick(random, 0, static_cast<std::int64_t>(N) - 1))];
}

// Offsets of `wanted` pointer fields in a struct of `size` bytes: multiples of 4
// from `first` on, each with its count before it, 8 bytes apart at least.
std::vector<std::int64_t> FieldSlots(std::mt19937& random, std::int64_t size, std::int64_t first, std::int64_t wanted) {
  std::vector<std::int64_t> slots;
  for (std::int64_t r = first; r + 4 <= size; r += 8) slots.push_back(r + 8 <= size ? r + 4 * Pick(random, 0, 1) : r);
  std::shuffle(slots.begin(), slots.end(), random);
  slots.resize(static_cast<std::size_t>(std::min<std::int64_t>(wanted, static_cast<std::int64_t>(slots.size()))));
  std::sort(slots.begin(), slots.end());
  // Slots moved by a word may now lie 4 apart: keep them 8 apart.
  std::vector<std::int64_t> apart;
  for (const std::int64_t r : slots) {
    if (apart.empty() || r >= apart.back() + 8) apart.push_back(r);
  }
  return apart;
}

ReflexiveLayout DataReference(std::int64_t fieldOffset) { return {fieldOffset, 1, 0, {}, 0, true}; }

// A chain of reflexives nested `levels` deep, each chunk holding the next level
// (and now and then a 2-byte block beside it).
ReflexiveLayout Chain(std::mt19937& random, std::int64_t fieldOffset, int levels) {
  if (levels == 1) return {fieldOffset, OneOf(random, kLeafSizes), 0};
  ReflexiveLayout level{fieldOffset, OneOf(random, kChainSizes), 0};
  const auto slots = FieldSlots(random, level.chunkSize, 4, level.chunkSize >= 16 && OneIn(random, 3) ? 2 : 1);
  level.nested.push_back(Chain(random, slots[0], levels - 1));
  if (slots.size() > 1) level.nested.push_back({slots[1], 2, 0});
  return level;
}

ReflexiveLayout ShapedReflexive(std::mt19937& random, std::int64_t fieldOffset, int depth, int deepest);

// The nested fields of a chunk of `size` bytes.
std::vector<ReflexiveLayout> NestedFields(std::mt19937& random, std::int64_t size, int depth, int deepest) {
  std::vector<ReflexiveLayout> nested;
  for (const std::int64_t r : FieldSlots(random, size, 4, Pick(random, 1, 3))) {
    const bool canShare = !nested.empty() && !nested.back().data && nested.back().sharesBlockOf < 0;
    if (OneIn(random, 6)) {
      nested.push_back(DataReference(r));
    } else if (canShare && OneIn(random, 25)) {
      ReflexiveLayout view{r, std::max<std::int64_t>(2, nested.back().chunkSize / 2 / 2 * 2), 0};
      view.sharesBlockOf = static_cast<int>(nested.size()) - 1;
      nested.push_back(view);
    } else {
      nested.push_back(ShapedReflexive(random, r, depth + 1, deepest));
    }
  }
  return nested;
}

ReflexiveLayout ShapedReflexive(std::mt19937& random, std::int64_t fieldOffset, int depth, int deepest) {
  ReflexiveLayout reflexive{fieldOffset, OneOf(random, kSizes), 0};
  if (depth < deepest && reflexive.chunkSize >= 12 && !OneIn(random, 3)) {
    reflexive.nested = NestedFields(random, reflexive.chunkSize, depth, deepest);
  }
  return reflexive;
}

// A class's layout, which its tags share (counts come per tag), and which of its
// fields is a chain nested ten deep (-1: none).
struct ClassShape {
  TagLayout layout;
  int chain = -1;
};

ClassShape ShapedClass(std::mt19937& random, const std::string& code, bool scenario) {
  ClassShape shape{{code, "", 4 * (scenario ? Pick(random, 64, 160) : Pick(random, 16, 80)), {}}, -1};
  TagLayout& layout = shape.layout;
  const auto slots = FieldSlots(random, layout.metaSize, 8, scenario ? Pick(random, 5, 12) : Pick(random, 2, 7));
  for (const std::int64_t r : slots) {
    auto& fields = layout.reflexives;
    const bool canShare = !fields.empty() && !fields.back().data && fields.back().sharesBlockOf < 0;
    if (OneIn(random, 6)) {
      fields.push_back(DataReference(r));
    } else if (canShare && OneIn(random, 25)) {
      ReflexiveLayout view{r, std::max<std::int64_t>(2, fields.back().chunkSize / 2 / 2 * 2), 0};
      view.sharesBlockOf = static_cast<int>(fields.size()) - 1;
      fields.push_back(view);
    } else if (shape.chain < 0 && OneIn(random, 5)) {
      shape.chain = static_cast<int>(fields.size());
      fields.push_back(Chain(random, r, kChainLevels));
    } else {
      fields.push_back(ShapedReflexive(random, r, 0, scenario ? 3 : 2));
    }
  }
  return shape;
}

// A chain's counts: mostly one chunk a level, so that ten levels stay small.
void ChainCounts(std::mt19937& random, ReflexiveLayout& level) {
  level.count = OneIn(random, 5) ? 2 : 1;
  if (level.nested.empty()) level.count = Pick(random, 1, 3);
  for (auto& inner : level.nested) ChainCounts(random, inner);
}

// One tag's counts: some reflexives empty, data of any length padded to 4 or 16,
// a shared view within the block it shares.
void WithCounts(std::mt19937& random, std::vector<ReflexiveLayout>& fields, int depth, bool scenario, int chain) {
  for (std::size_t n = 0; n < fields.size(); ++n) {
    ReflexiveLayout& field = fields[n];
    if (field.data) {
      field.count = OneIn(random, 6) ? 0 : Pick(random, 1, 600);
      const std::int64_t alignment = OneIn(random, 2) ? 16 : 4;
      field.padding = (alignment - field.count % alignment) % alignment;
    } else if (field.sharesBlockOf >= 0) {
      const ReflexiveLayout& other = fields[static_cast<std::size_t>(field.sharesBlockOf)];
      const std::int64_t most = std::min<std::int64_t>(6, other.count * other.chunkSize / field.chunkSize);
      field.count = most > 0 ? Pick(random, 1, most) : 0;
    } else if (static_cast<int>(n) == chain) {
      ChainCounts(random, field);
    } else {
      field.count = OneIn(random, 5) ? 0 : Pick(random, 1, depth == 0 ? (scenario ? 10 : 6) : 3);
      WithCounts(random, field.nested, depth + 1, scenario, -1);
    }
  }
}

// Filler a chunk or main struct holds, word by word.
std::uint8_t FillerByte(std::uint32_t seed, int t, int r, std::int64_t k, std::int64_t i, std::int64_t tags) {
  const std::uint32_t hash =
      Mix(seed * 0x9E3779B9u ^ Mix(static_cast<std::uint32_t>(t) * 7919u + 1) ^
          Mix(static_cast<std::uint32_t>(r) * 104729u + 2) ^ Mix(static_cast<std::uint32_t>(k) * 1299709u + 3) ^
          Mix(static_cast<std::uint32_t>(i / 4) * 15485863u + 4));
  return static_cast<std::uint8_t>(FillerWord(hash, tags) >> (8 * (i % 4)));
}

}  // namespace

std::uint32_t FillerWord(std::uint32_t hash, std::int64_t tags) {
  static const char* const kCodes[] = {"ihev", "paew", "dpib", "necs", "jorp", "rncs", "tihs", "xtab"};
  const std::uint32_t kind = hash % 100;
  const std::uint32_t v = Mix(hash ^ 0x5bd1e995u);
  if (kind < 40) return 0;
  if (kind < 52) return 1 + v % 200;                                 // a small integer
  if (kind < 58) return (1 + v % 100) | (1 + (v >> 8) % 100) << 16;  // two small shorts
  if (kind < 78) {                                                   // a float
    const float unit = static_cast<float>(v >> 8) / static_cast<float>(1 << 24);
    static const float kRound[] = {1.0F, -1.0F, 0.5F, 0.25F, 2.0F, 3.14159265F, 100.0F};
    switch (v % 4) {
      case 0: return FloatBits(kRound[(v >> 4) % 7]);
      case 1: return FloatBits(unit);
      case 2: return FloatBits(2000.0F * unit - 1000.0F);
      default: return FloatBits(2.0F * unit - 1.0F);
    }
  }
  if (kind < 84) {  // the class of a tag reference
    std::uint32_t code = 0;
    std::memcpy(&code, kCodes[v % 8], 4);
    return code;
  }
  const auto tag = static_cast<std::uint32_t>(v % static_cast<std::uint32_t>(std::max<std::int64_t>(tags, 1)));
  if (kind < 90) return (0xE000 + tag) << 16 | tag;            // a tag id
  if (kind < 96) return (1 + v % 40) << 24 | (v >> 8) % 5000;  // a string id
  return v;                                                    // a hash, a colour, flags
}

MapLayout ShapedLayout(std::uint32_t seed) {
  std::mt19937 random(seed ^ 0x51A9Du);
  static const char* const kClasses[] = {"vehi", "weap", "bipd", "scen", "proj", "eqip", "mach", "ctrl"};
  MapLayout layout;
  std::vector<std::string> codes(std::begin(kClasses), std::end(kClasses));
  std::shuffle(codes.begin(), codes.end(), random);
  codes.resize(static_cast<std::size_t>(Pick(random, 2, 8)));
  codes.push_back("scnr");
  for (const std::string& code : codes) {
    const bool scenario = code == "scnr";
    const ClassShape shared = ShapedClass(random, code, scenario);
    // The scenario, and now and then another class, always holds a single tag.
    const int tags = scenario || OneIn(random, 4) ? 1 : static_cast<int>(Pick(random, 2, 5));
    for (int t = 0; t < tags; ++t) {
      TagLayout tag = shared.layout;
      tag.path = (scenario ? "scenarios\\" : "objects\\") + code + "\\tag_" + std::to_string(t);
      WithCounts(random, tag.reflexives, 0, scenario, shared.chain);
      layout.tags.push_back(tag);
    }
  }
  std::shuffle(layout.tags.begin(), layout.tags.end(), random);
  layout.blocksInMetas = true;
  layout.nestedBlocksLast = OneIn(random, 3);
  layout.trailingFill = OneIn(random, 4) ? 0x200 : 0x800;
  const auto tags = static_cast<std::int64_t>(layout.tags.size());
  layout.chunkByte = [seed, tags](int t, int r, std::int64_t k, std::int64_t i) {
    return FillerByte(seed, t, r, k, i, tags);
  };
  layout.structByte = [seed, tags](int t, std::int64_t i) { return FillerByte(seed, t, -1, 0, i, tags); };
  return layout;
}

BuiltMap BuildShapedMap(const MapLayout& layout, std::uint32_t seed) {
  BuiltMap built = BuildMap(layout);
  std::mt19937 random(seed ^ 0x100C5u);
  // Where filler lies: main structs and chunks, away from every count and pointer.
  std::set<std::pair<std::int64_t, std::int64_t>> taken;  // [begin, end) of each field
  for (const BuiltField& field : built.fields) taken.insert({field.field - 4, field.field + 4});
  const auto clear = [&](std::int64_t at) {
    const auto after = taken.lower_bound({at + 8, 0});
    return after == taken.begin() || std::prev(after)->second <= at;
  };
  std::vector<std::int64_t> places;
  for (std::size_t t = 0; t < layout.tags.size(); ++t) {
    for (std::int64_t at = 8; at + 8 <= layout.tags[t].metaSize; at += 4) places.push_back(built.metaOffsets[t] + at);
  }
  for (const BuiltField& field : built.fields) {
    if (field.data || field.count == 0) continue;
    for (std::int64_t k = 0; k < field.count; ++k) {
      for (std::int64_t at = 0; at + 8 <= field.chunkSize; at += 4) {
        places.push_back(field.block + k * field.chunkSize + at);
      }
    }
  }
  // A small integer, then a float whose bits are the map magic plus an offset in
  // the room that the map's first growth makes: a count and a pointer to it.
  const auto length = static_cast<std::int64_t>(built.bytes.size());
  for (int lookalikes = static_cast<int>(Pick(random, 0, 3)); lookalikes > 0 && !places.empty(); --lookalikes) {
    const std::int64_t at =
        places[static_cast<std::size_t>(Pick(random, 0, static_cast<std::int64_t>(places.size()) - 1))];
    if (!clear(at)) continue;
    Put32(built.bytes, at, Pick(random, 1, 6));
    Put32(built.bytes, at + 4, length + 4 * Pick(random, 1, 3 * 16384 - 2) + built.magic);
    taken.insert({at, at + 8});
  }
  return built;
}

}  // namespace quillmark::testing
