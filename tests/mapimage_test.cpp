// Byte images, value codecs and map sources.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "mapimage/codecs.h"
#include "mapimage/map_bytes.h"
#include "mapimage/map_source.h"
#include "mapimage/signature.h"
#include "tests/support/byte_image.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

// The tag list as the window's items, or nothing and a failure where it was refused.
std::vector<std::string> Listed(const MapSource& source, std::string_view classCode) {
  // The helper returns a value, so it cannot use gtest's ASSERT macros, which return void. A
  // refusal is recorded with ADD_FAILURE and an empty list goes back, so a test that expects an
  // empty list still fails when the listing was refused.
  auto listed = ListTags(source, classCode);
  if (auto* refusal = std::get_if<Refusal>(&listed)) {
    ADD_FAILURE() << refusal->message << ": " << refusal->reason;
    return {};
  }
  const TagList& tags = std::get<TagList>(listed);
  std::vector<std::string> items;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // The name is upper-cased for the list alone. A tag at 0xAB whose last name piece is "Crate"
    // becomes "AB - CRATE", the form OffsetPart takes apart again.
    items.push_back(DisplayHex(tags[i].metaOffset) + " - " + UpperAscii(tags[i].name));
  }
  return items;
}

// The number k counts through the whole index, whatever the class. A refusal is turned into text,
// so that a failed EXPECT_EQ prints the reason beside the name that was wanted.
std::string NameOf(const MapSource& source, std::int64_t k) {
  auto name = ReadTagName(source, k);
  if (auto* refusal = std::get_if<Refusal>(&name)) return "refused: " + refusal->reason;
  return std::get<std::string>(name);
}

using testing::BuildMap;
using testing::MapLayout;

struct HexCase {
  const char* name;
  // gtest finds this through argument-dependent lookup and prints the case's name instead of a
  // dump of the struct's bytes.
  friend void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }
  std::string text;
  // An empty optional means the conversion fails. That differs from 0.0, which is the result for
  // empty text and for short text that is not hex.
  std::optional<double> value;
};

class HexToNumberTest : public ::testing::TestWithParam<HexCase> {};

// Exact equality of doubles is sound here, because each finite value in the table is a whole
// number below 2^53.
TEST_P(HexToNumberTest, Converts) { EXPECT_EQ(HexToNumber(GetParam().text), GetParam().value); }

