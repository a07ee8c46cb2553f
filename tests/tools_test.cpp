// The chunk viewer's dump text and the number converter.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"
#include "mapimage/signature.h"
#include "tests/support/byte_image.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/chunk_dump.h"
#include "tools/chunk_view.h"
#include "tools/number_converter.h"

namespace quillmark {

namespace {

// Byte values climb by one from `firstByte` and wrap past 255 through the cast. The tenth byte's
// line break replaces its space, so a size of 9 ends in a space and a size of 10 ends in "\r\n".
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

// Each byte holds its own position, so a dumped value tells which position was read. That holds up
// to 256 bytes; beyond it the values repeat.
MemoryBytes Counting(int size) {
  std::vector<std::uint8_t> bytes(size);
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return MemoryBytes(ByteImage::FromBytes(bytes));
}

class DumpLayout : public ::testing::TestWithParam<int> {};

TEST_P(DumpLayout, TenBytesALine) {
  // Chunk 2 of a block at 3 starts at 3 + 2 * size, which is also the first byte's value here. The
  // largest size, 20, covers positions 43 to 62, well inside the 100 bytes.
  const int size = GetParam();
  const auto dump = DumpChunk(Counting(100), 2, 3, size);
  EXPECT_TRUE(dump.complete);
  EXPECT_EQ(dump.text, Expected(size, static_cast<std::uint8_t>(3 + 2 * size)));
}

// The sizes sit around the line break: 9 stops short of it, 10 ends on it, 11 and 12 start a
// second line, and 20 ends on a second break.
INSTANTIATE_TEST_SUITE_P(Sizes, DumpLayout, ::testing::Values(1, 9, 10, 11, 12, 20));

// The text is written out by hand, so a mistake shared by `Expected` and the dump would still
// show.
TEST(Dump, ExactTextOfTwelveBytes) {
  const auto dump = DumpChunk(Counting(100), 0, 0x05, 12);
  EXPECT_EQ(dump.text, "05 06 07 08 09 0A 0B 0C 0D 0E\r\n0F 10 ");
}

// The dump's loop runs while k <= size - 1, which is false at once for 0 and -5. No position is
// tried, so `complete` keeps its initial true.
TEST(Dump, SizeBelowOneIsEmpty) {
  EXPECT_EQ(DumpChunk(Counting(10), 0, 0, 0).text, "");
  EXPECT_EQ(DumpChunk(Counting(10), 0, 0, -5).text, "");
  EXPECT_TRUE(DumpChunk(Counting(10), 0, 0, -5).complete);
}

TEST(Dump, PastTheEndKeepsThePartialDump) {
  // Positions 5, 6 and 7 exist and 8 does not: three bytes are written before the dump stops.
  const auto dump = DumpChunk(Counting(8), 0, 5, 6);
  EXPECT_FALSE(dump.complete);
  EXPECT_EQ(dump.text, "05 06 07 ");
  // The first position, -1, already fails, so the dump stops there and never goes on to position
  // 0, which does exist.
  EXPECT_FALSE(DumpChunk(Counting(8), 0, -1, 2).complete);
  EXPECT_EQ(DumpChunk(Counting(8), 0, -1, 2).text, "");
}

// A conversion's text, or nothing when it was refused with "error".
std::optional<std::string> Converted(const std::variant<Refusal, std::string>& converted) {
  // These checks are EXPECT, not ASSERT, because a fatal assertion needs a function that returns
  // void.
  if (const auto* refusal = std::get_if<Refusal>(&converted)) {
    EXPECT_EQ(refusal->message, kConverterError);
    EXPECT_FALSE(refusal->reason.empty());
    return std::nullopt;
  }
  return std::get<std::string>(converted);
}

TEST(Converter, ApplyVert) {
  EXPECT_EQ(ApplyVert("AABBCCDD"), "DDCCBBAA");
  // The text counts as eight digits, 00000ABC, whose pairs 00 00 0A BC are then reversed.
  EXPECT_EQ(ApplyVert("ABC"), "BC0A0000");
  EXPECT_EQ(ApplyVert(""), "00000000");
  // Of more than eight digits only the last eight count: 12CD34EF becomes EF34CD12.
  EXPECT_EQ(ApplyVert("AB12CD34EF"), "EF34CD12");
  EXPECT_EQ(ApplyVert(ApplyVert("12345678")), "12345678");
  EXPECT_EQ(Converted(ToDec(ApplyVert("FF000000"))), "255");
}

struct ConversionCase {
  const char* name;
  // googletest finds this overload by argument-dependent lookup and prints a failing case by its
  // name.
  friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
  const char* text;
  // Both results come from the same `text`, read once as decimal for `hex` and once as hexadecimal
  // for `dec`. An empty optional means that the conversion must be refused.
  std::optional<std::string> hex;
  std::optional<std::string> dec;
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, ApplyHexAndToDec) {
  EXPECT_EQ(Converted(ApplyHex(GetParam().text)), GetParam().hex);
  EXPECT_EQ(Converted(ToDec(GetParam().text)), GetParam().dec);
}

// "255" shows the two readings side by side: decimal 255 is FF, while hexadecimal 255 is 2 * 256 +
// 5 * 16 + 5 = 597. Text that isn't hexadecimal, such as "G" or "-1", gives "0" from `ToDec` and
// no refusal. The names become part of the test names, so they must be unique and hold only
// letters and digits.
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
  // 256 F digits make 2^1024 - 1, just beyond the largest finite double.
  EXPECT_EQ(std::get<Refusal>(ToDec(std::string(256, 'F'))).reason,
            "it ends in 256 or more hexadecimal digits, too many for a number");
  // The way back loses the sign: -1 becomes FFFFFFFF, which `ToDec` reads as unsigned.
  EXPECT_EQ(Converted(ToDec(*Converted(ApplyHex("-1")))), "4294967295");
  EXPECT_EQ(std::get<Refusal>(ApplyHex("2147483648")).reason, "\"2147483648\" lies outside -2147483648 to 2147483647");
}

}  // namespace
// A map cut short on disk after it was opened: every reader of it refuses with the
// length the file has now, instead of giving a shorter answer as if it were whole.
struct CutShortCase {
  const char* name;
  friend void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }
  // Gives the file's new length in bytes, worked out from the built map's offsets so that the cut
  // follows a change of layout.
  std::function<std::int64_t(const testing::BuiltMap&)> cutAt;
  // Brings readers with different result types to one form: the refusal, or nothing when the read
  // went through.
  std::function<std::optional<Refusal>(const MapSource&, const testing::BuiltMap&)> read;
};

