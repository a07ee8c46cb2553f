// The checks of "Add" and the rebuild: growth, the grown room, the live bytes
// a rebuild must not touch, and the room left each way.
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

// The map of 0x800 fill bytes grows by exactly what it must and nothing else.
TEST(Rebuild, ExpandingChangesExactlyWhatItMust) {
  Fixture f;
  // The request further down names the same target that is staged here. An insertion whose target
  // differs from the staged one is refused, so a failed staging ends the test at once.
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  const auto block = f.built.blockOffsets[0][0];
  const auto& b = f.built.bytes;
  // The length before the growth is also the offset where the new block begins, so the checks
  // below split the output at l.
  const auto l = static_cast<std::int64_t>(b.size());
  const std::int64_t field = f.built.metaOffsets[0] + kField;
  const auto written = f.Add(f.Request({{true, "1", "3"}}));
  // The message streamed here is evaluated only when the assertion fails, and then the variant
  // holds the string. On success std::get<std::string> would throw, but gtest never reaches it.
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  const auto& out = std::get<Bytes>(written);
  const auto chunk1 = Chunk(b, block, 1);
  // The expected block is the four present chunks, read from the old map, followed by three copies
  // of chunk 1, seven chunks in all. The present ones move along because a reflexive's chunks lie
  // in one run behind a single pointer.
  ExpectAdded(b, out, field, f.built.magic, PresentThen(b, block, 4, {chunk1, chunk1, chunk1}));
  // The loop stops 0x800 bytes before the old end because the old fill is cleared, which the check
  // after the loop covers.
  for (std::int64_t i = 0; i < l - 0x800; ++i) {
    // Three ranges may differ: the header's size field at bytes 8 to 11, two more header words at
    // 24 to 31, and the target's count at field - 4 with its pointer at field. A rebuild that
    // touches any other byte below the old fill fails here.
    const bool rewritten = (i >= 8 && i < 12) || (i >= 24 && i < 32) || (i >= field - 4 && i < field + 4);
    if (!rewritten) {
      ASSERT_EQ(out[i], b[i]) << "byte " << i;
    }
  }
  EXPECT_TRUE(std::all_of(out.begin() + (l - 0x800), out.begin() + l, [](auto x) { return x == 0; }));
  // Seven chunks of 44 bytes take 308 bytes from l on. What remains up to the new fill must be
  // zero, since a later insertion in place takes that stretch as its free room.
  EXPECT_TRUE(std::all_of(out.begin() + l + 7 * kSize, out.end() - 0x800, [](auto x) { return x == 0; }));
  // The range leaves out the last byte of the map, which is the marker 0xCE and not 0xCD. That
  // marker is how a later run knows the map was grown.
  EXPECT_TRUE(std::all_of(out.end() - 0x800, out.end() - 1, [](auto x) { return x == 0xCD; }));
  EXPECT_EQ(ReadBytes(f.path), b);  // the opened map is untouched
}

// N copies of chunk 0, in rows of at most 32767.
std::vector<RequestRow> CopiesOfChunk0(std::int64_t n) {
  std::vector<RequestRow> rows;
  // A row accepts a count from 0 to 32767, so larger numbers are split: 70000 becomes rows of
  // 32767, 32767 and 4466. The body and the step take the same minimum, and n of zero or less
  // gives no rows.
  for (; n > 0; n -= std::min<std::int64_t>(n, 32767))
    rows.push_back({true, "0", std::to_string(std::min<std::int64_t>(n, 32767))});
  return rows;
}

// A block that does not fit one growth grows the map by the smallest whole number
// of growths that takes it: (K + N) * S <= G - max(T, 2), here with T = 0x800.
struct GrowthCase {
  // PrintTo makes gtest print a failing case by its name instead of by the raw bytes of the
  // struct.
  const char* name;
  friend void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }
  // This is N, the copies added to the K = 4 chunks already present. The growths are counted in
  // units of 65536 bytes.
  std::int64_t copies;
  std::int64_t growths;
};

class Growth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(Growth, IsTheSmallestThatTakesTheBlock) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  const auto& b = f.built.bytes;
  const auto block = f.built.blockOffsets[0][0];
  const auto written = f.Add(f.Request(CopiesOfChunk0(GetParam().copies)));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  // The list starts with the four present chunks only, and the copies are appended in the next
  // statement, because their number comes from the parameter.
  std::vector<Bytes> chunks = PresentThen(b, block, 4, {});
  chunks.insert(chunks.end(), static_cast<std::size_t>(GetParam().copies), Chunk(b, block, 0));
  // Comparing inside EXPECT_TRUE reports a mismatch as plain false. EXPECT_EQ would try to print
  // the contents of two whole maps.
  EXPECT_TRUE(std::get<Bytes>(written) == ComposeExpanding(b, f.built.metaOffsets[0] + kField, f.built.magic, chunks,
                                                           0x800, GetParam().growths * 65536));
}

