// Staging: the target read from the opened map, and what it refuses.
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

// The third and fourth checks read the working copy rather than the outcome: staging has to leave
// it holding the file byte for byte, with a length equal to the file's own size.
TEST(Staging, ReadsPointerAndWholeCount) {
  Fixture f;
  const auto outcome = f.Stage();
  ASSERT_EQ(outcome.refusal, std::nullopt);
  EXPECT_EQ(outcome.blockOffset, f.built.blockOffsets[0][0]);
  EXPECT_EQ(outcome.count, 4);
  ASSERT_TRUE(f.copy.staged);
  EXPECT_EQ(f.copy.length, static_cast<std::int64_t>(f.built.bytes.size()));
  EXPECT_EQ(f.copy.bytes->ReadBytes(0, f.copy.length), f.built.bytes);
}

// Both counts need more than one byte, so a reader that took just the lowest would be caught: 300
// is 0x12C and would come out as 44, and 256 is 0x100 and would come out as 0.
TEST(Staging, CountIsReadWhole) {
  MapLayout layout;
  layout.tags = {{"vehi", "a", 0x200, {{kField, 4, 300}}}, {"vehi", "b", 0x200, {{kField, 4, 256}}}};
  Fixture f(layout);
  auto input = f.Staging(0);
  // The size has to match the layout's 4, because staging checks count times size against the
  // map's end: 300 chunks take 1200 bytes here, while the fixture's usual 44 would claim 13200.
  input.chunkSizeText = "4";
  EXPECT_EQ(StageMap(f.copy, input, OpenToStage).count, 300);
  // The same copy is staged a second time, so the second target's count must replace the first
  // one's.
  input = f.Staging(1);
  input.chunkSizeText = "4";
  EXPECT_EQ(StageMap(f.copy, input, OpenToStage).count, 256);
}

struct StagingCase {
  const char* name;
  friend void PrintTo(const StagingCase& c, std::ostream* os) { *os << c.name; }
  // Runs after the fixture has written its map and before StageMap, so a case can spoil either the
  // typed texts or the file on disk.
  std::function<void(TargetTexts&, Fixture&)> change;
  const char* message;
  // True where the pointer had been read before the refusal, so the outcome still carries a block
  // offset; false where staging stopped earlier.
  bool pointerShown;
  const char* reason;  // what the reason says, in part
};

class StagingRefusal : public ::testing::TestWithParam<StagingCase> {};

