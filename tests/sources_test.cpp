// The other sources: the counts of another tag and of another map.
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

// Turns either outcome into one string, so counts and refusals are checked by the same comparison
// and a failure shows the reason.
std::string CountOrRefusal(const std::variant<Refusal, std::int64_t>& count) {
  if (const auto* refusal = std::get_if<Refusal>(&count)) return refusal->message + ": " + refusal->reason;
  return std::to_string(std::get<std::int64_t>(count));
}

TEST(OtherSources, CountsOfAnotherTagAndAnotherMap) {
  MapLayout layout = VehicleMap();
  // The second tag gets 300 chunks of 4 bytes, a count that the reads below can recognise.
  layout.tags[1].reflexives[0] = {kField, 4, 300};
  Fixture f(layout);
  f.Stage();
  // The text has a label after the hexadecimal offset, and the count must still be found.
  const std::string tag1 = NumberToHex(f.built.metaOffsets[1]) + " - GHOST";
  TargetTexts texts = f.Staging(0);
  texts.tagText = tag1;
  texts.chunkSizeText = "4";
  EXPECT_EQ(CountOrRefusal(ReadOtherTagCount(f.copy, texts)), "300");
  TargetTexts badOffset = texts;
  // The offset must fit a signed 16-bit number, so 40000 is refused before it is used.
  badOffset.fieldOffsetText = "40000";
  EXPECT_EQ(CountOrRefusal(ReadOtherTagCount(f.copy, badOffset)),
            std::string(kCheckOtherReflexOffset) + ": the Offset \"40000\" is not a whole number from -32768 to 32767");
  WorkingCopy unstaged;
  EXPECT_EQ(CountOrRefusal(ReadOtherTagCount(unstaged, texts)),
            std::string(kCheckOtherReflexOffset) + ": the map is not staged yet: click All Done Here");

  // The other map is loaded from the same bytes, so the same texts must give 300 here too.
  MapSource other;
  ASSERT_EQ(LoadMapBytes(other, ByteImage::FromBytes(f.built.bytes)), std::nullopt);
  EXPECT_EQ(CountOrRefusal(ReadOtherMapCount(other, texts)), "300");
  // FFFFFF is 16777215, and the field offset of 240 brings it to the 16777455 named in the
  // refusal, far past the end of the map.
  TargetTexts pastTheEnd = texts;
  pastTheEnd.tagText = "FFFFFF";
  EXPECT_EQ(CountOrRefusal(ReadOtherMapCount(other, pastTheEnd)),
            std::string(kCheckOtherFileOffset) + ": the pointer field at 16777455 lies outside the map, which has " +
                std::to_string(f.built.bytes.size()) + " bytes");
  // A source into which no map was loaded gives a refusal that says what to do, not a count of
  // zero.
  EXPECT_EQ(CountOrRefusal(ReadOtherMapCount(MapSource{}, texts)),
            std::string(kCheckOtherFileOffset) +
                ": no other map is open: open one with the Open button of the Reflexive File frame");
}

}  // namespace
}  // namespace quillmark