// The cases sit on both sides of each limit. One growth leaves 65536 - 2048 = 63488 bytes: 1442
// chunks of 44 bytes take 63448, 1443 take 63492. Two growths leave 129024 bytes, which is 2932
// chunks or 2928 new ones. For 6000 copies the block is 264176 bytes, more than the 260096 that
// four growths leave.
INSTANTIATE_TEST_SUITE_P(Cases, Growth,
                         ::testing::Values(GrowthCase{"OneGrowthFull", 1438, 1}, GrowthCase{"OneChunkMore", 1439, 2},
                                           GrowthCase{"TwoGrowthsFull", 2928, 2}, GrowthCase{"ThreeGrowths", 2929, 3},
                                           GrowthCase{"FiveGrowths", 6000, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Block and fill that need exactly whole growths, and one byte more: 4 chunks of 32
// bytes and 1980 copies are 63,488 bytes, which with a fill of 0x800 (kept at the
// new end) fill one growth to the byte; a fill of 0x801 needs a second.
struct ExactGrowthCase {
  const char* name;
  friend void PrintTo(const ExactGrowthCase& c, std::ostream* os) { *os << c.name; }
  // The length of the trailing run of 0xCD, the T of the formula above.
  std::int64_t fill;
  std::int64_t growths;
};

class ExactGrowth : public ::testing::TestWithParam<ExactGrowthCase> {};

TEST_P(ExactGrowth, IsNeitherAStepTooLargeNorTooSmall) {
  MapLayout layout = VehicleMap(GetParam().fill);
  // Chunks of 32 bytes divide 63,488 evenly, 1984 times. With 44 bytes there is always a
  // remainder, so a limit that is wrong by a single byte would go unnoticed.
  for (auto& tag : layout.tags) tag.reflexives[0].chunkSize = 32;
  Fixture f(layout);
  auto request = f.Request(CopiesOfChunk0(1980));
  request.target.chunkSizeText = "32";
  // The request's own target is staged, with its size of 32. Staging and request must agree on the
  // size, as a difference between them is refused.
  ASSERT_EQ(StageMap(f.copy, request.target, OpenToStage).refusal, std::nullopt);
  const auto written = f.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  const auto& b = f.built.bytes;
  const auto block = f.built.blockOffsets[0][0];
  std::vector<Bytes> chunks;
  // The chunks are cut out by hand with the size of 32 that this layout uses in place of kSize.
  for (std::int64_t k = 0; k < 4; ++k) chunks.push_back({b.begin() + block + k * 32, b.begin() + block + (k + 1) * 32});
  chunks.insert(chunks.end(), 1980, chunks.front());
  EXPECT_TRUE(std::get<Bytes>(written) == ComposeExpanding(b, f.built.metaOffsets[0] + kField, f.built.magic, chunks,
                                                           GetParam().fill, GetParam().growths * 65536));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactGrowth,
                         ::testing::Values(ExactGrowthCase{"WholeSteps", 0x800, 1},
                                           ExactGrowthCase{"OneBytePast", 0x801, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The grown map's end may reach 70,000,000 and no further.
TEST(Growth, StopsAtTheLargestMap) {
  // Two growths of 65536 bytes from here end exactly at 70,000,000, so the limit is met to the
  // byte and one growth more must pass it.
  const std::int64_t l = 70'000'000 - 2 * 65536;
  // Inside quillmark the plain testing:: is the project's own namespace of test helpers. The one
  // of gtest is written with leading colons.
  const auto layout = testing::LargeMapLayout(2, true, l, 4);
  Fixture f(layout);
  ASSERT_EQ(static_cast<std::int64_t>(f.built.bytes.size()), l);
  // The target is tag 1 of this layout. The same texts go into each request below, so that it
  // matches what was staged.
  auto staging = f.Staging(1);
  ASSERT_EQ(StageMap(f.copy, staging, OpenToStage).refusal, std::nullopt);
  const auto check = [&](std::int64_t copies) {
    auto request = f.Request(CopiesOfChunk0(copies));
    request.target = staging;
    return CheckInsertion(request, f.copy, f.other);
  };
  // This is the largest number of copies that two growths take: (131072 - 2048) / 44 gives 2932
  // whole chunks, less the 4 present, so 2928. One more copy needs a third growth, and 69,868,928
  // + 196,608 is the 70,065,536 of the reason below.
  const std::int64_t twoGrowths = (2 * 65536 - 0x800) / kSize - 4;
  EXPECT_EQ(std::get<InsertionPlan>(check(twoGrowths)).growth, 2 * 65536);
  const auto refused = check(twoGrowths + 1);
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).message, kMapTooLargeToGrow);
  EXPECT_EQ(std::get<Refusal>(refused).reason,
            "grown by 196608 bytes it would have 70065536 bytes, more than 70000000");
}

TEST(Rebuild, RowsAreAppendedInOrder) {
  Fixture f;
  f.Stage();
  const auto block = f.built.blockOffsets[0][0];
  const auto& b = f.built.bytes;
  // The first member of a row says whether it is ticked. The two unticked rows are skipped before
  // their texts are read, so "junk" and empty texts do no harm, and the ticked rows keep their
  // order around them.
  const auto written = f.Add(f.Request({{true, "2", "3"}, {false, "junk", "junk"}, {false, "", ""}, {true, "0", "1"}}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written));
  const auto c2 = Chunk(b, block, 2);
  ExpectAdded(b, std::get<Bytes>(written), f.built.metaOffsets[0] + kField, f.built.magic,
              PresentThen(b, block, 4, {c2, c2, c2, Chunk(b, block, 0)}));
}

TEST(Rebuild, NoRowsStillGrowsTheMap) {
  Fixture f;
  f.Stage();
  // An empty request still moves the four present chunks to a new block at the old end. The result
  // is a map that ends with the marker and has room for later insertions in place.
  const auto written = f.Add(f.Request({}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written));
  ExpectAdded(f.built.bytes, std::get<Bytes>(written), f.built.metaOffsets[0] + kField, f.built.magic,
              PresentThen(f.built.bytes, f.built.blockOffsets[0][0], 4, {}));
}

TEST(Rebuild, InPlaceThenInjectAsNewOnTheGrownMap) {
  Fixture f;
  f.Stage();
  const auto block = f.built.blockOffsets[0][0];
  const auto first = std::get<1>(f.Add(f.Request({{true, "1", "1"}})));
  // From here on l is the length of the grown map, so its last growth, and with it the moved
  // block, begins at l - 65536.
  const auto l = static_cast<std::int64_t>(first.size());
  const std::int64_t field = f.built.metaOffsets[0] + kField;

  // The grown map again: in place, behind the moved block, same size.
  Fixture g;
  g.path = g.dir.Write("b.map", first);
  // The tag offsets and the magic of the first map still hold for the grown one, because the
  // growth only appended bytes. Its blockOffsets[0][0] no longer does: the block has moved, which
  // is why l - 65536 is used below.
  g.built = f.built;
  ASSERT_EQ(g.Stage().refusal, std::nullopt);
  const auto second = g.Add(g.Request({{true, "0", "2"}}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(second)) << std::get<std::string>(second);
  const auto c0 = Chunk(f.built.bytes, block, 0);
  // The block now has five present chunks, four original and one added, and they are read from the
  // grown map at its new place. Two copies of chunk 0 follow directly behind them.
  ExpectAdded(first, std::get<Bytes>(second), field, f.built.magic, PresentThen(first, l - 65536, 5, {c0, c0}));
  // An insertion in place uses up zero bytes of the room and leaves the length as it is.
  EXPECT_EQ(std::get<Bytes>(second).size(), first.size());
  // The output name is the opened name with another ".map" appended, so the opened file itself is
  // not overwritten.
  EXPECT_EQ(std::filesystem::path(OutputMapPath(g.path)).filename(), "b.map.map");

  // Inject As New grows it once more: the block moved to l - 65536 moves to l with
  // its five chunks.
  Fixture h;
  h.path = h.dir.Write("c.map", first);
  h.built = f.built;
  h.Stage();
  auto request = h.Request({});
  // The map ends with the marker, so without this flag the insertion would go into the existing
  // room, as the second step above does.
  request.injectAsNew = true;
  const auto third = h.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(third));
  ExpectAdded(first, std::get<Bytes>(third), field, f.built.magic, PresentThen(first, l - 65536, 5, {}));
}

TEST(Rebuild, FromAnotherTagAndFromAnotherMap) {
  Fixture f;
  f.Stage();
  const auto& b = f.built.bytes;
  const std::int64_t field = f.built.metaOffsets[0] + kField;
  auto request = f.Request({{true, "2", "1"}});
  request.source = ChunkSource::OtherTag;
  // The other tag is named by the file offset of its meta, written in hexadecimal, just as the
  // target is.
  request.otherTagText = NumberToHex(f.built.metaOffsets[1]);
  const auto fromTag = f.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(fromTag)) << std::get<std::string>(fromTag);
  // The copy must come from the block of tag 1 while the present chunks come from the block of tag
  // 0. A mix-up of the two would show in one or the other.
  ExpectAdded(b, std::get<Bytes>(fromTag), field, f.built.magic,
              PresentThen(b, f.built.blockOffsets[0][0], 4, {Chunk(b, f.built.blockOffsets[1][0], 2)}));

  auto otherLayout = VehicleMap();
  // The other map gets its own magic and its own chunk bytes. A chunk read through the wrong
  // magic, or from the opened map, would then differ: chunk 1 of tag 2 starts with 0x80 + 2 + 3 =
  // 0x85.
  otherLayout.magic = 0x12340000;
  otherLayout.chunkByte = [](int t, int, std::int64_t k, std::int64_t i) {
    return static_cast<std::uint8_t>(0x80 + t + k * 3 + i);
  };
  const auto otherBuilt = BuildMap(otherLayout);
  Fixture g;
  g.Stage();
  // The other map is loaded from memory, so no second file is needed. Without a loaded map the
  // request would be refused with "no other map is open".
  ASSERT_EQ(LoadMapBytes(g.other, ByteImage::FromBytes(otherBuilt.bytes)), std::nullopt);
  request = g.Request({{true, "1", "2"}});
  request.source = ChunkSource::OtherMap;
  request.otherFileTicked = true;
  request.otherFileText = NumberToHex(otherBuilt.metaOffsets[2]);
  const auto fromMap = g.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(fromMap)) << std::get<std::string>(fromMap);
  const auto otherChunk = Chunk(otherBuilt.bytes, otherBuilt.blockOffsets[2][0], 1);
  ExpectAdded(b, std::get<Bytes>(fromMap), field, g.built.magic,
              PresentThen(b, g.built.blockOffsets[0][0], 4, {otherChunk, otherChunk}));
}

TEST(Rebuild, OtherTagNamingTheTargetReadsTheMovedBlock) {
  Fixture f;
  f.Stage();
  auto request = f.Request({{true, "3", "1"}});
  request.source = ChunkSource::OtherTag;
  // The other tag is the target itself, whose block the rebuild moves. The result must be the same
  // as for a copy from the current reflexive: chunk 3 behind the four present ones.
  request.otherTagText = NumberToHex(f.built.metaOffsets[0]);
  const auto written = f.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(written));
  const auto& b = f.built.bytes;
  const auto block = f.built.blockOffsets[0][0];
  ExpectAdded(b, std::get<Bytes>(written), f.built.metaOffsets[0] + kField, f.built.magic,
              PresentThen(b, block, 4, {Chunk(b, block, 3)}));
}

struct RefusalCase {
  const char* name;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
  // It runs after the staging and may change the request, the file on disk or both. That is how a
  // case makes the two disagree with what was staged.
  std::function<void(InsertionInput&, Fixture&)> change;
  const char* message;
  const char* reason;  // what the reason says, in part
};

class AddRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AddRefusal, ChangesNothingAndWritesNoFile) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  auto input = f.Request({{true, "1", "1"}});
  GetParam().change(input, f);
  // The file is read after the case's change, because some cases alter it on purpose. The
  // comparison below then shows what the check itself did.
  const auto before = ReadBytes(f.path);
  const auto checked = CheckInsertion(input, f.copy, f.other);
  ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
  EXPECT_EQ(std::get<Refusal>(checked).message, GetParam().message);
  // Only a part of the reason has to match, while the message is compared whole. The cases can so
  // leave out values that depend on the built map, such as offsets and lengths.
  EXPECT_NE(std::get<Refusal>(checked).reason.find(GetParam().reason), std::string::npos)
      << std::get<Refusal>(checked).reason;
  EXPECT_EQ(ReadBytes(f.path), before);
  EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddRefusal,
    ::testing::Values(
        RefusalCase{"OtherFilePrompt",
                    [](auto& in, auto&) {
                      in.otherFileTicked = true;
                      // The case leaves the source as the request set it. The ticked box alone is
                      // enough for the prompt text to be checked and refused.
                      in.otherFileText = "oTHER rEFEX";
                    },
                    kCheckOtherFileOffset, "no tag of the other map is chosen"},
        RefusalCase{"ChunkNotNumeric",
                    [](auto& in, auto&) {
                      // Row numbers count the unticked rows too. Row 2 is skipped without
                      // complaint about its "x", yet the faulty row after it is reported as row 3.
                      in.rows = {{true, "1", "1"}, {false, "x", "x"}, {true, "Chunk #", "1"}};
                    },
                    kCheckChunkNumber, "row 3: \"Chunk #\" is no chunk number"},
        RefusalCase{"CountNotNumericAfterAllChunks",
                    [](auto& in, auto&) {
                      // Row 1 has a bad count and row 2 a bad chunk, and the chunk is what gets
                      // reported. The chunk numbers of all rows are therefore checked before the
                      // first count is.
                      in.rows = {{true, "3", "# To Add"}, {true, "Chunk #", "1"}};
                    },
                    kCheckChunkNumber, "row 2: \"Chunk #\" is no chunk number"},
        RefusalCase{"CountNotNumeric",
                    [](auto& in, auto&) {
                      in.rows = {{true, "3", "# To Add"}};
                    },
                    kCheckNumberToAdd, "row 1: \"# To Add\" is not a whole number of copies from 0 to 32767"},
        RefusalCase{"NoSource", [](auto& in, auto&) { in.source = ChunkSource::None; }, kNoSource,
                    "tick Current Reflex, Other Reflex, or the box of the Reflexive File frame"},
        RefusalCase{"NoMapOpened", [](auto& in, auto&) { in.target.mapOpened = false; }, kStageAgain, "no map is open"},
        RefusalCase{"OtherPath", [](auto& in, auto&) { in.target.mapPath += "x"; }, kStageAgain, "the map is "},
        RefusalCase{"OtherTarget",
                    [](auto& in, auto& f) {
                      (void)in;
                      // Tag 1 is an existing tag with a reflexive of its own. The refusal comes
                      // only from its not being the tag that was staged.
                      in.target.tagText = NumberToHex(f.built.metaOffsets[1]);
                    },
                    kStageAgain, "the tag is "},
        RefusalCase{"OtherFieldOffset", [](auto& in, auto&) { in.target.fieldOffsetText = "244"; }, kStageAgain,
                    "the Offset is 244 now; it was 240 when the map was staged"},
        RefusalCase{"OtherChunkSize", [](auto& in, auto&) { in.target.chunkSizeText = "40"; }, kStageAgain,
                    "the Size is 40 now; it was 44 when the map was staged"},
        RefusalCase{"FractionalChunkSize", [](auto& in, auto&) { in.target.chunkSizeText = "44.5"; }, kCheckChunkSize,
                    "the Size \"44.5\" is not a whole number from 1 to 32767"},
        RefusalCase{"ZeroChunkSize", [](auto& in, auto&) { in.target.chunkSizeText = "0"; }, kCheckChunkSize,
                    "the Size \"0\""},
        RefusalCase{"FileChangedOnDisk",
                    [](auto& in, auto& f) {
                      (void)in;
                      // One byte more on disk is enough, since the length is compared with the one
                      // noted at staging.
                      std::filesystem::resize_file(f.path, f.built.bytes.size() + 1);
                    },
                    kStageAgain, "bytes now; it was"},
        RefusalCase{"OtherReflexPrompt",
                    [](auto& in, auto&) {
                      in.source = ChunkSource::OtherTag;
                      in.otherTagText = "OTHER REFEX";
                    },
                    kCheckOtherReflexOffset, "no other tag is chosen"},
        RefusalCase{"OtherReflexOutside",
                    [](auto& in, auto&) {
                      in.source = ChunkSource::OtherTag;
                      in.otherTagText = "FFFFFF";
                    },
                    kCheckOtherReflexOffset, "the pointer field at"},
        RefusalCase{"OtherMapNotLoaded",
                    [](auto& in, auto&) {
                      in.source = ChunkSource::OtherMap;
                      in.otherFileText = "960";
                    },
                    kCheckOtherFileOffset, "no other map is open"},
        RefusalCase{"ChunkBeyondCount",
                    [](auto& in, auto&) {
                      // The chunks are counted from 0, so 4 is the first number past the end of a
                      // block of 4 chunks.
                      in.rows = {{true, "4", "1"}};
                    },
                    kCheckChunkNumber, "row 1: chunk \"4\" does not exist: this reflexive has 4 chunks: 0 to 3"},
        RefusalCase{"NegativeChunk",
                    [](auto& in, auto&) {
                      // The text "-1" is numeric, so it passes the test for a number and fails on
                      // the range. That is why the reason differs from the one for "Chunk #".
                      in.rows = {{true, "-1", "1"}};
                    },
                    kCheckChunkNumber, "chunk \"-1\" does not exist"},
        RefusalCase{"FractionalChunk",
                    [](auto& in, auto&) {
                      in.rows = {{true, "1.5", "1"}};
                    },
                    kCheckChunkNumber, "chunk \"1.5\" does not exist"},
        RefusalCase{"NegativeCount",
                    [](auto& in, auto&) {
                      in.rows = {{true, "1", "-1"}};
                    },
                    kCheckNumberToAdd, "row 1: \"-1\" is not a whole number of copies"},
        RefusalCase{"FractionalCount",
                    [](auto& in, auto&) {
                      in.rows = {{true, "1", "1.5"}};
                    },
                    kCheckNumberToAdd, "row 1: \"1.5\""},
        RefusalCase{"ThirdPartyEnding",
                    [](auto& in, auto& f) {
                      (void)in;
                      auto bytes = f.built.bytes;
                      bytes[bytes.size() - 1] = 0;
                      bytes[bytes.size() - 2] = 0;
                      testing::WriteFile(f.path, bytes);
                      // Staging again makes the noted state match the changed file. Otherwise the
                      // insertion would be refused with kStageAgain before its ending is looked
                      // at.
                      f.Stage();
                    },
                    kThirdParty, "it ends with the bytes 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddRefusal, InPlaceOutsideTheGrownRoom) {
  // A map that ends with the marker but whose target block lies far before the
  // room of an expansion: a large reflexive of another tag follows it.
  auto layout = VehicleMap();
  // 2000 chunks of 44 bytes are 88,000 bytes, more than one growth of 65536. The target's block in
  // front of them therefore lies outside the last 65536 bytes of the map.
  layout.tags.push_back({"bipd", "objects\\masterchief", 0x200, {{kField, kSize, 2000}}});
  Fixture f(layout);
  auto bytes = f.built.bytes;
  // The last byte alone turns the fill into the ending of a grown map, so the insertion is tried
  // in place although the map was never grown.
  bytes.back() = 0xCE;
  testing::WriteFile(f.path, bytes);
  f.Stage();
  const auto checked = CheckInsertion(f.Request({{true, "1", "1"}}), f.copy, f.other);
  ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
  EXPECT_EQ(std::get<Refusal>(checked).message, kNoRoomInPlace);
  // With nothing to add, nothing can be overwritten: it goes through.
  EXPECT_TRUE(std::holds_alternative<InsertionPlan>(CheckInsertion(f.Request({}), f.copy, f.other)));
}

// A map grown once for the warthog: its room says how many bytes it holds, and the
// ghost, whose block the growth left where it was, why it has none and the way on.
TEST(AddRefusal, NoRoomInPlaceSaysWhyAndTheWayOn) {
  Fixture grown;
  grown.Stage();
  const Bytes bytes = std::get<Bytes>(grown.Add(grown.Request({{true, "1", "1"}})));
  Fixture f;
  f.path = f.dir.Write("grown.map", bytes);
  // f.built still describes the map before the growth, so its length is the offset where the grown
  // room starts.
  const std::int64_t start = static_cast<std::int64_t>(f.built.bytes.size());
  const struct {
    int tag;
    const char* copies;
    std::string reason;
  } rows[] = {
      // 65536 bytes less the five chunks and the fill of 2048 bytes.
      {0, "2000",
       "At most 1437 more chunks fit: the room after this reflexive's block holds 63268 bytes, for chunks of 44 bytes"},
      {1, "1",
       "At most 0 more chunks fit: chunks are added in place only in the room the last growth made, from " +
           std::to_string(start) + ", and it follows the block of another reflexive; this reflexive's block lies at " +
           std::to_string(f.built.blockOffsets[1][0]) + ". Tick Inject As New to grow the map for this one"}};
  for (const auto& row : rows) {
    ASSERT_EQ(f.Stage(row.tag).refusal, std::nullopt);
    auto request = f.Request({{true, "0", row.copies}});
    // A plain request names tag 0. For the ghost the target has to be replaced by the one staged
    // above, or the refusal would be kStageAgain instead of the missing room.
    request.target = f.Staging(row.tag);
    const auto checked = CheckInsertion(request, f.copy, f.other);
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked)) << row.tag;
    EXPECT_EQ(std::get<Refusal>(checked).message, kNoRoomInPlace);
    EXPECT_EQ(std::get<Refusal>(checked).reason, row.reason);
  }
}