// Two limits meet in these rows. Up to 255 hex digits are taken and 256 fail, even behind a G: "G"
// with 255 digits gives 0, "G" with 256 zeros fails. Separately, 32767 characters of any kind are
// accepted and 32768 are not. Text that is not hex gives 0 while it stays within both limits.
INSTANTIATE_TEST_SUITE_P(Cases, HexToNumberTest,
                         ::testing::Values(HexCase{"Empty", "", 0.0}, HexCase{"LowerCase", "ff", 255.0},
                                           HexCase{"UpperCase", "FF", 255.0},
                                           HexCase{"AllOnes", "FFFFFFFF", 4294967295.0},
                                           HexCase{"LeadingZeros", "000000AB", 171.0}, HexCase{"NotHex", "1G", 0.0},
                                           HexCase{"LeadingBlank", " 12", 0.0}, HexCase{"MinusSign", "-1", 0.0},
                                           HexCase{"TwoHundredFiftySixDigitsFail", std::string(256, 'F'), std::nullopt},
                                           HexCase{"NonHexBeforeLimitStillZero", "G" + std::string(255, 'F'), 0.0},
                                           HexCase{"NonHexAfterLimitFails", "G" + std::string(256, '0'), std::nullopt},
                                           HexCase{"TooLongFails", std::string(32768, 'G'), std::nullopt},
                                           HexCase{"LongestAllowedNotHex", std::string(32767, 'G'), 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// 255 digits are the most a double can hold: 16^255 is 2^1020, about 1.1e307, while 256 F digits
// would round up to 2^1024 and overflow.
TEST(Codecs, HexToNumberTakes255Digits) {
  const auto value = HexToNumber(std::string(255, 'F'));
  ASSERT_TRUE(value.has_value());
  EXPECT_GT(*value, 1e306);
}

// A negative number is written as its 32-bit two's complement, so -256 gives FFFFFF00. A positive
// one keeps all its digits, even past 32 bits: 2^32 gives nine digits.
TEST(Codecs, NumberToHex) {
  EXPECT_EQ(NumberToHex(0), "0");
  EXPECT_EQ(NumberToHex(10), "A");
  EXPECT_EQ(NumberToHex(255), "FF");
  EXPECT_EQ(NumberToHex(4294967295), "FFFFFFFF");
  EXPECT_EQ(NumberToHex(std::int64_t{1} << 32), "100000000");
  EXPECT_EQ(NumberToHex(-1), "FFFFFFFF");
  EXPECT_EQ(NumberToHex(-256), "FFFFFF00");
}

TEST(Codecs, DisplayHex) {
  EXPECT_EQ(DisplayHex(0), "0");
  EXPECT_EQ(DisplayHex(171), "AB");
  EXPECT_EQ(DisplayHex(-1), "FFFFFFFF");
  EXPECT_EQ(DisplayHex(-256), "FFFFFF00");
  EXPECT_EQ(DisplayHex(2147483647), "7FFFFFFF");
  EXPECT_EQ(DisplayHex(2147483648), "80000000");
  // Unlike NumberToHex, DisplayHex keeps the low 32 bits of a number this large: 2^32 + 0x1A loses
  // its top digit and shows as 1A padded to eight digits. Small numbers such as 171 get no
  // padding.
  EXPECT_EQ(DisplayHex((std::int64_t{1} << 32) + 0x1A), "0000001A");
}

// The text is brought to eight digits before its byte pairs are reversed. Short text gets zeros on
// the left: "1A2B" is 00 00 1A 2B, then 2B 1A 00 00. Longer text keeps its last eight digits, so
// the leading A of "A1B2C3D4E" is dropped. Letter case is kept, and for eight digits a second swap
// restores the first text.
TEST(Codecs, SwapHex32) {
  EXPECT_EQ(SwapHex32("1A2B"), "2B1A0000");
  EXPECT_EQ(SwapHex32("AABBCCDD"), "DDCCBBAA");
  EXPECT_EQ(SwapHex32(""), "00000000");
  EXPECT_EQ(SwapHex32("A1B2C3D4E"), "4E3D2C1B");
  EXPECT_EQ(SwapHex32("00a0"), "a0000000");
  EXPECT_EQ(SwapHex32(SwapHex32("12345678")), "12345678");
}

// Halves round to the even neighbour: 12.5 gives 12, 13.5 gives 14 and .5 gives 0. The range is
// checked after rounding, blanks around the number are accepted, and a lone point or a hex prefix
// is refused.
TEST(Codecs, DecimalBoxes) {
  EXPECT_EQ(ParseInt16("12.5"), 12);
  EXPECT_EQ(ParseInt16("13.5"), 14);
  EXPECT_EQ(ParseInt16(" -32768 "), -32768);
  EXPECT_EQ(ParseInt16("32767"), 32767);
  EXPECT_EQ(ParseInt16("32767.5"), std::nullopt);  // rounds to 32768
  EXPECT_EQ(ParseInt16("40000"), std::nullopt);
  EXPECT_EQ(ParseInt16("0x10"), std::nullopt);
  EXPECT_EQ(ParseInt16(""), std::nullopt);
  EXPECT_EQ(ParseInt16("."), std::nullopt);
  EXPECT_EQ(ParseInt16(".5"), 0);
  // ParseWholeNumber does not round. A decimal point is refused even where the fraction is zero,
  // as in "1.0".
  EXPECT_EQ(ParseWholeNumber("44"), 44);
  EXPECT_EQ(ParseWholeNumber("-1"), -1);
  EXPECT_EQ(ParseWholeNumber("44.5"), std::nullopt);
  EXPECT_EQ(ParseWholeNumber("1.0"), std::nullopt);
  EXPECT_EQ(ParseWholeNumber("Chunk #"), std::nullopt);
}

// The cut is at the first dash that has a blank on both sides, so a name may itself contain " - ".
// Text without that separator comes back whole, which is why "1A-2B" is unchanged.
TEST(Codecs, ListTexts) {
  EXPECT_EQ(OffsetPart("1A2B0 - CRATE"), "1A2B0");
  EXPECT_EQ(OffsetPart("1A2B0 - A - B"), "1A2B0");
  EXPECT_EQ(OffsetPart(" - CRATE"), "");
  EXPECT_EQ(OffsetPart("1A-2B"), "1A-2B");
  EXPECT_EQ(OffsetPart("Meta Off Set"), "Meta Off Set");
}

TEST(ByteImage, ReadsBothByteOrders) {
  const auto image = ByteImage::FromBytes({0xAB, 0x00, 0x00, 0x00});
  EXPECT_EQ(image.ReadUInt32(0, true), 171);
  EXPECT_EQ(image.ReadUInt32(0, false), 0xAB000000);
  EXPECT_EQ(image.ReadUInt16(0, true), 171);
  EXPECT_EQ(image.ReadUInt16(0, false), 0xAB00);
  // The result type must be wider than a signed 32-bit integer: four 0xFF bytes read as
  // 4294967295, not as -1.
  EXPECT_EQ(ByteImage::FromBytes({0xFF, 0xFF, 0xFF, 0xFF}).ReadUInt32(0), 4294967295);
  // The whole field has to fit. Four bytes from position 1 would need position 4, one past the
  // end, so there is no value rather than a partial one.
  EXPECT_EQ(image.ReadUInt32(1), std::nullopt);
  EXPECT_EQ(image.ReadUInt16(-1), std::nullopt);
}

// The trailing fill, read a piece at a time from the end, over fills longer than
// one piece as well.
TEST(MapBytes, MeasureTrailingFill) {
  const auto measure = [](const std::vector<std::uint8_t>& bytes, std::int64_t end) {
    return MeasureTrailingFill(MemoryBytes(ByteImage::FromBytes(bytes)), end);
  };
  EXPECT_EQ(measure({1, 0xCD, 0xCD, 0xCD, 0xCD}, 5), 4);  // stops at position 0
  EXPECT_EQ(measure({1, 7, 0xCD, 0xCD, 0xCD}, 5), 3);
  EXPECT_EQ(measure({1, 7, 7, 0xCD, 0xCD}, 5), 2);  // the last two bytes count whatever they hold
  // The last byte counts although it is 0, and the rest is 0xCD down to position 0. With no other
  // byte to end the fill, there is no length to give.
  EXPECT_EQ(measure({0xCD, 0xCD, 0xCD, 0}, 4), std::nullopt);
  // Both bytes belong to the last two, which count whatever they hold, so here too nothing is left
  // in front to end the fill.
  EXPECT_EQ(measure({1, 2}, 2), std::nullopt);
  std::vector<std::uint8_t> long_fill(700000, 0xCD);
  long_fill[12345] = 0;
  // The zero at 12345 ends the fill, which therefore starts at 12346 and is 687654 bytes long.
  EXPECT_EQ(measure(long_fill, 700000), 700000 - 12346);
}

// A file is read on the descriptor opened at first, never past the length it had
// then, and a FIFO in a map's place is refused without waiting for a writer.
TEST(MapBytes, FileBytesReadsOnlyWhatWasChecked) {
  testing::TempDir dir;
  const std::string path = dir.Write("a.map", {1, 2, 3, 4, 5, 6, 7, 8});
  auto opened = FileBytes::Open(path, kMapFileUnreadable);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<FileBytes>>(opened));
  const auto& bytes = *std::get<std::shared_ptr<FileBytes>>(opened);
  EXPECT_EQ(bytes.size(), 8);
  EXPECT_EQ(bytes.ReadUInt32(4), 0x08070605);
  testing::WriteFile(path + ".longer", std::vector<std::uint8_t>(100, 9));
  // The rename puts another file at the path, while the open descriptor stays with the first one.
  // The reads below must still give its bytes, and position 8 must stay out of reach although the
  // file now at the path has 100 bytes.
  std::filesystem::rename(path + ".longer", path);  // replaced: the descriptor keeps the first
  EXPECT_EQ(bytes.ReadUInt32(0), 0x04030201);
  EXPECT_EQ(bytes.ReadByte(8), std::nullopt);
  // Creation is asserted so that the refusal below is about a FIFO that exists, not about a
  // missing file. The reason is compared as well, since both would carry the same message.
  ASSERT_EQ(::mkfifo(dir.File("fifo.map").c_str(), 0600), 0);
  const auto fifo = FileBytes::Open(dir.File("fifo.map"), kMapFileUnreadable);
  ASSERT_TRUE(std::holds_alternative<Refusal>(fifo));
  EXPECT_EQ(std::get<Refusal>(fifo).reason, dir.File("fifo.map") + ": not a regular file");
}

TEST(ByteImage, LargeImageIsZeroAndCheap) {
  const ByteImage image(70'000'001);
  EXPECT_EQ(image.size(), 70'000'001);
  EXPECT_EQ(image.ReadByte(70'000'000), 0);
  EXPECT_EQ(image.ReadByte(70'000'001), std::nullopt);
}

// The weap tag at index 1 sits between the vehi tags at 0, 2 and 3, so a position in a class list
// differs from a position in the index. The names cover several folders, no folder at all, and
// mixed case.
MapLayout TwoClassMap() {
  MapLayout layout;
  layout.tags = {{"vehi", "objects\\vehicles\\warthog\\warthog", 64, {}},
                 {"weap", "weapons\\rifle", 64, {}},
                 {"vehi", "lights", 64, {}},
                 {"vehi", "scenery\\boxes\\Crate", 64, {}}};
  return layout;
}

TEST(MapSource, ListsTagsOfOneClassInIndexOrder) {
  const auto built = BuildMap(TwoClassMap());
  MapSource source;
  ASSERT_EQ(LoadMapBytes(source, ByteImage::FromBytes(built.bytes)), std::nullopt);
  EXPECT_EQ(source.magic, built.magic);
  const auto items = Listed(source, "vehi");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], DisplayHex(built.metaOffsets[0]) + " - WARTHOG");
  EXPECT_EQ(items[1], DisplayHex(built.metaOffsets[2]) + " - LIGHTS");
  EXPECT_EQ(items[2], DisplayHex(built.metaOffsets[3]) + " - CRATE");
  // Class codes are matched with their case. An unknown class gives an empty list, not a refusal.
  EXPECT_TRUE(Listed(source, "VEHI").empty());
  EXPECT_TRUE(Listed(source, "bipd").empty());
  EXPECT_EQ(Listed(source, "weap").size(), 1u);
  EXPECT_EQ(NameOf(source, 3), "Crate");
  // The map has four tags, so 4 is one past the last index. It gives an empty name and no refusal.
  EXPECT_EQ(NameOf(source, 4), "");
}

