// Recipes: recorded by the command-line tool as it writes, applied to the map they
// were recorded on (the same bytes), to one whose tags lie elsewhere (the same
// edits there), and refused, with nothing written, where they cannot be.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mapimage/codecs.h"
#include "recipes/recipe.h"
#include "tests/support/map_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using testing::BuildMap;
using testing::BuiltMap;
using testing::MapLayout;

testing::CommandRun Cli(const std::string& arguments) {
  return testing::RunShellCommand(std::string(QUILLMARK_CLI) + " " + arguments + " 2>&1");
}

// The meta offset of the layout's tag of that path, in hexadecimal.
std::string Hex(const MapLayout& layout, const BuiltMap& built, const std::string& path) {
  for (std::size_t t = 0; t < layout.tags.size(); ++t) {
    if (layout.tags[t].path == path) return NumberToHex(built.metaOffsets[t]);
  }
  ADD_FAILURE() << "no tag " << path;
  return "";
}

// The demo map with its tags laid out in another order: every meta elsewhere.
MapLayout Reordered() {
  MapLayout layout = testing::DemoMapLayout();
  std::reverse(layout.tags.begin(), layout.tags.end());
  layout.magic += 0x2000;
  return layout;
}

// One chain of edits, as quillmark-cli commands on the map at DIR/a.map, each
// writing the next map and recording its step: the warthog grows (expanding),
// grows again in the room its growth left (in place), takes a copy of the
// ghost's seat (another tag), a seat of the other map (another map) and, with
// Inject As New, one more; loses a weapon; and is signed.
std::vector<std::string> Chain(const MapLayout& layout, const BuiltMap& built, const std::string& dir) {
  const std::string seats = " --offset 240 --size 176", weapons = " --offset 312 --size 32";
  const std::string warthog = " --tag " + Hex(layout, built, "objects\\vehicles\\warthog\\warthog");
  const std::string ghost = Hex(layout, built, "objects\\vehicles\\ghost\\ghost");
  const BuiltMap other = BuildMap(testing::DemoMapLayout());
  const std::string scorpion = Hex(testing::DemoMapLayout(), other, "objects\\vehicles\\scorpion\\scorpion");
  return {
      "add " + dir + "a.map" + warthog + seats + " --add 1:2 --output " + dir + "1.map",
      "add " + dir + "1.map" + warthog + seats + " --add 0:1 --output " + dir + "2.map",
      "add " + dir + "2.map" + warthog + seats + " --add 1:1 --from-tag " + ghost + " --output " + dir + "3.map",
      "add " + dir + "3.map" + warthog + seats + " --add 2:1 --from-tag " + scorpion + " --from-map " + dir +
          "other.map --inject-as-new --output " + dir + "4.map",
      "remove " + dir + "4.map" + warthog + weapons + " --chunk 0 --sign --output " + dir + "5.map",
  };
}

// Runs the chain on the map laid out as `layout`, recording into DIR/mod.json
// unless told not to; the last map written.
std::string RunChain(const testing::TempDir& dir, const MapLayout& layout, bool record) {
  const BuiltMap built = BuildMap(layout);
  dir.Write("a.map", built.bytes);
  dir.Write("other.map", BuildMap(testing::DemoMapLayout()).bytes);
  for (const std::string& command : Chain(layout, built, dir.File(""))) {
    const auto run = Cli(command + (record ? " --record " + dir.File("mod.json") : ""));
    EXPECT_EQ(run.code, 0) << command << ": " << run.out;
  }
  return dir.File("5.map");
}

