// Staging, the checks of "Add", the rebuild and the output write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <sys/stat.h>

#include "editor/insertion.h"
#include "editor/reflexive.h"
#include "editor/removal.h"
#include "editor/sources.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "output/carry_out.h"
#include "tests/support/byte_image.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using testing::BuildMap;
using testing::BuiltMap;
using testing::MapLayout;
using testing::ReadBytes;
using testing::TempDir;

// The pointer of each reflexive here lies at meta offset 240, and its count in the four bytes
// before it, at 236. Refusal texts below quote this value in decimal ("it was 240 when the map was
// staged"), so changing it means changing those texts too.
constexpr std::int64_t kField = 0xF0;
// Chunk size in bytes, 44 in decimal. The room and growth numbers below are worked out from it,
// for example (65536 - 2048) / 44 = 1442 chunks in one growth, so another size would invalidate
// the case tables.
constexpr std::int64_t kSize = 0x2C;

// Three tags with one reflexive each, holding 4, 3 and 2 chunks. Tests address them by index: 0 is
// the usual target, 1 the usual other tag, and 2 the tag whose block comes last, right before the
// trailing fill. `fill` sets how many 0xCD bytes end the map.
MapLayout VehicleMap(std::int64_t fill = 0x800) {
  MapLayout layout;
  layout.tags = {{"vehi", "objects\\warthog", 0x200, {{kField, kSize, 4}}},
                 {"vehi", "objects\\ghost", 0x200, {{kField, kSize, 3}}},
                 {"weap", "objects\\rifle", 0x200, {{kField, kSize, 2}}}};
  layout.trailingFill = fill;
  return layout;
}

using testing::Get32;

// Gives an empty text when there is no refusal. A test that expects a message then fails on the
// comparison instead of reading an empty optional.
std::string MessageOf(const std::optional<Refusal>& refusal) { return refusal ? refusal->message : std::string(); }
using testing::Put32;

// Copies the half-open range from block + k * 44 to block + (k + 1) * 44. Nothing checks the
// bounds, so the caller must name a chunk that lies whole inside `bytes`. `block` is a file
// offset, with the magic already taken off.
std::vector<std::uint8_t> Chunk(const std::vector<std::uint8_t>& bytes, std::int64_t block, std::int64_t k) {
  return {bytes.begin() + block + k * kSize, bytes.begin() + block + (k + 1) * kSize};
}

// The whole of `bytes` written as the output map, through the output's own file.
std::optional<Refusal> WriteOutputMap(const MapBytes& bytes, const std::string& path, const InputFiles& inputs,
                                      FileOps ops = FileOps::System()) {
  // Opening already checks the path against the inputs, so a refusal here comes before any byte is
  // copied. The variant has to stay alive to the end of the function, because `out` below refers
  // to the OutputMap inside it.
  auto opened = OutputMap::Open(path, inputs, std::move(ops));
  if (auto* refusal = std::get_if<Refusal>(&opened)) return *refusal;
  OutputMap& out = std::get<OutputMap>(opened);
  if (auto refusal = out.CopyFrom(bytes, bytes.size())) return refusal;
  return out.Commit();
}

// A map on disk, opened and staged as the window does it.
struct Fixture {
  // The order of the members matters: they are initialised as declared, and the initialiser of
  // `path` writes built.bytes into `dir`. Both must therefore come before it.
  TempDir dir;
  BuiltMap built;
  std::string path;
  WorkingCopy copy;
  MapSource other;

  explicit Fixture(const MapLayout& layout = VehicleMap())
      : built(BuildMap(layout)), path(dir.Write("a.map", built.bytes)) {}

  // The texts as the window would hand them over: the tag's meta offset in hex, but the field
  // offset and the chunk size in decimal ("240" and "44"). The magic is the built map's, so a test
  // that replaces the file on disk still stages it with the magic known from before.
  TargetTexts Staging(int tag = 0) const {
    return {true,       path, NumberToHex(built.metaOffsets[tag]), std::to_string(kField), std::to_string(kSize),
            built.magic};
  }
  // Reads the file at `path` into the working copy as it is on disk now. Tests that rewrite the
  // file call this again, so that the later checks compare against the new bytes.
  StagingOutcome Stage(int tag = 0) { return StageMap(copy, Staging(tag)); }

  // A request on tag 0 that copies from the staged reflexive itself. The two "Other Refex" texts
  // are the prompts of unused boxes and count as nothing chosen. A test that stages another tag,
  // or another chunk size, must replace input.target as well, or the request no longer matches the
  // staging.
  InsertionInput Request(std::vector<RequestRow> rows) const {
    InsertionInput input;
    input.target = Staging(0);
    input.source = ChunkSource::CurrentReflexive;
    input.otherTagText = "Other Refex";
    input.otherFileText = "Other Refex";
    input.rows = std::move(rows);
    return input;
  }

  // Checks and carries out; the written bytes, or the refusal's message.
  std::variant<std::string, std::vector<std::uint8_t>> Add(const InsertionInput& input) {
    // Runs the whole way of an "Add": parse, prepare against the working copy, then commit
    // unsigned. A refusal from either step comes back as its message, alternative 0 of the result.
    // Otherwise the bytes are read back from the output file on disk, alternative 1, which is why
    // some tests use std::get<1>.
    auto prepared = PrepareInsertion(ParseInsertion(input), copy, other, OutputMapPath(path), InputFiles(path));
    if (const auto* refusal = std::get_if<Refusal>(&prepared)) return refusal->message;
    const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), false);
    if (const auto* refusal = std::get_if<Refusal>(&done)) return refusal->message;
    return ReadBytes(OutputMapPath(path));
  }
};

TEST(Staging, ReadsPointerAndWholeCount) {
  Fixture f;
  const auto outcome = f.Stage();
  ASSERT_EQ(outcome.refusal, std::nullopt);
  // The block offset is a file offset: the stored pointer less the map's magic. It has to equal
  // the place where the builder put the block.
  EXPECT_EQ(outcome.blockOffset, f.built.blockOffsets[0][0]);
  EXPECT_EQ(outcome.count, 4);
  ASSERT_TRUE(f.copy.staged);
  EXPECT_EQ(f.copy.length, static_cast<std::int64_t>(f.built.bytes.size()));
  // The working copy must hold the file whole, not just the parts that staging looked at, since
  // later checks and copies read chunks and metas through it.
  EXPECT_EQ(f.copy.bytes->ReadBytes(0, f.copy.length), f.built.bytes);
}

TEST(Staging, CountIsReadWhole) {
  MapLayout layout;
  // The two counts are chosen so that a read of only the low byte shows up: 300 is 0x12C and would
  // read as 44, and 256 is 0x100 and would read as 0.
  layout.tags = {{"vehi", "a", 0x200, {{kField, 4, 300}}}, {"vehi", "b", 0x200, {{kField, 4, 256}}}};
  Fixture f(layout);
  auto input = f.Staging(0);
  // These chunks have 4 bytes, while Staging() writes the size as 44. The text is replaced so that
  // the checked extent of the block is 300 * 4 = 1200 bytes.
  input.chunkSizeText = "4";
  EXPECT_EQ(StageMap(f.copy, input).count, 300);
  input = f.Staging(1);
  input.chunkSizeText = "4";
  EXPECT_EQ(StageMap(f.copy, input).count, 256);
}

// One way for staging to fail. The change may touch the texts, the file on disk or both, since it
// runs before the only staging of the test.
struct StagingCase {
  const char* name;
  friend void PrintTo(const StagingCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(TargetTexts&, Fixture&)> change;
  const char* message;
  // True where the refusal comes after the pointer was read: the outcome then still carries the
  // block offset, though nothing is staged. False where the refusal comes before that.
  bool pointerShown;
  const char* reason;  // what the reason says, in part
};

class StagingRefusal : public ::testing::TestWithParam<StagingCase> {};

TEST_P(StagingRefusal, GivesItsMessage) {
  Fixture f;
  auto input = f.Staging();
  GetParam().change(input, f);
  // The copy starts unstaged, so the last expectation of this test shows that a refused staging
  // leaves it unstaged. No case gives a count, even those that show a pointer. The reason is
  // matched only in part, because some reasons contain numbers that depend on the built map.
  const auto outcome = StageMap(f.copy, input);
  ASSERT_TRUE(outcome.refusal.has_value());
  EXPECT_EQ(outcome.refusal->message, GetParam().message);
  EXPECT_NE(outcome.refusal->reason.find(GetParam().reason), std::string::npos) << outcome.refusal->reason;
  EXPECT_EQ(outcome.blockOffset.has_value(), GetParam().pointerShown);
  EXPECT_FALSE(outcome.count.has_value());
  EXPECT_FALSE(f.copy.staged.has_value());
}

// Several cases settle which check comes first by breaking two things at once or by leaving the
// later one intact. The ones that expect a pointer also show that the pointer field is read before
// the count field and before the extent of the block is checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagingRefusal,
    ::testing::Values(StagingCase{"NoMapOpenedWinsOverGoodOffset", [](auto& in, auto&) { in.mapOpened = false; },
                                  kNoFileLoaded, false, "no map is open: open one with File > Open"},
                      StagingCase{"EmptyText", [](auto& in, auto&) { in.tagText = ""; }, kCheckFileOrOffset, false,
                                  "no tag is chosen"},
                      StagingCase{"EmptyTextWinsOverNoMap",
                                  [](auto& in, auto&) {
                                    // Both the tag text and the open map are missing here, and the
                                    // tag text is what gets reported. The check for an empty tag
                                    // therefore has to stay ahead of the check for an open map.
                                    in.tagText = "";
                                    in.mapOpened = false;
                                  },
                                  kCheckFileOrOffset, false, "no tag is chosen"},
                      StagingCase{"EmptyOffsetPart", [](auto& in, auto&) { in.tagText = " - WARTHOG"; }, kNoOffset,
                                  false, "the tag \" - WARTHOG\" has no meta offset before \" - \""},
                      StagingCase{"FieldOffsetNotNumber", [](auto& in, auto&) { in.fieldOffsetText = "abc"; },
                                  kCheckFileOrOffset, false,
                                  "the Offset \"abc\" is not a whole number from -32768 to 32767"},
                      StagingCase{"FieldOffsetOutOfRange", [](auto& in, auto&) { in.fieldOffsetText = "40000"; },
                                  kCheckFileOrOffset, false, "the Offset \"40000\""},
                      StagingCase{"NegativeFieldOffsetAtZero",
                                  [](auto& in, auto&) {
                                    // "G" is no hex digit and the tag's offset comes out as 0, so
                                    // the pointer field lands at 0 - 4 = -4, as the expected
                                    // reason says.
                                    in.tagText = "G";
                                    in.fieldOffsetText = "-4";
                                  },
                                  kCheckFileOrOffset, false, "the pointer field at -4 lies outside the map"},
                      StagingCase{"CountFieldBeforeFileStart",
                                  [](auto& in, auto&) {
                                    // The pointer field at 2 to 5 is inside the file, but the
                                    // count lies four bytes before it, at 2 - 4 = -2. The pointer
                                    // has been read by then, so it is still shown.
                                    in.tagText = "0";
                                    in.fieldOffsetText = "2";
                                  },
                                  kCheckFileOrOffset, true, "the count field at -2 lies outside the map"},
                      StagingCase{"PointerPastStagedFile",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    // The pointer field would begin two bytes before the end of
                                    // the file and needs four, so its last two bytes are missing.
                                    // A check of the first byte alone would let this through.
                                    in.tagText = NumberToHex(f.built.bytes.size() - 2);
                                    in.fieldOffsetText = "0";
                                  },
                                  kCheckFileOrOffset, false, "the pointer field at"},
                      StagingCase{"BlockPastEnd",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    auto bytes = f.built.bytes;
                                    // The block starts 10 bytes before the end of the map, while
                                    // its 4 chunks need 4 * 44 = 176 bytes. The start alone is
                                    // valid; the end is what the check has to catch.
                                    Put32(bytes, f.built.metaOffsets[0] + kField, bytes.size() - 10 + f.built.magic);
                                    testing::WriteFile(f.path, bytes);
                                  },
                                  kCheckFileOrOffset, true, "run past the end of the map"},
                      StagingCase{"BlockBelowZero",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    auto bytes = f.built.bytes;
                                    // A pointer one below the magic gives the block offset -1, so
                                    // the offset has to be kept signed for the check to see it.
                                    Put32(bytes, f.built.metaOffsets[0] + kField, f.built.magic - 1);
                                    testing::WriteFile(f.path, bytes);
                                  },
                                  kCheckFileOrOffset, true, "before the start of the map"},
                      StagingCase{"CountAllOnes",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    auto bytes = f.built.bytes;
                                    // The count must be read as unsigned, 4294967295 and not -1.
                                    // Times 44 it gives 188978560980 bytes, far past 32 bits, so
                                    // the extent has to be worked out in 64 bits or it could wrap
                                    // to something that fits.
                                    Put32(bytes, f.built.metaOffsets[0] + kField - 4, 0xFFFFFFFF);
                                    testing::WriteFile(f.path, bytes);
                                  },
                                  kCheckFileOrOffset, true, "its 4294967295 chunks of 44 bytes"},
                      StagingCase{"MapVanished",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    std::filesystem::remove(f.path);
                                  },
                                  kMapFileGone, false, "a.map"},
                      StagingCase{"MapTooLarge",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    // The file is made one byte longer than kOutputImageSize,
                                    // which the expected reason gives as 70000002 bytes. The added
                                    // bytes are zeros and the map's own bytes stay in front, so
                                    // only the length can be what is refused.
                                    std::filesystem::resize_file(f.path, kOutputImageSize + 1);
                                  },
                                  kMapFileTooLarge, false, "has 70000002 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Staging a path that no longer exists must not open it in a way that creates it. The refusal
