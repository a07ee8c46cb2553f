// The reflexive finder: on one meta, across the tags of a class, and on maps this
// program wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "editor/removal.h"
#include "finder/finder.h"
#include "finder/sizes.h"
#include "mapimage/codecs.h"
#include "tests/support/byte_image.h"
#include "tests/support/edit_chains.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/shaped_maps.h"
#include "tests/support/temp_dir.h"

namespace quillmark {

void PrintTo(const FoundReflexive& found, std::ostream* out) {
  *out << SummaryOf(found) << " at " << found.blockOffset;
  if (found.inside) *out << ", in chunk " << found.inside->chunk << " of " << found.inside->fieldOffset;
  if (found.reach) *out << ", reached at " << found.reach->chunkAddress << " + " << found.reach->fieldOffset;
}

namespace {

using testing::BuildMap;
using testing::MapLayout;
using testing::Put32;

std::vector<FoundReflexive> FoundIn(const std::vector<std::uint8_t>& bytes, std::size_t tag) {
  MapSource map;
  EXPECT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(bytes)));
  auto found = FindReflexivesOfTag(MapView::Of(map), tag);
  EXPECT_TRUE(std::holds_alternative<std::vector<FoundReflexive>>(found));
  return std::holds_alternative<std::vector<FoundReflexive>>(found) ? std::get<std::vector<FoundReflexive>>(found)
                                                                    : std::vector<FoundReflexive>{};
}

// The summaries of a tag's reflexives, as the finder lists them, with where each lies.
std::vector<std::string> Lines(const std::vector<FoundReflexive>& found) {
  std::vector<std::string> lines;
  for (const auto& reflexive : found) {
    std::string line = SummaryOf(reflexive) + " at " + std::to_string(reflexive.blockOffset);
    if (reflexive.inside) {
      line += ", in chunk " + std::to_string(reflexive.inside->chunk) + " of " +
              std::to_string(reflexive.inside->fieldOffset);
    }
    if (reflexive.reach) {
      line += ", reached at " + NumberToHex(reflexive.reach->chunkAddress) + " + " +
              std::to_string(reflexive.reach->fieldOffset);
    }
    lines.push_back(line);
  }
  return lines;
}

// A reflexive's fields as a test writes them into a meta: the pointer field at R
// (the count 4 bytes before it), and its block at B bytes from the meta's start.
struct MetaField {
  std::int64_t fieldOffset, count, block;
};

// What the finder must report, with the block as bytes from the meta's start.
struct Found {
  std::int64_t fieldOffset, count, block, chunkSize;
  bool sizeExact;
  std::optional<ChunkOfReflexive> inside = std::nullopt;
};

struct FinderCase {
  const char* name;
  std::int64_t metaSize;
  std::vector<MetaField> fields;
  std::vector<Found> found;
  std::int64_t zerosFrom = 0;  // from here to the meta's end the chunks' bytes are zero (0: none)
};

// A map whose first tag has a meta of the row's size holding only the row's fields,
// its chunk bytes (from the first block on) not zero; the second tag of its class
// has none of them, so the first is judged alone.
testing::BuiltMap MapWithMeta(const FinderCase& row) {
  MapLayout layout;
  layout.tags = {{"vehi", "objects\\a", row.metaSize, {}}, {"vehi", "objects\\b", 64, {}}};
  auto built = BuildMap(layout);
  const std::int64_t meta = built.metaOffsets[0];
  std::int64_t firstBlock = row.metaSize;
  for (const MetaField& f : row.fields) {
    if (f.block >= 0 && f.block < row.metaSize) firstBlock = std::min(firstBlock, f.block);
  }
  const std::int64_t zeros = row.zerosFrom > 0 ? row.zerosFrom : row.metaSize;
  for (std::int64_t i = firstBlock; i < row.metaSize; ++i) built.bytes[meta + i] = i < zeros ? 0x5A : 0;
  for (const MetaField& f : row.fields) {
    Put32(built.bytes, meta + f.fieldOffset - 4, f.count);
    Put32(built.bytes, meta + f.fieldOffset, meta + f.block + built.magic);
  }
  return built;
}

void PrintTo(const FinderCase& row, std::ostream* out) { *out << row.name; }

class Finder : public ::testing::TestWithParam<FinderCase> {};

