// The chunk viewer's dump text, the number converter and the reflexive finder.
#include <gtest/gtest.h>

#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tools/chunk_dump.h"
#include "tools/number_converter.h"
#include "tools/reflexive_finder.h"

namespace quillmark {

void PrintTo(const FoundReflexive& found, std::ostream* out) {
  *out << SummaryOf(found) << " at " << found.blockOffset;
  if (found.inside) *out << ", in chunk " << found.inside->chunk << " of " << found.inside->fieldOffset;
}

namespace {

std::string Expected(int size, std::uint8_t firstByte = 0) {
  std::string text;
  for (int k = 0; k < size; ++k) {
    static const char digits[] = "0123456789ABCDEF";
    const auto b = static_cast<std::uint8_t>(firstByte + k);
    text += digits[b >> 4];
    text += digits[b & 15];
    text += (k + 1) % 10 == 0 ? "\r\n" : " ";
  }
  return text;
}

MemoryBytes Counting(int size) {
  std::vector<std::uint8_t> bytes(size);
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return MemoryBytes(ByteImage::FromBytes(bytes));
}

class DumpLayout : public ::testing::TestWithParam<int> {};

TEST_P(DumpLayout, TenBytesALine) {
  const int size = GetParam();
  const auto dump = DumpChunk(Counting(100), 2, 3, size);
  EXPECT_TRUE(dump.complete);
  EXPECT_EQ(dump.text, Expected(size, static_cast<std::uint8_t>(3 + 2 * size)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DumpLayout, ::testing::Values(1, 9, 10, 11, 12, 20));

TEST(Dump, ExactTextOfTwelveBytes) {
  const auto dump = DumpChunk(Counting(100), 0, 0x05, 12);
  EXPECT_EQ(dump.text, "05 06 07 08 09 0A 0B 0C 0D 0E\r\n0F 10 ");
}

TEST(Dump, SizeBelowOneIsEmpty) {
  EXPECT_EQ(DumpChunk(Counting(10), 0, 0, 0).text, "");
  EXPECT_EQ(DumpChunk(Counting(10), 0, 0, -5).text, "");
  EXPECT_TRUE(DumpChunk(Counting(10), 0, 0, -5).complete);
}

TEST(Dump, PastTheEndKeepsThePartialDump) {
  const auto dump = DumpChunk(Counting(8), 0, 5, 6);
  EXPECT_FALSE(dump.complete);
  EXPECT_EQ(dump.text, "05 06 07 ");
  EXPECT_FALSE(DumpChunk(Counting(8), 0, -1, 2).complete);
  EXPECT_EQ(DumpChunk(Counting(8), 0, -1, 2).text, "");
}

// A conversion's text, or nothing when it was refused with "error".
std::optional<std::string> Converted(const std::variant<Refusal, std::string>& converted) {
  if (const auto* refusal = std::get_if<Refusal>(&converted)) {
    EXPECT_EQ(refusal->message, kConverterError);
    EXPECT_FALSE(refusal->reason.empty());
    return std::nullopt;
  }
  return std::get<std::string>(converted);
}

TEST(Converter, ApplyVert) {
  EXPECT_EQ(ApplyVert("AABBCCDD"), "DDCCBBAA");
  EXPECT_EQ(ApplyVert("ABC"), "BC0A0000");
  EXPECT_EQ(ApplyVert(""), "00000000");
  EXPECT_EQ(ApplyVert("AB12CD34EF"), "EF34CD12");
  EXPECT_EQ(ApplyVert(ApplyVert("12345678")), "12345678");
  EXPECT_EQ(Converted(ToDec(ApplyVert("FF000000"))), "255");
}

struct ConversionCase {
  const char* name;
  friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
  const char* text;
  std::optional<std::string> hex;
  std::optional<std::string> dec;
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, ApplyHexAndToDec) {
  EXPECT_EQ(Converted(ApplyHex(GetParam().text)), GetParam().hex);
  EXPECT_EQ(Converted(ToDec(GetParam().text)), GetParam().dec);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Conversions,
    ::testing::Values(ConversionCase{"FF", "FF", std::nullopt, "255"},
                      ConversionCase{"LowerFF", "ff", std::nullopt, "255"},
                      ConversionCase{"Empty", "", std::nullopt, "0"}, ConversionCase{"G", "G", std::nullopt, "0"},
                      ConversionCase{"Number255", "255", "FF", "597"}, ConversionCase{"Zero", "0", "0", "0"},
                      ConversionCase{"MinusOne", "-1", "FFFFFFFF", "0"},
                      ConversionCase{"HalfToEvenDown", "2.5", "2", "0"},
                      ConversionCase{"HalfToEvenUp", "3.5", "4", "0"},
                      ConversionCase{"Largest", "2147483647", "7FFFFFFF", "142929835591"},
                      ConversionCase{"TooLarge", "2147483648", std::nullopt, "142929835592"},
                      ConversionCase{"Smallest", "-2147483648", "80000000", "0"},
                      ConversionCase{"AllOnes", "FFFFFFFF", std::nullopt, "4294967295"},
                      ConversionCase{"SixteenF", "FFFFFFFFFFFFFFFF", std::nullopt, "1.84467440737096E+19"},
                      ConversionCase{"TenToFifteen", "38D7EA4C68000", std::nullopt, "1E+15"},
                      ConversionCase{"BelowTenToFifteen", "38D7EA4C67FFF", std::nullopt, "999999999999999"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Converter, TooManyDigitsFails) {
  EXPECT_EQ(std::get<Refusal>(ToDec(std::string(256, 'F'))).reason,
            "it ends in 256 or more hexadecimal digits, too many for a number");
  EXPECT_EQ(Converted(ToDec(*Converted(ApplyHex("-1")))), "4294967295");
  EXPECT_EQ(std::get<Refusal>(ApplyHex("2147483648")).reason, "\"2147483648\" lies outside -2147483648 to 2147483647");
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
};

// A map whose first tag has a meta of the row's size with only the row's fields
// set; the second tag's meta follows it.
testing::BuiltMap MapWithMeta(const FinderCase& row) {
  testing::MapLayout layout;
  layout.tags = {{"vehi", "objects\\a", row.metaSize, {}}, {"vehi", "objects\\b", 64, {}}};
  auto built = testing::BuildMap(layout);
  const std::int64_t meta = built.metaOffsets[0];
  for (const MetaField& f : row.fields) {
    testing::Put32(built.bytes, meta + f.fieldOffset - 4, f.count);
    testing::Put32(built.bytes, meta + f.fieldOffset, meta + f.block + built.magic);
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
  const MemoryBytes bytes(ByteImage::FromBytes(built.bytes));
  EXPECT_EQ(FindReflexivesInMeta(bytes, built.magic, meta, row.metaSize), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Finder,
    ::testing::Values(
        // Three blocks behind the fields, the last one ending at the meta's end.
        FinderCase{"SeveralWithKnownSizes",
                   0x200,
                   {{8, 4, 0x100}, {16, 2, 0x180}, {28, 3, 0x1D0}},
                   {{8, 4, 0x100, 32, true}, {16, 2, 0x180, 40, true}, {28, 3, 0x1D0, 16, true}}},
        FinderCase{"AnUnevenGapIsABound", 0x10A, {{8, 3, 0x100}}, {{8, 3, 0x100, 3, false}}},
        FinderCase{"AnEmptyReflexiveIsNotReported", 0x200, {{8, 0, 0x100}, {16, 2, 0x180}}, {{16, 2, 0x180, 64, true}}},
        // A reflexive whose count and pointer lie in chunk 2 of another (0x180 to 0x1BF).
        FinderCase{"ANestedReflexive",
                   0x1E0,
                   {{8, 3, 0x100}, {0x18C, 2, 0x1C0}},
                   {{8, 3, 0x100, 64, true}, {0x18C, 2, 0x1C0, 16, true, ChunkOfReflexive{8, 2}}}},
        FinderCase{"APointerJustOutsideTheMeta", 0x200, {{8, 1, 0x200}, {16, 1, -1}}, {}},
        FinderCase{"ACountOf65536", 0x200, {{8, 65536, 0x100}}, {}},
        FinderCase{"TheLargestCount", 0x100 + 65535, {{8, 65535, 0x100}}, {{8, 65535, 0x100, 1, true}}},
        FinderCase{"ABlockThatRunsPastTheMetaEnd", 0x200, {{8, 5, 0x1FC}}, {}},
        // Offset takes 16-bit numbers: a field beyond 32764 is not looked at.
        FinderCase{
            "FieldsUpTo32764", 0x8100, {{32764, 1, 0x8000}, {32772, 1, 0x8080}}, {{32764, 1, 0x8000, 256, true}}},
        // Two chunks cannot lie in the one byte before the next block: that field is
        // no reflexive, and its block's start bounds no other.
        FinderCase{"ABlockWithoutRoomForItsChunks",
                   0x200,
                   {{8, 2, 0x100}, {16, 1, 0x101}, {24, 1, 0x180}},
                   {{16, 1, 0x101, 0x7F, true}, {24, 1, 0x180, 0x80, true}}},
        // The crowded one in the middle goes; the one before it then has room.
        FinderCase{"ACrowdedNeighbourTakesNoRoom",
                   200,
                   {{4, 10, 100}, {12, 10, 105}, {20, 1, 110}},
                   {{4, 10, 100, 1, true}, {20, 1, 110, 90, true}}},
        // Blocks at the meta's start would hold their own count and pointer.
        FinderCase{"ChunksOverTheirOwnFields", 0x200, {{4, 1, 0}, {12, 1, 0}, {20, 1, 0}}, {}},
        // Each lies in the other's chunk: both say so, and nothing loops.
        FinderCase{"NestedInEachOther",
                   0x200,
                   {{0x18C, 1, 0x100}, {0x10C, 1, 0x180}},
                   {{0x10C, 1, 0x180, 0x80, true, ChunkOfReflexive{0x18C, 0}},
                    {0x18C, 1, 0x100, 0x80, true, ChunkOfReflexive{0x10C, 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Finder, FindsTheDemoVehiclesReflexives) {
  const auto built = testing::BuildMap(testing::DemoMapLayout());
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto found = FindTagReflexives(map, "960 - WARTHOG");
  ASSERT_TRUE(std::holds_alternative<std::vector<FoundReflexive>>(found));
  std::vector<std::string> lines;
  for (const auto& reflexive : std::get<std::vector<FoundReflexive>>(found)) lines.push_back(SummaryOf(reflexive));
  EXPECT_EQ(lines, (std::vector<std::string>{"240: 4 chunks of 176 bytes", "312: 2 chunks of 32 bytes"}));
}

TEST(Finder, RefusesATagTheIndexDoesNotList) {
  const auto built = testing::BuildMap(testing::DemoMapLayout());
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto found = FindTagReflexives(map, "961");
  ASSERT_TRUE(std::holds_alternative<Refusal>(found));
  EXPECT_EQ(std::get<Refusal>(found),
            Refusal("Check File Loaded or Vehical Meta Offset Value",
                    "no tag of the map's index has its meta at 961: choose a tag from the tag list"));
}

TEST(Finder, RefusesAMetaThatRunsPastTheMapEnd) {
  auto built = testing::BuildMap(testing::DemoMapLayout());
  testing::Put32(built.bytes, built.indexOffset + 32 + std::int64_t{12} * 3 + 12,
                 0x7FFFFF);  // the first tag's meta size
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto found = FindTagReflexives(map, "960");
  ASSERT_TRUE(std::holds_alternative<Refusal>(found));
  EXPECT_EQ(std::get<Refusal>(found).reason,
            "the tag's meta, 8388607 bytes from 2400, runs past the end of the map, which has 8804 bytes");
}

// The scan of every tag finds what the scan of each finds, a meta that runs past
// the map's end giving none.
TEST(Finder, EveryTagAtOnceFindsWhatEachTagFinds) {
  testing::MapLayout layout = testing::DemoMapLayout();
  layout.tags.push_back({"vehi", "objects\\last", 0x200, {{0xF0, 0xB0, 2}}});
  auto built = testing::BuildMap(layout);
  testing::Put32(built.bytes, built.indexOffset + 32 + std::int64_t{12} * 3 + std::int64_t{16} * 5 + 12,
                 0x7FFFFF);  // the last tag's meta size
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  const auto every = FindReflexivesOfEveryTag(map);
  ASSERT_EQ(every.size(), map.tags.size());
  for (std::size_t t = 0; t + 1 < map.tags.size(); ++t) {
    const auto& tag = map.tags[t];
    EXPECT_EQ(every[t], FindReflexivesInMeta(*map.bytes, map.magic, tag.metaOffset, tag.metaSize)) << t;
  }
  EXPECT_EQ(every[0].size(), 2u);
  EXPECT_TRUE(every.back().empty());
}

// Metas over many windows of the scan, one of them larger than a window.
TEST(Finder, EveryTagAtOnceReadsAcrossItsWindows) {
  testing::MapLayout layout = testing::LargeMapLayout(3000, false, 0, 4);
  for (auto& tag : layout.tags) {
    tag.metaSize = 2048;
    tag.reflexives = {{0xF0, 0xB0, 4}, {0x138, 0x20, 2}};
  }
  layout.tags[1500].metaSize = 3 << 19;
  layout.blocksInMetas = true;
  const auto built = testing::BuildMap(layout);
  MapSource map;
  ASSERT_FALSE(LoadMapBytes(map, ByteImage::FromBytes(built.bytes)));
  ASSERT_GT(built.bytes.size(), std::size_t{8} << 20);
  const auto every = FindReflexivesOfEveryTag(map);
  ASSERT_EQ(every.size(), map.tags.size());
  for (std::size_t t = 0; t < map.tags.size(); ++t) {
    const auto& tag = map.tags[t];
    ASSERT_EQ(every[t], FindReflexivesInMeta(*map.bytes, map.magic, tag.metaOffset, tag.metaSize)) << t;
    ASSERT_EQ(every[t].size(), 2u) << t;
  }
}

TEST(Finder, SummaryMarksABound) {
  EXPECT_EQ(SummaryOf({240, 1, 0, 7, false, std::nullopt}), "240: 1 chunk of at most 7 bytes");
  EXPECT_EQ(SummaryOf({8, 2, 0, 1, true, std::nullopt}), "8: 2 chunks of 1 byte");
}

}  // namespace
}  // namespace quillmark