// itself is the concern of the MapVanished case, so the outcome is ignored here.
TEST(Staging, VanishedMapIsNotCreatedAgain) {
  Fixture f;
  std::filesystem::remove(f.path);
  f.Stage();
  EXPECT_FALSE(std::filesystem::exists(f.path));
}

TEST(Staging, EmptyReflexiveIsNotCheckedWhateverItsPointer) {
  Fixture f;
  auto bytes = f.built.bytes;
  // With a count of 0 the block has no extent, so a pointer of all ones is accepted. The offset
  // reported is the plain difference to the magic, neither clamped nor dropped.
  Put32(bytes, f.built.metaOffsets[0] + kField - 4, 0);
  Put32(bytes, f.built.metaOffsets[0] + kField, 0xFFFFFFFF);
  testing::WriteFile(f.path, bytes);
  const auto outcome = f.Stage();
  EXPECT_EQ(outcome.refusal, std::nullopt);
  EXPECT_EQ(outcome.count, 0);
  EXPECT_EQ(outcome.blockOffset, 0xFFFFFFFF - f.built.magic);
}

TEST(Staging, ClearsWhatALongerMapLeftBehind) {
  Fixture f;
  auto longer = f.built.bytes;
  // The first staging puts 5000 bytes of 0x77 behind where the shorter map will end. The second
  // staging of the same copy must not let them show through.
  longer.resize(longer.size() + 5000, 0x77);
  testing::WriteFile(f.path, longer);
  f.Stage();
  testing::WriteFile(f.path, f.built.bytes);
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  EXPECT_EQ(f.copy.length, static_cast<std::int64_t>(f.built.bytes.size()));
  // ViewedBytes() can be read past the map's length, here for exactly the 5000 bytes the longer
  // map had there. They have to come back as zeros, as if the longer map had never been staged.
  const auto viewed = f.copy.ViewedBytes()->ReadBytes(f.copy.length, 5000);
  ASSERT_TRUE(viewed.has_value());
  EXPECT_TRUE(std::all_of(viewed->begin(), viewed->end(), [](auto b) { return b == 0; }));
}

using Bytes = std::vector<std::uint8_t>;

// What an accepted request wrote, checked from the output alone: a map again, the
// count, the chunks at the pointer (the present ones, then the new ones), every
// meta as it was but for the target's own fields and, after a growth, the header's
// size and the marker at the end.
void ExpectAdded(const Bytes& before, const Bytes& out, std::int64_t field, std::int64_t magic,
                 const std::vector<Bytes>& chunks) {
  // Reopening the output proves that it still loads as a map, and gives the tag list as the output
  // itself states it. The meta comparison below goes by that list, so a meta whose index entry was
  // damaged cannot go unnoticed by being looked up in the old map.
  MapSource reopened;
  ASSERT_EQ(LoadMapBytes(reopened, ByteImage::FromBytes(out)), std::nullopt);
  EXPECT_EQ(Get32(out, field - 4), static_cast<std::int64_t>(chunks.size()));
  // The pointer is stored with the magic added, so the magic comes off again to get the file
  // offset. `magic` must be the one of the target map, even when the chunks came from another map.
  const std::int64_t block = Get32(out, field) - magic;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const std::int64_t at = block + static_cast<std::int64_t>(k * chunks[k].size());
    EXPECT_TRUE(std::equal(chunks[k].begin(), chunks[k].end(), out.begin() + at)) << "chunk " << k;
  }
  for (const TagEntry& tag : reopened.tags) {
    for (std::int64_t i = tag.metaOffset; i < tag.metaOffset + tag.metaSize; ++i) {
      // The eight bytes from field - 4 up to field + 4 are the target's count and pointer, the
      // only meta bytes an add may change. They are left out here because the count and the chunks
      // at the pointer were checked above.
      if (i < field - 4 || i >= field + 4) {
        ASSERT_EQ(out[i], before[i]) << "meta byte " << i;
      }
    }
  }
  // An output of the same size was written in place, and nothing below applies to it. A test that
  // expects an in-place write should compare the sizes itself, as this helper accepts either way.
  if (out.size() == before.size()) return;
  const auto growth = static_cast<std::int64_t>(out.size() - before.size());
  EXPECT_EQ(growth % 65536, 0);
  EXPECT_EQ(Get32(out, 8), static_cast<std::int64_t>(out.size()));
  // The words at 24 and 28 must each rise by the growth. They are compared with their old values
  // rather than with fixed ones, so the check holds for a map that had been grown before.
  EXPECT_EQ(Get32(out, 24), Get32(before, 24) + growth);
  EXPECT_EQ(Get32(out, 28), Get32(before, 28) + growth);
  // A grown map has its block at the old end of the file, so the pointer must have moved there
  // even if the old block could have stayed.
  EXPECT_EQ(block, static_cast<std::int64_t>(before.size()));
  EXPECT_EQ(out[out.size() - 2], 0xCD);
  // The last two bytes, 0xCD then 0xCE, mark a map that was grown. A later add takes that ending
  // as the sign that it may write in place, so a lost marker would change how the next add works.
  EXPECT_EQ(out[out.size() - 1], 0xCE);
}

// The present chunks of a block as staged, then `added`.
std::vector<Bytes> PresentThen(const Bytes& before, std::int64_t block, std::int64_t count,
                               const std::vector<Bytes>& added) {
  // The present chunks come first because an add appends: their numbers must not change, since
  // other parts of the map may refer to them by number. Chunk() cuts 44 bytes each, so this helper
  // is only for blocks of that chunk size.
  std::vector<Bytes> chunks;
  for (std::int64_t k = 0; k < count; ++k) chunks.push_back(Chunk(before, block, k));
  chunks.insert(chunks.end(), added.begin(), added.end());
  return chunks;
}

// The map of 0x800 fill bytes grows by exactly what it must and nothing else.
TEST(Rebuild, ExpandingChangesExactlyWhatItMust) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  const auto block = f.built.blockOffsets[0][0];
  const auto& b = f.built.bytes;
  const auto l = static_cast<std::int64_t>(b.size());
  const std::int64_t field = f.built.metaOffsets[0] + kField;
  // Each row holds the tick, the chunk number and the number of copies. This one asks for three
  // copies of chunk 1, so the block ends with 4 + 3 = 7 chunks.
  const auto written = f.Add(f.Request({{true, "1", "3"}}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  const auto& out = std::get<Bytes>(written);
  const auto chunk1 = Chunk(b, block, 1);
  ExpectAdded(b, out, field, f.built.magic, PresentThen(b, block, 4, {chunk1, chunk1, chunk1}));
  // Goes over every byte before the old fill. Just three stretches may differ: the size at 8, the
  // two words from 24 to 31, and the target's count and pointer. The old block is not among them,
  // so it stays where it was, although the pointer has left it.
  for (std::int64_t i = 0; i < l - 0x800; ++i) {
    const bool rewritten = (i >= 8 && i < 12) || (i >= 24 && i < 32) || (i >= field - 4 && i < field + 4);
    if (!rewritten) {
      ASSERT_EQ(out[i], b[i]) << "byte " << i;
    }
  }
  EXPECT_TRUE(std::all_of(out.begin() + (l - 0x800), out.begin() + l, [](auto x) { return x == 0; }));
  // The seven chunks take 308 bytes of the growth and the new fill 2048, so 65536 - 308 - 2048 =
  // 63180 bytes between them must be zero. A later add in place depends on this: a byte other than
  // zero there makes it refuse.
  EXPECT_TRUE(std::all_of(out.begin() + l + 7 * kSize, out.end() - 0x800, [](auto x) { return x == 0; }));
  EXPECT_TRUE(std::all_of(out.end() - 0x800, out.end() - 1, [](auto x) { return x == 0xCD; }));
  EXPECT_EQ(ReadBytes(f.path), b);  // the opened map is untouched
}

// N copies of chunk 0, in rows of at most 32767.
std::vector<RequestRow> CopiesOfChunk0(std::int64_t n) {
  std::vector<RequestRow> rows;
  // A row takes at most 32767 copies, so a larger number is spread over several rows: 40000
  // becomes 32767 and 7233. The step subtracts the same minimum that the row was given, so the
  // loop ends at exactly 0, and 0 copies give no row.
  for (; n > 0; n -= std::min<std::int64_t>(n, 32767))
    rows.push_back({true, "0", std::to_string(std::min<std::int64_t>(n, 32767))});
  return rows;
}

// The expanding rebuild's output, composed from the staged bytes as the contract
// states it: the map grown by G, the block at L with all its chunks, the fill T
// (here the whole measured fill) at the new end and the marker last.
Bytes ComposeExpanding(const Bytes& before, std::int64_t field, std::int64_t magic, const std::vector<Bytes>& chunks,
                       std::int64_t fill, std::int64_t growth) {
  const auto l = static_cast<std::int64_t>(before.size());
  // `tail` is the size of the fill at the new end. It is at least 2, because the marker needs two
  // bytes even when the map had no fill.
  const std::int64_t z = l + growth, tail = std::max<std::int64_t>(fill, 2);
  // The old fill is cut off here and the resize below puts zeros in its place, so the stretch
  // where the fill used to be needs no clearing of its own.
  Bytes out(before.begin(), before.end() - fill);
  out.resize(z, 0);
  Put32(out, 8, z);
  Put32(out, 24, Get32(before, 24) + growth);
  Put32(out, 28, Get32(before, 28) + growth);
  Put32(out, field - 4, static_cast<std::int64_t>(chunks.size()));
  // The block starts at the old end of the file, l, and the stored pointer is that offset plus the
  // magic.
  Put32(out, field, l + magic);
  std::int64_t at = l;
  for (const Bytes& chunk : chunks) {
    std::copy(chunk.begin(), chunk.end(), out.begin() + at);
    at += static_cast<std::int64_t>(chunk.size());
  }
  // Guards the composition itself: if a case names too small a growth, the chunks would run into
  // the fill and be overwritten by it just below. It is better to fail here than to compare with a
  // damaged expectation.
  EXPECT_LE(at, z - tail);
  // The whole tail is filled first and its last byte replaced afterwards. In the other order the
  // fill would wipe out the 0xCE of the marker.
  std::fill(out.end() - tail, out.end(), 0xCD);
  out.back() = 0xCE;
  return out;
}

// A block that does not fit one growth grows the map by the smallest whole number
// of growths that takes it: (K + N) * S <= G - max(T, 2), here with T = 0x800.
struct GrowthCase {
  // `copies` is the number of new chunks and `growths` the number of 65536-byte steps expected for
  // them. The 4 chunks already present move along and take up room as well.
  const char* name;
  friend void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }
  std::int64_t copies;
  std::int64_t growths;
};

