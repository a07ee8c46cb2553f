// Deep copies through quillmark-cli add --deep, each row a small map, the written
// map held to a composition of our own: the plain copy's map, with each copy's
// nested blocks (as the map builder placed them, found by where their fields lie,
// not by the finder) laid behind the chunks depth first and the copy's pointers
// set to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "tests/support/byte_image.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::BuildMap;
using testing::BuiltMap;
using testing::MapLayout;

testing::CommandRun Cli(const std::string& arguments) {
  return testing::RunShellCommand(std::string(QUILLMARK_CLI) + " " + arguments + " 2>&1");
}

// The fields the builder placed in [start, start + size), reflexives with chunks.
std::vector<testing::BuiltField> FieldsIn(const BuiltMap& built, std::int64_t start, std::int64_t size) {
  std::vector<testing::BuiltField> in;
  for (const auto& field : built.fields) {
    if (!field.data && field.count > 0 && field.field - 4 >= start && field.field + 4 <= start + size) {
      in.push_back(field);
    }
  }
  std::sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.field < b.field; });
  return in;
}

// Lays the blocks nested in the source chunk at `chunk` (its copy at `copy`) from
// `next` on; the position after them.
std::int64_t LayNested(Bytes& out, const BuiltMap& source, std::int64_t chunk, std::int64_t size, std::int64_t copy,
                       std::int64_t next, std::int64_t magic) {
  for (const auto& field : FieldsIn(source, chunk, size)) {
    const std::int64_t at = next, bytes = field.count * field.chunkSize;
    if (static_cast<std::int64_t>(out.size()) < at + bytes) out.resize(static_cast<std::size_t>(at + bytes), 0);
    std::copy(source.bytes.begin() + field.block, source.bytes.begin() + field.block + bytes, out.begin() + at);
    testing::Put32(out, copy + (field.field - chunk), at + magic);
    next = at + bytes;
    for (std::int64_t k = 0; k < field.count; ++k) {
      next = LayNested(out, source, field.block + k * field.chunkSize, field.chunkSize, at + k * field.chunkSize, next,
                       magic);
    }
  }
  return next;
}

struct DeepCase {
  const char* name;
  friend void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }
  MapLayout layout;
  int target;     // the tag of the layout whose reflexive grows
  int source;     // the tag copied from: the target itself, or another (of the other map too)
  bool otherMap;  // the source tag lies in a second map of the same layout
  std::int64_t field, size;
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // chunk, copies
  std::int64_t nestedBlocks;                                // the copies' nested reflexives, all levels, all copies
  bool grownFirst = false;  // the target grown once before, so that the copy goes in place
};

class DeepCopy : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepCopy, WritesThePlainCopyAndANestedBlockOfItsOwnForEachCopy) {
  const DeepCase& row = GetParam();
  testing::TempDir dir;
  const BuiltMap built = BuildMap(row.layout);
  std::string map = dir.Write("a.map", built.bytes);
  const std::string tag = NumberToHex(built.metaOffsets[static_cast<std::size_t>(row.target)]);
  const std::string target =
      " --tag " + tag + " --offset " + std::to_string(row.field) + " --size " + std::to_string(row.size);
  if (row.grownFirst) {
    ASSERT_EQ(Cli("add " + map + target + " --add 0:0 --inject-as-new --output " + dir.File("g.map")).code, 0);
    map = dir.File("g.map");
  }
  std::string request = target;
  for (const auto& [chunk, copies] : row.rows)
    request += " --add " + std::to_string(chunk) + ":" + std::to_string(copies);
  if (row.source != row.target || row.otherMap) {
    request += " --from-tag " + NumberToHex(built.metaOffsets[static_cast<std::size_t>(row.source)]);
  }
  if (row.otherMap) request += " --from-map " + dir.Write("other.map", built.bytes);
  const auto plain = Cli("add " + map + request + " --output " + dir.File("plain.map"));
  ASSERT_EQ(plain.code, 0) << plain.out;
  const auto deep = Cli("add " + map + request + " --deep --json --output " + dir.File("deep.map"));
  ASSERT_EQ(deep.code, 0) << deep.out;
  EXPECT_NE(deep.out.find("\"nestedBlocks\": " + std::to_string(row.nestedBlocks)), std::string::npos) << deep.out;