// With full names, each tag's last piece is the one a list of last pieces gives,
// also where the full name is cut at kLongestTagName bytes and its last piece lies
// beyond the cut; the names are those of the listed tags, in the index's order.
TEST(MapSource, ListsFullNamesWithTheirLastPieces) {
  auto layout = TwoClassMap();
  // The cut falls among the d's, before the backslash. The full name therefore holds no separator,
  // and "tail" can come only from the uncut name.
  const std::string longName = std::string(kLongestTagName + 10, 'd') + "\\tail";
  layout.tags.push_back({"vehi", longName, 64, {}});
  const auto built = BuildMap(layout);
  MapSource source;
  ASSERT_EQ(LoadMapBytes(source, ByteImage::FromBytes(built.bytes)), std::nullopt);
  const auto pieces = ListTags(source, "vehi");
  const auto full = ListTags(source, "vehi", TagNames::AndFullNames);
  ASSERT_TRUE(std::holds_alternative<TagList>(pieces) && std::holds_alternative<TagList>(full));
  const TagList& byPiece = std::get<TagList>(pieces);
  const TagList& byName = std::get<TagList>(full);
  ASSERT_EQ(byName.size(), 4u);
  ASSERT_EQ(byPiece.size(), byName.size());
  const std::vector<std::string> wanted = {"objects\\vehicles\\warthog\\warthog", "lights", "scenery\\boxes\\Crate",
                                           longName.substr(0, kLongestTagName)};
  for (std::size_t i = 0; i < byName.size(); ++i) {
    EXPECT_EQ(byName[i].fullName, wanted[i]);
    EXPECT_EQ(byName[i].name, byPiece[i].name);
    EXPECT_EQ(byName[i].metaOffset, byPiece[i].metaOffset);
    // Full names are filled in on request; a plain listing leaves them empty.
    EXPECT_EQ(byPiece[i].fullName, "");
  }
  EXPECT_EQ(byName[3].name, "tail");
  // The entry's index is its place in the whole map, 4, although it is fourth in this list: the
  // weap tag counts.
  EXPECT_EQ(byName[3].index, 4u);
}