class Growth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(Growth, IsTheSmallestThatTakesTheBlock) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  const auto& b = f.built.bytes;
  const auto block = f.built.blockOffsets[0][0];
  // The fixture's fill is 0x800 bytes and its block has 4 chunks, the T and K of the rule above.
  // The output is then compared byte for byte with a composition that takes the growth from the
  // case, so one growth too many fails just as one too few does.
  const auto written = f.Add(f.Request(CopiesOfChunk0(GetParam().copies)));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  std::vector<Bytes> chunks = PresentThen(b, block, 4, {});
  chunks.insert(chunks.end(), static_cast<std::size_t>(GetParam().copies), Chunk(b, block, 0));
  EXPECT_TRUE(std::get<Bytes>(written) == ComposeExpanding(b, f.built.metaOffsets[0] + kField, f.built.magic, chunks,
                                                           0x800, GetParam().growths * 65536));
}

// One growth leaves 63488 bytes: 1442 chunks take 63448 and fit, 1443 take 63492 and do not, hence
// 1438 new ones and then 1439. Two growths leave 129024 bytes for 2932 chunks, so 2928 new ones
// fill them. For 6000, the 6004 chunks need 264176 bytes, more than the 260096 that four growths
// leave.
INSTANTIATE_TEST_SUITE_P(Cases, Growth,
                         ::testing::Values(GrowthCase{"OneGrowthFull", 1438, 1}, GrowthCase{"OneChunkMore", 1439, 2},
                                           GrowthCase{"TwoGrowthsFull", 2928, 2}, GrowthCase{"ThreeGrowths", 2929, 3},
                                           GrowthCase{"FiveGrowths", 6000, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The grown map's end may reach 70,000,000 and no further.
TEST(Growth, StopsAtTheLargestMap) {
  // The map ends exactly two growths below the limit, at 69868928 bytes, so growing it twice
  // reaches 70000000 on the dot and a third growth would pass it.
  const std::int64_t l = 70'000'000 - 2 * 65536;
  const auto layout = testing::LargeMapLayout(2, true, l, 4);
  Fixture f(layout);
  ASSERT_EQ(static_cast<std::int64_t>(f.built.bytes.size()), l);
  auto staging = f.Staging(1);
  ASSERT_EQ(StageMap(f.copy, staging).refusal, std::nullopt);
  // Only the check runs, and no map of this size is written. Request() targets tag 0, so the
  // target is replaced by the staged tag 1; otherwise the answer would be that the map has to be
  // staged again.
  const auto check = [&](std::int64_t copies) {
    auto request = f.Request(CopiesOfChunk0(copies));
    request.target = staging;
    return CheckInsertion(request, f.copy, f.other);
  };
  // (131072 - 2048) / 44 = 2932 chunks, less the 4 present ones, gives 2928. One copy more asks
  // for a third growth, and 69868928 + 196608 = 70065536 is the size named in the refusal.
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
  // The unticked rows hold texts that would be refused in a ticked row. They must be skipped
  // before anything is read from them. The result is chunk 2 three times and then chunk 0,
  // following the rows and not the chunk numbers.
  const auto written = f.Add(f.Request({{true, "2", "3"}, {false, "junk", "junk"}, {false, "", ""}, {true, "0", "1"}}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written));
  const auto c2 = Chunk(b, block, 2);
  ExpectAdded(b, std::get<Bytes>(written), f.built.metaOffsets[0] + kField, f.built.magic,
              PresentThen(b, block, 4, {c2, c2, c2, Chunk(b, block, 0)}));
}

// With no rows the block is still moved to the new end with its 4 chunks, so the map gains a
// growth and free room behind the block for later adds in place.
TEST(Rebuild, NoRowsStillGrowsTheMap) {
  Fixture f;
  f.Stage();
  const auto written = f.Add(f.Request({}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written));
  ExpectAdded(f.built.bytes, std::get<Bytes>(written), f.built.metaOffsets[0] + kField, f.built.magic,
              PresentThen(f.built.bytes, f.built.blockOffsets[0][0], 4, {}));
}

TEST(Rebuild, InPlaceThenInjectAsNewOnTheGrownMap) {
  Fixture f;
  f.Stage();
  const auto block = f.built.blockOffsets[0][0];
  // The first add leaves a map grown once, with 5 chunks at its old end. Both parts below start
  // from these bytes: one without and one with Inject As New.
  const auto first = std::get<1>(f.Add(f.Request({{true, "1", "1"}})));
  const auto l = static_cast<std::int64_t>(first.size());
  // The metas keep their place when a map grows, so this one field offset holds for all three
  // maps.
  const std::int64_t field = f.built.metaOffsets[0] + kField;

  // The grown map again: in place, behind the moved block, same size.
  Fixture g;
  g.path = g.dir.Write("b.map", first);
  // The offsets and the magic of the first build still hold for the grown map, but g.built.bytes
  // is the map before the growth. The expectations therefore compare with `first`, not with
  // g.built.bytes.
  g.built = f.built;
  ASSERT_EQ(g.Stage().refusal, std::nullopt);
  // The map ends with the marker and the request does not ask for Inject As New, so the two chunks
  // go right behind the five present ones. The growth left room enough: only 5 * 44 = 220 bytes of
  // it are taken so far.
  const auto second = g.Add(g.Request({{true, "0", "2"}}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(second)) << std::get<std::string>(second);
  const auto c0 = Chunk(f.built.bytes, block, 0);
  ExpectAdded(first, std::get<Bytes>(second), field, f.built.magic, PresentThen(first, l - 65536, 5, {c0, c0}));
  EXPECT_EQ(std::get<Bytes>(second).size(), first.size());
  EXPECT_EQ(std::filesystem::path(OutputMapPath(g.path)).filename(), "b.map.map");

  // Inject As New grows it once more: the block moved to l - 65536 moves to l with
  // its five chunks.
  Fixture h;
  h.path = h.dir.Write("c.map", first);
  h.built = f.built;
  h.Stage();
  auto request = h.Request({});
  // Inject As New overrides the marker: the map grows although there is free room behind the
  // block. The earlier room stays in the file and the block leaves it.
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
  // Chunk 2 is the last of the ghost's three, so the number has to be checked against the other
  // tag's count and read from its block. The target's own chunk 2 has other bytes and would be
  // noticed.
  auto request = f.Request({{true, "2", "1"}});
  request.source = ChunkSource::OtherTag;
  request.otherTagText = NumberToHex(f.built.metaOffsets[1]);
  const auto fromTag = f.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(fromTag)) << std::get<std::string>(fromTag);
  ExpectAdded(b, std::get<Bytes>(fromTag), field, f.built.magic,
              PresentThen(b, f.built.blockOffsets[0][0], 4, {Chunk(b, f.built.blockOffsets[1][0], 2)}));

  auto otherLayout = VehicleMap();
  // The other map gets its own magic, so its pointers resolve to the right offsets only with that
  // magic. Using the opened map's magic on them would read somewhere else.
  otherLayout.magic = 0x12340000;
  // Different chunk bytes from the usual ones, so that a copy taken from the same place in the
  // wrong map cannot pass as the right one.
  otherLayout.chunkByte = [](int t, int, std::int64_t k, std::int64_t i) {
    return static_cast<std::uint8_t>(0x80 + t + k * 3 + i);
  };
  const auto otherBuilt = BuildMap(otherLayout);
  Fixture g;
  g.Stage();
  ASSERT_EQ(LoadMapBytes(g.other, ByteImage::FromBytes(otherBuilt.bytes)), std::nullopt);
  request = g.Request({{true, "1", "2"}});
  // A request from another map needs all three: the source, the ticked box and the tag's text. The
  // text is a meta offset in the other map and says nothing about the opened one.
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
  // The other tag is the target itself, so its pointer is one the rebuild rewrites. The copy must
  // still be chunk 3 as it was staged, the same result as with the current reflexive as the
  // source.
  auto request = f.Request({{true, "3", "1"}});
  request.source = ChunkSource::OtherTag;
  request.otherTagText = NumberToHex(f.built.metaOffsets[0]);
  const auto written = f.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(written));
  const auto& b = f.built.bytes;
  const auto block = f.built.blockOffsets[0][0];
  ExpectAdded(b, std::get<Bytes>(written), f.built.metaOffsets[0] + kField, f.built.magic,
              PresentThen(b, block, 4, {Chunk(b, block, 3)}));
}

// One way for an add to be refused. The change runs on a staged fixture and an otherwise valid
// request, so what it breaks is the only reason left for the refusal, and it may change the file
// or stage again.
struct RefusalCase {
  const char* name;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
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
  // Read after the change, since some cases alter the file themselves. What is compared is whether
  // the check touched it. No output file may appear either.
  const auto before = ReadBytes(f.path);
  const auto checked = CheckInsertion(input, f.copy, f.other);
  ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
  EXPECT_EQ(std::get<Refusal>(checked).message, GetParam().message);
  EXPECT_NE(std::get<Refusal>(checked).reason.find(GetParam().reason), std::string::npos)
      << std::get<Refusal>(checked).reason;
  EXPECT_EQ(ReadBytes(f.path), before);
  EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));
}