TEST(AddRefusal, MapThatCannotGrow) {
  auto layout = VehicleMap();
  // A pointer is stored as file offset plus magic in 32 bits. The moved block would begin at L,
  // where that sum no longer fits, so the growth has to be refused before anything is written.
  layout.magic = 0xFFFFF000;  // L + magic passes 2^32
  Fixture f(layout);
  f.Stage();
  const auto checked = CheckInsertion(f.Request({{true, "1", "1"}}), f.copy, f.other);
  ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
  EXPECT_EQ(std::get<Refusal>(checked).message, kMapTooLargeToGrow);
}

TEST(AddRefusal, NotAMapEndingWithThreeFillBytesUnderInjectAsNew) {
  Fixture f;
  auto bytes = f.built.bytes;
  // This cuts the run of 0xCD at the end down to two bytes, the shortest ending the growth is
  // tried with here.
  bytes[bytes.size() - 3] = 0x11;
  testing::WriteFile(f.path, bytes);
  f.Stage();
  auto request = f.Request({});
  request.injectAsNew = true;
  const auto written = f.Add(request);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(written));
  const auto& out = std::get<1>(written);
  EXPECT_EQ(out[bytes.size() - 1], 0);  // T = 2: the last two bytes went to zero
  EXPECT_EQ(out[bytes.size() - 2], 0);
  EXPECT_EQ(out[bytes.size() - 3], 0x11);
  // The short fill is kept at the new end with the same length: one 0xCD and the marker. The byte
  // before them is a zero of the new room.
  EXPECT_EQ(out[out.size() - 2], 0xCD);
  EXPECT_EQ(out[out.size() - 1], 0xCE);
  EXPECT_EQ(out[out.size() - 3], 0);
}