TEST(MapSource, NegativeMagicAndRunsOfZeros) {
  auto layout = TwoClassMap();
  layout.magic = -0x100;
  auto built = BuildMap(layout);
  MapSource source;
  ASSERT_EQ(LoadMapBytes(source, ByteImage::FromBytes(built.bytes)), std::nullopt);
  EXPECT_EQ(source.magic, -0x100);
  EXPECT_EQ(Listed(source, "vehi")[0], DisplayHex(built.metaOffsets[0]) + " - WARTHOG");

  // Three zero bytes between two names still separate name 0 from name 1.
  std::vector<std::uint8_t> names = {'a', 0, 0, 0, 'b', '\\', 'c', 0};
  auto bytes = built.bytes;
  // This relies on the fixture placing its names table at 2048. The new names overwrite the start
  // of that table, and the other tables stay as built.
  const auto namesAt = 2048;
  std::copy(names.begin(), names.end(), bytes.begin() + namesAt);
  ASSERT_EQ(LoadMapBytes(source, ByteImage::FromBytes(bytes)), std::nullopt);
  EXPECT_EQ(NameOf(source, 0), "a");
  // The zeros after "a" act as one separator. If each zero ended a name, name 1 would be empty
  // instead of the last piece of "b\c".
  EXPECT_EQ(NameOf(source, 1), "c");
}