// The table also pins the order of the checks. Where two things are wrong at once, the expected
// message tells which is looked at first.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddRefusal,
    ::testing::Values(
        RefusalCase{"OtherFilePrompt",
                    [](auto& in, auto&) {
                      // The prompt is recognised whatever its upper and lower case. The source is
                      // still the current reflexive here, so a ticked box with no tag chosen is
                      // refused even when the chunks would not come from the other map.
                      in.otherFileTicked = true;
                      in.otherFileText = "oTHER rEFEX";
                    },
                    kCheckOtherFileOffset, "no tag of the other map is chosen"},
        RefusalCase{"ChunkNotNumeric",
                    [](auto& in, auto&) {
                      // Rows are counted from 1 with the unticked ones included: the bad row is
                      // reported as row 3, although it is only the second one ticked.
                      in.rows = {{true, "1", "1"}, {false, "x", "x"}, {true, "Chunk #", "1"}};
                    },
                    kCheckChunkNumber, "row 3: \"Chunk #\" is no chunk number"},
        RefusalCase{"CountNotNumericAfterAllChunks",
                    [](auto& in, auto&) {
                      // Row 1 has a bad count and row 2 a bad chunk number, and row 2 is reported.
                      // The chunk numbers of all ticked rows are checked before any count.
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
                      // One more byte on disk is enough: the file's length is compared with the
                      // length at staging, before anything is written.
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
                      // FFFFFF is a valid hex number, 16777215, but it lies far past the end of
                      // this small map. It is refused as a place outside the map, not as an
                      // unreadable text.
                      in.otherTagText = "FFFFFF";
                    },
                    kCheckOtherReflexOffset, "the pointer field at"},
        RefusalCase{"OtherMapNotLoaded",
                    [](auto& in, auto&) {
                      // No other map was loaded in the fixture, so the refusal must come before
                      // the text is used as an offset.
                      in.source = ChunkSource::OtherMap;
                      in.otherFileText = "960";
                    },
                    kCheckOtherFileOffset, "no other map is open"},
        RefusalCase{"ChunkBeyondCount",
                    [](auto& in, auto&) {
                      // The reflexive has 4 chunks, numbered from 0, so "4" is the first number
                      // that does not exist.
                      in.rows = {{true, "4", "1"}};
                    },
                    kCheckChunkNumber, "row 1: chunk \"4\" does not exist: this reflexive has 4 chunks: 0 to 3"},
        RefusalCase{"NegativeChunk",
                    [](auto& in, auto&) {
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
                      // Both last bytes become zero, which is neither the fill (CD CD) nor the
                      // marker (CD CE). Staging again afterwards makes the changed file the staged
                      // one, so the ending is what remains to be refused.
                      bytes[bytes.size() - 1] = 0;
                      bytes[bytes.size() - 2] = 0;
                      testing::WriteFile(f.path, bytes);
                      f.Stage();
                    },
                    kThirdParty, "it ends with the bytes 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddRefusal, InPlaceOutsideTheGrownRoom) {
  // A map that ends with the marker but whose target block lies far before the
  // room of an expansion: a large reflexive of another tag follows it.
  auto layout = VehicleMap();
  // 2000 chunks of 44 bytes are 88000 bytes, more than one growth of 65536, and they lie behind
  // the target's block. The target is therefore nowhere near the last growth of the file.
  layout.tags.push_back({"bipd", "objects\\masterchief", 0x200, {{kField, kSize, 2000}}});
  Fixture f(layout);
  auto bytes = f.built.bytes;
  // The fill ends in CD CD, so changing the last byte makes the marker CD CE. The map now looks
  // grown, although nothing ever made free room behind the target's block.
  bytes.back() = 0xCE;
  testing::WriteFile(f.path, bytes);
  f.Stage();
  const auto checked = CheckInsertion(f.Request({{true, "1", "1"}}), f.copy, f.other);
  ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
  EXPECT_EQ(std::get<Refusal>(checked).message, kNoRoomInPlace);
  // With nothing to add, nothing can be overwritten: it goes through.
  EXPECT_TRUE(std::holds_alternative<InsertionPlan>(CheckInsertion(f.Request({}), f.copy, f.other)));
}

TEST(AddRefusal, MapThatCannotGrow) {
  auto layout = VehicleMap();
  // The new block would lie at L, so its pointer would be L + 0xFFFFF000. From L = 4096 on, that
  // no longer fits the four bytes of the pointer field, so growing has to be refused even though
  // the file is small.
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
  // A byte other than 0xCD in third place from the end leaves a fill of just two bytes, CD CD. The
  // 0x800 bytes that the layout put there no longer count as one run.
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
  EXPECT_EQ(out[out.size() - 2], 0xCD);
  EXPECT_EQ(out[out.size() - 1], 0xCE);
  // The new fill is as short as the old one, two bytes, both taken by the marker. The byte before
  // it is still zero from the growth and not 0xCD.
  EXPECT_EQ(out[out.size() - 3], 0);
}

// ExpectAdded for a request from the current reflexive: the rows' chunks come
// from the present ones.
void ExpectRoundTrip(const BuiltMap& built, const Bytes& before, const InsertionInput& request, const Bytes& out) {
  // Field and chunk size are read from the request's own texts, because cases move the target or
  // write it another way. The present chunks are then cut from `before` through the pointer stored
  // there, not from where the builder put the block.
  const std::int64_t field = *HexToOffset(request.target.tagText) + std::stoll(request.target.fieldOffsetText);
  const std::int64_t s = std::stoll(request.target.chunkSizeText);
  const std::int64_t stagedBlock = Get32(before, field) - built.magic;
  std::vector<Bytes> chunks;
  for (std::int64_t k = 0; k < Get32(before, field - 4); ++k) {
    chunks.push_back({&before[stagedBlock + k * s], &before[stagedBlock + (k + 1) * s]});
  }
  for (const auto& row : request.rows) {
    if (!row.ticked) continue;
    // A row's number refers to a present chunk. The copies are appended behind those, so the
    // present chunks keep their indexes while the list grows, and later rows still find the right
    // ones.
    for (int j = 0; j < std::stoi(row.countText); ++j) chunks.push_back(chunks[std::stoi(row.chunkText)]);
  }
  ExpectAdded(before, out, field, built.magic, chunks);
}

// Requests whose step-by-step rebuild would read a byte it rewrote, clear a byte
// that is still needed or write over live bytes: each is refused, or carried out
// exactly.
struct LiveBytesCase {
  const char* name;
  friend void PrintTo(const LiveBytesCase& c, std::ostream* os) { *os << c.name; }
  std::function<MapLayout()> layout;
  std::function<void(std::vector<std::uint8_t>&, const BuiltMap&)> change;  // the file before staging
  std::function<void(InsertionInput&, const BuiltMap&)> request;
  const char* refusal;  // none: accepted and carried out exactly
};

class LiveBytes : public ::testing::TestWithParam<LiveBytesCase> {};

TEST_P(LiveBytes, AreNeverRewrittenBeforeUse) {
  // The layout is built twice, here and in the fixture, and has to give the same bytes both times.
  // Layout functions must therefore depend on nothing but their arguments.
  const BuiltMap built = BuildMap(GetParam().layout());
  Fixture f(GetParam().layout());
  auto before = built.bytes;
  if (GetParam().change) GetParam().change(before, built);
  testing::WriteFile(f.path, before);
  auto request = f.Request({{true, "0", "1"}});
  // The request is changed before staging because a case may move the target, and an add is only
  // accepted for the target that was staged. Staging itself must succeed in every case: it checks
  // bounds, while the clash with bytes in use is left to the add.
  GetParam().request(request, built);
  ASSERT_EQ(StageMap(f.copy, request.target).refusal, std::nullopt);
  const auto written = f.Add(request);
  if (GetParam().refusal) {
    ASSERT_TRUE(std::holds_alternative<std::string>(written));
    EXPECT_EQ(std::get<std::string>(written), GetParam().refusal);
    EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));
  } else {
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(written)) << std::get<std::string>(written);
    ExpectRoundTrip(built, before, request, std::get<1>(written));
  }
  // Whether accepted or refused, the opened map on disk must stay as it was; the result goes to a
  // file of its own.
  EXPECT_EQ(ReadBytes(f.path), before);
}

// The last chunk of the last block ends in 0xCD bytes, right before the fill.
MapLayout LastChunkEndingInFillBytes() {
  MapLayout layout = VehicleMap();
  layout.chunkByte = [](int t, int r, std::int64_t k, std::int64_t i) {
    // The last 4 of the 44 bytes of the rifle's second chunk become 0xCD. A run of 0xCD counted
    // back from the end of the file would then be 2052 bytes long, not 2048, and clearing all of
    // it would destroy the end of a live chunk.
    return t == 2 && k == 1 && i >= kSize - 4 ? std::uint8_t{0xCD} : testing::DefaultChunkByte(t, r, k, i);
  };
  return layout;
}

MapLayout EmptyReflexives() {
  MapLayout layout = VehicleMap();
  // With no chunks at all there is no block between the last meta and the fill, which the case
  // about a meta ending in fill bytes relies on.
  for (auto& tag : layout.tags) tag.reflexives[0].count = 0;
  return layout;
}

MapLayout SizeAMultipleOf256() {
  MapLayout layout = VehicleMap();
  // Lengthens the fill to the next multiple of 256: a remainder of 200 adds 56. The outer % 256
  // turns a full 256 into 0 when the size already fits. The low byte of the file size is then
  // zero.
  layout.trailingFill += static_cast<std::int64_t>((256 - BuildMap(layout).bytes.size() % 256) % 256);
  return layout;
}

// Turns the CD CD at the end of the fill into the marker CD CE, so an add tries to work in place
// on a map that was never grown.
void EndWithMarker(std::vector<std::uint8_t>& bytes, const BuiltMap&) { bytes.back() = 0xCE; }

// Sets the two texts that together place the count and pointer. With the default field offset only
// the tag changes; the chunk size keeps its 44.
void Target(InsertionInput& in, const std::string& metaOffset, std::int64_t fieldOffset = kField) {
  in.target.tagText = metaOffset;
  in.target.fieldOffsetText = std::to_string(fieldOffset);
}

// Makes another tag of the same map the source. The chunk numbers in the rows then refer to that
// tag's reflexive, while the copies still go to the target.
void FromTag(InsertionInput& in, const BuiltMap& b, int tag) {
  in.source = ChunkSource::OtherTag;
  in.otherTagText = NumberToHex(b.metaOffsets[tag]);
}

