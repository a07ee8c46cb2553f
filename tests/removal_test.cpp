// The removal of chunks: the plain composition, or a refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "editor/insertion.h"
#include "editor/reflexive.h"
#include "editor/removal.h"
#include "editor/sources.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "output/carry_out.h"
#include "tests/support/byte_image.h"
#include "tests/support/editor_fixture.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the fixture is these tests' own

struct RemovalCase {
  const char* name;
  friend void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }
  // The chunk numbers are texts, as a user would type them, so that bad input such as "two" can be
  // a case.
  std::vector<std::string> chunks;
  const char* refusal;  // none: accepted, and the output is the composition
  const char* reason;
};

class Removal : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(Removal, IsThePlainCompositionOrRefused) {
  MapLayout layout = VehicleMap();
  // Six chunks, numbered 0 to 5, are what the refusal texts below count on. The layout must be
  // changed before the fixture builds the map from it.
  layout.tags[0].reflexives[0].count = 6;
  Fixture f(layout);
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  auto prepared = PrepareRemoval({f.Staging(0), ChunkToRemove::FromTexts(GetParam().chunks)}, f.copy,
                                 OutputMapPath(f.path), InputFiles(f.path));
  if (GetParam().refusal) {
    ASSERT_TRUE(std::holds_alternative<Refusal>(prepared));
    EXPECT_EQ(std::get<Refusal>(prepared), Refusal(GetParam().refusal, GetParam().reason));
    // A refusal comes before anything is written, so no output file may exist.
    EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));
    return;
  }
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared)) << std::get<Refusal>(prepared).reason;
  const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), false);
  ASSERT_TRUE(std::holds_alternative<WriteDone>(done));
  // The set puts the numbers in order: 4, 1, 2 becomes 1, 2, 4. The expected bytes therefore do
  // not depend on the order in which chunks were named.
  std::set<std::int64_t> removed;
  for (const auto& chunk : GetParam().chunks) removed.insert(std::stoll(chunk));
  // The expected map is composed from the built bytes, the position of the reflexive's field and
  // the start of its block, and the whole files are compared, so a stray change anywhere fails.
  EXPECT_TRUE(ReadBytes(OutputMapPath(f.path)) == ComposeRemoval(f.built.bytes, f.built.metaOffsets[0] + kField,
                                                                 f.built.blockOffsets[0][0], kSize, removed));
  // The removal writes to another path, and the input map must keep its bytes.
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
}