  // The composition: where the chunks went, and the nested blocks behind them.
  const Bytes staged = testing::ReadBytes(map);
  Bytes expected = testing::ReadBytes(dir.File("plain.map"));
  const std::int64_t meta = built.metaOffsets[static_cast<std::size_t>(row.target)];
  const std::int64_t magic = built.magic;
  const std::int64_t pointer = testing::Get32(expected, meta + row.field) - magic;
  const std::int64_t stagedCount = testing::Get32(staged, meta + row.field - 4);
  // The builder's fields name the chunks where it placed them: the source's block
  // as it built it (a growth since moved the chunks, never their nested blocks).
  const std::int64_t sourceMeta = built.metaOffsets[static_cast<std::size_t>(row.source)];
  const std::int64_t sourceBlock = testing::Get32(built.bytes, sourceMeta + row.field) - magic;
  std::int64_t next = pointer, copyAt = pointer + stagedCount * row.size;
  for (const auto& [chunk, copies] : row.rows) next += copies * row.size;
  next += stagedCount * row.size;
  for (const auto& [chunk, copies] : row.rows) {
    for (std::int64_t i = 0; i < copies; ++i, copyAt += row.size) {
      next = LayNested(expected, built, sourceBlock + chunk * row.size, row.size, copyAt, next, magic);
    }
  }
  EXPECT_TRUE(testing::ReadBytes(dir.File("deep.map")) == expected);

  // The finder reads the copies' nested reflexives at blocks of their own, exactly.
  MapSource written;
  ASSERT_FALSE(LoadMapBytes(written, ByteImage::FromBytes(testing::ReadBytes(dir.File("deep.map")))));
  const auto found = FindReflexivesOfTag(MapView::Of(written), static_cast<std::size_t>(row.target));
  ASSERT_TRUE(std::holds_alternative<std::vector<FoundReflexive>>(found));
  std::int64_t behind = 0;
  for (const FoundReflexive& reflexive : std::get<std::vector<FoundReflexive>>(found)) {
    if (reflexive.blockOffset >= pointer + (stagedCount + 1) * row.size) {
      ++behind;
      EXPECT_TRUE(reflexive.sizeExact) << SummaryOf(reflexive);
    }
  }
  EXPECT_EQ(behind, row.nestedBlocks);
}

// Three vehicles whose reflexive at 0x20 (chunks of 0x30) holds, in each chunk, one
// at 0x10 (chunks of 0x14) and one at 0x20 (chunks of 8).
MapLayout TwoLevels() { return testing::NestedVehiclesLayout(); }

// A map of nested vehicles written in a folder of its own, and its first tag's
// seats (48-byte chunks at Offset 32) as the command line names them.
struct SeatsMap {
  explicit SeatsMap(const MapLayout& layout = testing::NestedVehiclesLayout())
      : built(BuildMap(layout)),
        map(dir.Write("a.map", built.bytes)),
        target(" --tag " + NumberToHex(built.metaOffsets[0]) + " --offset 32 --size 48") {}
  testing::TempDir dir;
  BuiltMap built;
  std::string map;
  std::string target;
};

// The same, the reflexive at 0x10 of each chunk holding one at 0x8 (chunks of 12).
MapLayout ThreeLevels() {
  MapLayout layout = testing::NestedVehiclesLayout();
  for (auto& tag : layout.tags) tag.reflexives[0].nested[0].nested = {{0x8, 12, 1}};
  return layout;
}