// A null refusal means that the request must go through and the output be exact. Those cases
// matter as much as the refusals: they keep the placement checks from turning away requests that
// touch nothing in use.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveBytes,
    ::testing::Values(
        LiveBytesCase{"PlainExpansion", [] { return VehicleMap(); }, nullptr, [](auto&, auto&) {}, nullptr},
        // Meta offset 0 (what "0x960" reads as): the count and pointer lie in the
        // header, whose size field the rebuild rewrites first.
        LiveBytesCase{"TargetFieldsInTheHeader", [] { return VehicleMap(); }, nullptr,
                      [](auto& in, auto&) {
                        // Meta offset 0 with field offset 16 puts the count at 12 to 15 and the
                        // pointer at 16 to 19. The rows are emptied so that only the place of
                        // these fields can be the cause of the refusal.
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
                        // The count lands at 36 to 39 and the pointer at 40 to 43 of the index,
                        // where TagEntry() below reckons with the class entries. Writing a new
                        // count there would change the index itself.
                        Target(in, NumberToHex(b.indexOffset), 40);
                        in.rows = {};
                      },
                      kCheckFileOrOffset},
        LiveBytesCase{"PresentChunksOverTheirOwnFields", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) {
                        // The block is made to start 8 bytes before the pointer, so chunk 0 covers
                        // the count and the pointer of its own reflexive. Copying it after those
                        // were rewritten would give bytes that were not staged.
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
                        // Here the target is the tag whose last chunk ends in 0xCD, and that same
                        // chunk is copied twice. It is accepted: the fill has to be taken as
                        // ending where the chunk ends.
                        Target(in, NumberToHex(b.metaOffsets[2]));
                        in.rows = {{true, "1", "2"}};
                      },
                      nullptr},
        LiveBytesCase{"OtherTagsMetaEndsInFillBytes", EmptyReflexives,
                      [](auto& bytes, auto& b) {
                        (void)b;
                        // The four bytes before the fill belong to a meta but look like fill. They
                        // must come through unchanged, which ExpectAdded finds out when it
                        // compares every meta.
                        std::fill(bytes.end() - 0x800 - 4, bytes.end() - 0x800, 0xCD);
                      },
                      [](auto& in, auto&) { in.rows = {}; }, nullptr},
        LiveBytesCase{"InPlaceOnAMapNeverGrown", [] { return VehicleMap(); }, EndWithMarker, [](auto&, auto&) {},
                      kNoRoomInPlace},
        LiveBytesCase{"InPlaceOverZeroChunksOfAnotherReflexive",
                      [] {
                        auto l = VehicleMap();
                        l.chunkByte = [](int t, int r, std::int64_t k, std::int64_t i) {
                          // The ghost's chunks are all zero and lie behind the target's block.
                          // Looking for zeros alone would take them for free room; what the map's
                          // tags point to has to be considered too.
                          return t == 1 ? std::uint8_t{0} : testing::DefaultChunkByte(t, r, k, i);
                        };
                        return l;
                      },
                      EndWithMarker, [](auto&, auto&) {}, kNoRoomInPlace},
        LiveBytesCase{"InPlaceEmptyBlockBelowTheMagic", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) {
                        EndWithMarker(bytes, b);
                        // An empty reflexive with a pointer of 0 passes staging, since without
                        // chunks its extent is not checked. Its block offset is then 0 minus the
                        // magic, far below zero, and writing in place would start there.
                        Put32(bytes, b.metaOffsets[0] + kField - 4, 0);
                        Put32(bytes, b.metaOffsets[0] + kField, 0);
                      },
                      [](auto& in, auto& b) { FromTag(in, b, 1); }, kNoRoomInPlace},
        LiveBytesCase{"InPlaceWithNothingToAddChangesNothing", [] { return VehicleMap(); }, EndWithMarker,
                      [](auto& in, auto&) { in.rows = {}; }, nullptr},
        LiveBytesCase{"OtherTagFieldsInTheHeader", [] { return VehicleMap(); }, nullptr,
                      [](auto& in, auto&) {
                        in.source = ChunkSource::OtherTag;
                        // The other tag's count and pointer would be read at 236 to 243, inside
                        // the header. The refusal has to name the other tag's offset, not the
                        // target's, though the rule about the place is the same.
                        in.otherTagText = "0";
                        in.rows = {};
                      },
                      kCheckOtherReflexOffset},
        LiveBytesCase{
            "OtherTagChunkInTheIndex", [] { return VehicleMap(); },
            [](auto& bytes, auto& b) { Put32(bytes, b.metaOffsets[1] + kField, b.indexOffset + 8 + b.magic); },
            [](auto& in, auto& b) { FromTag(in, b, 1); }, kCheckOtherReflexOffset},
        LiveBytesCase{"OtherTagChunkOverTargetFields", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) {
                        // The ghost's chunk 0 is made to start on the target's count, so its first
                        // eight bytes are the count and pointer that the add rewrites. The request
                        // copies that chunk.
                        Put32(bytes, b.metaOffsets[1] + kField, b.metaOffsets[0] + kField - 4 + b.magic);
                      },
                      [](auto& in, auto& b) { FromTag(in, b, 1); }, kCheckOtherReflexOffset},
        LiveBytesCase{"OtherTagChunkNotCopiedMayLieAnywhere", [] { return VehicleMap(); },
                      [](auto& bytes, auto& b) {
                        // The ghost's block starts two chunks before the target's count, so it is
                        // chunk 2 that lies over the rewritten fields.
                        Put32(bytes, b.metaOffsets[1] + kField, b.metaOffsets[0] + kField - 4 - 2 * kSize + b.magic);
                      },
                      [](auto& in, auto& b) {
                        FromTag(in, b, 1);
                        // Zero copies of chunk 0 read nothing from that block. The overlap does no
                        // harm then, and the request is accepted and only moves the target's own
                        // chunks.
                        in.rows = {{true, "0", "0"}};
                      },
                      nullptr},
        LiveBytesCase{"SameTagWrittenAnotherWayIsTheCurrentReflexive", [] { return VehicleMap(); }, nullptr,
                      [](auto& in, auto& b) {
                        in.source = ChunkSource::OtherTag;
                        // A leading zero changes the text but not the offset. Whether the other
                        // tag is the target has to be decided by the number, not by comparing
                        // texts.
                        in.otherTagText = "0" + NumberToHex(b.metaOffsets[0]);
                      },
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A map this program grew: in place behind the moved block, but never over bytes
// that something wrote into that room since, nor over another tag's chunks or meta
// that lie there, all zero as they may be.
struct GrownRoomCase {
  // The change works on a map already grown once and the request on what is staged from it. `room`
  // is the offset where an add in place would write its first byte.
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
  // The grown map's block starts 65536 bytes before its end and now holds 5 chunks, so the free
  // room begins 220 bytes further on.
  const std::int64_t room = static_cast<std::int64_t>(bytes.size()) - 65536 + 5 * kSize;
  GetParam().change(bytes, f.built, room);
  Fixture g;
  // The builder's offsets and magic stay valid after the growth, but the position of the target's
  // block in them is the old one. The helper that checks the result takes the block from the
  // stored pointer instead.
  g.built = f.built;
  g.path = g.dir.Write("g.map", bytes);
  // Staging must accept the altered map, because the cases change what surrounds the target and
  // not the target itself.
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
                                      // Only the pointer is moved, 88 bytes into the room, and the
                                      // bytes there stay zero. Nothing but the ghost's own count
                                      // and pointer tells that they are in use.
                                      Put32(b, m.metaOffsets[1] + kField, room + 2 * kSize + m.magic);
                                    },
                                    [](InsertionInput& in, const BuiltMap& m) {
                                      FromTag(in, m, 1);
                                      // Four copies take 176 bytes from the start of the room, so
                                      // they would reach over the ghost's chunks from byte 88 on,
                                      // including the chunk being copied.
                                      in.rows = {{true, "0", "4"}};
                                    },
                                    kNoRoomInPlace},
                      // The rifle's meta, listed in the index, moved ten chunks into the room.
                      GrownRoomCase{"AnAllZeroMetaThere",
                                    [](Bytes& b, const BuiltMap& m, std::int64_t room) {
                                      // The word at 8 in the index entry holds the pointer to the
                                      // tag's meta. It now names a place 440 bytes into the room,
                                      // where all bytes are zero.
                                      Put32(b, TagEntry(m, 2) + 8, room + 10 * kSize + m.magic);
                                    },
                                    [](InsertionInput& in, auto&) {
                                      // Eleven chunks take 484 bytes and would cover the first 44
                                      // bytes of the meta that starts at 440.
                                      in.rows = {{true, "0", "11"}};
                                    },
                                    kNoRoomInPlace},
                      GrownRoomCase{"UpToAnAllZeroMeta",
                                    [](Bytes& b, const BuiltMap& m, std::int64_t room) {
                                      Put32(b, TagEntry(m, 2) + 8, room + 10 * kSize + m.magic);
                                    },
                                    [](InsertionInput& in, auto&) {
                                      // Ten chunks take 440 bytes and end exactly where the meta
                                      // begins. Touching is allowed, overlapping is not, so
                                      // together with the case before this pins the limit to a
                                      // single chunk.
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
  // The chunk comes from tag 2 while the target is tag 0. The extent of the fill must therefore
  // respect blocks of tags that are only read from, not just the target's.
  auto request = f.Request({{true, "1", "2"}});
  FromTag(request, f.built, 2);
  const auto written = f.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  const auto& b = f.built.bytes;
  const auto last = Chunk(b, f.built.blockOffsets[2][0], 1);
  // Makes sure that the layout really gives the chunk this ending. Without it the test would pass
  // and show nothing.
  EXPECT_EQ(std::vector<std::uint8_t>(last.end() - 4, last.end()), (std::vector<std::uint8_t>(4, 0xCD)));
  // The source chunk stays where it lay, its 0xCD bytes with it.
  EXPECT_EQ(Chunk(std::get<Bytes>(written), f.built.blockOffsets[2][0], 1), last);
  ExpectAdded(b, std::get<Bytes>(written), f.built.metaOffsets[0] + kField, f.built.magic,
              PresentThen(b, f.built.blockOffsets[0][0], 4, {last, last}));
}

// The room each way is exact: that many more chunks are accepted, one more is not.
struct RoomCase {
  // `expanding` is how many chunks can still be added within a single growth, not the most the map
  // can ever take; `inPlace` is how many fit behind the block without any growth, 0 where that is
  // not possible.
  const char* name;
  friend void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }
  std::function<Bytes()> map;
  std::int64_t expanding;
  std::int64_t inPlace;
};

class Room : public ::testing::TestWithParam<RoomCase> {};

// The output of a real add, so it has what the program itself leaves behind: 5 chunks in the last
// growth, zeros after them, and the fill with its marker.
Bytes GrownVehicleMap() {
  Fixture f;
  f.Stage();
  return std::get<Bytes>(f.Add(f.Request({{true, "1", "1"}})));
}

TEST_P(Room, IsExactEachWay) {
  Fixture f;
  testing::WriteFile(f.path, GetParam().map());
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  // The measured numbers are first compared with the table and then tried out on the checks of the
  // add below. That keeps what is measured and what is accepted from drifting apart.
  const auto measured = MeasureRoom(f.Request({}).target, f.copy);
  ASSERT_TRUE(std::holds_alternative<RoomForChunks>(measured));
  const auto room = std::get<RoomForChunks>(measured);
  EXPECT_EQ(room.expanding, GetParam().expanding);
  EXPECT_EQ(room.inPlace, GetParam().inPlace);
  const auto accepted = [&](std::int64_t n, bool injectAsNew) {
    auto request = f.Request(CopiesOfChunk0(n));
    request.injectAsNew = injectAsNew;
    return std::holds_alternative<InsertionPlan>(CheckInsertion(request, f.copy, f.other));
  };
  // Growing, that many chunks take one growth of 65536 bytes, one more takes two.
  const auto growth = [&](std::int64_t n) {
    auto request = f.Request(CopiesOfChunk0(n));
    // Inject As New forces a growth even for a map that ends with the marker. If the request were
    // refused, std::get would throw and the test would fail there.
    request.injectAsNew = true;
    return std::get<InsertionPlan>(CheckInsertion(request, f.copy, f.other)).growth;
  };
  EXPECT_EQ(growth(room.expanding), 65536);
  EXPECT_EQ(growth(room.expanding + 1), 131072);
  // Skipped for 0, because in a map without the marker a request that does not ask for Inject As
  // New grows the map instead. One chunk more would then be accepted, and the second expectation
  // would be wrong.
  if (room.inPlace > 0) {
    EXPECT_TRUE(accepted(room.inPlace, false));
    EXPECT_FALSE(accepted(room.inPlace + 1, false));
  }
}

// A fill of 3 bytes leaves 65533, enough for 1489 chunks, of which 4 are present. The grown map
// has 5 chunks already, so both numbers are 1442 - 5 = 1437. The marked map that was never grown
// has no room in place, as other blocks follow the target's.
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
                                        b.back() = 0xCE;
                                        return b;
                                      },
                                      1438, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A map with no fill at all whose target block comes last: the grown block must