TEST(Recipes, ARecordedChainAppliedToItsMapGivesTheSameBytes) {
  testing::TempDir dir;
  const std::string made = RunChain(dir, testing::DemoMapLayout(), true);
  const auto applied = Cli("apply " + dir.File("a.map") + " " + dir.File("mod.json") +
                           " --with-map other.map=" + dir.File("other.map") + " --output " + dir.File("applied.map"));
  ASSERT_EQ(applied.code, 0) << applied.out;
  EXPECT_TRUE(testing::ReadBytes(dir.File("applied.map")) == testing::ReadBytes(made));
  // Twice is not once: the steps are applied again to the written map.
  const auto again = Cli("apply " + dir.File("applied.map") + " " + dir.File("mod.json") +
                         " --with-map other.map=" + dir.File("other.map") + " --output " + dir.File("twice.map"));
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_GT(testing::ReadBytes(dir.File("twice.map")).size(), testing::ReadBytes(made).size());
}

// The recipe names tags by class and name: on a map whose metas lie elsewhere it
// makes there the edits the same commands make there.
TEST(Recipes, AMapWhoseTagsLieElsewhereTakesTheSameEdits) {
  testing::TempDir recorded, direct;
  RunChain(recorded, testing::DemoMapLayout(), true);
  const std::string made = RunChain(direct, Reordered(), false);
  const auto applied =
      Cli("apply " + direct.File("a.map") + " " + recorded.File("mod.json") +
          " --with-map other.map=" + direct.File("other.map") + " --output " + direct.File("applied.map"));
  ASSERT_EQ(applied.code, 0) << applied.out;
  EXPECT_TRUE(testing::ReadBytes(direct.File("applied.map")) == testing::ReadBytes(made));
}

// Recipes that are refused: the message, and nothing written.
struct RefusedCase {
  const char* name;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
  std::string recipe;  // TAG stands for the warthog's full name
  std::string arguments;
  std::string said;  // a part of what the tool prints
  std::function<MapLayout()> layout = testing::DemoMapLayout;
};

class RefusedRecipe : public ::testing::TestWithParam<RefusedCase> {};

std::string OneStep(const std::string& step) { return R"({"quillmarkRecipe": 1, "steps": [)" + step + "]}"; }

const char kWarthogSeats[] =
    R"({"operation": "add", "title": "More seats", "tag": {"class": "vehi", "name": "TAG"},
        "fieldOffset": 240, "chunkSize": 176, "rows": [{"chunk": 1, "copies": 1}]})";

TEST_P(RefusedRecipe, WritesNothing) {
  testing::TempDir dir;
  dir.Write("a.map", BuildMap(GetParam().layout()).bytes);
  std::string recipe = GetParam().recipe;
  for (auto at = recipe.find("TAG"); at != std::string::npos; at = recipe.find("TAG")) {
    recipe.replace(at, 3, "objects\\\\vehicles\\\\warthog\\\\warthog");
  }
  dir.Write("mod.json", {recipe.begin(), recipe.end()});
  const auto run = Cli("apply " + dir.File("a.map") + " " + dir.File("mod.json") + " " + GetParam().arguments);
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_NE(run.out.find(GetParam().said), std::string::npos) << run.out;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 2);
}