class MapCutShort : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(MapCutShort, IsARefusalOfEveryReader) {
  const auto built = testing::BuildMap(testing::DemoMapLayout());
  testing::TempDir dir;
  const std::string path = dir.Write("demo.map", built.bytes);
  MapSource map;
  // The map has to be opened while the file is whole; cutting it first would test the opening
  // instead of the readers.
  ASSERT_EQ(OpenMapFile(map, path), std::nullopt);
  const std::int64_t cut = GetParam().cutAt(built);
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(cut));
  const auto refusal = GetParam().read(map, built);
  // Fatal, because the next check dereferences the refusal.
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->reason.find("cut short to " + std::to_string(cut) + " bytes"), std::string::npos)
      << refusal->message << ": " << refusal->reason;
}

// Returns a copy, so the refusal outlives a temporary `result`.
template <typename Value>
std::optional<Refusal> RefusalOf(const std::variant<Refusal, Value>& result) {
  if (const auto* refusal = std::get_if<Refusal>(&result)) return *refusal;
  return std::nullopt;
}

// The first chunk of the warthog's seats, as the Chunk View reads it from `bytes`.
std::optional<Refusal> ViewFirstSeat(const MapBytes& bytes, const MapSource& map, const testing::BuiltMap& b) {
  ChunkViewInput view;
  // This source finds the block through the tag's pointer field, so `stagedBlock` can stay empty.
  view.source = ChunkSource::OtherTag;
  view.chunkNumber = 0;
  view.texts = {true, "demo.map", NumberToHex(b.metaOffsets[0]), "240", "176", map.magic};
  // For this source the viewer takes the tag from `otherTagText`, not from `texts.tagText`.
  view.otherTagText = view.texts.tagText;
  // The empty `MapSource` is enough, since the other map is consulted only for
  // `ChunkSource::OtherMap`.
  return ViewChunk(view, bytes, MapSource{}).refusal;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, MapCutShort,
    ::testing::Values(
        CutShortCase{"TheTagList", [](const auto& b) { return b.metaOffsets.back() + 8; },
                     [](const MapSource& map, const auto&) { return RefusalOf(ListTags(map, "vehi")); }},
        CutShortCase{"ATagName", [](const auto& b) { return b.metaOffsets.back() + 8; },
                     [](const MapSource& map, const auto&) -> std::optional<Refusal> {
                       auto name = ReadTagName(map, 0);
                       if (const auto* refusal = std::get_if<Refusal>(&name)) return *refusal;
                       return std::nullopt;
                     }},
        CutShortCase{"TheFinder", [](const auto& b) { return b.metaOffsets[0] + 16; },
                     [](const MapSource& map, const auto& b) -> std::optional<Refusal> {
                       auto found = FindTagReflexives(map, NumberToHex(b.metaOffsets[0]));
                       if (const auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
                       return std::nullopt;
                     }},
        CutShortCase{"TheSignature", [](const auto& b) { return b.metaOffsets[0] + 16; },
                     [](const MapSource& map, const auto&) -> std::optional<Refusal> {
                       auto signature = ComputeSignatureOrWhy(*map.bytes, map.size());
                       // The signature's failure is a bare string, wrapped with an empty message
                       // because the test checks only the reason.
                       if (const auto* reason = std::get_if<std::string>(&signature)) return Refusal("", *reason);
                       return std::nullopt;
                     }},
        CutShortCase{"TheChunkView", [](const auto& b) { return b.blockOffsets[0][0] + 8; },
                     [](const MapSource& map, const auto& b) { return ViewFirstSeat(*map.bytes, map, b); }},
        // The window's view of the working copy: the map, then zeros to the image's size.
        CutShortCase{"TheChunkViewOfTheZeroExtendedCopy", [](const auto& b) { return b.blockOffsets[0][0] + 8; },
                     [](const MapSource& map, const auto& b) {
                       // Zeros past the map's end could pass for real bytes here, so the cut must
                       // still come through the wrapper as a refusal.
                       return ViewFirstSeat(ZeroExtendedBytes(map.bytes, kOutputImageSize), map, b);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace quillmark