// The fixture's copy starts unstaged, so an empty `staged` afterwards shows that a refused staging
// doesn't mark it. The count is withheld even when it was read: CountAllOnes quotes it in its
// reason, yet the outcome has none.
TEST_P(StagingRefusal, GivesItsMessage) {
  Fixture f;
  auto input = f.Staging();
  GetParam().change(input, f);
  const auto outcome = StageMap(f.copy, input, OpenToStage);
  ASSERT_TRUE(outcome.refusal.has_value());
  EXPECT_EQ(outcome.refusal->message, GetParam().message);
  // Matched as a substring, which lets a row leave out the parts that depend on the built map,
  // such as its length.
  EXPECT_NE(outcome.refusal->reason.find(GetParam().reason), std::string::npos) << outcome.refusal->reason;
  EXPECT_EQ(outcome.blockOffset.has_value(), GetParam().pointerShown);
  EXPECT_FALSE(outcome.count.has_value());
  EXPECT_FALSE(f.copy.staged.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagingRefusal,
    ::testing::Values(StagingCase{"NoMapOpenedWinsOverGoodOffset", [](auto& in, auto&) { in.mapOpened = false; },
                                  kNoFileLoaded, false, "no map is open: open one with File > Open"},
                      StagingCase{"EmptyText", [](auto& in, auto&) { in.tagText = ""; }, kCheckFileOrOffset, false,
                                  "no tag is chosen"},
                      StagingCase{"EmptyTextWinsOverNoMap",
                                  [](auto& in, auto&) {
                                    // Two faults at once pin the order of the checks: a missing
                                    // map alone gives kNoFileLoaded, but the empty tag text is
                                    // reported first.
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
                                    // "G" has no hex digit and counts as offset 0, as the expected
                                    // position shows: 0 + -4 = -4. An empty part before " - " is
                                    // refused differently, with kNoOffset.
                                    in.tagText = "G";
                                    in.fieldOffsetText = "-4";
                                  },
                                  kCheckFileOrOffset, false, "the pointer field at -4 lies outside the map"},
                      StagingCase{"CountFieldBeforeFileStart",
                                  [](auto& in, auto&) {
                                    // The count sits 4 bytes before the pointer. With the pointer
                                    // at 2 its four bytes can be read, so it is shown, but the
                                    // count would start at 2 - 4 = -2.
                                    in.tagText = "0";
                                    in.fieldOffsetText = "2";
                                  },
                                  kCheckFileOrOffset, true, "the count field at -2 lies outside the map"},
                      StagingCase{"PointerPastStagedFile",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    // Only two bytes remain from this offset to the end, too few
                                    // for the four-byte pointer, so no block offset can be shown.
                                    in.tagText = NumberToHex(f.built.bytes.size() - 2);
                                    in.fieldOffsetText = "0";
                                  },
                                  kCheckFileOrOffset, false, "the pointer field at"},
                      StagingCase{"BlockPastEnd",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    auto bytes = f.built.bytes;
                                    // A stored pointer is a file offset plus the magic. This block
                                    // starts 10 bytes before the end, but its 4 chunks of 44 bytes
                                    // need 176, so it overruns by 166.
                                    Put32(bytes, f.built.metaOffsets[0] + kField, bytes.size() - 10 + f.built.magic);
                                    testing::WriteFile(f.path, bytes);
                                  },
                                  kCheckFileOrOffset, true, "run past the end of the map"},
                      StagingCase{"BlockBelowZero",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    auto bytes = f.built.bytes;
                                    // One less than the magic translates to file offset -1, the
                                    // nearest value below the start.
                                    Put32(bytes, f.built.metaOffsets[0] + kField, f.built.magic - 1);
                                    testing::WriteFile(f.path, bytes);
                                  },
                                  kCheckFileOrOffset, true, "before the start of the map"},
                      StagingCase{"CountAllOnes",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    auto bytes = f.built.bytes;
                                    // The count must be taken as unsigned: read as signed it would
                                    // be -1, and a negative block length could slip under the
                                    // end-of-map check.
                                    Put32(bytes, f.built.metaOffsets[0] + kField - 4, 0xFFFFFFFF);
                                    testing::WriteFile(f.path, bytes);
                                  },
                                  kCheckFileOrOffset, true, "its 4294967295 chunks of 44 bytes"},
                      StagingCase{"MapVanished",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    // The texts still say that a map is open, so the refusal has
                                    // to come from going back to the file by its path.
                                    std::filesystem::remove(f.path);
                                  },
                                  kMapFileGone, false, "a.map"},
                      StagingCase{"MapTooLarge",
                                  [](auto& in, auto& f) {
                                    (void)in;
                                    // One byte over the limit: the reason's 70000002 puts
                                    // kOutputImageSize at 70000001.
                                    std::filesystem::resize_file(f.path, kOutputImageSize + 1);
                                  },
                                  kMapFileTooLarge, false, "has 70000002 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Staging must open the file for reading only; an open that creates what is missing would leave an
// empty map behind at the path.
TEST(Staging, VanishedMapIsNotCreatedAgain) {
  Fixture f;
  std::filesystem::remove(f.path);
  f.Stage();
  EXPECT_FALSE(std::filesystem::exists(f.path));
}

// With no chunks there is no block to range-check, so even an all-ones pointer is accepted, and it
// is still translated by the magic and shown.
TEST(Staging, EmptyReflexiveIsNotCheckedWhateverItsPointer) {
  Fixture f;
  auto bytes = f.built.bytes;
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
  // The filler is nonzero so that any byte surviving the second, shorter staging shows up in the
  // check for zeros.
  longer.resize(longer.size() + 5000, 0x77);
  testing::WriteFile(f.path, longer);
  f.Stage();
  testing::WriteFile(f.path, f.built.bytes);
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  EXPECT_EQ(f.copy.length, static_cast<std::int64_t>(f.built.bytes.size()));
  // Reads just beyond the staged length, where the longer map's extra 5000 bytes had been; the
  // view must still cover that range and give zeros.
  const auto viewed = f.copy.ViewedBytes()->ReadBytes(f.copy.length, 5000);
  ASSERT_TRUE(viewed.has_value());
  EXPECT_TRUE(std::all_of(viewed->begin(), viewed->end(), [](auto b) { return b == 0; }));
}

TEST(Staging, RefusesAMapWhoseMagicHasChanged) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  auto layout = VehicleMap();
  layout.magic += 0x1000;
  const auto replaced = BuildMap(layout).bytes;
  // Equal lengths rule out a refusal over the file's size, leaving the magic as the difference
  // under test.
  ASSERT_EQ(replaced.size(), f.built.bytes.size());
  testing::WriteFile(f.path, replaced);
  const auto refusal = f.Stage().refusal;
  EXPECT_EQ(MessageOf(refusal), kMapFileChanged);
  EXPECT_EQ(refusal->reason, "its map magic is " + DisplayHex(layout.magic) + " now, not " + DisplayHex(f.built.magic));
  // The refusal changes nothing: what was staged stays staged, and an Add on it
  // is refused when it reads the changed map again.
  EXPECT_TRUE(f.copy.staged.has_value());
  // Add gives its refusal as a string and its success as bytes, so std::get would throw here if
  // the add had gone through.
  EXPECT_EQ(std::get<std::string>(f.Add(f.Request({{true, "1", "1"}}))), kMapFileChanged);
}

}  // namespace
}  // namespace quillmark