// Removing all six chunks is accepted, while choosing none is refused. Duplicates are found by
// value rather than by text: "2" and "02" both mean chunk 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Removal,
    ::testing::Values(
        RemovalCase{"TheFirst", {"0"}, nullptr, nullptr}, RemovalCase{"AMiddleOne", {"3"}, nullptr, nullptr},
        RemovalCase{"TheLast", {"5"}, nullptr, nullptr},
        RemovalCase{"SeveralInAnyOrder", {"4", "1", "2"}, nullptr, nullptr},
        RemovalCase{"All", {"5", "4", "3", "2", "1", "0"}, nullptr, nullptr},
        RemovalCase{"None", {}, kCheckChunkNumber, "no chunk is chosen; this reflexive has 6 chunks: 0 to 5"},
        RemovalCase{
            "PastTheLast", {"6"}, kCheckChunkNumber, "chunk \"6\" does not exist: this reflexive has 6 chunks: 0 to 5"},
        RemovalCase{
            "Negative", {"-1"}, kCheckChunkNumber, "chunk \"-1\" does not exist: this reflexive has 6 chunks: 0 to 5"},
        RemovalCase{"NoNumber",
                    {"two"},
                    kCheckChunkNumber,
                    "chunk \"two\" does not exist: this reflexive has 6 chunks: 0 to 5"},
        RemovalCase{"Twice", {"2", "02"}, kCheckChunkNumber, "chunk 2 is named twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// The staging checks and the placement rule of "Add" hold for a removal too.
TEST(Removal, NeedsTheStagedTargetClearOfTheHeader) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  auto target = f.Staging(0);
  target.fieldOffsetText = "244";
  EXPECT_EQ(std::get<Refusal>(CheckRemoval({target, {ChunkToRemove::Of(0)}}, f.copy)).message, kStageAgain);
  WorkingCopy unstaged;
  EXPECT_EQ(std::get<Refusal>(CheckRemoval({f.Staging(0), {ChunkToRemove::Of(0)}}, unstaged)).message, kStageAgain);
  // A reflexive whose count and pointer lie in unused bytes of the header.
  auto bytes = f.built.bytes;
  Put32(bytes, 100, 1);
  Put32(bytes, 104, f.built.blockOffsets[0][0] + f.built.magic);
  testing::WriteFile(f.path, bytes);
  auto header = f.Staging(0);
  header.tagText = "0";
  header.fieldOffsetText = "104";
  const Refusal inTheHeader(kCheckFileOrOffset,
                            "the reflexive's count and pointer (100 to 107) lie in the map's header (0 to 2047)");
  EXPECT_EQ(StageMap(f.copy, header, OpenToStage).refusal, inTheHeader);
  f.StageUnchecked(header);  // the removal's own check refuses it too
  EXPECT_EQ(std::get<Refusal>(CheckRemoval({header, {ChunkToRemove::Of(0)}}, f.copy)), inTheHeader);
}

// A removal from a block that another reflexive's chunks share would change that
// reflexive too: refused, naming it, in the dry run and the real write alike, and
// nothing is written. On the demo map, tag 960 has 4 chunks of 176 bytes at 240
// and, right behind them, 2 of 32 at 312; in the last rows a field put into chunk
// 0 of the first (at 528 of the tag) names 2 bytes 8 into that chunk.
struct SharedBlockCase {
  const char* name;
  friend void PrintTo(const SharedBlockCase& c, std::ostream* os) { *os << c.name; }
  const char* offset;
  const char* size;
  bool fieldInAChunk;  // count 2 at 12 of chunk 0 of the block at 240, pointer 8 into it at 16
  const char* reason;  // none: carried out, the plain composition
};

class SharedBlock : public ::testing::TestWithParam<SharedBlockCase> {};

TEST_P(SharedBlock, IsRefusedNamingTheOtherReflexive) {
  const SharedBlockCase& row = GetParam();
  Fixture f(DemoMapLayout());
  const std::int64_t first = f.built.blockOffsets[0][0];
  if (row.fieldInAChunk) {
    Put32(f.built.bytes, first + 12, 2);
    Put32(f.built.bytes, first + 16, first + 8 + f.built.magic);
    testing::WriteFile(f.path, f.built.bytes);
  }
  const TargetTexts target{true, f.path, NumberToHex(f.built.metaOffsets[0]), row.offset, row.size, f.built.magic};
  ASSERT_EQ(StageMap(f.copy, target, OpenToStage).refusal, std::nullopt);
  const RemovalInput input{target, {ChunkToRemove::Of(0)}};
  const std::string output = OutputMapPath(f.path);
  const auto tried = DryRunRemoval(input, f.copy, output, InputFiles(f.path), ExistingOutput::Replace);
  auto prepared = PrepareRemoval(input, f.copy, output, InputFiles(f.path));
  if (row.reason) {
    const Refusal shared(kSharedChunks, row.reason);
    ASSERT_TRUE(std::holds_alternative<Refusal>(tried));
    EXPECT_EQ(std::get<Refusal>(tried), shared);
    ASSERT_TRUE(std::holds_alternative<Refusal>(prepared));
    EXPECT_EQ(std::get<Refusal>(prepared), shared);
    EXPECT_FALSE(std::filesystem::exists(output));
    return;
  }
  ASSERT_TRUE(std::holds_alternative<DryRun>(tried)) << std::get<Refusal>(tried).reason;
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared)) << std::get<Refusal>(prepared).reason;
  ASSERT_TRUE(std::holds_alternative<WriteDone>(Commit(std::move(std::get<PreparedChange>(prepared)), false)));
  const std::int64_t field = f.built.metaOffsets[0] + std::stoll(row.offset);
  const std::int64_t block = Get32(f.built.bytes, field) - f.built.magic;
  EXPECT_TRUE(ReadBytes(output) == ComposeRemoval(f.built.bytes, field, block, std::stoll(row.size), {0}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedBlock,
    ::testing::Values(
        SharedBlockCase{"ItsOwnChunks", "240", "176", false, nullptr},
        SharedBlockCase{"ChunksThatRunIntoTheNextBlock", "240", "200", false,
                        "the reflexive at 312 of tag 960 points into the same block, 2912 to 3711: a removal from it "
                        "would change that reflexive's chunks too"},
        SharedBlockCase{"TheLastOfItsOwn", "312", "32", false, nullptr},
        SharedBlockCase{"ABlockInsideAnothersChunk", "528", "2", true,
                        "the reflexive at 240 of tag 960 points into the same block, 2920 to 2923: a removal from it "
                        "would change that reflexive's chunks too"},
        // The field points back into the chunk that holds it: in a meta no block lies
        // before its field, so it is no reflexive, and the chunks are their own.
        SharedBlockCase{"ChunksNamedBackFromInside", "240", "176", true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The room a removal frees in a grown map is taken again by an add in place.
TEST(Removal, FreesRoomThatAnAddInPlaceTakesAgain) {
  Fixture f;
  f.Stage();
  const Bytes grown = std::get<Bytes>(f.Add(f.Request({{true, "1", "2"}})));  // 6 chunks at L - 65536
  // The grown map gets its own fixture and file. The built data is carried over because the tag's
  // meta stays where it was; only the block has moved.
  Fixture g;
  g.built = f.built;
  g.path = g.dir.Write("g.map", grown);
  ASSERT_EQ(g.Stage().refusal, std::nullopt);
  auto removal = PrepareRemoval({g.Staging(0), {ChunkToRemove::Of(0), ChunkToRemove::Of(5)}}, g.copy,
                                g.dir.File("h.map"), InputFiles(g.path));
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(removal));
  ASSERT_TRUE(std::holds_alternative<WriteDone>(Commit(std::move(std::get<PreparedChange>(removal)), false)));
  const Bytes removed = ReadBytes(g.dir.File("h.map"));
  const std::int64_t field = f.built.metaOffsets[0] + kField;
  // The growth is 65536 bytes at the end of the file, and the moved block starts at its beginning.
  const std::int64_t movedBlock = static_cast<std::int64_t>(grown.size()) - 65536;
  EXPECT_TRUE(removed == ComposeRemoval(grown, field, movedBlock, kSize, {0, 5}));

  Fixture h;
  h.built = f.built;
  h.path = h.dir.Write("h.map", removed);
  ASSERT_EQ(h.Stage().refusal, std::nullopt);
  const auto room = std::get<RoomForChunks>(MeasureRoom(h.Staging(0), h.copy));
  // Four of the six chunks remain. For chunks of 176 bytes, 63488 / 176 gives 360 whole chunks,
  // less the 4 in place leaves room for 356.
  EXPECT_EQ(room.inPlace, (65536 - 0x800) / kSize - 4);
  // Chunk 3 is the last of the four that remain, since the numbers close up after a removal.
  const auto request = h.Request({{true, "3", "3"}});
  const auto written = h.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  // An equal size shows that the add used the freed room and did not grow the map again.
  EXPECT_EQ(std::get<Bytes>(written).size(), removed.size());
  ExpectRoundTrip(h.built, removed, request, std::get<Bytes>(written));
}

// The file was replaced, after File > Open and All Done Here, by one of the same
// length with another magic: no pointer of it can be trusted with the magic kept
// from the opening.

// The input map measured on disk again once the output holds its copy: a map that
// grew meanwhile (another program appending to it) is refused as changed, for a
// removal and for an add alike, whatever the output's copy holds.
TEST(Removal, AnInputThatGrowsDuringTheCopyIsStagedAgain) {
  for (const bool removal : {true, false}) {
    Fixture f;
    f.Stage();
    const auto staged = static_cast<std::int64_t>(f.built.bytes.size());
    FileOps ops = FileOps::System();
    const auto copy = ops.copy;
    bool grown = false;
    ops.copy = [&](int in, loff_t* from, int out, loff_t* to, std::size_t count) {
      if (!grown) {
        grown = true;
        std::vector<std::uint8_t> bytes = f.built.bytes;
        bytes.push_back(0);
        WriteFile(f.path, bytes);
      }
      return copy(in, from, out, to, count);
    };
    const auto prepared = removal ? PrepareRemoval({f.Staging(0), {ChunkToRemove::Of(0)}}, f.copy,
                                                   f.dir.File("out.map"), InputFiles(f.path), ops)
                                  : PrepareInsertion(ParseInsertion(f.Request({{true, "0", "1"}})), f.copy, f.other,
                                                     f.dir.File("out.map"), InputFiles(f.path), ops);
    ASSERT_TRUE(std::holds_alternative<Refusal>(prepared)) << removal;
    EXPECT_EQ(std::get<Refusal>(prepared),
              Refusal(kStageAgain, "the map file's length is " + std::to_string(staged + 1) + " bytes now; it was " +
                                       std::to_string(staged) + " bytes when the map was staged"))
        << removal;
    EXPECT_FALSE(std::filesystem::exists(f.dir.File("out.map")));
  }
}

}  // namespace
}  // namespace quillmark