// still leave the marker its two bytes, so exactly that many chunks fit in one
// growth, and one more takes a second.
TEST(Room, TheMarkerKeepsItsTwoBytesWhenTheMapHasNoFill) {
  MapLayout layout;
  // The second tag has no reflexive, so the warthog's block is the last thing in the file. Chunks
  // of 16 bytes divide 65536 evenly, so a full growth would leave nothing for the marker.
  layout.tags = {{"vehi", "objects\\warthog", 0x200, {{kField, 16, 4}}}, {"vehi", "objects\\ghost", 0x200, {}}};
  layout.trailingFill = 0;
  Fixture f(layout);
  auto staging = f.Staging(0);
  staging.chunkSizeText = "16";
  ASSERT_EQ(StageMap(f.copy, staging).refusal, std::nullopt);
  // 65534 / 16 gives 4095 whole chunks, 4 of them present. With one copy more there would be 4096,
  // exactly 65536 bytes, and the marker would have to overwrite the last two of them.
  const std::int64_t fits = (65536 - 2) / 16 - 4;  // 4091: the block's own last bytes are no fill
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
    // The block starts at the old end of the map. Its end has to stay at least two bytes before
    // the new end; this holds for both numbers of copies, with 16 bytes to spare per chunk left
    // out.
    const std::int64_t blockEnd = static_cast<std::int64_t>(f.built.bytes.size()) + (4 + n) * 16;
    EXPECT_LE(blockEnd, static_cast<std::int64_t>(out.size()) - 2);
    testing::WriteFile(f.path, f.built.bytes);
    ASSERT_EQ(StageMap(f.copy, staging).refusal, std::nullopt);
  }
}

// A removal's output, composed from the staged bytes as the contract states it.
Bytes ComposeRemoval(const Bytes& before, std::int64_t field, std::int64_t block, std::int64_t size,
                     const std::set<std::int64_t>& removed) {
  const std::int64_t count = Get32(before, field - 4);
  Bytes out = before;
  std::int64_t at = block;
  for (std::int64_t k = 0; k < count; ++k) {
    if (removed.count(k)) continue;
    // Each kept chunk is read from `before` and not from `out`, so moving chunks down cannot pick
    // up bytes that were already overwritten. With 6 chunks and chunk 3 removed, 4 moves to 3 and
    // 5 to 4.
    const auto chunk = Bytes(before.begin() + block + k * size, before.begin() + block + (k + 1) * size);
    std::copy(chunk.begin(), chunk.end(), out.begin() + at);
    at += size;
  }
  // The freed end of the block is cleared, one chunk's worth for each one removed. The pointer and
  // the file size stay as they are, even when all chunks go and the count becomes 0.
  std::fill(out.begin() + at, out.begin() + block + count * size, 0);
  Put32(out, field - 4, count - static_cast<std::int64_t>(removed.size()));
  return out;
}

struct RemovalCase {
  const char* name;
  friend void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }
  // The chunk numbers as texts, the way they would be typed. They may come in any order; the
  // removal treats them as a set.
  std::vector<std::string> chunks;
  const char* refusal;  // none: accepted, and the output is the composition
  const char* reason;
};

class Removal : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(Removal, IsThePlainCompositionOrRefused) {
  MapLayout layout = VehicleMap();
  // Six chunks instead of four, so that there is a middle, and several can be taken out with
  // others left between and around them.
  layout.tags[0].reflexives[0].count = 6;
  Fixture f(layout);
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  auto prepared = PrepareRemoval({f.Staging(0), ChunkToRemove::FromTexts(GetParam().chunks)}, f.copy,
                                 OutputMapPath(f.path), InputFiles(f.path));
  if (GetParam().refusal) {
    ASSERT_TRUE(std::holds_alternative<Refusal>(prepared));
    // Compares message and reason in full. The reasons here contain only chunk numbers and counts,
    // none of the built map's offsets, so they can be written out in the table.
    EXPECT_EQ(std::get<Refusal>(prepared), Refusal(GetParam().refusal, GetParam().reason));
    EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));
    return;
  }
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared)) << std::get<Refusal>(prepared).reason;
  const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), false);
  ASSERT_TRUE(std::holds_alternative<WriteDone>(done));
  std::set<std::int64_t> removed;
  // The texts are turned into numbers only after the removal was accepted, since some refused
  // cases hold a text that std::stoll would throw on.
  for (const auto& chunk : GetParam().chunks) removed.insert(std::stoll(chunk));
  EXPECT_TRUE(ReadBytes(OutputMapPath(f.path)) == ComposeRemoval(f.built.bytes, f.built.metaOffsets[0] + kField,
                                                                 f.built.blockOffsets[0][0], kSize, removed));
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
}

// The last case names chunk 2 as "2" and as "02": duplicates are found by value. If both were
// accepted, the count would drop by two while just one chunk was taken out.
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
  // The staged field offset is 240, so a removal at 244 is for another target than the one that
  // was checked. It is refused like an add, with the request to stage again.
  target.fieldOffsetText = "244";
  EXPECT_EQ(std::get<Refusal>(CheckRemoval({target, {ChunkToRemove::Of(0)}}, f.copy)).message, kStageAgain);
  WorkingCopy unstaged;
  EXPECT_EQ(std::get<Refusal>(CheckRemoval({f.Staging(0), {ChunkToRemove::Of(0)}}, unstaged)).message, kStageAgain);
  // A reflexive whose count and pointer lie in unused bytes of the header.
  auto bytes = f.built.bytes;
  // A count of 1 at 100 and a pointer at 104 to a real block make a reflexive that is valid in
  // every other way. Staging accepts it, and only the rule about where the count and pointer may
  // lie stops the removal.
  Put32(bytes, 100, 1);
  Put32(bytes, 104, f.built.blockOffsets[0][0] + f.built.magic);
  testing::WriteFile(f.path, bytes);
  auto header = f.Staging(0);
  header.tagText = "0";
  header.fieldOffsetText = "104";
  ASSERT_EQ(StageMap(f.copy, header).refusal, std::nullopt);
  EXPECT_EQ(std::get<Refusal>(CheckRemoval({header, {ChunkToRemove::Of(0)}}, f.copy)),
            Refusal(kCheckFileOrOffset,
                    "the reflexive's count and pointer (100 to 107) lie in the map's header (0 to 2047)"));
}

// The room a removal frees in a grown map is taken again by an add in place.
TEST(Removal, FreesRoomThatAnAddInPlaceTakesAgain) {
  Fixture f;
  f.Stage();
  const Bytes grown = std::get<Bytes>(f.Add(f.Request({{true, "1", "2"}})));  // 6 chunks at L - 65536
  Fixture g;
  g.built = f.built;
  g.path = g.dir.Write("g.map", grown);
  ASSERT_EQ(g.Stage().refusal, std::nullopt);
  // Removes the first and the last chunk, so the four between them move down by one and two
  // chunks' length become zero at the end of the block. The result is written to h.map and not to
  // the usual output name.
  auto removal = PrepareRemoval({g.Staging(0), {ChunkToRemove::Of(0), ChunkToRemove::Of(5)}}, g.copy,
                                g.dir.File("h.map"), InputFiles(g.path));
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(removal));
  ASSERT_TRUE(std::holds_alternative<WriteDone>(Commit(std::move(std::get<PreparedChange>(removal)), false)));
  const Bytes removed = ReadBytes(g.dir.File("h.map"));
  const std::int64_t field = f.built.metaOffsets[0] + kField;
  const std::int64_t movedBlock = static_cast<std::int64_t>(grown.size()) - 65536;
  EXPECT_TRUE(removed == ComposeRemoval(grown, field, movedBlock, kSize, {0, 5}));

  Fixture h;
  h.built = f.built;
  h.path = h.dir.Write("h.map", removed);
  ASSERT_EQ(h.Stage().refusal, std::nullopt);
  const auto room = std::get<RoomForChunks>(MeasureRoom(h.Staging(0), h.copy));
  // 1442 chunks fit in the growth and 4 are left, which gives 1438. The number is right only if
  // the removal cleared what it freed, because bytes other than zero behind the block count as
  // taken.
  EXPECT_EQ(room.inPlace, (65536 - 0x800) / kSize - 4);
  // Chunk 3 is now the last one; before the removal it was chunk 4. The add has to go by the new
  // numbering.
  const auto request = h.Request({{true, "3", "3"}});
  const auto written = h.Add(request);
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  EXPECT_EQ(std::get<Bytes>(written).size(), removed.size());
  ExpectRoundTrip(h.built, removed, request, std::get<Bytes>(written));
}

// The file was replaced, after File > Open and All Done Here, by one of the same
// length with another magic: no pointer of it can be trusted with the magic kept
// from the opening.
TEST(Staging, RefusesAMapWhoseMagicHasChanged) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  auto layout = VehicleMap();
  // Another magic changes the pointers but not the length, which the assertion below makes sure
  // of. A comparison of lengths alone would therefore miss the replacement.
  layout.magic += 0x1000;
  const auto replaced = BuildMap(layout).bytes;
  ASSERT_EQ(replaced.size(), f.built.bytes.size());
  testing::WriteFile(f.path, replaced);
  // Stage() still passes the magic of the first build, as a window would that opened the map
  // before it was replaced. The reason names both values, the one found now first.
  const auto refusal = f.Stage().refusal;
  EXPECT_EQ(MessageOf(refusal), kMapFileChanged);
  EXPECT_EQ(refusal->reason, "its map magic is " + DisplayHex(layout.magic) + " now, not " + DisplayHex(f.built.magic));
  // The refusal changes nothing: what was staged stays staged, and an Add on it
  // is refused when it reads the changed map again.
  EXPECT_TRUE(f.copy.staged.has_value());
  EXPECT_EQ(std::get<std::string>(f.Add(f.Request({{true, "1", "1"}}))), kMapFileChanged);
}

// File operations that fail: a write half way, or the flush of the folder.
FileOps FailingWrites() {
  FileOps ops = FileOps::System();
  ops.write = [](int fd, const void* bytes, std::size_t count, off_t at) -> ssize_t {
    // Writes half of what is asked and reports that, which a caller has to accept as a short write
    // and go on from. The rest shrinks with each call, for example 8, 4, 2, 1, until a single byte
    // is left and the disk is "full". So some data is already written when the failure comes.
    if (count > 1) return ::pwrite(fd, bytes, count / 2, at);
    errno = ENOSPC;
    return -1;
  };
  return ops;
}

TEST(OutputFile, FailedWriteLeavesNoFileAndKeepsAnExistingOne) {
  Fixture f;
  f.Stage();
  const std::string out = OutputMapPath(f.path);
  // The first round has no output file yet; the second has one of three bytes, which the failed
  // write must leave alone. The same working copy serves both, as a failed commit does not use up
  // the staging.
  for (const bool existing : {false, true}) {
    if (existing) testing::WriteFile(out, {1, 2, 3});
    auto prepared = PrepareInsertion(ParseInsertion(f.Request({{true, "1", "1"}})), f.copy, f.other, out,
                                     InputFiles(f.path), FailingWrites());
    ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared));
    const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), false);
    ASSERT_TRUE(std::holds_alternative<Refusal>(done));
    EXPECT_EQ(std::get<Refusal>(done), Refusal(kOutputNotWritten, "No space left on device"));
    // Counts the files in the folder: the opened map alone, or with the old output. Any
    // half-written file left behind would raise the number.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(f.path).parent_path()), {}),
              existing ? 2 : 1);
    if (existing) {
      EXPECT_EQ(ReadBytes(out), (std::vector<std::uint8_t>{1, 2, 3}));
    }
  }
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
}