TEST(MapSource, UpperCasesOnlyAsciiLetters) {
  MapLayout layout;
  // The byte 0xE9 is a letter in Latin-1 and must pass unchanged. The underscore after it also
  // ends the hex escape, which would otherwise take in a following digit.
  layout.tags = {{"vehi", "x\\caf\xE9_1", 64, {}}};
  const auto built = BuildMap(layout);
  MapSource source;
  ASSERT_EQ(LoadMapBytes(source, ByteImage::FromBytes(built.bytes)), std::nullopt);
  EXPECT_EQ(Listed(source, "vehi")[0], DisplayHex(built.metaOffsets[0]) + " - CAF\xE9_1");
}

struct BadMapCase {
  const char* name;
  friend void PrintTo(const BadMapCase& c, std::ostream* os) { *os << c.name; }
  // The damage is done to a copy of a good map. The built map is passed along for its offsets, so
  // a case can hit the index wherever the builder put it.
  std::function<void(std::vector<std::uint8_t>&, const testing::BuiltMap&)> damage;
  const char* reason;  // what the reason says, in part
};

using testing::Put32;

class BadMapTest : public ::testing::TestWithParam<BadMapCase> {};

// One source is loaded twice, first with the good map and then with the damaged one. The size and
// the list checked at the end must still be the good map's, so a load may not change the source
// before all its checks have passed.
TEST_P(BadMapTest, IsRefusedAndTheSourceKeepsWhatItHeld) {
  const auto good = BuildMap(TwoClassMap());
  MapSource source;
  ASSERT_EQ(LoadMapBytes(source, ByteImage::FromBytes(good.bytes)), std::nullopt);
  auto bytes = good.bytes;
  GetParam().damage(bytes, good);
  const auto refusal = LoadMapBytes(source, ByteImage::FromBytes(bytes));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->message, kNotAValidMapFile);
  EXPECT_NE(refusal->reason.find(GetParam().reason), std::string::npos) << refusal->reason;
  EXPECT_EQ(source.size(), static_cast<std::int64_t>(good.bytes.size()));
  EXPECT_EQ(Listed(source, "vehi").size(), 3u);
}