MapLayout TwoWarthogs() {
  MapLayout layout = testing::DemoMapLayout();
  layout.tags[1].path = layout.tags[0].path;
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRecipe,
    ::testing::Values(
        RefusedCase{"ATagNotFound",
                    OneStep(R"({"operation": "add", "tag": {"class": "vehi", "name": "objects\\mongoose"},
                                "fieldOffset": 240, "chunkSize": 176, "rows": []})"),
                    "", "A Step of the Recipe Was Refused: step 1: "},
        RefusedCase{"TwoTagsOfOneName", OneStep(kWarthogSeats), "",
                    "has 2 tags of class vehi named objects\\\\vehicles\\\\warthog\\\\warthog", TwoWarthogs},
        RefusedCase{"AStepTheMapRefuses", OneStep(R"({"operation": "remove", "tag": {"class": "vehi", "name": "TAG"},
                                "fieldOffset": 240, "chunkSize": 176, "chunks": [9]})"),
                    "", "step 1: Check your Chunk Number: chunk \"9\" does not exist"},
        RefusedCase{"TheSecondOfTwoStepsRefused",
                    R"({"quillmarkRecipe": 1, "steps": [)" + std::string(kWarthogSeats) +
                        R"(, {"operation": "add", "title": "Too many", "tag": {"class": "vehi", "name": "TAG"},
                              "fieldOffset": 240, "chunkSize": 176, "rows": [{"chunk": 7, "copies": 1}]}]})",
                    "", "step 2 (Too many): Check your Chunk Number: row 1"},
        RefusedCase{"ABrokenRecipe", "{\"quillmarkRecipe\": 1, \"steps\": [", "", "The Recipe Is Not Valid: "},
        RefusedCase{"ANewerVersion", R"({"quillmarkRecipe": 2, "steps": []})", "",
                    "The Recipe Is of a Newer Version: "},
        RefusedCase{"NoRecipe", R"({"steps": []})", "", "it has no \"quillmarkRecipe\" version"},
        RefusedCase{"AMissingOtherMap",
                    OneStep(R"({"operation": "add", "tag": {"class": "vehi", "name": "TAG"}, "fieldOffset": 240,
                                "chunkSize": 176, "rows": [{"chunk": 0, "copies": 1}],
                                "source": {"kind": "map", "map": "other.map",
                                           "tag": {"class": "vehi", "name": "TAG"}}})"),
                    "",
                    "The Recipe Needs Another Map: the recipe copies from the other map other.map: give it with "
                    "--with-map other.map=FILE"},
        RefusedCase{"AnOtherMapThatIsNoFile", OneStep(kWarthogSeats), "--with-map other.map=/nonexistent/o.map",
                    "File does not exist: /nonexistent/o.map"}),
    [](const auto& info) { return std::string(info.param.name); });

// The example of docs/recipes.md is a recipe the demo map takes.
TEST(Recipes, TheExampleOfTheDocumentationApplies) {
  std::ifstream doc(QUILLMARK_DOCS "/recipes.md");
  const std::string text((std::istreambuf_iterator<char>(doc)), {});
  const auto begin = text.find("```json\n"), end = text.find("```", begin + 8);
  ASSERT_NE(begin, std::string::npos);
  testing::TempDir dir;
  dir.Write("demo.map", BuildMap(testing::DemoMapLayout()).bytes);
  const std::string json = text.substr(begin + 8, end - begin - 8);
  dir.Write("roomier.json", {json.begin(), json.end()});
  const auto run = Cli("apply " + dir.File("demo.map") + " " + dir.File("roomier.json") + " --json");
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("\"signed\": true"), std::string::npos) << run.out;
}

// What --record cannot record is refused before the map is written: nothing is
// made, neither the map nor the recipe.
TEST(Recipes, AChangeThatCannotBeRecordedIsRefusedBeforeTheWrite) {
  testing::TempDir dir;
  const auto nested = BuildMap(testing::NestedVehiclesLayout());
  dir.Write("a.map", nested.bytes);
  const std::string map = dir.File("a.map");
  // A reflexive moved out of Offset's reach, staged by the address of its chunk.
  ASSERT_EQ(Cli("add " + map + " --tag 880 --offset 32 --size 48 --add 0:1 --output " + dir.File("b.map")).code, 0);
  const auto byChunk = Cli("add " + dir.File("b.map") + " --tag B124 --offset 16 --size 20 --add 0:1 --output " +
                           dir.File("c.map") + " --record " + dir.File("mod.json"));
  EXPECT_EQ(byChunk.code, 1);
  EXPECT_NE(byChunk.out.find("The Change Cannot Be Recorded: the tag at B124 is no tag of the map's index"),
            std::string::npos)
      << byChunk.out;
  dir.Write("broken.json", {'{'});
  const auto broken = Cli("add " + map + " --tag 880 --offset 32 --size 48 --add 0:1 --output " + dir.File("d.map") +
                          " --record " + dir.File("broken.json"));
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.out.find("The Recipe Is Not Valid: "), std::string::npos) << broken.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("c.map")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("d.map")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("mod.json")));
}