// A folder that cannot be flushed after the rename: the map is there, and the
// refusal says its name may not survive a power cut.
TEST(OutputFile, AFolderThatWouldNotFlushIsReported) {
  Fixture f;
  FileOps ops = FileOps::System();
  // Only the flush of the folder fails; writing and flushing the file itself still go through the
  // system. errno is set because its text ends the reason.
  ops.flushFolder = [](const std::string&) {
    errno = EIO;
    return false;
  };
  const std::string out = f.dir.File("out.map");
  const auto refusal = WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), out, InputFiles(f.path), ops);
  EXPECT_EQ(refusal, Refusal(kOutputNotWritten, "the map was written to " + out +
                                                    ", but its name may not survive a power cut: Input/output error"));
  // The refusal does not undo the write: the file is complete under its final name, and only its
  // lasting through a power cut is in doubt.
  EXPECT_EQ(ReadBytes(out), f.built.bytes);
}

TEST(OutputFile, RefusesMissingFolderAFolderAndTheOpenedMap) {
  Fixture f;
  // Ten zero bytes are no map, but the output does not look at what it is given. Each refusal here
  // is about the path alone.
  const MemoryBytes ten(ByteImage(10));
  EXPECT_EQ(MessageOf(WriteOutputMap(ten, f.dir.File("missing/x.map"), InputFiles(f.path))), kOutputNotWritten);
  std::filesystem::create_directory(f.dir.File("folder"));
  EXPECT_EQ(MessageOf(WriteOutputMap(ten, f.dir.File("folder"), InputFiles(f.path))), kOutputNotWritten);
  EXPECT_EQ(MessageOf(WriteOutputMap(ten, f.path, InputFiles(f.path))), kOutputIsOpenedMap);
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
}

// Outputs that must not be written: the inputs by any name, and anything that is
// not a regular file. Each is refused, and everything stays as it was.
struct BadOutputCase {
  const char* name;
  friend void PrintTo(const BadOutputCase& c, std::ostream* os) { *os << c.name; }
  // Makes whatever the case needs in the folder, such as a link, a folder or a FIFO, and returns
  // the path to write to. `map` is the opened map, for cases that link to it.
  std::function<std::string(const testing::TempDir&, const std::string& map)> output;  // made in the folder
  const char* message;
};

class BadOutput : public ::testing::TestWithParam<BadOutputCase> {};

TEST_P(BadOutput, IsRefusedAndLeavesEverythingAsItWas) {
  Fixture f;
  // Two further inputs beside the opened map. They get a message of their own, so the cases can
  // tell the opened map from the other files that were only read.
  const std::string other = f.dir.Write("other.map", f.built.bytes);
  const std::string plugin = f.dir.Write("plugin.xml", {'<', 'p', '/', '>'});
  // Runs before the folder is listed, so what the case itself makes appears in both lists and only
  // what the refused write leaves behind would differ.
  const std::string output = GetParam().output(f.dir, f.path);
  std::vector<std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.File(""))) before.push_back(entry.path().string());
  const auto refusal = WriteOutputMap(MemoryBytes(ByteImage(10)), output, InputFiles(f.path, {other, plugin}));
  EXPECT_EQ(MessageOf(refusal), GetParam().message);
  std::vector<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.File(""))) after.push_back(entry.path().string());
  // A directory iterator gives its entries in no fixed order, so both lists are sorted before they
  // are compared.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
  EXPECT_EQ(ReadBytes(other), f.built.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOutput,
    ::testing::Values(
        BadOutputCase{"OpenedMapByAnotherSpelling",
                      [](auto& d, auto&) {
                        // The folder has to exist, as the system resolves "sub/.." only through a
                        // real one. The path then names the opened map with a spelling that a
                        // comparison of texts would not match.
                        std::filesystem::create_directory(d.File("sub"));
                        return d.File("sub/..//./a.map");
                      },
                      kOutputIsOpenedMap},
        BadOutputCase{"OpenedMapThroughASymlink",
                      [](auto& d, auto& map) {
                        std::filesystem::create_symlink(map, d.File("link.map"));
                        return d.File("link.map");
                      },
                      kOutputIsOpenedMap},
        BadOutputCase{"OpenedMapThroughAHardLink",
                      [](auto& d, auto& map) {
                        // A hard link is a second name of the same file, and resolving the path
                        // does not lead back to the first. Only the identity of the file itself
                        // shows that both are one.
                        std::filesystem::create_hard_link(map, d.File("hard.map"));
                        return d.File("hard.map");
                      },
                      kOutputIsOpenedMap},
        BadOutputCase{"TheOtherMap", [](auto& d, auto&) { return d.File("other.map"); }, kOutputIsAnInput},
        BadOutputCase{"TheTemplateFile", [](auto& d, auto&) { return d.File("plugin.xml"); }, kOutputIsAnInput},
        BadOutputCase{"AFolder",
                      [](auto& d, auto&) {
                        std::filesystem::create_directory(d.File("folder"));
                        return d.File("folder");
                      },
                      kOutputNotWritten},
        BadOutputCase{"AFifo",
                      [](auto& d, auto&) {
                        ::mkfifo(d.File("fifo").c_str(), 0600);
                        // Opening a FIFO normally waits for the other side. The kind of file
                        // therefore has to be found out before it is opened, or this case would
                        // hang instead of being refused.
                        return d.File("fifo");
                      },
                      kOutputNotWritten},
        BadOutputCase{"ADevice", [](auto&, auto&) { return std::string("/dev/null"); }, kOutputNotWritten},
        BadOutputCase{"AMissingFolder", [](auto& d, auto&) { return d.File("missing/x.map"); }, kOutputNotWritten},
        BadOutputCase{"ADanglingLink",
                      [](auto& d, auto&) {
                        // The link names a file that does not exist. It is refused, and the
                        // listing shows that the named file was not created through the link.
                        std::filesystem::create_symlink(d.File("gone.map"), d.File("dangling.map"));
                        return d.File("dangling.map");
                      },
                      kOutputNotWritten},
        BadOutputCase{"ALinkToAFolder",
                      [](auto& d, auto&) {
                        std::filesystem::create_directory(d.File("folder"));
                        std::filesystem::create_symlink(d.File("folder"), d.File("to-folder.map"));
                        return d.File("to-folder.map");
                      },
                      kOutputNotWritten},
        BadOutputCase{"ALinkToALinkToTheOtherMap",
                      [](auto& d, auto&) {
                        std::filesystem::create_symlink(d.File("other.map"), d.File("first.map"));
                        // The second link leads to the first and that one to the input. Following
                        // a single step would end at a link and miss that the target is the other
                        // map.
                        std::filesystem::create_symlink(d.File("first.map"), d.File("second.map"));
                        return d.File("second.map");
                      },
                      kOutputIsAnInput}),
    [](const auto& info) { return std::string(info.param.name); });

// The staged map with copies written in place behind its K present chunks, and the
// count set to K + N.
Bytes ComposeInPlace(const Bytes& before, std::int64_t field, std::int64_t block, const std::vector<Bytes>& added) {
  Bytes out = before;
  const std::int64_t count = Get32(before, field - 4);
  // The first free place is right behind the present chunks, block + count * 44. The pointer and
  // the header stay as they are, because neither the block nor the file's size changes.
  std::int64_t at = block + count * kSize;
  for (const Bytes& chunk : added) {
    std::copy(chunk.begin(), chunk.end(), out.begin() + at);
    at += kSize;
  }
  Put32(out, field - 4, count + static_cast<std::int64_t>(added.size()));
  return out;
}

// The map with its signature stored: the exclusive-or of its whole words from 2048.
Bytes ComposeSigned(Bytes bytes) {
  std::uint32_t signature = 0;
  // Takes only whole words: if the length is no multiple of 4, the last one to three bytes are
  // left out.
  for (std::size_t at = 2048; at + 4 <= bytes.size(); at += 4)
    signature ^= static_cast<std::uint32_t>(Get32(bytes, static_cast<std::int64_t>(at)));
  // The signature goes to 720, below the 2048 where the sum begins, so storing it does not change
  // the value it was computed from.
  Put32(bytes, 720, signature);
  return bytes;
}

// What each kind of change writes through the output's own file, against the plain
// composition of the staged bytes made here.
struct WriterCase {
  const char* name;
  friend void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }
  // Prepares the change in the fixture; gives the composition it must write.
  std::function<std::pair<std::variant<Refusal, PreparedChange>, Bytes>(Fixture&)> change;
  bool sign = false;
};

class Writer : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Writer, WritesThePlainComposition) {
  // This case needs another map from the start, and the fixture builds its map before the case's
  // function runs, so the layout is picked by the name. Renaming the case without this line would
  // quietly give it the ordinary map.
  Fixture f(GetParam().name == std::string("AFillThatTouchesChunkBytes") ? LastChunkEndingInFillBytes() : VehicleMap());
  auto [prepared, composed] = GetParam().change(f);
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared)) << std::get<Refusal>(prepared).reason;
  // Signing is chosen at the commit and not when the change is prepared. The expectation is signed
  // in the same order, over the finished composition with its new count, pointer and fill.
  const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), GetParam().sign);
  ASSERT_TRUE(std::holds_alternative<WriteDone>(done)) << std::get<Refusal>(done).reason;
  if (GetParam().sign) composed = ComposeSigned(composed);
  EXPECT_TRUE(ReadBytes(OutputMapPath(f.path)) == composed);
}