// The reasons show which check stops each map. With 20 bytes the field at 16 fits and the one at
// 20 does not. With 710 bytes the names offset at 708 is cut, yet the index is what gets reported.
// Offsets and counts are read unsigned: 0xFFFFFFF0 is reported as 4294967280.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadMapTest,
    ::testing::Values(BadMapCase{"Empty", [](auto& b, auto&) { b.clear(); },
                                 "it has 0 bytes, too few for the header's field at 16"},
                      BadMapCase{"HeaderOnly", [](auto& b, auto&) { b.resize(20); },
                                 "it has 20 bytes, too few for the header's field at 20"},
                      BadMapCase{"CutBeforeNamesOffset", [](auto& b, auto&) { b.resize(710); }, "the index at"},
                      BadMapCase{"CutInsideIndexHeader", [](auto& b, auto& m) { b.resize(m.indexOffset + 20); },
                                 "the first tag entry at"},
                      BadMapCase{"CutInsideTagEntries",
                                 [](auto& b, auto& m) { b.resize(m.indexOffset + 32 + 24 + 40); }, "tag entries from"},
                      BadMapCase{"IndexPastEnd", [](auto& b, auto&) { Put32(b, 16, 0x7FFFFFF0); },
                                 "the index at 2147483632 lies outside the file"},
                      BadMapCase{"TagCountAllOnes", [](auto& b, auto& m) { Put32(b, m.indexOffset + 24, 0xFFFFFFFF); },
                                 "its 4294967295 tag entries"},
                      BadMapCase{"ClassCountAllOnes", [](auto& b, auto& m) { Put32(b, m.indexOffset + 4, 0xFFFFFFFF); },
                                 "run past the end of the file"},
                      BadMapCase{"NamesOffsetPastEnd", [](auto& b, auto&) { Put32(b, 708, 0xFFFFFFF0); },
                                 "the tag names table at 4294967280 lies outside"},
                      BadMapCase{"NamesWithoutFinalZero",
                                 [](auto& b, auto&) {
                                   // The table starts three bytes before the end, so its offset is
                                   // valid and the check for a table outside the file passes. The
                                   // three letters then run to the end of the file with no zero to
                                   // close the name.
                                   Put32(b, 708, static_cast<std::uint32_t>(b.size() - 3));
                                   b[b.size() - 3] = 'a';
                                   b[b.size() - 2] = 'b';
                                   b[b.size() - 1] = 'c';
                                 },
                                 "without ending its last name"},
                      BadMapCase{"FirstTagPointerPastEnd", [](auto& b, auto& m) { Put32(b, m.indexOffset + 8, 0x10); },
                                 "the first tag entry at"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapSource, LoadMapImageRefusesMissingFilesAndFolders) {
  MapSource source;
  EXPECT_EQ(LoadMapImage(source, "/nonexistent/quillmark.map"),
            Refusal(kMapFileUnreadable, "/nonexistent/quillmark.map: No such file or directory"));
  // Linux lets a folder be opened for reading, so the refusal has to come from a check of the
  // file's type.
  EXPECT_EQ(LoadMapImage(source, "/tmp"), Refusal(kMapFileUnreadable, "/tmp: not a regular file"));
  // For the same missing path OpenMapFile answers with its own message and the bare path, where
  // LoadMapImage gives the system's error text.
  EXPECT_EQ(OpenMapFile(source, "/nonexistent/quillmark.map"),
            Refusal(kFileDoesNotExist, "/nonexistent/quillmark.map"));
  EXPECT_FALSE(source.loaded);
}

// The signature against a plain loop over the words, for lengths that end inside a
// word as well as on its end.
// A file is read for its signature a piece at a time: a map 4 KiB past 8 MiB (a
// whole number of pieces), with one word just below 8 MiB and one after it, counts
// both, read from a file and from memory.
TEST(Signature, CountsTheLastWordOfEachWindow) {
  std::vector<std::uint8_t> bytes((std::size_t{8} << 20) + 4096, 0);
  // All other bytes are zero, so the result is these two words alone: 0x13355779. A word missed at
  // the boundary would leave just the other one, and a word counted twice would cancel itself out.
  testing::Put32(bytes, (std::int64_t{8} << 20) - 4, 0x12345678);
  testing::Put32(bytes, (std::int64_t{8} << 20) + 8, 0x01010101);
  testing::TempDir dir;
  auto opened = FileBytes::Open(dir.Write("window.map", bytes), kMapFileUnreadable);
  const auto& file = *std::get<std::shared_ptr<FileBytes>>(opened);
  EXPECT_EQ(ComputeSignature(file, file.size()), 0x12345678u ^ 0x01010101u);
  const MemoryBytes memory(ByteImage::FromBytes(bytes));
  EXPECT_EQ(ComputeSignature(memory, memory.size()), 0x12345678u ^ 0x01010101u);
}

TEST(Signature, IsTheExclusiveOrOfTheWholeWordsFrom2048) {
  auto bytes = BuildMap(TwoClassMap()).bytes;
  for (std::size_t i = 2048; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  // Cuts of 0 to 3 put the end at each of the four places within a word, whatever size the builder
  // gives the map, and 5 takes off more than a whole word.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
    std::vector<std::uint8_t> map(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut));
    std::uint32_t expected = 0;
    // Bytes after the last whole word do not count. In a map of 2055 bytes the word at 2048 is
    // taken, and the three bytes from 2052 are left out.
    for (std::int64_t at = 2048; at + 4 <= static_cast<std::int64_t>(map.size()); at += 4)
      expected ^= static_cast<std::uint32_t>(testing::Get32(map, at));
    const MemoryBytes image(ByteImage::FromBytes(map));
    EXPECT_EQ(ComputeSignature(image, image.size()), expected) << cut;
  }
  // A map longer than the pieces it is read in.
  std::vector<std::uint8_t> large(3 << 20);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13 + (i >> 10));
  std::uint32_t expected = 0;
  for (std::int64_t at = 2048; at + 4 <= static_cast<std::int64_t>(large.size()); at += 4)
    expected ^= static_cast<std::uint32_t>(testing::Get32(large, at));
  EXPECT_EQ(ComputeSignature(MemoryBytes(ByteImage::FromBytes(large)), static_cast<std::int64_t>(large.size())),
            expected);
  // Read from a file: the same; and a file shorter than it was when it was opened
  // is a failed read.
  testing::TempDir dir;
  const std::string path = dir.Write("large.map", large);
  auto opened = FileBytes::Open(path, kMapFileUnreadable);
  const auto& file = *std::get<std::shared_ptr<FileBytes>>(opened);
  EXPECT_EQ(ComputeSignature(file, file.size()), expected);
  // This shortens the very file the descriptor holds, unlike a rename over its path. The signature
  // must then fail instead of giving the value of the part that is left.
  std::filesystem::resize_file(path, 1 << 20);
  EXPECT_EQ(ComputeSignature(file, file.size()), std::nullopt);
  const MemoryBytes tiny(ByteImage::FromBytes({1, 2, 3}));
  // A map that ends before 2048 has no words to combine, so its signature is 0 and not a failure.
  // The stored signature is a field to be read, and three bytes cannot hold it.
  EXPECT_EQ(ComputeSignature(tiny, 3), 0u);
  EXPECT_EQ(StoredSignature(tiny, 3), std::nullopt);
}