TEST_P(Finder, ReportsWhatTheMetaHolds) {
  const FinderCase& row = GetParam();
  const auto built = MapWithMeta(row);
  const std::int64_t meta = built.metaOffsets[0];
  std::vector<FoundReflexive> expected;
  for (const Found& f : row.found) {
    expected.push_back({f.fieldOffset, f.count, meta + f.block, f.chunkSize, f.sizeExact, f.inside});
  }
  EXPECT_EQ(FoundIn(built.bytes, 0), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Finder,
    ::testing::Values(
        // Three blocks behind the fields, the last one ending at the meta's end.
        FinderCase{"SeveralWithKnownSizes",
                   0x200,
                   {{8, 4, 0x100}, {16, 2, 0x180}, {28, 3, 0x1D0}},
                   {{8, 4, 0x100, 32, true}, {16, 2, 0x180, 40, true}, {28, 3, 0x1D0, 16, true}}},
        FinderCase{"AnUnevenGapIsABound", 0x128, {{8, 3, 0x100}}, {{8, 3, 0x100, 13, false}}},
        // An uneven gap under 12 bytes a chunk may be data of 3 bytes and more.
        FinderCase{"AnUnevenGapOfFewBytesIsData", 0x10A, {{8, 3, 0x100}}, {}},
        FinderCase{"AnEmptyReflexiveIsNotReported", 0x200, {{8, 0, 0x100}, {16, 2, 0x180}}, {{16, 2, 0x180, 64, true}}},
        // A reflexive whose count and pointer lie in chunk 2 of another (0x180 to 0x1BF).
        FinderCase{"ANestedReflexive",
                   0x1E0,
                   {{8, 3, 0x100}, {0x18C, 2, 0x1C0}},
                   {{8, 3, 0x100, 64, true}, {0x18C, 2, 0x1C0, 16, true, ChunkOfReflexive{8, 2}}}},
        // Its count in chunk 0 (0x100 to 0x13F), its pointer in chunk 1: nested in neither.
        FinderCase{"AFieldStraddlingTwoChunksIsNotNested",
                   0x1C0,
                   {{8, 2, 0x100}, {0x140, 2, 0x180}},
                   {{8, 2, 0x100, 64, true}}},
        FinderCase{"APointerJustOutsideTheMeta", 0x200, {{8, 1, 0x200}, {16, 1, -1}}, {}},
        // A block before the meta's start whose chunk would not hold its own fields.
        FinderCase{
            "ABlockBeforeTheMetaIsNotTaken", 0x200, {{8, 1, -0x40}, {16, 1, 0x100}}, {{16, 1, 0x100, 256, true}}},
        FinderCase{"ACountOf65536", 0x200, {{8, 65536, 0x100}}, {}},
        FinderCase{"ACountOf256IsFound", 0x100 + 256 * 4, {{8, 256, 0x100}}, {{8, 256, 0x100, 4, true}}},
        // 0x01000004 is no count of 4: its top byte is set.
        FinderCase{"ACountWithItsTopByteSetIsNoCount", 0x200, {{8, 0x01000004, 0x100}}, {}},
        FinderCase{"TheLargestCount", 0x100 + 2 * 65535, {{8, 65535, 0x100}}, {{8, 65535, 0x100, 2, true}}},
        FinderCase{"ABlockThatRunsPastTheMetaEnd", 0x200, {{8, 5, 0x1FC}}, {}},
        // Offset takes 16-bit numbers: a field of the tag's own beyond 32764 is not listed.
        FinderCase{
            "FieldsUpTo32764", 0x8180, {{32764, 1, 0x8080}, {32772, 1, 0x8100}}, {{32764, 1, 0x8080, 128, true}}},
        // Two chunks cannot lie in the one byte before the next block: that field is
        // no reflexive, and its block's start bounds no other.
        FinderCase{"ABlockWithoutRoomForItsChunks",
                   0x200,
                   {{8, 2, 0x100}, {16, 1, 0x101}, {24, 1, 0x180}},
                   {{16, 1, 0x101, 0x7F, true}, {24, 1, 0x180, 0x80, true}}},
        // The crowded one in the middle goes; the one before it then has room, but
        // one of the crowded one and the block after it is no field: the gap
        // that holds the place it names gives a bound.
        FinderCase{"ACrowdedNeighbourTakesNoRoom",
                   250,
                   {{4, 2, 100}, {12, 60, 130}, {20, 1, 160}},
                   {{4, 2, 100, 30, false}, {20, 1, 160, 90, true}}},
        // Blocks at the meta's start would hold their own count and pointer.
        FinderCase{"ChunksOverTheirOwnFields", 0x200, {{4, 1, 0}, {12, 1, 0}, {20, 1, 0}}, {}},
        // In a meta a block lies after the field that names it: bytes naming one
        // before them are no field, and their block no block.
        FinderCase{"AFieldNamingABlockBeforeItIsNone",
                   0x200,
                   {{0x18C, 1, 0x100}, {0x10C, 1, 0x180}},
                   {{0x10C, 1, 0x180, 128, true}}},
        // Zeros a chunk long or more end the gap, as a removal leaves them (2 chunks
        // of 64 and 2 cleared, or 2 of 128): a bound, the gap's whole chunks, never
        // less than the chunks may be.
        FinderCase{"ZerosAtTheEndOfTheGapMakeABound", 0x200, {{8, 2, 0x100}}, {{8, 2, 0x100, 128, false}}, 0x17E},
        // Judged alone: zeros shorter than a chunk could be are the last chunk's own.
        FinderCase{"ZerosShorterThanAChunkEndTheLastChunk", 0x200, {{8, 2, 0x100}}, {{8, 2, 0x100, 128, true}}, 0x1FC},
        FinderCase{"FewerZerosEndTheLastChunk", 0x200, {{8, 2, 0x100}}, {{8, 2, 0x100, 128, true}}, 0x1FD}),
    [](const auto& info) { return std::string(info.param.name); });

// Data references (a size, then a pointer to raw bytes) of 1, 3, 7, 16 and 4096
// bytes, padded to 4 or to 16, in two tags of one class, before a reflexive: none
// is listed, and the reflexive's size stays exact.
class DataReferences : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(DataReferences, AreNotListedAndStillEndTheBlockBeforeThem) {
  const std::int64_t alignment = GetParam();
  const std::vector<std::int64_t> sizes = {1, 3, 7, 16, 4096};
  // Each field holds 16 bytes or more in one of the two tags, which gives it away.
  const std::vector<std::int64_t> otherSizes = {16, 4096, 16, 1, 3};
  const auto tag = [&](const char* path, const std::vector<std::int64_t>& dataSizes) {
    testing::TagLayout layout{"vehi", path, 0x100, {}};
    layout.reflexives.push_back({0x80, 0x24, 3});
    for (std::size_t i = 0; i < dataSizes.size(); ++i) {
      const std::int64_t size = dataSizes[i];
      const std::int64_t padding = (alignment - size % alignment) % alignment;
      layout.reflexives.push_back({0x10 + 8 * static_cast<std::int64_t>(i), 1, size, {}, padding, true});
    }
    layout.reflexives.push_back({0x88, 0x1C, 2});
    return layout;
  };
  MapLayout layout;
  layout.tags = {tag("objects\\a", sizes), tag("objects\\b", otherSizes)};
  layout.blocksInMetas = true;
  layout.chunkByte = [](int, int, std::int64_t, std::int64_t) { return std::uint8_t{0x77}; };
  const auto built = BuildMap(layout);
  for (std::size_t t = 0; t < 2; ++t) {
    const auto found = FoundIn(built.bytes, t);
    const auto& blocks = built.blockOffsets[t];
    EXPECT_EQ(Lines(found), (std::vector<std::string>{"128: 3 chunks of 36 bytes at " + std::to_string(blocks[0]),
                                                      "136: 2 chunks of 28 bytes at " + std::to_string(blocks[6])}))
        << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Alignments, DataReferences, ::testing::Values(4, 16));

// The demo map's vehicles, judged together: each tag's sizes are exact.
TEST(Finder, FindsTheDemoVehiclesReflexives) {
  const auto built = BuildMap(testing::DemoMapLayout());
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto found = FindTagReflexives(map, "960 - WARTHOG");
  ASSERT_TRUE(std::holds_alternative<std::vector<FoundReflexive>>(found));
  EXPECT_EQ(Lines(std::get<std::vector<FoundReflexive>>(found)),
            (std::vector<std::string>{"240: 4 chunks of 176 bytes at 2912", "312: 2 chunks of 32 bytes at 3616"}));
}

TEST(Finder, RefusesATagTheIndexDoesNotList) {
  const auto built = BuildMap(testing::DemoMapLayout());
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto found = FindTagReflexives(map, "961");
  ASSERT_TRUE(std::holds_alternative<Refusal>(found));
  EXPECT_EQ(std::get<Refusal>(found),
            Refusal("Check File Loaded or Vehical Meta Offset Value",
                    "no tag of the map's index has its meta at 961: choose a tag from the tag list"));
}

TEST(Finder, RefusesAMetaThatRunsPastTheMapEnd) {
  auto built = BuildMap(testing::DemoMapLayout());
  Put32(built.bytes, built.indexOffset + 32 + std::int64_t{12} * 3 + 12, 0x7FFFFF);  // the first tag's meta size
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto found = FindTagReflexives(map, "960");
  ASSERT_TRUE(std::holds_alternative<Refusal>(found));
  EXPECT_EQ(std::get<Refusal>(found).reason,
            "the tag's meta, 8388607 bytes from 2400, runs past the end of the map, which has 8804 bytes");
}

// Bytes whose reads fail from some position on, as a file cut short while it is read.
class CutShortBytes : public MapBytes {
 public:
  CutShortBytes(std::vector<std::uint8_t> bytes, std::int64_t readable)
      : bytes_(std::move(bytes)), readable_(readable) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const override {
    if (!Contains(position, count) || position + count > readable_) return false;
    std::copy_n(bytes_.begin() + position, count, out);
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t readable_;
};

TEST(Finder, AReadThatFailsIsARefusalNotAShorterList) {
  const auto built = BuildMap(testing::DemoMapLayout());
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const CutShortBytes bytes(built.bytes, built.metaOffsets[2]);
  const auto found = FindReflexivesOfTag({bytes, map.magic, map.tags}, 0);
  ASSERT_TRUE(std::holds_alternative<Refusal>(found));
  EXPECT_EQ(std::get<Refusal>(found).message, "The Map File Could Not Be Read");
}

// The scan of every tag finds what the scan of each finds, a meta that runs past
// the map's end giving none.
TEST(Finder, EveryTagAtOnceFindsWhatEachTagFinds) {
  MapLayout layout = testing::DemoMapLayout();
  layout.tags.push_back({"vehi", "objects\\last", 0x200, {{0xF0, 0xB0, 2}}});
  auto built = BuildMap(layout);
  Put32(built.bytes, built.indexOffset + 32 + std::int64_t{12} * 3 + std::int64_t{16} * 5 + 12,
        0x7FFFFF);  // the last tag's meta size
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto every = FindReflexivesOfEveryTag(MapView::Of(map));
  ASSERT_TRUE(std::holds_alternative<FoundPerTag>(every));
  const auto& found = std::get<FoundPerTag>(every);
  ASSERT_EQ(found.size(), map.tags.size());
  for (std::size_t t = 0; t + 1 < map.tags.size(); ++t) EXPECT_EQ(found[t], FoundIn(built.bytes, t)) << t;
  EXPECT_EQ(found[0].size(), 2u);
  EXPECT_TRUE(found.back().empty());
}

// Metas over many windows of the scan, one of them larger than a window.
TEST(Finder, EveryTagAtOnceReadsAcrossItsWindows) {
  MapLayout layout = testing::LargeMapLayout(3000, false, 0, 4);
  for (auto& tag : layout.tags) {
    tag.metaSize = 2048;
    tag.reflexives = {{0xF0, 0xB0, 4}, {0x138, 0x20, 2}};
  }
  layout.tags[1500].metaSize = 3 << 19;
  layout.blocksInMetas = true;
  const auto built = BuildMap(layout);
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  ASSERT_GT(built.bytes.size(), std::size_t{8} << 20);
  const auto every = FindReflexivesOfEveryTag(MapView::Of(map));
  ASSERT_TRUE(std::holds_alternative<FoundPerTag>(every));
  const auto& found = std::get<FoundPerTag>(every);
  ASSERT_EQ(found.size(), map.tags.size());
  for (std::size_t t = 0; t < map.tags.size(); ++t) {
    ASSERT_EQ(found[t].size(), 2u) << t;
    EXPECT_TRUE(found[t][0].sizeExact && found[t][0].chunkSize == 0xB0) << t;
  }
}

TEST(Finder, SummaryMarksABound) {
  EXPECT_EQ(SummaryOf({240, 1, 0, 7, false}), "240: 1 chunk of at most 7 bytes");
  EXPECT_EQ(SummaryOf({8, 2, 0, 1, true}), "8: 2 chunks of 1 byte");
}

}  // namespace
}  // namespace quillmark

namespace quillmark {
namespace {

using testing::EditStep;

// One step of a chain, carried out on the map the step before wrote, and the
// finder's whole list for one tag after it.
struct ChainRow {
  const char* name;
  EditStep step;
  std::size_t tag;
  std::vector<std::string> lines;
};

struct Chain {
  const char* name;
  MapLayout layout;
  std::vector<ChainRow> rows;
};

void PrintTo(const Chain& chain, std::ostream* out) { *out << chain.name; }

class FinderAfterEdits : public ::testing::TestWithParam<Chain> {};

TEST_P(FinderAfterEdits, ListsWhatEachStepLeft) {
  const Chain& chain = GetParam();
  testing::TempDir dir;
  std::string path = dir.Write("0.map", BuildMap(chain.layout).bytes);
  for (std::size_t i = 0; i < chain.rows.size(); ++i) {
    const ChainRow& row = chain.rows[i];
    SCOPED_TRACE(row.name);
    const std::string output = dir.File(std::to_string(i + 1) + ".map");
    const auto refusal = testing::RunStep(path, row.step, output);
    ASSERT_FALSE(refusal) << refusal->message << ": " << refusal->reason;
    path = output;
    const auto lines = Lines(FoundIn(testing::ReadBytes(path), row.tag));
    EXPECT_EQ(lines, row.lines) << [&] {
      std::string all;
      for (const auto& line : lines) all += "\n  \"" + line + "\",";
      return all;
    }();
  }
}

EditStep Add(std::string tag, std::int64_t r, std::int64_t s, std::vector<std::pair<std::int64_t, std::int64_t>> rows,
             bool injectAsNew = false, std::string fromTag = "") {
  EditStep step;
  step.tagText = std::move(tag);
  step.fieldOffset = r;
  step.chunkSize = s;
  step.rows = std::move(rows);
  step.injectAsNew = injectAsNew;
  step.fromTag = std::move(fromTag);
  return step;
}

EditStep Remove(std::string tag, std::int64_t r, std::int64_t s, std::vector<std::int64_t> chunks) {
  EditStep step = Add(std::move(tag), r, s, {});
  step.kind = EditStep::Kind::Remove;
  step.removed = std::move(chunks);
  return step;
}

EditStep Sign() {
  EditStep step;
  step.kind = EditStep::Kind::Sign;
  return step;
}

// Tag A (meta 880) grown, nested ones moved with it and then on their own, a
// sibling cut down and filled again from tag B.
std::vector<ChainRow> NestedChain() {
  return {
      {"GrowTheOuterReflexive",
       Add("880", 0x20, 0x30, {{0, 1}}),
       0,
       {"32: 4 chunks of 48 bytes at 45348", "64: 2 chunks of 24 bytes at 2592",
        "43188: 2 chunks of 20 bytes at 2448, in chunk 0 of 32, reached at B124 + 16",
        "43204: 1 chunk of 8 bytes at 2488, in chunk 0 of 32, reached at B124 + 32",
        "43236: 2 chunks of 20 bytes at 2496, in chunk 1 of 32, reached at B154 + 16",
        "43252: 1 chunk of 8 bytes at 2536, in chunk 1 of 32, reached at B154 + 32",
        "43284: 2 chunks of 20 bytes at 2544, in chunk 2 of 32, reached at B184 + 16",
        "43300: 1 chunk of 8 bytes at 2584, in chunk 2 of 32, reached at B184 + 32",
        "43332: 2 chunks of 20 bytes at 2448, in chunk 3 of 32, reached at B1B4 + 16",
        "43348: 1 chunk of 8 bytes at 2488, in chunk 3 of 32, reached at B1B4 + 32"}},
      {"MoreOuterChunksInPlace",
       Add("880", 0x20, 0x30, {{1, 1}}),
       0,
       {"32: 5 chunks of 48 bytes at 45348", "64: 2 chunks of 24 bytes at 2592",
        "43188: 2 chunks of 20 bytes at 2448, in chunk 0 of 32, reached at B124 + 16",
        "43204: 1 chunk of 8 bytes at 2488, in chunk 0 of 32, reached at B124 + 32",
        "43236: 2 chunks of 20 bytes at 2496, in chunk 1 of 32, reached at B154 + 16",
        "43252: 1 chunk of 8 bytes at 2536, in chunk 1 of 32, reached at B154 + 32",
        "43284: 2 chunks of 20 bytes at 2544, in chunk 2 of 32, reached at B184 + 16",
        "43300: 1 chunk of 8 bytes at 2584, in chunk 2 of 32, reached at B184 + 32",
        "43332: 2 chunks of 20 bytes at 2448, in chunk 3 of 32, reached at B1B4 + 16",
        "43348: 1 chunk of 8 bytes at 2488, in chunk 3 of 32, reached at B1B4 + 32",
        "43380: 2 chunks of 20 bytes at 2496, in chunk 4 of 32, reached at B1E4 + 16",
        "43396: 1 chunk of 8 bytes at 2536, in chunk 4 of 32, reached at B1E4 + 32"}},
      {"AMovedNestedOneInjectedAsNew",
       Add("B154", 0x10, 0x14, {{0, 2}}, true),
       0,
       {"32: 5 chunks of 48 bytes at 45348", "64: 2 chunks of 24 bytes at 2592",
        "43188: 2 chunks of 20 bytes at 2448, in chunk 0 of 32, reached at B124 + 16",
        "43204: 1 chunk of 8 bytes at 2488, in chunk 0 of 32, reached at B124 + 32",
        "43236: 4 chunks of 20 bytes at 110884, in chunk 1 of 32, reached at B154 + 16",
        "43252: 1 chunk of 8 bytes at 2536, in chunk 1 of 32, reached at B154 + 32",
        "43284: 2 chunks of 20 bytes at 2544, in chunk 2 of 32, reached at B184 + 16",
        "43300: 1 chunk of 8 bytes at 2584, in chunk 2 of 32, reached at B184 + 32",
        "43332: 2 chunks of 20 bytes at 2448, in chunk 3 of 32, reached at B1B4 + 16",
        "43348: 1 chunk of 8 bytes at 2488, in chunk 3 of 32, reached at B1B4 + 32",
        "43380: 2 chunks of 20 bytes at 2496, in chunk 4 of 32, reached at B1E4 + 16",
        "43396: 1 chunk of 8 bytes at 2536, in chunk 4 of 32, reached at B1E4 + 32"}},
      {"ASiblingCutDown",
       Remove("880", 0x40, 0x18, {0}),
       0,
       {"32: 5 chunks of 48 bytes at 45348", "64: 1 chunk of 24 bytes at 2592",
        "43188: 2 chunks of 20 bytes at 2448, in chunk 0 of 32, reached at B124 + 16",
        "43204: 1 chunk of 8 bytes at 2488, in chunk 0 of 32, reached at B124 + 32",
        "43236: 4 chunks of 20 bytes at 110884, in chunk 1 of 32, reached at B154 + 16",
        "43252: 1 chunk of 8 bytes at 2536, in chunk 1 of 32, reached at B154 + 32",
        "43284: 2 chunks of 20 bytes at 2544, in chunk 2 of 32, reached at B184 + 16",
        "43300: 1 chunk of 8 bytes at 2584, in chunk 2 of 32, reached at B184 + 32",
        "43332: 2 chunks of 20 bytes at 2448, in chunk 3 of 32, reached at B1B4 + 16",
        "43348: 1 chunk of 8 bytes at 2488, in chunk 3 of 32, reached at B1B4 + 32",
        "43380: 2 chunks of 20 bytes at 2496, in chunk 4 of 32, reached at B1E4 + 16",
        "43396: 1 chunk of 8 bytes at 2536, in chunk 4 of 32, reached at B1E4 + 32"}},
      {"TheSiblingFromAnotherTag",
       Add("880", 0x40, 0x18, {{0, 1}}, true, "A50"),
       0,
       {"32: 5 chunks of 48 bytes at 45348", "64: 2 chunks of 24 bytes at 176420",
        "43188: 2 chunks of 20 bytes at 2448, in chunk 0 of 32, reached at B124 + 16",
        "43204: 1 chunk of 8 bytes at 2488, in chunk 0 of 32, reached at B124 + 32",
        "43236: 4 chunks of 20 bytes at 110884, in chunk 1 of 32, reached at B154 + 16",
        "43252: 1 chunk of 8 bytes at 2536, in chunk 1 of 32, reached at B154 + 32",
        "43284: 2 chunks of 20 bytes at 2544, in chunk 2 of 32, reached at B184 + 16",
        "43300: 1 chunk of 8 bytes at 2584, in chunk 2 of 32, reached at B184 + 32",
        "43332: 2 chunks of 20 bytes at 2448, in chunk 3 of 32, reached at B1B4 + 16",
        "43348: 1 chunk of 8 bytes at 2488, in chunk 3 of 32, reached at B1B4 + 32",
        "43380: 2 chunks of 20 bytes at 2496, in chunk 4 of 32, reached at B1E4 + 16",
        "43396: 1 chunk of 8 bytes at 2536, in chunk 4 of 32, reached at B1E4 + 32"}},
      {"Signed",
       Sign(),
       0,
       {"32: 5 chunks of 48 bytes at 45348", "64: 2 chunks of 24 bytes at 176420",
        "43188: 2 chunks of 20 bytes at 2448, in chunk 0 of 32, reached at B124 + 16",
        "43204: 1 chunk of 8 bytes at 2488, in chunk 0 of 32, reached at B124 + 32",
        "43236: 4 chunks of 20 bytes at 110884, in chunk 1 of 32, reached at B154 + 16",
        "43252: 1 chunk of 8 bytes at 2536, in chunk 1 of 32, reached at B154 + 32",
        "43284: 2 chunks of 20 bytes at 2544, in chunk 2 of 32, reached at B184 + 16",
        "43300: 1 chunk of 8 bytes at 2584, in chunk 2 of 32, reached at B184 + 32",
        "43332: 2 chunks of 20 bytes at 2448, in chunk 3 of 32, reached at B1B4 + 16",
        "43348: 1 chunk of 8 bytes at 2488, in chunk 3 of 32, reached at B1B4 + 32",
        "43380: 2 chunks of 20 bytes at 2496, in chunk 4 of 32, reached at B1E4 + 16",
        "43396: 1 chunk of 8 bytes at 2536, in chunk 4 of 32, reached at B1E4 + 32"}},
      {"TagBAsItWas",
       Sign(),
       1,
       {"32: 2 chunks of 48 bytes at 2768", "64: 1 chunk of 24 bytes at 2936",
        "144: 1 chunk of 20 bytes at 2864, in chunk 0 of 32", "160: 2 chunks of 8 bytes at 2884, in chunk 0 of 32",
        "192: 1 chunk of 20 bytes at 2900, in chunk 1 of 32", "208: 2 chunks of 8 bytes at 2920, in chunk 1 of 32"}}};
}

INSTANTIATE_TEST_SUITE_P(
    Chains, FinderAfterEdits,
    ::testing::Values(
        Chain{"DemoMap",
              testing::DemoMapLayout(),
              {
                  {"GrowTheWeapons",
                   Add("960", 312, 32, {{0, 1}}),
                   0,
                   {"240: 4 chunks of 176 bytes at 2912", "312: 3 chunks of 32 bytes at 8804"}},
                  {"SeatsFromTheGhost",
                   Add("960", 240, 176, {{1, 1}}, true, "E60"),
                   0,
                   {"240: 5 chunks of 176 bytes at 74340", "312: 3 chunks of 32 bytes at 8804"}},
                  {"MoreSeatsInPlace",
                   Add("960", 240, 176, {{0, 2}}),
                   0,
                   {"240: 7 chunks of 176 bytes at 74340", "312: 3 chunks of 32 bytes at 8804"}},
                  {"WeaponsInjectedAsNew",
                   Add("960", 312, 32, {{2, 1}}, true),
                   0,
                   {"240: 7 chunks of 176 bytes at 74340", "312: 4 chunks of 32 bytes at 139876"}},
                  {"TwoSeatsRemoved",
                   Remove("960", 240, 176, {0, 1}),
                   0,
                   {"240: 5 chunks of 176 bytes at 74340", "312: 4 chunks of 32 bytes at 139876"}},
                  {"Signed", Sign(), 0, {"240: 5 chunks of 176 bytes at 74340", "312: 4 chunks of 32 bytes at 139876"}},
                  {"TheScorpionAsItWas",
                   Sign(),
                   3,
                   {"240: 6 chunks of 176 bytes at 5540", "312: 1 chunk of 32 bytes at 6596"}},
              }},
        Chain{"NestedReflexives", testing::NestedVehiclesLayout(), NestedChain()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmark

namespace quillmark {
namespace {

// Random maps of several tags a class (and a class of one), nested reflexives and
// data references, each edited by a chain of 3 to 8 random steps through the real
// cores. After every step the finder's list of every tag is scored against what
// the layout placed: no exact size that is wrong, nothing listed that is no
// reflexive, and 9 of 10 sizes exact. A reflexive in a chunk of one whose size no
// byte of the map gives away (an old copy or cleared chunks in its gap, and no
// other tag with the field) is not walked into, so a few are missed; fewer than 1
// in 50. QUILLMARK_FINDER_SEEDS runs more maps than the 120 of every run.
TEST(FinderOnEditChains, IsRightAfterEveryStep) {
  const char* seeds = std::getenv("QUILLMARK_FINDER_SEEDS");
  const std::uint32_t last = seeds ? static_cast<std::uint32_t>(std::strtoul(seeds, nullptr, 10)) : 120;
  testing::FinderScore total;
  int steps = 0;
  for (std::uint32_t seed = 1; seed <= last; ++seed) {
    testing::TempDir dir;
    const MapLayout layout = testing::RandomLayout(seed);
    const auto built = BuildMap(layout);
    std::vector<std::uint8_t> bytes = built.bytes;
    std::string path = dir.Write("0.map", bytes);
    std::mt19937 random(seed);
    const int chainLength = std::uniform_int_distribution<int>(3, 8)(random);
    for (int i = 1; i <= chainLength; ++i) {
      const auto step =
          testing::RandomStep(random, bytes, testing::LiveReflexives(bytes, layout, built), layout, built);
      const std::string output = dir.File(std::to_string(i) + ".map");
      if (testing::RunStep(path, step, output)) continue;  // refused: the chain goes on from the map before
      path = output;
      bytes = testing::ReadBytes(path);
      auto score = testing::ScoreFinder(bytes, testing::LiveReflexives(bytes, layout, built), built);
      for (auto& fault : score.faults)
        fault.insert(0, "seed " + std::to_string(seed) + " step " + std::to_string(i) + ": ");
      total += score;
      ++steps;
    }
  }
  std::string faults;
  for (const auto& fault : total.faults) {
    if (fault.find("not listed") == std::string::npos && faults.size() < 4000) faults += "\n  " + fault;
  }
  std::cout << steps << " steps, " << total.live << " reflexives, " << total.exact << " exact, " << total.missed
            << " missed, " << total.spurious << " listed that are none, " << total.wrongExact << " wrong exact, "
            << total.wrongBound << " bounds below the size\n";
  EXPECT_EQ(total.wrongExact, 0) << faults;
  EXPECT_EQ(total.spurious, 0) << faults;
  EXPECT_GE(10 * total.exact, 9 * total.live);
  EXPECT_LT(50 * total.missed, total.live);
}

}  // namespace
}  // namespace quillmark

namespace quillmark {
namespace {

// A fuzz finding. Tag A alone in its class: a nested reflexive of its outer one
// grows, then loses its first chunks to a removal; its old copy in the meta then
// matches the block from its middle, so the old copy seems to start too late and
// the outer reflexive's gap to hold more chunk bytes than it does. Judged alone,
// a gap cut at an old copy gives no exact size.
TEST(Finder, AGapCutAtAnOldCopyGivesABoundWhenAlone) {
  MapLayout layout = testing::NestedVehiclesLayout();
  layout.tags.erase(layout.tags.begin(), layout.tags.begin() + 2);  // tag C: one outer chunk, 3 nested in it
  const auto built = BuildMap(layout);
  testing::TempDir dir;
  const std::string meta = NumberToHex(built.metaOffsets[0]);
  const std::int64_t nested = built.blockOffsets[0][0] + 0x10 - built.metaOffsets[0];
  ASSERT_FALSE(testing::RunStep(dir.Write("0.map", built.bytes), Add(meta, nested, 0x14, {{0, 1}}), dir.File("1.map")));
  ASSERT_FALSE(testing::RunStep(dir.File("1.map"), Remove(meta, nested, 0x14, {0}), dir.File("2.map")));
  const auto found = FoundIn(testing::ReadBytes(dir.File("2.map")), 0);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].fieldOffset, 0x20);
  EXPECT_FALSE(found[0].sizeExact) << SummaryOf(found[0]);
  EXPECT_GE(found[0].chunkSize, 0x30);
}

// A fuzz finding. The warthog alone in its class: its weapons grow, and then lose
// every chunk. The emptied field still points into the grown room, and the old
// copy the growth left still lies in the seats' gap: their size is a bound.
TEST(Finder, AnEmptiedBlockThatMovedStillLeftItsOldCopy) {
  MapLayout layout = testing::DemoMapLayout();
  layout.tags.erase(layout.tags.begin() + 3);  // the scorpion
  layout.tags.erase(layout.tags.begin() + 1);  // the ghost
  const auto built = BuildMap(layout);
  testing::TempDir dir;
  const std::string meta = NumberToHex(built.metaOffsets[0]);
  ASSERT_FALSE(testing::RunStep(dir.Write("0.map", built.bytes), Add(meta, 312, 32, {{0, 1}}), dir.File("1.map")));
  ASSERT_FALSE(testing::RunStep(dir.File("1.map"), Remove(meta, 312, 32, {0, 1, 2}), dir.File("2.map")));
  const auto found = FoundIn(testing::ReadBytes(dir.File("2.map")), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].fieldOffset, 240);
  EXPECT_FALSE(found[0].sizeExact) << SummaryOf(found[0]);
  EXPECT_GE(found[0].chunkSize, 176);
}

// A fuzz finding. Two vehicles with the field at 184, 4 chunks of 64. Tag E3C's
// next reflexive grows in place, leaving its 2 chunks as an old copy behind E3C's
// block, and then loses all but its last chunk, a copy of chunk 1: the old copy
// now matches from its second chunk, and E3C's gap at 184 seems 4 chunks of 71
// bytes. Tag BD8's block moved to the grown room, where its gap gives only a
// bound, which 71 does not contradict. That is no confirmation: a gap cut at an
// old copy gives a size only beside another that is not.
TEST(Finder, AGapCutAtAnOldCopyNeedsAConfirmationThatIsNot) {
  const MapLayout layout = testing::RandomLayout(256);
  const auto built = BuildMap(layout);
  testing::TempDir dir;
  const std::vector<EditStep> steps = {Add("E3C", 192, 28, {{1, 3}}), Add("BD8", 184, 64, {{0, 3}}, true),
                                       Add("BD8", 192, 28, {{1, 1}}, true), Remove("E3C", 192, 28, {0, 1, 2, 3})};
  std::string path = dir.Write("0.map", built.bytes);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string output = dir.File(std::to_string(i + 1) + ".map");
    ASSERT_FALSE(testing::RunStep(path, steps[i], output)) << i;
    path = output;
  }
  const auto bytes = testing::ReadBytes(path);
  for (const std::size_t tag : {1u, 2u}) {
    for (const auto& found : FoundIn(bytes, tag)) {
      if (found.fieldOffset == 184) {
        EXPECT_TRUE(!found.sizeExact || found.chunkSize == 64) << SummaryOf(found);
      }
    }
  }
}

// Fuzz findings, each a chain through the real cores on a random layout, after
// which the finder once called a size exact that was not. Copies of a chunk keep
// its nested pointers, so the blocks they reach are shared:
//  - CopiesVoteOnce: five copies of another tag's chunk point to one block, whose
//    gap holds the block an earlier removal left behind; five votes of one block
//    outvoted the one right block. Each block votes once.
//  - AnOldCopyBehindABlockFoundLater: the copies reach a block that nothing in
//    any meta points to any more (its own field moved it out); the old copy of
//    another moved block lies in its gap, filed under the start before it. Old
//    copies are looked up by where they lie.
//  - ACopyIntoAMetaThatLostChunks: the copies reach a block in the other tag's
//    meta, where a removal since left the blocks of the cleared chunks behind it;
//    the copies' own block knows nothing of the removal.
//  - ARemovalOnAFreshMap: the first of two chunks removed leaves the orphaned
//    blocks of its reflexives behind the kept ones; a kept chunk's field and an
//    orphaned block's lay the gap's half apart, which read as a stride.
//  - DataBehindRemovedChunks: two blocks behind a data reference moved out, one
//    of them after a removal left its cleared chunks and orphaned blocks behind
//    it; neither old copy was found, and the data's gap, taking both in, passed
//    for a reflexive's. A copy may end in cleared chunks and what they left.
//  - AGrandchildBeforeOrphans: three of four chunks removed; the blocks their
//    reflexives held lie behind a kept grandchild's two chunks, and one field of
//    the kept chunk and one of an orphan lay half that gap apart: a stride of two
//    chunks must repeat every field the chunks hold.
struct FindingRow {
  const char* name;
  std::uint32_t layoutSeed;
  std::vector<EditStep> steps;
  bool shaped = false;  // a map shaped like the game's, as the fuzz target makes one
};

void PrintTo(const FindingRow& row, std::ostream* out) { *out << row.name; }

class FinderFuzzFindings : public ::testing::TestWithParam<FindingRow> {};

TEST_P(FinderFuzzFindings, CallNoWrongSizeExact) {
  const std::uint32_t seed = GetParam().layoutSeed;
  const MapLayout layout = GetParam().shaped ? testing::ShapedLayout(seed) : testing::RandomLayout(seed);
  const auto built = GetParam().shaped ? testing::BuildShapedMap(layout, seed) : BuildMap(layout);
  testing::TempDir dir;
  std::string path = dir.Write("0.map", built.bytes);
  // Judged after every step, as the fuzz target judges its chains.
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const std::string output = dir.File(std::to_string(i + 1) + ".map");
    const auto refusal = testing::RunStep(path, GetParam().steps[i], output);
    ASSERT_FALSE(refusal) << testing::Describe(GetParam().steps[i]) << ": " << refusal->reason;
    path = output;
    const auto bytes = testing::ReadBytes(path);
    const auto score = testing::ScoreFinder(bytes, testing::LiveReflexives(bytes, layout, built), built);
    std::string faults;
    for (const auto& fault : score.faults) faults += "\n  " + fault;
    EXPECT_EQ(score.wrong(), 0) << "after step " << i + 1 << faults;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FinderFuzzFindings,
    ::testing::Values(
        FindingRow{"CopiesVoteOnce",
                   0x00150015,
                   {Add("2200", 2324, 32, {{0, 2}, {1, 1}}), Remove("31F8", 56, 24, {1}),
                    Add("1BC0", 56, 24, {{0, 2}, {0, 3}}, true, "31F8")}},
        FindingRow{"AnOldCopyBehindABlockFoundLater",
                   0xd9d9d998,
                   {Add("900", 40, 72, {{0, 3}, {0, 2}}, false, "12EC"), Add("12EC", 860, 8, {{0, 1}, {0, 1}}, true),
                    Add("12EC", 788, 8, {{0, 3}}, true)}},
        FindingRow{"ACopyIntoAMetaThatLostChunks",
                   0x85848500,
                   {Remove("1134", 136, 72, {1, 2, 3}), Add("920", 136, 72, {{4, 2}, {1, 2}}),
                    Add("920", 136, 72, {{0, 3}, {0, 1}}, false, "1134")}},
        FindingRow{"AnEmptiedBlockCopiedFrom",
                   0x0f7df37d,
                   {Remove("1790", 120, 56, {1}), Add("20DC", 120, 56, {{0, 2}, {0, 3}}, true, "1790"),
                    Remove("1790", 120, 56, {0})}},
        FindingRow{"ACopyFromAMetaThatLostChunksBeforeItsBlockMoved",
                   0x00632700,
                   // The chain of its regression input, step for step.
                   {Remove("1260", 104, 64, {0, 2, 4}), Add("920", 8, 44, {{4, 1}}), Remove("920", 112, 16, {1, 2}),
                    Sign(), Add("920", 112, 16, {{0, 3}, {0, 1}}, true), Add("11FBC", 8, 32, {{0, 1}, {1, 3}}, true),
                    Add("F20", 112, 16, {{0, 1}}, true, "920"), Remove("1260", 104, 64, {2})}},
        FindingRow{"ARemovalOnAFreshMap", 0x3a99b44c, {Remove("1468", 72, 36, {0})}},
        FindingRow{"DataBehindRemovedChunks",
                   0x002024a8,
                   {Remove("8B0", 72, 64, {0, 2}), Remove("8B0", 1528, 56, {1}), Add("8B0", 64, 176, {{2, 2}}),
                    Add("8B0", 72, 64, {{0, 1}, {0, 3}}, true)}},
        FindingRow{"AGrandchildBeforeOrphans", 0x06ec3a3d, {Remove("C9C", 200, 72, {1, 2, 3})}},
        FindingRow{"AnOldCopyWhoseNestedCountChangedSince",
                   0xc4c5c08d,
                   {Add("1D40", 56, 176, {{1, 3}, {1, 1}}), Remove("1D40", 5072, 48, {0, 1})}},
        FindingRow{"DataInAGapThatMayHoldAnOldCopy",
                   0x0500ff28,
                   {Add("15C0", 40, 176, {{1, 2}, {5, 1}}), Sign(), Remove("15C0", 40, 176, {2, 7, 8})}},
        FindingRow{"NestedBlocksOfARemovedFirstChunkOverSeveralGaps",
                   0x000026ff,
                   {Remove("940", 1270, 10, {0}), Remove("940", 746, 14, {0}), Remove("940", 24, 24, {0})},
                   true},
        FindingRow{"AChunkWhoseReflexiveWasEmptiedHeldOne",
                   0xbffbfe09,
                   {Add("AD0", 472, 56, {{0, 2}}), Add("8B0", 64, 64, {{1, 3}}, true), Remove("8B0", 16, 48, {0, 1, 3}),
                    Remove("AD0", 616, 56, {0}), Add("8B0", 64, 64, {{6, 2}, {4, 3}}, true), Remove("EC0", 64, 64, {1}),
                    Add("AD0", 544, 56, {{0, 3}}, true), Remove("AD0", 184, 72, {0, 1})}},
        FindingRow{"ADataBlockStartThatBytesInsideAnotherCutShort",
                   0xff41bb00,
                   {Add("70CE", 372, 56, {{1, 1}, {1, 2}})},
                   true},
        FindingRow{
            "ChunkBytesThatNameDataWithoutItsPadding", 0x592eff0a, {Add("BE0", 2516, 16, {{0, 3}, {0, 2}})}, true},
        FindingRow{"BytesInsideDataThatNameABlock", 0x0000100a, {Add("19464", 820, 14, {{0, 2}, {0, 2}})}, true},
        FindingRow{"AStrideThroughClearedChunks", 0x00017609, {Remove("168C", 104, 24, {0, 3})}},
        FindingRow{"DataOfNineteenBytesAfterARemovalBehindIt",
                   0x00b6bce5,
                   {Add("8B0", 64, 24, {{1, 1}, {2, 2}}), Remove("8B0", 64, 24, {0, 1, 2, 4, 8})}},
        FindingRow{"DataBeforeTheOldCopyOfABlockThatLostAChunkSince",
                   0x0a001414,
                   {Add("B20", 48, 176, {{2, 2}}), Remove("B20", 48, 176, {1})}},
        FindingRow{"NoStrideFromTwoChunksInAGapThatHoldsMore",
                   0x60001000,
                   {Remove("D48", 3384, 24, {1}), Remove("2EDE", 580, 16, {1}), Add("2EDE", 1116, 10, {{0, 1}}),
                    Add("2EDE", 1092, 12, {{0, 1}}, true), Add("2EDE", 1132, 10, {{0, 2}, {0, 1}}, true),
                    Add("2EDE", 1168, 12, {{0, 1}, {0, 1}}, true), Add("D48", 3454, 10, {{0, 3}, {0, 3}}, true)},
                   true},
        FindingRow{"AStrideThatTheTightestGapDoesNotDivide",
                   0x70040040,
                   {Add("14EC", 8, 44, {{0, 3}, {0, 2}}), Remove("27C2", 6016, 24, {0}), Remove("585E", 5094, 16, {0}),
                    Add("1C20", 2186, 12, {{0, 1}}, true), Sign(), Add("27C2", 4172, 24, {{0, 1}}, true), Sign(),
                    Add("727A", 8, 44, {{0, 3}}, true)},
                   true},
        FindingRow{"AStretchOfFieldsLikeTheMovedChunksIsNoOldCopy",
                   0x42d139fd,
                   {Remove("A10", 5570, 72, {0}), Add("F22E", 36, 28, {{0, 3}}), Add("A10", 2882, 48, {{0, 3}}, true),
                    Sign(), Add("6336", 1010, 20, {{0, 2}}, true)},
                   true},
        // Chunks of 16 bytes that each hold a reflexive and a data reference 8
        // bytes on, moved to the grown room with two zero chunks after them: their
        // fields repeat every 8 bytes, while clean gaps of other tags give 16 twice.
        FindingRow{"AStrideOfChunksThatHoldTwoFields",
                   0x010c041f,
                   {Add("75E0", 188, 16, {{3, 1}, {3, 1}}, false, "7CD0")},
                   true},
        // A data reference of no bytes whose pointer lies inside another block's
        // chunks, on 8 zero bytes: it names no block whose chunks a size must fit.
        FindingRow{"AnEmptyFieldPointingIntoChunksBoundsNothing", 0x2b001560, {Sign()}, true},
        // Chunks whose gap holds blocks a removal left, whose fields repeat at a
        // stride of a larger size that fills the gap: no stride is read in a
        // room where such blocks may lie, however many chunks there are.
        FindingRow{"AStrideOfFewChunksInARoomARemovalLeftBlocksIn",
                   0xcc623a9b,
                   {Add("586E", 3018, 8, {{0, 1}, {0, 3}}), Remove("4650", 408, 2, {1}), Remove("7858", 388, 20, {0}),
                    Add("5254", 598, 2, {{0, 2}}, true), Sign(), Add("13A0", 24, 44, {{0, 3}}, true)},
                   true},
        FindingRow{"AStrideOfFiveChunksInARoomAnEditLeftUnsure",
                   0x003705b1,
                   {Remove("970", 1416, 6, {1}), Add("17248", 32, 48, {{0, 1}, {2, 2}}),
                    Add("26AE", 2254, 16, {{0, 1}}, true), Add("11A0", 232, 28, {{1, 1}}, true)},
                   true},
        // Two fields on one block, where three chunks at a stride fill the gap:
        // they make neither field the block's owner.
        FindingRow{"FewChunksFillingTheGapOfASharedBlockOwnNothing",
                   0xe78f1333,
                   {Sign(), Add("2FA0", 2196, 14, {{0, 3}}), Add("5F10", 9476, 44, {{2, 2}}, true)},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Copies of a chunk keep its nested pointers: after chunk 0 of tag A's outer
// reflexive is copied, its nested reflexive and the copy's share one block. A
// removal from that block is refused, naming the other; one from a block of its
// own is carried out.
TEST(SharedBlocks, ARemovalFromABlockAnotherReflexivePointsIntoIsRefused) {
  testing::TempDir dir;
  const std::string map = dir.Write("0.map", BuildMap(testing::NestedVehiclesLayout()).bytes);
  ASSERT_FALSE(testing::RunStep(map, Add("880", 0x20, 0x30, {{0, 1}}), dir.File("1.map")));
  const auto shared = testing::RunStep(dir.File("1.map"), Remove("B124", 0x10, 0x14, {0}), dir.File("2.map"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, Refusal(kSharedChunks,
                             "the reflexive at 43332 of tag 880 (in chunk 3 of 32) points into the "
                             "same block, 2448 to 2487: a removal from it would change that "
                             "reflexive's chunks too"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("2.map")));
  EXPECT_FALSE(testing::RunStep(dir.File("1.map"), Remove("B154", 0x10, 0x14, {0}), dir.File("3.map")));
}

// A removal's shared-block check clears most blocks with one pass over the rooms;
// it must never clear one that the finder's lists of every tag would refuse. On
// random maps and maps shaped like the game's, after each step of a random chain,
// for every reflexive listed with a size (and for the same with chunks 8 bytes
// larger, which run into what follows), where another listed reflexive points
// into the block or holds its start, the pass must say that one may share it.
TEST(SharedBlocks, TheOnePassMissesNoReflexiveTheFinderLists) {
  int cleared = 0, shared = 0;
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    const bool shaped = seed % 3 == 0;
    const MapLayout layout = shaped ? testing::ShapedLayout(seed) : testing::RandomLayout(seed);
    const testing::BuiltMap built = shaped ? testing::BuildShapedMap(layout, seed) : BuildMap(layout);
    testing::TempDir dir;
    std::vector<std::uint8_t> bytes = built.bytes;
    std::string path = dir.Write("0.map", bytes);
    std::mt19937 random(seed);
    for (int step = 0; step <= 4; ++step) {
      if (step > 0) {
        const auto edit =
            testing::RandomStep(random, bytes, testing::LiveReflexives(bytes, layout, built), layout, built);
        const std::string output = dir.File(std::to_string(step) + ".map");
        if (testing::RunStep(path, edit, output)) continue;
        path = output;
        bytes = testing::ReadBytes(path);
      }
      MapSource map;
      ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(bytes)));
      const MapView view = MapView::Of(map);
      const auto every = FindReflexivesOfEveryTag(view);
      ASSERT_TRUE(std::holds_alternative<FoundPerTag>(every));
      const auto& found = std::get<FoundPerTag>(every);
      for (std::size_t t = 0; t < found.size(); ++t) {
        for (const FoundReflexive& target : found[t]) {
          if (!target.chunkSize) continue;
          const std::int64_t field = map.tags[t].metaOffset + target.fieldOffset;
          for (const std::int64_t larger : {0, 8}) {
            const ByteRange block{target.blockOffset, target.blockOffset + target.count * (*target.chunkSize + larger)};
            std::string sharer;
            for (std::size_t o = 0; o < found.size() && sharer.empty(); ++o) {
              for (const FoundReflexive& other : found[o]) {
                if (map.tags[o].metaOffset + other.fieldOffset == field) continue;
                const std::int64_t end = other.blockOffset + other.BlockBytes().value_or(other.count);
                if ((other.blockOffset >= block.begin && other.blockOffset < block.end) ||
                    (block.begin >= other.blockOffset && block.begin < end)) {
                  sharer = SummaryOf(other) + " of tag " + std::to_string(o);
                  break;
                }
              }
            }
            const bool may = AnotherReflexiveMayShare(view, field, block);
            EXPECT_TRUE(may || sharer.empty()) << "seed " << seed << ", step " << step << ": " << SummaryOf(target)
                                               << " of tag " << t << " (+" << larger << "), shared with " << sharer;
            if (larger == 0) ++(may ? shared : cleared);
          }
        }
      }
    }
  }
  // Both answers were given, and most blocks are cleared by the pass alone.
  EXPECT_GT(shared, 0);
  EXPECT_GT(cleared, shared) << cleared << " " << shared;
}

}  // namespace
}  // namespace quillmark

namespace quillmark {
namespace {

using testing::ReflexiveLayout;
using testing::TagLayout;

// The shapes of the game's maps that once made the finder wrong, each a small map
// with its true layout beside it (the builder's), edited as the row says. After
// every step no size is exact and wrong, no bound lies below the size, no data
// reference and nothing that is no reflexive is listed; and what the row names is
// found exactly.
struct ShapeRow {
  const char* name;
  std::function<MapLayout()> layout;
  std::function<std::vector<EditStep>(const testing::BuiltMap&)> steps;
  int exactAtTheEnd;   // live reflexives listed with their exact size after the last step
  int missedAtTheEnd;  // live reflexives not listed after it
  std::function<void(testing::BuiltMap&)> touch = nullptr;  // bytes written over the built map
};

void PrintTo(const ShapeRow& row, std::ostream* out) { *out << row.name; }

class FinderShapes : public ::testing::TestWithParam<ShapeRow> {};

TEST_P(FinderShapes, ListNoWrongSize) {
  const ShapeRow& row = GetParam();
  const MapLayout layout = row.layout();
  auto built = BuildMap(layout);
  if (row.touch) row.touch(built);
  testing::TempDir dir;
  std::string path = dir.Write("0.map", built.bytes);
  testing::FinderScore last =
      testing::ScoreFinder(built.bytes, testing::LiveReflexives(built.bytes, layout, built), built);
  const auto steps = row.steps(built);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Describe(steps[i]));
    const std::string output = dir.File(std::to_string(i + 1) + ".map");
    const auto refusal = testing::RunStep(path, steps[i], output);
    ASSERT_FALSE(refusal) << refusal->message << ": " << refusal->reason;
    path = output;
    const auto bytes = testing::ReadBytes(path);
    last = testing::ScoreFinder(bytes, testing::LiveReflexives(bytes, layout, built), built);
    std::string faults;
    for (const auto& fault : last.faults) faults += "\n  " + fault;
    EXPECT_EQ(last.wrong(), 0) << faults;
  }
  std::string faults;
  for (const auto& fault : last.faults) faults += "\n  " + fault;
  EXPECT_EQ(last.wrong(), 0) << faults;
  EXPECT_EQ(last.exact, row.exactAtTheEnd) << faults;
  EXPECT_EQ(last.missed, row.missedAtTheEnd) << faults;
}

std::string MetaOf(const testing::BuiltMap& built, std::size_t tag) { return NumberToHex(built.metaOffsets[tag]); }

// A chain of reflexives ten deep: 10-byte chunks whose count and pointer lie 4
// bytes in, with a block of 2-byte chunks beside every other level, so that the
// blocks after them lie off 4-byte alignment.
ReflexiveLayout ChainOfTen(int level = 1) {
  if (level == 10) return {4, 2, 3};
  ReflexiveLayout chunk{4, level % 2 ? 10 : 16, 1, {ChainOfTen(level + 1)}};
  if (level % 2 == 0) chunk.nested.push_back({12, 2, 3});
  return chunk;
}

MapLayout OneTag(TagLayout tag, bool nestedLast = false) {
  MapLayout layout;
  layout.tags = {std::move(tag)};
  layout.blocksInMetas = true;
  layout.nestedBlocksLast = nestedLast;
  return layout;
}

std::vector<EditStep> NoSteps(const testing::BuiltMap&) { return {}; }

INSTANTIATE_TEST_SUITE_P(
    Rows, FinderShapes,
    ::testing::Values(
        // Every level found, down to the tenth, each block's start ending the gap
        // before it though it lies half a word off.
        ShapeRow{"AChainTenDeep",
                 [] {
                   TagLayout tag{"scnr", "scenarios\\a", 64, {{8, 16, 1, {ChainOfTen()}}}};
                   return OneTag(tag);
                 },
                 NoSteps, 15, 0},
        // A second reflexive points at the first one's block: the gap is the first
        // one's, and gives neither a size (both counts divide it), the third one
        // its own.
        ShapeRow{"TwoFieldsShareABlockStart",
                 [] {
                   TagLayout tag{"scnr", "scenarios\\a", 64, {{8, 14, 2}, {16, 8, 2, {}, 0, false, 0}, {24, 12, 3}}};
                   return OneTag(tag);
                 },
                 NoSteps, 1, 0},
        // Nested blocks follow every block of the tag's own: the removal of the
        // holder's first chunk leaves that chunk's nested block behind the last of
        // them, in its gap: that one gets a bound. The holder's two kept chunks lie
        // before the cleared one's zeros, where a stride of two chunks may be one
        // of the bytes behind them (random chains show it): the holder gets a
        // bound too, and the blocks nested in its chunks are not walked.
        ShapeRow{
            "OrphansBehindTheLastBlockOfTheTag",
            [] {
              TagLayout tag{"scnr", "scenarios\\a", 64, {{8, 24, 3, {{12, 16, 2}}}, {16, 20, 2}}};
              return OneTag(tag, true);
            },
            [](const testing::BuiltMap& built) { return std::vector<EditStep>{Remove(MetaOf(built, 0), 8, 24, {0})}; },
            0, 2},
        // A data reference in the holder's chunks, whose gap the removal of the
        // holder's chunks widens by the blocks they leave behind: not listed; the
        // holder's one chunk is walked up to the zeros of the cleared ones.
        ShapeRow{"DataWhoseGapARemovalWidened",
                 [] {
                   TagLayout tag{"scnr", "scenarios\\a", 64, {{8, 32, 3, {{12, 1, 0, {}, 0, true}, {20, 12, 2}}}}};
                   auto layout = OneTag(tag);
                   // 5 bytes of data in each chunk, padded to 8... and 4 bytes each.
                   layout.tags[0].reflexives[0].nested[0].count = 5;
                   layout.tags[0].reflexives[0].nested[0].padding = 3;
                   return layout;
                 },
                 [](const testing::BuiltMap& built) {
                   return std::vector<EditStep>{Remove(MetaOf(built, 0), 8, 32, {0, 1})};
                 },
                 0, 0},
        // A small integer and a float whose bits are the map magic plus an offset in
        // the room the first growth makes: a lookalike of a reflexive there, not
        // listed once the map grew.
        ShapeRow{"ALookalikeOfTheGrownRoom",
                 [] {
                   TagLayout tag{"scnr", "scenarios\\a", 64, {{8, 16, 2}}};
                   return OneTag(tag);
                 },
                 [](const testing::BuiltMap& built) {
                   return std::vector<EditStep>{Add(MetaOf(built, 0), 8, 16, {{0, 1}})};
                 },
                 0, 0,
                 [](testing::BuiltMap& built) {
                   const std::int64_t grownRoom = static_cast<std::int64_t>(built.bytes.size());
                   Put32(built.bytes, built.metaOffsets[0] + 40, 3);
                   Put32(built.bytes, built.metaOffsets[0] + 44, grownRoom + 0x104 + built.magic);
                 }},
        // One chunk whose last words are zero: alone it gives a bound of its gap,
        // never the bytes before the zeros.
        ShapeRow{"AChunkThatEndsInZeroWords",
                 [] {
                   TagLayout tag{"scnr", "scenarios\\a", 64, {{8, 24, 1}, {16, 12, 2}}};
                   auto layout = OneTag(tag);
                   layout.chunkByte = [](int, int r, std::int64_t, std::int64_t i) {
                     return static_cast<std::uint8_t>(r == 0 && i >= 12 ? 0 : 0x41 + i);
                   };
                   return layout;
                 },
                 NoSteps, 1, 0},
        // A class of one tag: the holder's one chunk is walked though a removal
        // leaves its size a bound; the block nested in it is sized, and the ones
        // nested in that get bounds (the removed chunk's may lie among them).
        ShapeRow{
            "AClassOfOneTag",
            [] {
              TagLayout tag{"scnr", "scenarios\\a", 64, {{8, 48, 2, {{12, 24, 3, {{8, 8, 2}}}}}}};
              return OneTag(tag);
            },
            [](const testing::BuiltMap& built) { return std::vector<EditStep>{Remove(MetaOf(built, 0), 8, 48, {1})}; },
            1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmark

namespace quillmark {
namespace {

// Maps shaped like the game's (tests/support/shaped_maps.h), each edited by a
// chain of random steps through the real cores, every tag scored after each
// step: no size exact and wrong, no bound below the size, no data reference
// listed, at most one field in 100,000 listed that is no reflexive.
// QUILLMARK_SHAPED_SEEDS runs other than the 1,000 maps of every run.
TEST(FinderOnShapedMaps, IsRightAfterEveryStep) {
  const char* seeds = std::getenv("QUILLMARK_SHAPED_SEEDS");
  const std::uint32_t last = seeds ? static_cast<std::uint32_t>(std::strtoul(seeds, nullptr, 10)) : 1000;
  testing::ChainScore total;
  int steps = 0;
  for (std::uint32_t seed = 1; seed <= last; ++seed) {
    testing::TempDir dir;
    const MapLayout layout = testing::ShapedLayout(seed);
    const auto built = testing::BuildShapedMap(layout, seed);
    std::mt19937 random(seed);
    const int length = std::uniform_int_distribution<int>(2, 7)(random);
    for (auto& scored : testing::RunScoredChain(layout, built, seed, length, dir.File(""))) {
      for (auto* part : {&scored.score.edited, &scored.score.others, &scored.score.alone}) {
        for (auto& fault : part->faults)
          fault.insert(0, "seed " + std::to_string(seed) + " step " + std::to_string(scored.step) + " (" +
                              scored.description + "): ");
      }
      total += scored.score;
      ++steps;
    }
  }
  const auto report = [](const char* name, const testing::FinderScore& score) {
    std::cout << name << ": " << score.live << " live, " << score.exact << " exact, " << score.missed << " missed, "
              << score.unknown << " size unknown, " << score.spurious << " listed that are none, " << score.dataListed
              << " data listed, " << score.wrongExact << " wrong exact, " << score.wrongBound
              << " bounds below the size\n";
  };
  std::cout << steps << " steps\n";
  report("edited tags", total.edited);
  report("other tags", total.others);
  report("edited tags asked alone", total.alone);
  std::string faults;
  for (const auto* part : {&total.edited, &total.others, &total.alone}) {
    for (const auto& fault : part->faults) {
      if (fault.find("not listed") == std::string::npos && faults.size() < 8000) faults += "\n  " + fault;
    }
  }
  for (const auto* part : {&total.edited, &total.others, &total.alone}) {
    EXPECT_EQ(part->wrongExact + part->wrongBound + part->dataListed, 0) << faults;
    EXPECT_LE(100000 * part->spurious, part->live) << faults;
  }
  // What the finder finds of edited tags, and of the others (where a removal left
  // no trace a size can rule out, and in a class of one tag, a bound is all the
  // bytes give).
  EXPECT_GE(100 * total.edited.exact, 84 * total.edited.live);
  EXPECT_LE(100 * total.edited.missed, 6 * total.edited.live);
  EXPECT_GE(100 * total.others.exact, 96 * total.others.live);
  EXPECT_LE(100 * total.others.missed, 2 * total.others.live);
}

}  // namespace
}  // namespace quillmark

namespace quillmark {
namespace {

// Maps no game made: the finder lists what it can within its bounds, or refuses,
// saying why, where the map would take it past them.
struct BoundCase {
  const char* name;
  friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
  testing::HostileShape shape;
  int tags;
  std::int64_t metaSize;
  std::size_t listed;   // the first tag's reflexives, where it is not refused
  const char* refused;  // a part of the refusal's reason, or nothing
};

class FinderBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(FinderBounds, ListOrRefuseSayingWhy) {
  const auto built = testing::HostileMap(GetParam().shape, GetParam().tags, GetParam().metaSize);
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto found = FindReflexivesOfTag(MapView::Of(map), 0);
  if (GetParam().refused == nullptr) {
    ASSERT_TRUE(std::holds_alternative<std::vector<FoundReflexive>>(found)) << std::get<Refusal>(found).reason;
    EXPECT_EQ(std::get<std::vector<FoundReflexive>>(found).size(), GetParam().listed);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Refusal>(found));
  EXPECT_EQ(std::get<Refusal>(found).message, kTooManyReflexives);
  EXPECT_NE(std::get<Refusal>(found).reason.find(GetParam().refused), std::string::npos)
      << std::get<Refusal>(found).reason;
}

// A chain of N fields nests N - 1 deep below its first.
constexpr std::int64_t ChainOf(int fields) { return std::int64_t{12} * (fields + 1); }

INSTANTIATE_TEST_SUITE_P(
    Rows, FinderBounds,
    ::testing::Values(BoundCase{"AChainAsDeepAsAnyGamesMap", testing::HostileShape::Chain, 1,
                                ChainOf(kDeepestNesting + 1), static_cast<std::size_t>(kDeepestNesting) + 1, nullptr},
                      BoundCase{"AChainDeeperThanAnyGamesMap", testing::HostileShape::Chain, 1,
                                ChainOf(kDeepestNesting + 2), 0, "its reflexives nest more than 64 deep"},
                      BoundCase{"FieldsPastTheMostTheFinderHolds", testing::HostileShape::Wide, 1,
                                16 * static_cast<std::int64_t>(kMostFields + 8), 0,
                                "its bytes name more than 2097152 fields that look like reflexives"},
                      BoundCase{"AThousandTagsOfOneMeta", testing::HostileShape::SharedMeta, 1000, 1 << 20, 0,
                                nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmark

namespace quillmark {
namespace {

// Sizes decided across the tags of a class, from each tag's gap for the same
// field: exact only where the least estimate is one nothing but chunks explains.
struct VoteCase {
  const char* name;
  friend void PrintTo(const VoteCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::int64_t> gaps;  // clean gaps of 2 chunks, a tag each
  std::int64_t size;
  bool exact;
};

class ClassVote : public ::testing::TestWithParam<VoteCase> {};

TEST_P(ClassVote, IsExactOnlyWhereTheLeastEstimateIsExplained) {
  std::vector<finder::Observation> seen;
  std::int64_t block = 0x1000;
  for (const std::int64_t gap : GetParam().gaps) {
    finder::Observation observation;
    observation.block = block += 0x100;
    observation.count = 2;
    observation.gap = observation.sureGap = gap;
    observation.clean = true;
    seen.push_back(observation);
  }
  const auto decided = finder::DecideSize(seen);
  EXPECT_EQ(decided.size, GetParam().size);
  EXPECT_EQ(decided.exact, GetParam().exact);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClassVote,
                         ::testing::Values(VoteCase{"OneCleanGap", {24}, 12, true},
                                           VoteCase{"TwoGapsThatDisagree", {24, 21}, 10, false},
                                           VoteCase{"MoreTagsForTheLargerSize", {24, 24, 24, 21}, 10, false},
                                           VoteCase{"AWholeGapAndALargerOne", {20, 24}, 10, true},
                                           VoteCase{"TheLargerOneFirst", {24, 20}, 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tags of one class share their main struct: its length is the least a meta with
// a block shows. A field that only a longer meta's bytes would make one of its
// own lies past that, in what a game's map holds for blocks, and is not listed.
TEST(Finder, TheMainStructIsTheLeastOfTheClass) {
  MapLayout layout;
  layout.blocksInMetas = true;
  // Main structs of 64 and of 96 bytes, each with its blocks behind it.
  layout.tags = {{"vehi", "objects\\a", 64, {{0x20, 16, 2}}},
                 {"vehi", "objects\\b", 96, {{0x20, 16, 2}, {0x48, 32, 1}}}};
  const auto built = BuildMap(layout);
  EXPECT_EQ(Lines(FoundIn(built.bytes, 1)), std::vector<std::string>{"32: 2 chunks of 16 bytes at 2352"});
}

}  // namespace
}  // namespace quillmark