// Requests whose step-by-step rebuild would read a byte it rewrote, clear a byte
// that is still needed or write over live bytes: each is refused, or carried out
// exactly.
struct LiveBytesCase {
  const char* name;
  friend void PrintTo(const LiveBytesCase& c, std::ostream* os) { *os << c.name; }
  std::function<MapLayout()> layout;
  // It may be null, and then the file stays as the layout builds it.
  std::function<void(std::vector<std::uint8_t>&, const BuiltMap&)> change;  // the file before staging
  std::function<void(InsertionInput&, const BuiltMap&)> request;
  const char* refusal;  // none: accepted and carried out exactly
};

class LiveBytes : public ::testing::TestWithParam<LiveBytesCase> {};

TEST_P(LiveBytes, AreNeverRewrittenBeforeUse) {
  // The map is built a second time from the same layout. The offsets handed to the case are then
  // the ones in the fixture's file as well, and the bytes can be changed freely.
  const BuiltMap built = BuildMap(GetParam().layout());
  Fixture f(GetParam().layout());
  auto before = built.bytes;
  if (GetParam().change) GetParam().change(before, built);
  testing::WriteFile(f.path, before);
  // Each case starts from one copy of chunk 0 added to tag 0, so a case with an empty request
  // function tests exactly that.
  auto request = f.Request({{true, "0", "1"}});
  GetParam().request(request, built);
  // A target that lies where no change may touch it is refused as it is staged,
  // and by the change's own checks where a staging let it through.
  const StagingOutcome staged = StageMap(f.copy, request.target, OpenToStage);
  if (staged.refusal) {
    ASSERT_NE(GetParam().refusal, nullptr) << staged.refusal->reason;
    EXPECT_EQ(staged.refusal->message, GetParam().refusal);
    // The refused target is now put in place without the staging's checks. The insertion below
    // must refuse it by itself, so both lines of defence are tested by one case.
    f.StageUnchecked(request.target);
  }
  const auto written = f.Add(request);
  if (GetParam().refusal) {
    ASSERT_TRUE(std::holds_alternative<std::string>(written));
    EXPECT_EQ(std::get<std::string>(written), GetParam().refusal);
    EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));
  } else {
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(written)) << std::get<std::string>(written);
    // The output is compared with what the request asks for, starting from the changed bytes in
    // before and not from the built ones.
    ExpectRoundTrip(built, before, request, std::get<1>(written));
  }
  // The opened map must be unchanged in both outcomes, since the result goes to another file.
  EXPECT_EQ(ReadBytes(f.path), before);
}