// The demo map and template file the program ships are the fixture builder's: the
// README's walk and the tests that use the demo layout speak of the same bytes.
// Where they drift, the test writes what the builder makes beside the build.
TEST(DemoFiles, AreTheFixtureBuildersDemo) {
  const auto map = testing::BuildMap(testing::DemoMapLayout()).bytes;
  const std::string xml = testing::DemoPluginXml();
  // Both comparisons are made before either is reported, so one run writes both expected files
  // even if a single one differs. They go to the working directory.
  const bool mapSame = testing::ReadBytes(QUILLMARK_DEMO_DIR "/demo.map") == map;
  const bool xmlSame =
      testing::ReadBytes(QUILLMARK_DEMO_DIR "/plugin.xml") == std::vector<std::uint8_t>(xml.begin(), xml.end());
  if (!mapSame || !xmlSame) {
    testing::WriteFile("demo.map.expected", map);
    testing::WriteFile("plugin.xml.expected", std::vector<std::uint8_t>(xml.begin(), xml.end()));
  }
  // Comparing plain booleans keeps gtest from printing the contents of two whole maps when they
  // differ.
  EXPECT_TRUE(mapSame) << "demo/demo.map differs from DemoMapLayout(): see demo.map.expected";
  EXPECT_TRUE(xmlSame) << "demo/plugin.xml differs from DemoPluginXml(): see plugin.xml.expected";
}

}  // namespace
}  // namespace quillmark