std::pair<std::variant<Refusal, PreparedChange>, Bytes> Expand(Fixture& f, InsertionInput input, int tag,
                                                               const std::vector<Bytes>& added) {
  // Stages the tag and points the request at it, whatever target came in, so a case can start from
  // Request(), which names tag 0. The present chunks are counted from the map's own bytes. The
  // growth is fixed at one step, so a case must not ask for more than fits in it.
  f.Stage(tag);
  input.target = f.Staging(tag);
  const auto& b = f.built.bytes;
  std::vector<Bytes> chunks =
      PresentThen(b, f.built.blockOffsets[tag][0], Get32(b, f.built.metaOffsets[tag] + kField - 4), added);
  return {PrepareInsertion(ParseInsertion(input), f.copy, f.other, OutputMapPath(f.path), InputFiles(f.path)),
          ComposeExpanding(b, f.built.metaOffsets[tag] + kField, f.built.magic, chunks, 0x800, 65536)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Writer,
    ::testing::Values(WriterCase{"ExpandingFromTheCurrentReflexive",
                                 [](Fixture& f) {
                                   const auto& b = f.built.bytes;
                                   const auto c1 = Chunk(b, f.built.blockOffsets[0][0], 1);
                                   return Expand(f, f.Request({{true, "1", "3"}}), 0, {c1, c1, c1});
                                 }},
                      WriterCase{"ExpandingFromAnotherTag",
                                 [](Fixture& f) {
                                   auto request = f.Request({{true, "2", "2"}});
                                   FromTag(request, f.built, 1);
                                   const auto c2 = Chunk(f.built.bytes, f.built.blockOffsets[1][0], 2);
                                   return Expand(f, request, 0, {c2, c2});
                                 }},
                      WriterCase{"ExpandingFromAnotherMap",
                                 [](Fixture& f) {
                                   auto layout = VehicleMap();
                                   layout.magic = 0x12340000;
                                   // Bytes unlike those of the opened map, so that chunks taken
                                   // from the same offset of the wrong map would differ from the
                                   // expectation.
                                   layout.chunkByte = [](int t, int, std::int64_t k, std::int64_t i) {
                                     return static_cast<std::uint8_t>(0x90 + t + 5 * k + i);
                                   };
                                   const auto other = BuildMap(layout);
                                   EXPECT_EQ(LoadMapBytes(f.other, ByteImage::FromBytes(other.bytes)), std::nullopt);
                                   auto request = f.Request({{true, "1", "2"}});
                                   request.source = ChunkSource::OtherMap;
                                   request.otherFileTicked = true;
                                   request.otherFileText = NumberToHex(other.metaOffsets[2]);
                                   const auto c1 = Chunk(other.bytes, other.blockOffsets[2][0], 1);
                                   return Expand(f, request, 0, {c1, c1});
                                 }},
                      WriterCase{"InPlace",
                                 [](Fixture& f) {
                                   f.Stage();
                                   const Bytes grown = std::get<Bytes>(f.Add(f.Request({{true, "1", "1"}})));
                                   // The add before it wrote to the output path. Its bytes now
                                   // replace the opened map itself, and only after staging them
                                   // does the prepared change work in place. The commit later
                                   // replaces the output file that this first add left.
                                   testing::WriteFile(f.path, grown);
                                   f.Stage();
                                   // The grown map holds its block 65536 bytes before its end.
                                   // f.built still gives the block's old place, so that cannot be
                                   // used here.
                                   const std::int64_t block = static_cast<std::int64_t>(grown.size()) - 65536;
                                   const auto c0 = Chunk(grown, block, 0);
                                   return std::make_pair(
                                       PrepareInsertion(ParseInsertion(f.Request({{true, "0", "2"}})), f.copy, f.other,
                                                        OutputMapPath(f.path), InputFiles(f.path)),
                                       ComposeInPlace(grown, f.built.metaOffsets[0] + kField, block, {c0, c0}));
                                 }},
                      WriterCase{"Removal",
                                 [](Fixture& f) {
                                   f.Stage();
                                   return std::make_pair(
                                       PrepareRemoval({f.Staging(0), {ChunkToRemove::Of(1), ChunkToRemove::Of(2)}},
                                                      f.copy, OutputMapPath(f.path), InputFiles(f.path)),
                                       ComposeRemoval(f.built.bytes, f.built.metaOffsets[0] + kField,
                                                      f.built.blockOffsets[0][0], kSize, {1, 2}));
                                 }},
                      WriterCase{"Signed",
                                 [](Fixture& f) {
                                   // A plain expansion with one new chunk, committed with a
                                   // signature, so any difference from the unsigned cases can only
                                   // come from the signing.
                                   const auto c0 = Chunk(f.built.bytes, f.built.blockOffsets[0][0], 0);
                                   return Expand(f, f.Request({{true, "0", "1"}}), 0, {c0});
                                 },
                                 true},
                      // The rifle's last chunk ends in 0xCD bytes right before the fill.
                      WriterCase{"AFillThatTouchesChunkBytes",
                                 [](Fixture& f) {
                                   // The target and the source are both the rifle's reflexive,
                                   // whose last chunk ends in four 0xCD bytes. The composition
                                   // cuts exactly 0x800 bytes of fill, so taking those four as
                                   // fill as well would show.
                                   const auto c1 = Chunk(f.built.bytes, f.built.blockOffsets[2][0], 1);
                                   return Expand(f, f.Request({{true, "1", "2"}}), 2, {c1, c1});
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A map that changes on disk after it was staged never mixes into the output: a
// change of what was staged is refused; a change of other bytes is the output's,
// as the checks saw it in the output's own copy.
TEST(Writer, AMapChangedOnDiskIsRefusedOrWrittenAsChecked) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  const std::int64_t field = f.built.metaOffsets[0] + kField;
  auto changed = f.built.bytes;
  // Only the count changes, from 4 to 3. The length and the magic stay, so the difference has to
  // be found in the staged values themselves.
  Put32(changed, field - 4, 3);
  {  // in place: the staged descriptor sees the new bytes
    // Opened for reading and writing without truncation, the stream overwrites the same file and
    // does not replace it by a new one. The inner scope closes the stream, so the bytes are in the
    // file before the add runs.
    std::fstream file(f.path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
  }
  const auto refused = f.Add(f.Request({{true, "1", "1"}}));
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), kMapFileChanged);
  EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));

  ASSERT_EQ(f.Stage().refusal, std::nullopt);  // staged with the count of 3
  auto chunkChanged = changed;
  // The exclusive-or with 0xFF changes the byte whatever it was. It belongs to chunk 1, which is
  // both a present chunk and the one copied, but not to the count or pointer that the staging
  // recorded.
  chunkChanged[f.built.blockOffsets[0][0] + kSize + 5] ^= 0xFF;  // a byte of chunk 1
  {
    std::fstream file(f.path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(chunkChanged.data()), static_cast<std::streamsize>(chunkChanged.size()));
  }
  const auto written = f.Add(f.Request({{true, "1", "1"}}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  // The expectation is made from the changed bytes throughout: three present chunks and the new
  // copy all carry the flipped byte. An output with the old byte in one place and the new in
  // another would fail.
  const auto c1 = Chunk(chunkChanged, f.built.blockOffsets[0][0], 1);
  EXPECT_TRUE(std::get<Bytes>(written) ==
              ComposeExpanding(chunkChanged, field, f.built.magic,
                               PresentThen(chunkChanged, f.built.blockOffsets[0][0], 3, {c1}), 0x800, 65536));
}

// A link is written through: the file it names is replaced, and the link stays.
TEST(OutputFile, ALinkIsWrittenThrough) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.File("elsewhere"));
  const std::string named = dir.Write("elsewhere/real.map", {9, 9});
  // The link and the file it names lie in different folders, so a replacement made next to the
  // link would turn it into a plain file instead of reaching the named one.
  std::filesystem::create_symlink(named, dir.File("link.map"));
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_EQ(
      WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), dir.File("link.map"), InputFiles(dir.File("a.map"))),
      std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.map")));
  EXPECT_EQ(ReadBytes(named), bytes);
  // The folder of the named file holds that file and nothing else, so no helper file of the write
  // stayed there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("elsewhere")), {}), 1);
}

// A replaced file keeps its mode, and its owner and group where the process may
// set them; a new one gets the usual mode.
TEST(OutputFile, AReplacedFileKeepsItsModeAndOwner) {
  testing::TempDir dir;
  const std::string out = dir.Write("out.map", {7});
  ::chmod(out.c_str(), 0600);
  // Only root may give a file to another owner, so the owner and group are set and checked only
  // then; the mode is checked for any user. The ids are made-up numbers that no new file would get
  // by itself.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(out.c_str(), 4321, 4322), 0);
  }
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), out, InputFiles(dir.File("a.map"))), std::nullopt);
  struct stat written {};
  ASSERT_EQ(::stat(out.c_str(), &written), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
  EXPECT_EQ(written.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(written.st_uid, 4321u);
    EXPECT_EQ(written.st_gid, 4322u);
  }
  EXPECT_EQ(ReadBytes(out), bytes);
  // The mode of a new file depends on the process's umask, so it is fixed for this write: 0666
  // without the bits of 022 gives 0644. The old value is put back afterwards, since it applies to
  // the whole process.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(
      WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), dir.File("new.map"), InputFiles(dir.File("a.map"))),
      std::nullopt);
  ::umask(mask);
  ASSERT_EQ(::stat(dir.File("new.map").c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0644u);
}

TEST(OutputFile, TakesNamesUpToTheFileSystemsLimit) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  // 255 bytes is the usual limit for one file name. A temporary name made by adding something to
  // the output's name would pass it, so the write has to get by without a longer name. 249 leaves
  // just six bytes to spare.
  for (const std::size_t length : {249u, 255u}) {
    const std::string out = dir.File(std::string(length - 4, 'm') + ".map");
    ASSERT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), out, InputFiles(dir.File("opened.map"))),
              std::nullopt)
        << length;
    EXPECT_EQ(ReadBytes(out), bytes);
  }
  // Each length gives one file of its own, so two entries mean that neither write left a helper
  // file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 2);
}

TEST(OutputFile, WritesEveryByteOfAMapLongerThanOneWriteSlice) {
  testing::TempDir dir;
  // 17 MiB and 5 bytes, 17825797 in all, so the last stretch is short and not a round number.
  std::vector<std::uint8_t> bytes((std::size_t{17} << 20) + 5);
  // i * 131 alone repeats every 256 bytes, and a slice written at the wrong place could then look
  // right. Adding the number of the MiB shifts the pattern from one MiB to the next.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 20));
  const std::string out = dir.File("big.map");
  ASSERT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), out, InputFiles(dir.File("opened.map"))),
            std::nullopt);
  EXPECT_TRUE(ReadBytes(out) == bytes);
}

// A count, or the refusal's message and reason as one text.
std::string CountOrRefusal(const std::variant<Refusal, std::int64_t>& count) {
  // Joins both parts with ": ", so one comparison covers the message and the reason, and an
  // unexpected refusal shows its text where a number was expected.
  if (const auto* refusal = std::get_if<Refusal>(&count)) return refusal->message + ": " + refusal->reason;
  return std::to_string(std::get<std::int64_t>(count));
}

TEST(OtherSources, CountsOfAnotherTagAndAnotherMap) {
  MapLayout layout = VehicleMap();
  // The other tag gets a count above 255 here too: 300 read as a single byte would come out as 44.
  layout.tags[1].reflexives[0] = {kField, 4, 300};
  Fixture f(layout);
  f.Stage();
  // The tag's text as a list would show it, with a name behind the offset. Only the part before "
  // - " is the number.
  const std::string tag1 = NumberToHex(f.built.metaOffsets[1]) + " - GHOST";
  TargetTexts texts = f.Staging(0);
  texts.tagText = tag1;
  texts.chunkSizeText = "4";
  EXPECT_EQ(CountOrRefusal(ReadOtherTagCount(f.copy, texts)), "300");
  // The fault is in the shared Offset text, yet the refusal is the one about the other tag,
  // because that is what was being read.
  TargetTexts badOffset = texts;
  badOffset.fieldOffsetText = "40000";
  EXPECT_EQ(CountOrRefusal(ReadOtherTagCount(f.copy, badOffset)),
            std::string(kCheckOtherReflexOffset) + ": the Offset \"40000\" is not a whole number from -32768 to 32767");
  // Another tag is read from the staged copy, so without a staging there is nothing to read and
  // the reason says what to do first.
  WorkingCopy unstaged;
  EXPECT_EQ(CountOrRefusal(ReadOtherTagCount(unstaged, texts)),
            std::string(kCheckOtherReflexOffset) + ": the map is not staged yet: click All Done Here");

  MapSource other;
  ASSERT_EQ(LoadMapBytes(other, ByteImage::FromBytes(f.built.bytes)), std::nullopt);
  // The same bytes loaded as the other map give the same count. Here the map's own loaded magic
  // and bytes are used and no staging is needed.
  EXPECT_EQ(CountOrRefusal(ReadOtherMapCount(other, texts)), "300");
  TargetTexts pastTheEnd = texts;
  // 0xFFFFFF is 16777215, and with the field offset of 240 the pointer field comes to 16777455,
  // the number in the reason.
  pastTheEnd.tagText = "FFFFFF";
  EXPECT_EQ(CountOrRefusal(ReadOtherMapCount(other, pastTheEnd)),
            std::string(kCheckOtherFileOffset) + ": the pointer field at 16777455 lies outside the map, which has " +
                std::to_string(f.built.bytes.size()) + " bytes");
  // A MapSource into which nothing was loaded counts as no open map, and that is reported before
  // the tag's offset is looked at.
  EXPECT_EQ(CountOrRefusal(ReadOtherMapCount(MapSource{}, texts)),
            std::string(kCheckOtherFileOffset) +
                ": no other map is open: open one with the Open button of the Reflexive File frame");
}

}  // namespace
}  // namespace quillmark