// The reflexive at 0x20 of each chunk has no chunks in the first tag's chunk 1.
MapLayout ANestedCountOfZero() {
  MapLayout layout = testing::NestedVehiclesLayout();
  layout.tags[0].reflexives[0].nested[1].count = 0;
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeepCopy,
    ::testing::Values(DeepCase{"OneNestedLevel", TwoLevels(), 0, 0, false, 0x20, 0x30, {{0, 1}}, 2},
                      DeepCase{"ThreeLevels", ThreeLevels(), 0, 0, false, 0x20, 0x30, {{1, 1}}, 4},
                      DeepCase{"ANestedCountOfZero", ANestedCountOfZero(), 0, 0, false, 0x20, 0x30, {{0, 1}}, 1},
                      DeepCase{"TwoCopiesOfOneChunk", TwoLevels(), 0, 0, false, 0x20, 0x30, {{2, 2}}, 4},
                      DeepCase{"TwoRows", TwoLevels(), 0, 0, false, 0x20, 0x30, {{0, 1}, {1, 1}}, 4},
                      DeepCase{"FromAnotherTag", TwoLevels(), 0, 2, false, 0x20, 0x30, {{0, 1}}, 2},
                      DeepCase{"FromAnotherMap", TwoLevels(), 1, 0, true, 0x20, 0x30, {{2, 1}}, 2},
                      DeepCase{"InTheRoomOfAGrowth", TwoLevels(), 0, 0, false, 0x20, 0x30, {{0, 3}}, 6, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A field the finder can only bound refuses the deep copy before anything is
// written, naming the field and the way on; the plain copy is written.
TEST(DeepCopy, AFieldOfABoundedSizeIsRefused) {
  MapLayout layout = testing::NestedVehiclesLayout();
  layout.tags.resize(1);
  layout.tags[0].reflexives[0].nested[0].padding = 5;  // 2 chunks of 20 bytes, or at most 22
  const SeatsMap seats(layout);
  const auto& [dir, built, map, target] = seats;
  const std::string request = target + " --add 0:1";
  const auto deep = Cli("add " + map + request + " --deep --output " + dir.File("deep.map"));
  EXPECT_EQ(deep.code, 1);
  EXPECT_NE(deep.out.find(std::string("The Nested Blocks Cannot Be Copied")), std::string::npos) << deep.out;
  EXPECT_NE(deep.out.find("Copy the chunks without their nested blocks"), std::string::npos) << deep.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("deep.map")));
  EXPECT_EQ(Cli("add " + map + request + " --output " + dir.File("plain.map")).code, 0);
}

// In place, the chunks and all their nested blocks must fit the room, or the copy
// is refused with what they take.
TEST(DeepCopy, InPlaceEverythingFitsTheRoomOrItIsRefused) {
  const SeatsMap seats;
  const auto& [dir, built, map, target] = seats;
  ASSERT_EQ(Cli("add " + map + target + " --add 0:0 --inject-as-new --output " + dir.File("g.map")).code, 0);
  // Each copy takes 48 bytes and its nested blocks 48 more; the room holds 63,344
  // bytes: the 65536 of the growth less the 3 chunks and the map's fill of 2048.
  const auto tooMany = Cli("add " + dir.File("g.map") + target + " --add 0:660 --deep --output " + dir.File("x.map"));
  EXPECT_EQ(tooMany.code, 1);
  EXPECT_NE(tooMany.out.find("the chunks and their nested blocks take 63360 bytes, and the room after this "
                             "reflexive's block holds 63344"),
            std::string::npos)
      << tooMany.out;
  const auto fits = Cli("add " + dir.File("g.map") + target + " --add 0:659 --deep --output " + dir.File("y.map"));
  EXPECT_EQ(fits.code, 0) << fits.out;
  EXPECT_EQ(std::filesystem::file_size(dir.File("y.map")), std::filesystem::file_size(dir.File("g.map")));
}

// A removal from a block a deep copy made is a removal like any other: the block
// is the copy's alone.
TEST(DeepCopy, ARemovalFromACopiedNestedBlockIsCarriedOut) {
  const SeatsMap seats;
  const auto& [dir, built, map, target] = seats;
  ASSERT_EQ(Cli("add " + map + target + " --add 0:1 --deep --output " + dir.File("d.map")).code, 0);
  ASSERT_EQ(Cli("add " + map + target + " --add 0:1 --output " + dir.File("p.map")).code, 0);
  // The copy is chunk 3 of the grown block; its reflexive at 0x10 is staged by the
  // copy's address, as the finder's listing gives it.
  const Bytes deep = testing::ReadBytes(dir.File("d.map"));
  const std::int64_t block = testing::Get32(deep, built.metaOffsets[0] + 32) - built.magic;
  const std::string copy = " --tag " + NumberToHex(block + std::int64_t{3} * 48) + " --offset 16 --size 20 --chunk 0";
  EXPECT_EQ(Cli("remove " + dir.File("d.map") + copy + " --output " + dir.File("r.map")).code, 0);
  const auto shared = Cli("remove " + dir.File("p.map") + copy + " --output " + dir.File("s.map"));
  EXPECT_EQ(shared.code, 1);
  EXPECT_NE(shared.out.find("points into the same block"), std::string::npos) << shared.out;
}

}  // namespace
}  // namespace quillmark