MapLayout EmptyReflexives() {
  MapLayout layout = VehicleMap();
  // With a count of zero there are no chunks between the metas and the fill, so the last meta ends
  // right where the fill begins.
  for (auto& tag : layout.tags) tag.reflexives[0].count = 0;
  return layout;
}

MapLayout SizeAMultipleOf256() {
  MapLayout layout = VehicleMap();
  // The missing bytes up to the next multiple of 256 are added to the fill: a remainder of 100
  // adds 156. The outer modulo turns 256 into 0 when the length is a multiple already.
  layout.trailingFill += static_cast<std::int64_t>((256 - BuildMap(layout).bytes.size() % 256) % 256);
  return layout;
}

// Makes a map pass for one that was grown, without giving it any room. The second parameter is
// unused and lets the function serve directly as a case's change.
void EndWithMarker(std::vector<std::uint8_t>& bytes, const BuiltMap&) { bytes.back() = 0xCE; }

void Target(InsertionInput& in, const std::string& metaOffset, std::int64_t fieldOffset = kField) {
  in.target.tagText = metaOffset;
  // The field offset is written in decimal while the meta offset is hexadecimal text, so the two
  // must not be swapped.
  in.target.fieldOffsetText = std::to_string(fieldOffset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveBytes,
    ::testing::Values(
        LiveBytesCase{"PlainExpansion", [] { return VehicleMap(); }, nullptr, [](auto&, auto&) {}, nullptr},
        // Meta offset 0 (what "0x960" reads as): the count and pointer lie in the
        // header, whose size field the rebuild rewrites first.
        LiveBytesCase{"TargetFieldsInTheHeader", [] { return VehicleMap(); }, nullptr,
                      [](auto& in, auto&) {
                        Target(in, "0", 16);
                        in.rows = {};
                      },
                      kCheckFileOrOffset},
        // Count on bytes 5 to 8, pointer on 9 to 12: the size field's low byte is
        // the count's high byte (zero for this map's length).
        LiveBytesCase{"TargetFieldsOnTheFileSizeField", SizeAMultipleOf256, nullptr,
                      [](auto& in, auto&) {
                        Target(in, "0", 9);
                        in.rows = {};
                      },
                      kCheckFileOrOffset},
        LiveBytesCase{"TargetFieldsInTheIndex", [] { return VehicleMap(); }, nullptr,
                      [](auto& in, auto& b) {
                        // The count and pointer would lie at bytes 36 to 43 of the index. The
                        // class entries start at byte 32, as TagEntry below reckons, so a
                        // rewritten count would damage them.
                        Target(in, NumberToHex(b.indexOffset), 40);
                        in.rows = {};
                      },
                      kCheckFileOrOffset},
        LiveBytesCase{"PresentChunksOverTheirOwnFields", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) {
                        // The four present chunks now begin 8 bytes before the pointer and run for
                        // 176 bytes, across the count and the pointer. Both are rewritten, so the
                        // copied chunks could hold the new values instead of the old.
                        Put32(bytes, b.metaOffsets[0] + kField, b.metaOffsets[0] + kField - 8 + b.magic);
                      },
                      [](auto&, auto&) {}, kCheckFileOrOffset},
        // The present chunks are copied after the header's sizes were rewritten.
        LiveBytesCase{"PresentChunksInTheHeader", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) { Put32(bytes, b.metaOffsets[0] + kField, 16 + b.magic); },
                      [](auto&, auto&) {}, kCheckFileOrOffset},
        LiveBytesCase{"PresentChunksInTheIndex", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) { Put32(bytes, b.metaOffsets[0] + kField, b.indexOffset + b.magic); },
                      [](auto&, auto&) {}, kCheckFileOrOffset},
        LiveBytesCase{"LastChunkEndsInFillBytes", LastChunkEndingInFillBytes, nullptr,
                      [](auto& in, auto& b) {
                        Target(in, NumberToHex(b.metaOffsets[2]));
                        in.rows = {{true, "1", "2"}};
                      },
                      nullptr},
        LiveBytesCase{"OtherTagsMetaEndsInFillBytes", EmptyReflexives,
                      [](auto& bytes, auto& b) {
                        (void)b;
                        // The run of 0xCD now reaches at least 4 bytes into the last meta.
                        // Clearing the whole run as fill would wipe those live bytes, so the run
                        // must be cut back to where the meta ends.
                        std::fill(bytes.end() - 0x800 - 4, bytes.end() - 0x800, 0xCD);
                      },
                      [](auto& in, auto&) { in.rows = {}; }, nullptr},
        LiveBytesCase{"InPlaceOnAMapNeverGrown", [] { return VehicleMap(); }, EndWithMarker, [](auto&, auto&) {},
                      kNoRoomInPlace},
        LiveBytesCase{"InPlaceOverZeroChunksOfAnotherReflexive",
                      [] {
                        auto l = VehicleMap();
                        l.chunkByte = [](int t, int r, std::int64_t k, std::int64_t i) {
                          // Zero bytes look like free room, so a check that only looks for nonzero
                          // bytes would let the insertion write over this tag's chunks.
                          return t == 1 ? std::uint8_t{0} : testing::DefaultChunkByte(t, r, k, i);
                        };
                        return l;
                      },
                      EndWithMarker, [](auto&, auto&) {}, kNoRoomInPlace},
        LiveBytesCase{"InPlaceEmptyBlockBelowTheMagic", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) {
                        EndWithMarker(bytes, b);
                        Put32(bytes, b.metaOffsets[0] + kField - 4, 0);
                        // A pointer of zero lies below the magic, so taking the magic away gives a
                        // negative file offset. With a count of zero the block is empty, but its
                        // place would still be where the copies go.
                        Put32(bytes, b.metaOffsets[0] + kField, 0);
                      },
                      [](auto& in, auto& b) { FromTag(in, b, 1); }, kNoRoomInPlace},
        LiveBytesCase{"InPlaceWithNothingToAddChangesNothing", [] { return VehicleMap(); }, EndWithMarker,
                      [](auto& in, auto&) { in.rows = {}; }, nullptr},
        LiveBytesCase{"OtherTagFieldsInTheHeader", [] { return VehicleMap(); }, nullptr,
                      [](auto& in, auto&) {
                        in.source = ChunkSource::OtherTag;
                        in.otherTagText = "0";
                        // Nothing is to be copied, yet the request is refused: that the source's
                        // count and pointer lie in the header is reason enough.
                        in.rows = {};
                      },
                      kCheckOtherReflexOffset},
        LiveBytesCase{
            "OtherTagChunkInTheIndex", [] { return VehicleMap(); },
            [](auto& bytes, auto& b) { Put32(bytes, b.metaOffsets[1] + kField, b.indexOffset + 8 + b.magic); },
            [](auto& in, auto& b) { FromTag(in, b, 1); }, kCheckOtherReflexOffset},
        LiveBytesCase{"OtherTagChunkOverTargetFields", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) {
                        // The first source chunk starts at the target's count and covers its
                        // pointer too. Both are rewritten, so the copy could not be told to hold
                        // the staged bytes.
                        Put32(bytes, b.metaOffsets[1] + kField, b.metaOffsets[0] + kField - 4 + b.magic);
                      },
                      [](auto& in, auto& b) { FromTag(in, b, 1); }, kCheckOtherReflexOffset},
        LiveBytesCase{"OtherTagChunkNotCopiedMayLieAnywhere", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) {
                        // Chunk 2 of the source begins exactly at the target's count, field - 4,
                        // because two chunks of 44 bytes lie before it. Chunks 0 and 1 end in
                        // front of it, so only a copy of chunk 2 would clash.
                        Put32(bytes, b.metaOffsets[1] + kField, b.metaOffsets[0] + kField - 4 - 2 * kSize + b.magic);
                      },
                      [](auto& in, auto& b) {
                        FromTag(in, b, 1);
                        // Zero copies are a valid count, so the row passes the checks but reads no
                        // byte of the source.
                        in.rows = {{true, "0", "0"}};
                      },
                      nullptr},
        LiveBytesCase{"SameTagWrittenAnotherWayIsTheCurrentReflexive", [] { return VehicleMap(); }, nullptr,
                      [](auto& in, auto& b) {
                        in.source = ChunkSource::OtherTag;
                        // The leading zero changes the text but not the number. The tag must be
                        // recognised by its offset, not by comparing the texts.
                        in.otherTagText = "0" + NumberToHex(b.metaOffsets[0]);
                      },
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A map this program grew: in place behind the moved block, but never over bytes
// that something wrote into that room since, nor over another tag's chunks or meta
// that lie there, all zero as they may be.
struct GrownRoomCase {
  const char* name;
  friend void PrintTo(const GrownRoomCase& c, std::ostream* os) { *os << c.name; }
  // Changes the grown map; `room` is where the free room begins, behind the five chunks.
  std::function<void(Bytes&, const BuiltMap&, std::int64_t room)> change;
  std::function<void(InsertionInput&, const BuiltMap&)> request;
  const char* refusal;  // none: accepted and carried out exactly
};

class GrownRoom : public ::testing::TestWithParam<GrownRoomCase> {};

// The index entry of tag t in a map of the vehicle layout (classes vehi and weap).
std::int64_t TagEntry(const BuiltMap& b, std::int64_t t) { return b.indexOffset + 32 + std::int64_t{12} * 2 + 16 * t; }

TEST_P(GrownRoom, IsUsedOnlyWhereItIsFree) {
  Fixture f;
  f.Stage();
  Bytes bytes = std::get<Bytes>(f.Add(f.Request({{true, "1", "1"}})));
  // The growth began 65536 bytes before the end, and the five chunks fill its first 220 bytes. The
  // free room starts behind them.
  const std::int64_t room = static_cast<std::int64_t>(bytes.size()) - 65536 + 5 * kSize;
  GetParam().change(bytes, f.built, room);
  Fixture g;
  g.built = f.built;
  g.path = g.dir.Write("g.map", bytes);
  // The changes made to the room do not stop the staging. It is the insertion that has to notice
  // them, since only it knows how many bytes it will write.
  ASSERT_EQ(g.Stage().refusal, std::nullopt);
  auto request = g.Request({{true, "0", "1"}});
  GetParam().request(request, g.built);
  const auto written = g.Add(request);
  if (GetParam().refusal) {
    ASSERT_TRUE(std::holds_alternative<std::string>(written));
    EXPECT_EQ(std::get<std::string>(written), GetParam().refusal);
  } else {
    ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
    ExpectRoundTrip(g.built, bytes, request, std::get<Bytes>(written));
  }
  EXPECT_EQ(ReadBytes(g.path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrownRoom,
    ::testing::Values(GrownRoomCase{"FreeRoom", [](auto&, auto&, auto) {}, [](auto&, auto&) {}, nullptr},
                      GrownRoomCase{"AByteWrittenThere", [](Bytes& b, auto&, std::int64_t room) { b[room + 3] = 0x01; },
                                    [](auto&, auto&) {}, kNoRoomInPlace},
                      // The ghost's three chunks, all zero, two chunks into the room: copying them
                      // four times would write over them before the last copy reads them.
                      GrownRoomCase{"AnotherTagsChunksThere",
                                    [](Bytes& b, const BuiltMap& m, std::int64_t room) {
                                      // The ghost's chunk 0 now begins 88 bytes into the room,
                                      // while four copies of 44 bytes would take the first 176.
                                      Put32(b, m.metaOffsets[1] + kField, room + 2 * kSize + m.magic);
                                    },
                                    [](InsertionInput& in, const BuiltMap& m) {
                                      FromTag(in, m, 1);
                                      in.rows = {{true, "0", "4"}};
                                    },
                                    kNoRoomInPlace},
                      // The rifle's meta, listed in the index, moved ten chunks into the room.
                      GrownRoomCase{"AnAllZeroMetaThere",
                                    [](Bytes& b, const BuiltMap& m, std::int64_t room) {
                                      // Bytes 8 to 11 of an index entry hold the pointer to the
                                      // tag's meta, again as file offset plus magic.
                                      Put32(b, TagEntry(m, 2) + 8, room + 10 * kSize + m.magic);
                                    },
                                    [](InsertionInput& in, auto&) {
                                      // Eleven chunks take 484 bytes, but the meta begins after
                                      // 440, so the last copy would cover its start.
                                      in.rows = {{true, "0", "11"}};
                                    },
                                    kNoRoomInPlace},
                      GrownRoomCase{"UpToAnAllZeroMeta",
                                    [](Bytes& b, const BuiltMap& m, std::int64_t room) {
                                      Put32(b, TagEntry(m, 2) + 8, room + 10 * kSize + m.magic);
                                    },
                                    [](InsertionInput& in, auto&) {
                                      // Ten chunks end at byte 440 of the room, exactly where the
                                      // meta begins. Touching is allowed, overlapping is not.
                                      in.rows = {{true, "0", "10"}};
                                    },
                                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Another tag's last chunk ends in 0xCD bytes right before the fill: the fill is
// cut back before it, and the copies are its bytes as staged.
TEST(LiveBytes, ASourceChunkThatEndsInFillBytesIsCopiedWhole) {
  const auto layout = LastChunkEndingInFillBytes();
  Fixture f(layout);
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  auto request = f.Request({{true, "1", "2"}});
  FromTag(request, f.built, 2);
  const auto written = f.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  const auto& b = f.built.bytes;
  const auto last = Chunk(b, f.built.blockOffsets[2][0], 1);
  // This checks the layout itself: without the four 0xCD bytes at the chunk's end the test would
  // pass without trying anything.
  EXPECT_EQ(std::vector<std::uint8_t>(last.end() - 4, last.end()), (std::vector<std::uint8_t>(4, 0xCD)));
  // The source chunk stays where it lay, its 0xCD bytes with it.
  EXPECT_EQ(Chunk(std::get<Bytes>(written), f.built.blockOffsets[2][0], 1), last);
  ExpectAdded(b, std::get<Bytes>(written), f.built.metaOffsets[0] + kField, f.built.magic,
              PresentThen(b, f.built.blockOffsets[0][0], 4, {last, last}));
}

// The room each way is exact: that many more chunks are accepted, one more is not.
struct RoomCase {
  const char* name;
  friend void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }
  std::function<Bytes()> map;  // none: the layout's own
  // The further chunks that one growth takes, not the total: the chunks already present are
  // subtracted.
  std::int64_t expanding;
  std::int64_t inPlace;
  // The defaults let most cases end after the two numbers. Only a case with another layout and
  // chunk size has to name them.
  std::function<MapLayout()> layout = [] { return VehicleMap(); };
  std::int64_t chunkSize = kSize;
};

class Room : public ::testing::TestWithParam<RoomCase> {};

// The warthog's reflexive has 4 chunks of 16 bytes and its block comes last: the
// map has no fill at all.
MapLayout NoFillTargetLast() {
  MapLayout layout;
  // The ghost has no reflexive, so no block follows the warthog's and the map ends with its last
  // chunk.
  layout.tags = {{"vehi", "objects\\warthog", 0x200, {{kField, 16, 4}}}, {"vehi", "objects\\ghost", 0x200, {}}};
  layout.trailingFill = 0;
  return layout;
}

Bytes GrownVehicleMap() {
  Fixture f;
  f.Stage();
  return std::get<Bytes>(f.Add(f.Request({{true, "1", "1"}})));
}

TEST_P(Room, IsExactEachWay) {
  Fixture f(GetParam().layout());
  if (GetParam().map) testing::WriteFile(f.path, GetParam().map());
  TargetTexts target = f.Staging(0);
  // The size must be the layout's own, here 44 or 16, because both the measured room and the
  // checks count in chunks of this size.
  target.chunkSizeText = std::to_string(GetParam().chunkSize);
  ASSERT_EQ(StageMap(f.copy, target, OpenToStage).refusal, std::nullopt);
  const auto measured = MeasureRoom(target, f.copy);
  ASSERT_TRUE(std::holds_alternative<RoomForChunks>(measured));
  const auto room = std::get<RoomForChunks>(measured);
  EXPECT_EQ(room.expanding, GetParam().expanding);
  EXPECT_EQ(room.inPlace, GetParam().inPlace);
  const auto request = [&](std::int64_t n, bool injectAsNew) {
    auto input = f.Request(CopiesOfChunk0(n));
    input.target = target;
    // The flag decides between the two limits: set, the map grows in any case; clear, a map with
    // the marker is filled in place.
    input.injectAsNew = injectAsNew;
    return CheckInsertion(input, f.copy, f.other);
  };
  const auto accepted = [&](std::int64_t n, bool injectAsNew) {
    return std::holds_alternative<InsertionPlan>(request(n, injectAsNew));
  };
  // Growing, that many chunks take one growth of 65536 bytes, one more takes two.
  const auto growth = [&](std::int64_t n) { return std::get<InsertionPlan>(request(n, true)).growth; };
  // The measured number must agree with what the insertion plans. If the two were worked out
  // differently, a user would be told a number that does not hold.
  EXPECT_EQ(growth(room.expanding), 65536);
  EXPECT_EQ(growth(room.expanding + 1), 131072);
  // Maps without room are skipped. On a fresh map a request without Inject As New simply grows the
  // map, so one chunk more than zero would be accepted there.
  if (room.inPlace > 0) {
    EXPECT_TRUE(accepted(room.inPlace, false));
    EXPECT_FALSE(accepted(room.inPlace + 1, false));
  }
}

// A fill of 3 bytes leaves 65533, which is 1489 whole chunks of 44 bytes. The grown map has five
// chunks present and the same fill of 0x800, so both ways give 1442 - 5 = 1437.
INSTANTIATE_TEST_SUITE_P(Cases, Room,
                         ::testing::Values(
                             // (65536 - 0x800) / 0x2C = 1442 chunks, 4 of them present.
                             RoomCase{"FreshMap", [] { return BuildMap(VehicleMap()).bytes; }, 1438, 0},
                             RoomCase{"ShortFill", [] { return BuildMap(VehicleMap(3)).bytes; }, 1489 - 4, 0},
                             RoomCase{"GrownMapInPlace", GrownVehicleMap, (65536 - 0x800) / kSize - 5,
                                      (65536 - 0x800) / kSize - 5},
                             RoomCase{"NeverGrownButMarked",
                                      [] {
                                        auto b = BuildMap(VehicleMap()).bytes;
                                        // The marker alone makes no room in place, so 0 is
                                        // expected there, while growing takes as many chunks as on
                                        // the fresh map.
                                        b.back() = 0xCE;
                                        return b;
                                      },
                                      1438, 0},
                             // No fill: the marker still takes its two bytes, (65536 - 2) / 16 - 4.
                             RoomCase{"NoFillTheMarkerKeepsItsTwoBytes", nullptr, 4091, 0, NoFillTargetLast, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// A map with no fill at all whose target block comes last: the grown block must
// still leave the marker its two bytes, so exactly that many chunks fit in one
// growth, and one more takes a second.
TEST(Room, TheMarkerKeepsItsTwoBytesWhenTheMapHasNoFill) {
  MapLayout layout;
  layout.tags = {{"vehi", "objects\\warthog", 0x200, {{kField, 16, 4}}}, {"vehi", "objects\\ghost", 0x200, {}}};
  layout.trailingFill = 0;
  Fixture f(layout);
  auto staging = f.Staging(0);
  staging.chunkSizeText = "16";
  ASSERT_EQ(StageMap(f.copy, staging, OpenToStage).refusal, std::nullopt);
  const std::int64_t fits = (65536 - 2) / 16 - 4;  // 4091: the block's own last bytes are no fill
  // With 4091 copies the block is 4095 * 16 = 65520 bytes and leaves 16 of the growth. One copy
  // more makes it 65536, which fills the growth and leaves no place for the marker.
  for (const std::int64_t n : {fits, fits + 1}) {
    auto request = f.Request(CopiesOfChunk0(n));
    request.target = staging;
    request.injectAsNew = true;
    const auto written = f.Add(request);
    ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
    const Bytes& out = std::get<Bytes>(written);
    EXPECT_EQ(out.size(), f.built.bytes.size() + (n == fits ? 65536 : 131072));
    EXPECT_EQ(out[out.size() - 2], 0xCD);
    EXPECT_EQ(out[out.size() - 1], 0xCE);
    EXPECT_EQ(Get32(out, f.built.metaOffsets[0] + kField - 4), 4 + n);
    // The new block starts at the old end and holds the 4 present chunks and the n copies. It may
    // reach up to the last two bytes but not into them.
    const std::int64_t blockEnd = static_cast<std::int64_t>(f.built.bytes.size()) + (4 + n) * 16;
    EXPECT_LE(blockEnd, static_cast<std::int64_t>(out.size()) - 2);
    // The next round needs the map before its growth again, staged anew, so that both counts are
    // measured from the same starting point.
    testing::WriteFile(f.path, f.built.bytes);
    ASSERT_EQ(StageMap(f.copy, staging, OpenToStage).refusal, std::nullopt);
  }
}

}  // namespace
}  // namespace quillmark