// The reader refuses what is no recipe and keeps what it reads bounded.
struct ParseCase {
  const char* name;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
  std::string json;
  const char* message;
  const char* reason;  // a part of it
};

class RecipeReader : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RecipeReader, RefusesWhatIsNoRecipe) {
  auto read = ParseRecipe(GetParam().json);
  ASSERT_TRUE(std::holds_alternative<Refusal>(read));
  EXPECT_EQ(std::get<Refusal>(read).message, GetParam().message);
  EXPECT_NE(std::get<Refusal>(read).reason.find(GetParam().reason), std::string::npos)
      << std::get<Refusal>(read).reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecipeReader,
    ::testing::Values(
        ParseCase{"AHugeNumber", OneStep(R"({"operation": "add", "tag": {"class": "vehi", "name": "x"},
                                  "fieldOffset": 1e300, "chunkSize": 4, "rows": []})"),
                  kRecipeMalformed, "step 1: \"fieldOffset\" must be a whole number from -32768 to 32767"},
        ParseCase{"AFraction", OneStep(R"({"operation": "remove", "tag": {"class": "vehi", "name": "x"},
                                  "fieldOffset": 8, "chunkSize": 4.5, "chunks": []})"),
                  kRecipeMalformed, "\"chunkSize\" must be a whole number"},
        ParseCase{"ALongName",
                  OneStep(R"({"operation": "add", "tag": {"class": "vehi", "name": ")" + std::string(5000, 'n') +
                          R"("}, "fieldOffset": 8, "chunkSize": 4, "rows": []})"),
                  kRecipeMalformed, "is longer than 1024 bytes"},
        ParseCase{"DeepNesting", std::string(100000, '[') + std::string(100000, ']'), kRecipeMalformed, "no JSON"},
        ParseCase{"TooLarge", std::string((1 << 20) + 1, ' '), kRecipeUnreadable, "a recipe may have at most"},
        ParseCase{"AnUnknownOperation", OneStep(R"({"operation": "grow"})"), kRecipeMalformed,
                  "\"operation\" must be \"add\" or \"remove\""},
        ParseCase{"ANameNoMapHas", OneStep(R"({"operation": "add", "tag": {"class": "vehi", "name": "\u20ac"},
                                          "fieldOffset": 8, "chunkSize": 4, "rows": []})"),
                  kRecipeMalformed, "holds a character no map name has"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is written is read back as it was.
TEST(RecipeReader, ReadsBackWhatItWrites) {
  Recipe recipe;
  recipe.title = "Six seats";
  RecipeStep add;
  add.title = "Seats";
  add.tag = {"vehi", "objects\\caf\xe9", 2400};
  add.fieldOffset = -8;
  add.chunkSize = 176;
  add.rows = {{1, 2}, {0, 0}};
  add.injectAsNew = true;
  add.source = {RecipeSource::Kind::Map, {"vehi", "objects\\ghost", std::nullopt}, "other.map"};
  add.sign = true;
  RecipeStep remove;
  remove.operation = RecipeStep::Operation::Remove;
  remove.tag = {"weap", "objects\\rifle", std::nullopt};
  remove.fieldOffset = 64;
  remove.chunkSize = 44;
  remove.chunks = {0, 2};
  recipe.steps = {add, remove};
  auto read = ParseRecipe(RecipeJson(recipe));
  ASSERT_TRUE(std::holds_alternative<Recipe>(read)) << std::get<Refusal>(read).reason;
  EXPECT_EQ(RecipeJson(std::get<Recipe>(read)), RecipeJson(recipe));
  const RecipeStep& back = std::get<Recipe>(read).steps[0];
  EXPECT_EQ(back.tag.name, "objects\\caf\xe9");
  EXPECT_EQ(back.source.map, "other.map");
  EXPECT_EQ(back.rows, add.rows);
}

}  // namespace
}  // namespace quillmark
