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

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "editor/insertion.h"
#include "mapimage/codecs.h"
#include "output/carry_out.h"
#include "output/recipe_file.h"
#include "recipes/fingerprint.h"
#include "recipes/recipe.h"
#include "recipes/record.h"
#include "tests/support/map_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using testing::BuildMap;
using testing::BuiltMap;
using testing::MapLayout;

// The bytes are taken over unconverted, so a recipe can be compared with its earlier text byte for
// byte.
std::string ReadText(const std::string& path) {
  const auto bytes = testing::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The arguments go through a shell, which splits them at blanks, and stderr is joined to stdout so
// that refusals are found in the run's output.
testing::CommandRun Cli(const std::string& arguments) {
  return testing::RunShellCommand(std::string(QUILLMARK_CLI) + " " + arguments + " 2>&1");
}

// The meta offset of the layout's tag of that path, in hexadecimal.
std::string Hex(const MapLayout& layout, const BuiltMap& built, const std::string& path) {
  // The builder's meta offsets are looked up by the tag's index in the layout, so the layout
  // passed in must be the one the map was built from.
  for (std::size_t t = 0; t < layout.tags.size(); ++t) {
    if (layout.tags[t].path == path) return NumberToHex(built.metaOffsets[t]);
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so an empty string is
  // still returned and the command built from it will fail as well.
  ADD_FAILURE() << "no tag " << path;
  return "";
}

// The demo map with its tags laid out in another order: every meta elsewhere.
MapLayout Reordered() {
  // The magic changes along with the order, so a recipe that stored offsets or addresses and
  // relied on them would not fit this map.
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
  // The tag arguments are looked up in the layout given, which is what lets the same five commands
  // run on the demo map and on the reordered one.
  const std::string warthog = " --tag " + Hex(layout, built, "objects\\vehicles\\warthog\\warthog");
  const std::string ghost = Hex(layout, built, "objects\\vehicles\\ghost\\ghost");
  // The other map has the demo layout whatever the layout of the first map, so the scorpion's
  // offset must come from this build and not from `built`.
  const BuiltMap other = BuildMap(testing::DemoMapLayout());
  const std::string scorpion = Hex(testing::DemoMapLayout(), other, "objects\\vehicles\\scorpion\\scorpion");
  // The order matters: each command reads the map the one before it wrote, and the second relies
  // on the room left by the first one's growth.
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
  // One build serves both the file and the offsets in the commands, so the two cannot disagree.
  const BuiltMap built = BuildMap(layout);
  dir.Write("a.map", built.bytes);
  dir.Write("other.map", BuildMap(testing::DemoMapLayout()).bytes);
  for (const std::string& command : Chain(layout, built, dir.File(""))) {
    // With recording on, the five commands append to the same mod.json, one step each. EXPECT is
    // used because gtest's ASSERT macros need a function that returns void.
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
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole maps.
  EXPECT_TRUE(testing::ReadBytes(dir.File("applied.map")) == testing::ReadBytes(made));
  // Twice is not once: the steps are applied again to the written map.
  const auto again = Cli("apply " + dir.File("applied.map") + " " + dir.File("mod.json") +
                         " --with-map other.map=" + dir.File("other.map") + " --output " + dir.File("twice.map"));
  ASSERT_EQ(again.code, 0) << again.out;
  // The second run adds its chunks on top of the first run's, so the map has to come out larger
  // than the one made by a single run.
  EXPECT_GT(testing::ReadBytes(dir.File("twice.map")).size(), testing::ReadBytes(made).size());
}

// The recipe names tags by class and name: on a map whose metas lie elsewhere it
// makes there the edits the same commands make there.
TEST(Recipes, AMapWhoseTagsLieElsewhereTakesTheSameEdits) {
  // One directory supplies the recipe, recorded on the demo layout. The other holds the reordered
  // map and the result of running the commands on it directly, which is what the applied recipe
  // has to reproduce.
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
  // The text is JSON; the test puts the name in place of TAG with its backslashes doubled, as JSON
  // needs them.
  std::string recipe;  // TAG stands for the warthog's full name
  std::string arguments;
  std::string said;  // a part of what the tool prints
  // The map the recipe is applied to. It is the demo map unless a case names another layout, as
  // TwoTagsOfOneName does.
  std::function<MapLayout()> layout = testing::DemoMapLayout;
};

class RefusedRecipe : public ::testing::TestWithParam<RefusedCase> {};

// The steps built here stand in a recipe of version 1, and none of those passed to it carries a
// "grew" key.
std::string OneStep(const std::string& step) { return R"({"quillmarkRecipe": 1, "steps": [)" + step + "]}"; }

const char kWarthogSeats[] =
    R"({"operation": "add", "title": "More seats", "tag": {"class": "vehi", "name": "TAG"},
        "fieldOffset": 240, "chunkSize": 176, "rows": [{"chunk": 1, "copies": 1}]})";

// The recipe is applied without --output, so a map written by mistake would get its default name
// next to a.map, where the count of files at the end finds it.
TEST_P(RefusedRecipe, WritesNothing) {
  testing::TempDir dir;
  dir.Write("a.map", BuildMap(GetParam().layout()).bytes);
  std::string recipe = GetParam().recipe;
  // The search starts over after each replacement. It ends because the name put in has no capital
  // TAG in it.
  for (auto at = recipe.find("TAG"); at != std::string::npos; at = recipe.find("TAG")) {
    recipe.replace(at, 3, "objects\\\\vehicles\\\\warthog\\\\warthog");
  }
  dir.Write("mod.json", {recipe.begin(), recipe.end()});
  const auto run = Cli("apply " + dir.File("a.map") + " " + dir.File("mod.json") + " " + GetParam().arguments);
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_NE(run.out.find(GetParam().said), std::string::npos) << run.out;
  // The two entries are a.map and mod.json. A third would be a written map, a temporary file or a
  // lock left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 2);
}

// Gives the second tag the first one's path, so that a class and a name no longer pick out a
// single tag.
MapLayout TwoWarthogs() {
  MapLayout layout = testing::DemoMapLayout();
  layout.tags[1].path = layout.tags[0].path;
  return layout;
}

// The demo warthog has 4 seats, numbered 0 to 3, so removing chunk 9 is refused. In the case of
// two steps the first is valid and makes 5 seats, numbered 0 to 4; the second asks for chunk 7,
// and its refusal must also keep the first step from being written. The expected texts name the
// step by number, and by title where it has one.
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
        RefusedCase{"ANewerVersion", R"({"quillmarkRecipe": 4, "steps": []})", "",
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
  // The opening fence with its line break is 8 characters long, so the JSON starts at begin + 8
  // and runs to the next fence. The first json block of the document is the one that is taken.
  const auto begin = text.find("```json\n"), end = text.find("```", begin + 8);
  // This has to stop the test before the substring is cut: without a fence found, begin + 8 wraps
  // around to a small number and would select unrelated text.
  ASSERT_NE(begin, std::string::npos);
  testing::TempDir dir;
  dir.Write("demo.map", BuildMap(testing::DemoMapLayout()).bytes);
  const std::string json = text.substr(begin + 8, end - begin - 8);
  dir.Write("roomier.json", {json.begin(), json.end()});
  const auto run = Cli("apply " + dir.File("demo.map") + " " + dir.File("roomier.json") + " --json");
  ASSERT_EQ(run.code, 0) << run.out;
  // The command line does not ask for a signature, so a signed result shows that the step's own
  // setting was carried out.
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
  // B124 is the address of a chunk and not of a tag in the index. A recipe names its tags by class
  // and name, so there is nothing it could write down for this target, although the map was opened
  // and the change was asked for in the usual way.
  const auto byChunk = Cli("add " + dir.File("b.map") + " --tag B124 --offset 16 --size 20 --add 0:1 --output " +
                           dir.File("c.map") + " --record " + dir.File("mod.json"));
  EXPECT_EQ(byChunk.code, 1);
  EXPECT_NE(byChunk.out.find("The Change Cannot Be Recorded: the tag at B124 is no tag of the map's index"),
            std::string::npos)
      << byChunk.out;
  // A single brace is not a complete JSON text. The new step has to be appended to what the file
  // holds, so the file must be readable before the map is made.
  dir.Write("broken.json", {'{'});
  // These are the edits that succeeded for b.map above, so the refusal can come from the recipe
  // file alone.
  const auto broken = Cli("add " + map + " --tag 880 --offset 32 --size 48 --add 0:1 --output " + dir.File("d.map") +
                          " --record " + dir.File("broken.json"));
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.out.find("The Recipe Is Not Valid: "), std::string::npos) << broken.out;
  // Looking for the files shows that both refusals came early enough: neither output map exists,
  // and the first attempt did not start a recipe either.
  EXPECT_FALSE(std::filesystem::exists(dir.File("c.map")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("d.map")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("mod.json")));
}

// The reader refuses what is no recipe and keeps what it reads bounded.
struct ParseCase {
  const char* name;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
  std::string json;
  // The message is compared as a whole and the reason in part, so the wording around the tested
  // part of a reason may change.
  const char* message;
  const char* reason;  // a part of it
};

class RecipeReader : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RecipeReader, RefusesWhatIsNoRecipe) {
  auto read = ParseRecipe(GetParam().json);
  // The assertion must come first, because std::get throws when the variant holds a recipe instead
  // of a refusal.
  ASSERT_TRUE(std::holds_alternative<Refusal>(read));
  EXPECT_EQ(std::get<Refusal>(read).message, GetParam().message);
  EXPECT_NE(std::get<Refusal>(read).reason.find(GetParam().reason), std::string::npos)
      << std::get<Refusal>(read).reason;
}

// Each case goes past one bound. 1e300 is valid JSON but far outside the 16-bit range. The name
// has 5000 bytes where 1024 are allowed. The 100000 brackets are balanced, so depth alone is at
// fault. The blanks number 4194305, one more than 4 MiB, and are refused as unreadable, not as
// malformed. The character U+20AC does not fit in one byte.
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
        ParseCase{"TooLarge", std::string((4 << 20) + 1, ' '), kRecipeUnreadable, "a recipe may have at most"},
        ParseCase{"AnUnknownOperation", OneStep(R"({"operation": "grow"})"), kRecipeMalformed,
                  "\"operation\" must be \"add\" or \"remove\""},
        ParseCase{"ANameNoMapHas", OneStep(R"({"operation": "add", "tag": {"class": "vehi", "name": "\u20ac"},
                                          "fieldOffset": 8, "chunkSize": 4, "rows": []})"),
                  kRecipeMalformed, "holds a character no map name has"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is written is read back as it was.
TEST(RecipeReader, ReadsBackWhatItWrites) {
  // The recipe is filled with values that are easily lost on the way through JSON: a negative
  // offset, a row of no copies, names with a byte outside ASCII, and optional parts both given and
  // left out.
  Recipe recipe;
  recipe.title = "Six seats";
  RecipeStep add;
  add.title = "Seats";
  // The name holds the single byte E9, which is not valid UTF-8 by itself. It has to come back as
  // that one byte and not as the two bytes UTF-8 has for the character.
  add.tag = {"vehi", "objects\\caf\xe9", 2400};
  add.fieldOffset = -8;
  add.chunkSize = 176;
  add.rows = {{1, 2}, {0, 0}};
  add.grew = 2;
  add.countBefore = 4;
  add.source = {RecipeSource::Kind::Map, {"vehi", "objects\\ghost", std::nullopt}, "other.map"};
  add.sign = true;
  RecipeStep remove;
  remove.operation = RecipeStep::Operation::Remove;
  remove.tag = {"weap", "objects\\rifle", std::nullopt};
  remove.fieldOffset = 64;
  remove.chunkSize = 44;
  remove.chunks = {0, 2};
  // Apart from its growth and Inject As New this is the first step again. An unset growth is
  // different from a growth of 0, so it has to come back unset.
  RecipeStep ofVersionOne = add;
  ofVersionOne.grew.reset();
  ofVersionOne.injectAsNew = true;
  recipe.steps = {add, remove, ofVersionOne};
  // Unlike the names, the note holds UTF-8: its last three bytes are one character. The line break
  // and the quotes need escapes in JSON.
  recipe.note = "two lines\nand \"quotes\" \xe2\x82\xac";
  recipe.recordedBy = "Quillmark 5.3.0";
  recipe.recordingMap = MapFingerprint{"caf\xe9.map", 8804, std::string(64, 'a')};
  recipe.result = MapFingerprint{"", 74340, std::string(64, 'b')};
  recipe.otherMaps = {{"other.map", 100, std::string(64, 'c')}};
  auto read = ParseRecipe(RecipeJson(recipe));
  ASSERT_TRUE(std::holds_alternative<Recipe>(read)) << std::get<Refusal>(read).reason;
  // Comparing the two JSON texts covers what the writer puts out. A field the writer itself left
  // out would go unnoticed here, so the lines below look at single fields.
  EXPECT_EQ(RecipeJson(std::get<Recipe>(read)), RecipeJson(recipe));
  const RecipeStep& back = std::get<Recipe>(read).steps[0];
  EXPECT_EQ(back.tag.name, "objects\\caf\xe9");
  EXPECT_EQ(back.source.map, "other.map");
  EXPECT_EQ(back.rows, add.rows);
  EXPECT_EQ(back.grew, 2);
  EXPECT_EQ(back.countBefore, 4);
  EXPECT_FALSE(std::get<Recipe>(read).steps[2].grew);
  EXPECT_TRUE(std::get<Recipe>(read).steps[2].injectAsNew);
  EXPECT_EQ(std::get<Recipe>(read).recordingMap, recipe.recordingMap);
  EXPECT_EQ(std::get<Recipe>(read).otherMaps, recipe.otherMaps);
  EXPECT_EQ(std::get<Recipe>(read).note, recipe.note);
}

// Recipes as modders pass them on: applied to maps grown before, to their own
// result, with other maps of one name, checked and shown. Each row runs its setup
// (shell lines: $Q is quillmark-cli, $D the folder of demo.map), then one command.
struct TravelCase {
  const char* name;
  friend void PrintTo(const TravelCase& c, std::ostream* os) { *os << c.name; }
  // The lines run in order, each in a shell of its own, and each must exit with 0. Files in $D
  // carry over from one to the next, shell variables do not.
  std::vector<std::string> setup;
  std::string command;
  // The cases expect 0 for a recipe applied, shown or found to fit, 1 for a refusal, 2 for a wrong
  // command line, and 3 where --check finds the recipe already applied.
  int code;
  std::string said;  // a part of what it prints, stdout and stderr
};

class TravellingRecipe : public ::testing::TestWithParam<TravelCase> {};

// Q and D are set in front of the line for each run. The 2>&1 at the end belongs to the last
// command of the line, so where commands are joined with && the expected error text has to come
// from the last one.
testing::CommandRun Shell(const testing::TempDir& dir, const std::string& line) {
  std::string folder = dir.File("");
  folder.pop_back();  // $D/name, with one slash
  return testing::RunShellCommand("Q='" + std::string(QUILLMARK_CLI) + "' D='" + folder + "'; " + line + " 2>&1");
}

// Gives a path spelt as $D/name is in the shell, with one slash, so that it can be searched for in
// the tool's messages and names the same lock file.
std::string In(const testing::TempDir& dir, const std::string& name) {
  std::string folder = dir.File("");
  folder.pop_back();
  return folder + "/" + name;
}

TEST_P(TravellingRecipe, SaysWhatItDoes) {
  testing::TempDir dir;
  dir.Write("demo.map", BuildMap(testing::DemoMapLayout()).bytes);
  // A failed setup line ends the test at once, since the command under test would then run on
  // files that are missing or wrong.
  for (const std::string& line : GetParam().setup) {
    const auto run = Shell(dir, line);
    ASSERT_EQ(run.code, 0) << line << ": " << run.out;
  }
  const auto run = Shell(dir, GetParam().command);
  EXPECT_EQ(run.code, GetParam().code) << run.out;
  EXPECT_NE(run.out.find(GetParam().said), std::string::npos) << run.out;
}

// The demo warthog's seats, with the tag given as a hexadecimal offset. The constants below are
// built from this string when the program starts, in the order they are defined, so it has to stay
// above them.
const std::string kSeats = " --tag 960 --offset 240 --size 176";
// Two growing steps: seats, then weapons with Inject As New.
const std::vector<std::string> kTwoGrowths = {
    "$Q add $D/demo.map" + kSeats + " --add 1:2 --output $D/a.map --record $D/mod.json",
    "$Q add $D/a.map --tag 960 --offset 312 --size 32 --add 0:1 --inject-as-new --output $D/b.map --record "
    "$D/mod.json"};
// A step in place, recorded on a map grown before.
const std::vector<std::string> kInPlace = {
    "$Q add $D/demo.map" + kSeats + " --add 1:2 --output $D/a.map",
    "$Q add $D/a.map" + kSeats + " --add 0:1 --output $D/e.map --record $D/inplace.json"};
// Two other maps of one file name and other bytes.
const std::vector<std::string> kSharedNames = {
    "mkdir $D/x $D/y && cp $D/demo.map $D/x/shared.map && cp $D/demo.map $D/y/pre.map",
    "$Q add $D/y/pre.map --tag E60 --offset 240 --size 176 --add 0:1 --output $D/y/shared.map",
    "$Q add $D/demo.map" + kSeats +
        " --add 0:1 --from-tag E60 --from-map $D/x/shared.map --output $D/f.map "
        "--record $D/two.json",
    "$Q add $D/f.map" + kSeats +
        " --add 0:1 --from-tag E60 --from-map $D/y/shared.map --output $D/g.map "
        "--record $D/two.json"};
// The warthog grown, then the ghost with Inject As New: the warthog's block has no
// room in place left.
const std::vector<std::string> kNoRoomLeft = {
    "$Q add $D/demo.map" + kSeats + " --add 1:1 --output $D/m.map",
    "$Q add $D/m.map --tag E60 --offset 240 --size 176 --add 0:1 --inject-as-new --output $D/n.map"};

// The first list is taken by value, so the shared setups stay unchanged when a case adds lines of
// its own.
std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// A recipe of one step, written by hand.
std::string Written(const std::string& file, const std::string& json) {
  // The JSON stands in single quotes and goes through printf's %s, so its backslashes reach the
  // file untouched. It must not contain a single quote itself, which would end the shell's string.
  return "printf '%s' '" + json + "' > $D/" + file;
}

// VERSION and EXTRA are replaced before use. EXTRA follows a comma, so at least one key with its
// value must take its place or the JSON is broken.
const char kSeatOfVersion[] =
    R"({"quillmarkRecipe": VERSION, "steps": [{"operation": "add", "tag": {"class": "vehi", "name": "objects\\vehicles\\warthog\\warthog"}, "fieldOffset": 240, "chunkSize": 176, "rows": [{"chunk": 0, "copies": 1}], EXTRA}]})";

// The version is inserted as text and not as a number, which allows a case to ask for 2.5. The
// lengths 7 and 5 are those of the two placeholders.
std::string SeatRecipe(const std::string& version, const std::string& extra) {
  std::string json = kSeatOfVersion;
  json.replace(json.find("VERSION"), 7, version);
  json.replace(json.find("EXTRA"), 5, extra);
  return json;
}

// The demo warthog starts with 4 seats and 2 weapons. The two recorded growths make them 6 and 3,
// applying the recipe to that result gives 8 and 4, and once more starts from 8 -> 10 seats. The
// shared.map cases differ in bytes under one file name, so the second is asked for as
// shared.map#2, and swapping the two is refused unless fingerprints are ignored. In the case
// outside ASCII, octal 351 is the byte E9, which the command line may spell as an escape with one
// backslash or two.
INSTANTIATE_TEST_SUITE_P(
    Cases, TravellingRecipe,
    ::testing::Values(
        TravelCase{"TwoGrowthsOnTheirOwnResult", kTwoGrowths, "$Q apply $D/b.map $D/mod.json --output $D/c.map", 0,
                   "step 2: add to vehi objects\\\\vehicles\\\\warthog\\\\warthog at 312, 3 -> 4 chunks"},
        TravelCase{"TwoGrowthsTwiceOnTheirOwnResult",
                   With(kTwoGrowths, {"$Q apply $D/b.map $D/mod.json --output $D/c.map"}),
                   "$Q apply $D/c.map $D/mod.json --output $D/d.map", 0,
                   "step 1: add to vehi objects\\\\vehicles\\\\warthog\\\\warthog at 240, 8 -> 10 chunks"},
        TravelCase{"TheResultIsAlreadyApplied", kTwoGrowths, "$Q apply $D/b.map $D/mod.json --check", 3,
                   "already applied: the map is the recipe's recorded result"},
        TravelCase{"TheResultIsAlreadyAppliedInJson", kTwoGrowths, "$Q apply $D/b.map $D/mod.json --check --json", 3,
                   "\"alreadyApplied\": true"},
        TravelCase{"TheRecordingMapFits", kTwoGrowths, "$Q apply $D/demo.map $D/mod.json --check", 0,
                   "fits: every step can be carried out"},
        TravelCase{"AMapWhereAnotherTagGrew",
                   With(kTwoGrowths, {"$Q add $D/demo.map --tag E60 --offset 240 --size 176 --add 0:1 --output "
                                      "$D/ghost.map"}),
                   "$Q apply $D/ghost.map $D/mod.json --check --json", 0, "\"fits\": true"},
        TravelCase{"ACountThatDiffers", kTwoGrowths, "$Q apply $D/a.map $D/mod.json --check", 0,
                   "note: the recording had 4 chunks before this step; this map has 6"},
        TravelCase{"AnInPlaceStepOnAMapWithoutRoom", kInPlace, "$Q apply $D/demo.map $D/inplace.json --check", 1,
                   "The Step Finds No Room in This Map: it worked in place on the recording map, and this map has "
                   "no room for it: this map has not grown before, so it has no room in place; --grow lets it grow "
                   "the map"},
        TravelCase{"AnInPlaceStepGrownWhereAllowed", kInPlace, "$Q apply $D/demo.map $D/inplace.json --grow --dry-run",
                   0,
                   "note: it worked in place on the recording map; this map has no room for it, so it grows the map"},
        TravelCase{"AnInPlaceStepWhereItsRoomIsTaken", With(kInPlace, kNoRoomLeft),
                   "$Q apply $D/n.map $D/inplace.json --check --json", 1, "At most 0 more chunks fit"},
        TravelCase{"AVersionOneStepGrowsWhereItFindsNoRoom",
                   With(kNoRoomLeft, {Written("v1.json", SeatRecipe("1", R"("injectAsNew": false)"))}),
                   "$Q apply $D/n.map $D/v1.json --dry-run", 0, "note: it finds no room in place ("},
        TravelCase{"TwoOtherMapsOfOneNameNeedTwoMaps", kSharedNames,
                   "$Q apply $D/demo.map $D/two.json --with-map shared.map=$D/x/shared.map", 1,
                   "give it with --with-map 'shared.map#2=FILE'"},
        TravelCase{"TwoOtherMapsOfOneNameGiven", kSharedNames,
                   "$Q apply $D/demo.map $D/two.json --with-map shared.map=$D/x/shared.map --with-map "
                   "\"shared.map#2=$D/y/shared.map\" --output $D/h.map && cmp $D/h.map $D/g.map && echo same",
                   0, "same"},
        TravelCase{"AnOtherMapThatIsNotTheRecordedOne", kSharedNames,
                   "$Q apply $D/demo.map $D/two.json --with-map shared.map=$D/y/shared.map --with-map "
                   "\"shared.map#2=$D/x/shared.map\"",
                   1,
                   "The Other Map Is Not the One the Recipe Was Recorded With: the recipe was recorded with "
                   "shared.map of 8804 bytes, SHA-256 "},
        TravelCase{"AnOtherMapThatIsNotTheRecordedOneIgnored", kSharedNames,
                   "$Q apply $D/demo.map $D/two.json --with-map shared.map=$D/y/shared.map --with-map "
                   "\"shared.map#2=$D/x/shared.map\" --ignore-fingerprints --dry-run",
                   0, "would write:"},
        TravelCase{"AnOtherMapGivenTwice", kSharedNames,
                   "$Q apply $D/demo.map $D/two.json --with-map shared.map=$D/x/shared.map --with-map "
                   "shared.map=$D/y/shared.map",
                   2, "--with-map gives the map shared.map twice"},
        TravelCase{"TheShownRecipeNamesItsOtherMaps", kSharedNames, "$Q recipe show $D/two.json", 0,
                   "apply needs: --with-map shared.map=FILE --with-map 'shared.map#2=FILE'"},
        TravelCase{"AnOtherMapNamedOutsideAscii",
                   {"cp $D/demo.map \"$D/caf$(printf '\\351').map\"",
                    "$Q add $D/demo.map" + kSeats +
                        " --add 0:1 --from-tag E60 --from-map \"$D/caf$(printf "
                        "'\\351').map\" --output $D/f.map --record $D/cafe.json"},
                   "$Q apply $D/demo.map $D/cafe.json --with-map 'caf\\u00e9.map='\"$D/caf$(printf '\\351').map\" "
                   "--output $D/j.map && $Q apply $D/demo.map $D/cafe.json --with-map "
                   "'caf\\\\u00e9.map='\"$D/caf$(printf '\\351').map\" "
                   "--output $D/i.map && cmp $D/i.map $D/f.map && $Q apply $D/demo.map $D/cafe.json",
                   1,
                   "give it with --with-map 'caf\\\\u00e9.map=FILE'"},
        TravelCase{
            "AChunkSizeTheMapContradicts",
            {Written(
                "size.json",
                R"({"quillmarkRecipe": 2, "steps": [{"operation": "remove", "tag": {"class": "vehi", "name": "objects\\vehicles\\warthog\\warthog"}, "fieldOffset": 240, "chunkSize": 100, "chunks": [0]}]})")},
            "$Q apply $D/demo.map $D/size.json --dry-run",
            1,
            "step 1: The Map Contradicts the Step's Chunk Size: the step has chunks of 100 bytes, but the "
            "map's field reads 240: 4 chunks of 176 bytes: the step would write a misaligned map; "
            "--ignore-fingerprints carries it out all the same"},
        TravelCase{"AMisspeltKey",
                   {Written("typo.json", SeatRecipe("2", R"("grew": 1, "cunks": [1])"))},
                   "$Q recipe show $D/typo.json",
                   0,
                   "warning: step 1: the key \"cunks\" is none this program knows, and is passed over"},
        TravelCase{"AMisspeltKeyWhenApplied",
                   {Written("typo.json", SeatRecipe("2", R"("grew": 1, "cunks": [1])"))},
                   "$Q apply $D/demo.map $D/typo.json --check",
                   0,
                   "quillmark-cli: warning: step 1: the key \"cunks\" is none"},
        TravelCase{"AKeyGivenTwice",
                   {Written("twice.json", SeatRecipe("2", R"("grew": 1, "\u0067rew": 0)"))},
                   "$Q recipe show $D/twice.json",
                   1,
                   "the key \"grew\" is given twice in one object"},
        TravelCase{"ANewerVersion",
                   {Written("new.json", SeatRecipe("4", R"("grew": 1)"))},
                   "$Q apply $D/demo.map $D/new.json --check --json",
                   1,
                   "it is of version 4; this program reads"},
        TravelCase{"ADeepStepOfAnOlderVersion",
                   {Written("deep.json", SeatRecipe("2", R"("grew": 1, "deep": true)"))},
                   "$Q recipe show $D/deep.json",
                   1,
                   "step 1: \"deep\" needs a recipe of version 3"},
        TravelCase{"AVersionThatIsNoWholeNumber",
                   {Written("new.json", SeatRecipe("2.5", R"("grew": 1)"))},
                   "$Q recipe show $D/new.json",
                   1,
                   "it is of version 2.5;"},
        TravelCase{"TheShownRecipe", kTwoGrowths, "$Q recipe show $D/mod.json", 0,
                   "  step 2: add to vehi objects\\\\vehicles\\\\warthog\\\\warthog, field 312, chunks of 32 bytes, "
                   "2 chunks before it; 1 copy of chunk 0 from the same reflexive; grew the map by 1 step of 65536 "
                   "bytes"},
        TravelCase{"TheShownRecipeInJson", kTwoGrowths, "$Q recipe show $D/mod.json --json", 0,
                   "\"recordingMap\": {\"name\": \"demo.map\", \"size\": 8804, \"sha256\": "},
        TravelCase{"ATitleAndANoteKeptFromTheFirstStep",
                   {"$Q add $D/demo.map" + kSeats +
                        " --add 1:1 --output $D/a.map --record $D/t.json --title "
                        "Roomier --note 'Two more seats'",
                    "$Q add $D/a.map" + kSeats + " --add 1:1 --output $D/b.map --record $D/t.json"},
                   "$Q recipe show $D/t.json",
                   0,
                   "Recipe: Roomier\nNote:\n  Two more seats\n"},
        TravelCase{"ADeepCopyRecordedAndApplied",
                   {"$Q add $D/demo.map" + kSeats + " --add 1:1 --deep --output $D/a.map --record $D/deep.json",
                    "grep -q '\"quillmarkRecipe\": 3' $D/deep.json && grep -q '\"deep\": true' $D/deep.json"},
                   "$Q apply $D/demo.map $D/deep.json --output $D/b.map && cmp $D/a.map $D/b.map && echo same",
                   0,
                   "same"},
        TravelCase{"ATitleWithoutRecord",
                   {},
                   "$Q add $D/demo.map" + kSeats + " --add 1:1 --title Roomier",
                   2,
                   "--title and --note go with --record"},
        TravelCase{"ShowTakesItsWord", {}, "$Q recipe list $D/mod.json", 2, "recipe takes show RECIPE, not list"}),
    [](const auto& info) { return std::string(info.param.name); });

// Recorders at once each keep their step: the recipe is read, appended and
// replaced under its lock.
TEST(Recipes, RecordersAtOnceKeepEveryStep) {
  testing::TempDir dir;
  dir.Write("demo.map", BuildMap(testing::DemoMapLayout()).bytes);
  std::string line;
  // The ten commands run in the background, each with an output map of its own and all with the
  // same recipe, so the recipe is the one file they compete for.
  for (int i = 0; i < 10; ++i) {
    line += "$Q add $D/demo.map" + kSeats + " --add 1:1 --output $D/" + std::to_string(i) +
            ".map --record $D/mod.json >/dev/null & ";
  }
  // A shell's wait without arguments exits with 0 whatever its jobs returned. The number of steps
  // counted below is therefore what shows whether a recorder failed or overwrote another's step.
  ASSERT_EQ(Shell(dir, line + "wait").code, 0);
  const auto read = ParseRecipe(ReadText(dir.File("mod.json")));
  ASSERT_TRUE(std::holds_alternative<Recipe>(read));
  EXPECT_EQ(std::get<Recipe>(read).steps.size(), 10u);
  // The lock belongs to the recording and not to the recipe, so it must be gone once the last
  // recorder has finished.
  EXPECT_FALSE(std::filesystem::exists(dir.File("mod.json.lock")));
}

// A recorder that finds the lock held waits for it, then refuses, writing nothing.
TEST(Recipes, ALockHeldTooLongRefusesTheWrite) {
  testing::TempDir dir;
  dir.Write("demo.map", BuildMap(testing::DemoMapLayout()).bytes);
  // The test takes the lock itself and keeps it in `held` until the end of the function, so the
  // command cannot get it at any point. This makes the test last as long as the command's wait,
  // about 10 seconds.
  const auto held = RecipeLock::Take(In(dir, "mod.json"));
  ASSERT_TRUE(std::holds_alternative<RecipeLock>(held));
  const auto run = Shell(dir, "$Q add $D/demo.map" + kSeats + " --add 1:1 --record $D/mod.json");
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("The Step Could Not Be Recorded: another program is recording into " + In(dir, "mod.json") +
                         ": its lock " + In(dir, "mod.json.lock") + " was held for 10 seconds"),
            std::string::npos)
      << run.out;
  // The command has no --output, so demo.map.map is the name its map would have been given.
  EXPECT_FALSE(std::filesystem::exists(dir.File("demo.map.map")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("mod.json")));
}

// The reader's limits hold for what the recorder writes: a recipe that would pass
// one is refused before the map is written, and both files stay as they were.
TEST(Recipes, ARecipeAtItsLimitsRefusesTheNextStep) {
  // An ordinary seat step. The meta offset 2400 is 0x960, the same tag the commands here give as
  // --tag 960.
  RecipeStep step;
  step.tag = {"vehi", "objects\\vehicles\\warthog\\warthog", 2400};
  step.fieldOffset = 240;
  step.chunkSize = 176;
  step.rows = {{1, 1}};
  step.grew = 0;
  Recipe full;
  // This recipe reaches the limit on the number of steps while its text stays below the limit on
  // size, as the parse further down confirms.
  full.steps.assign(kMostSteps, step);
  Recipe large;
  RecipeStep big = step;
  // JSON writes the control character 01 as a six-character escape, so the name alone takes 6144
  // bytes in the file although it is within the 1024 bytes a name may have.
  big.tag.name = std::string(1024, '\x01');  // six bytes a byte, written
  big.title = std::string(1024, '~');
  large.steps.push_back(big);
  // The size of one step as written is measured as the difference between a recipe with it and an
  // empty one, so the calculation follows the writer's format.
  const std::size_t perStep = RecipeJson(large).size() - RecipeJson(Recipe()).size();
  // The division rounds down and 1000 bytes are held back, which leaves room for separators and
  // for the note that fills the rest. A step takes more than 7000 bytes, so the size limit is
  // reached long before the limit on steps.
  large.steps.assign((static_cast<std::size_t>(kLargestRecipe) - 1000) / perStep, big);
  // Filled up to 150 bytes short of the limit: the next step takes more.
  large.note = std::string(static_cast<std::size_t>(kLargestRecipe) - RecipeJson(large).size() - 150, 'n');
  ASSERT_LE(RecipeJson(large).size(), static_cast<std::size_t>(kLargestRecipe));
  // Both recipes go through the same check, and the expected text tells which of the two limits
  // stopped the recorder.
  for (const auto& [recipe, said] : {std::pair{full, "the recipe holds 4096 steps, as many as a recipe may"},
                                     std::pair{large, "the recipe would have "}}) {
    testing::TempDir dir;
    dir.Write("demo.map", BuildMap(testing::DemoMapLayout()).bytes);
    const std::string text = RecipeJson(recipe);
    dir.Write("mod.json", {text.begin(), text.end()});
    // The recipe on disk must itself be acceptable. Otherwise the command would refuse it as
    // invalid and the test would say nothing about the next step.
    ASSERT_TRUE(std::holds_alternative<Recipe>(ParseRecipe(text)));
    const auto run = Shell(dir, "$Q add $D/demo.map" + kSeats + " --add 1:1 --record $D/mod.json");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find(std::string("The Step Could Not Be Recorded: ") + In(dir, "mod.json") + ": " + said),
              std::string::npos)
        << run.out.substr(0, 400);
    EXPECT_FALSE(std::filesystem::exists(dir.File("demo.map.map")));
    // The recipe must be the same text as before, not merely one with the same steps.
    EXPECT_EQ(ReadText(dir.File("mod.json")), text);
  }
}

// Killed at any moment, a recorded add never leaves a map without its step: the
// step is recorded before the map is named. (A step whose map was never named may
// stay; the recipe's result says which map it made.)
TEST(Recipes, AKilledRecordingNeverLeavesAMapWithoutItsStep) {
  testing::TempDir dir;
  // The map is made large so that writing it takes long enough for some of the kills to land in
  // the middle.
  const auto built = BuildMap(testing::LargeMapLayout(2000, false, std::int64_t{24} << 20, 4));
  const std::string path = dir.Write("big.map", built.bytes);
  const std::string tag = DisplayHex(built.metaOffsets[1]);
  int named = 0;
  // The delays are spread out because the moment at which the map gets its name depends on the
  // machine. Short ones tend to hit the reading and writing, long ones the time after it.
  for (const int delayMs : {5, 20, 40, 60, 80, 100, 130, 160, 200, 260, 320, 400}) {
    const pid_t pid = ::fork();
    // The child must leave through execl or _exit. Returning or calling exit would run the rest of
    // the test program a second time and flush output buffers copied from the parent.
    if (pid == 0) {
      if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
      if (::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(126);
      ::execl(QUILLMARK_CLI, "quillmark-cli", "add", path.c_str(), "--tag", tag.c_str(), "--offset", "240", "--size",
              "44", "--add", "0:1", "--record", dir.File("mod.json").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(delayMs * 1000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been waited for, so the files no longer change. Without a map there is nothing
    // to compare: a step may be in the recipe by then, and the next round records after it.
    if (!std::filesystem::exists(path + ".map")) continue;
    ++named;
    MapSource written;
    ASSERT_FALSE(OpenMapFile(written, path + ".map"));
    // The fingerprint is taken from the file as found on disk, so a map named while still
    // incomplete would fail the comparison below.
    const auto print = FingerprintOf(*written.bytes, written.size(), "", "unread");
    const auto read = ParseRecipe(ReadText(dir.File("mod.json")));
    ASSERT_TRUE(std::holds_alternative<Recipe>(read)) << delayMs << " ms";
    // The recipe's result is what ties it to one map. Earlier rounds may have left steps behind,
    // so counting steps would prove nothing.
    ASSERT_TRUE(std::get<Recipe>(read).result);
    EXPECT_TRUE(std::get<Recipe>(read).result->SameBytes(std::get<MapFingerprint>(print))) << delayMs << " ms";
    // Both files go before the next round. A map left here would make that round look as if its
    // own map had been named.
    std::filesystem::remove(path + ".map");
    std::filesystem::remove(dir.File("mod.json"));
  }
  // The source map is read in each round and must come out of twelve kills unchanged.
  EXPECT_EQ(testing::ReadBytes(path), built.bytes);
  // The count is printed and not asserted, since a slow machine may name few maps in the time
  // given or none.
  std::cout << named << " of 12 kills came after the map was named\n";
}

// Where the map cannot be named after its step was recorded, the step is taken
// back: the recipe is as it was.
TEST(Recipes, AStepIsTakenBackWhereItsMapCannotBeNamed) {
  // Taking a step back means two things: removing a recipe that this recording created, and
  // restoring the text of one that was there before.
  for (const bool recipeWasThere : {false, true}) {
    testing::TempDir dir;
    const std::string mapPath = dir.Write("demo.map", BuildMap(testing::DemoMapLayout()).bytes);
    MapSource map;
    // OpenMapFile returns something that is true on a refusal, so false means the map is open.
    ASSERT_FALSE(OpenMapFile(map, mapPath));
    WorkingCopy copy;
    // The same seats as in the shell tests, as the texts a user would type: tag 960, offset 240,
    // chunk size 176.
    const TargetTexts target{true, mapPath, "960", "240", "176", map.magic};
    // The working copy has to be staged with the target before the insertion is prepared, because
    // PrepareInsertion works from this copy.
    ASSERT_FALSE(StageMap(copy, target, map.bytes).refusal);
    InsertionInput input;
    input.target = target;
    input.source = ChunkSource::CurrentReflexive;
    // One row: a single copy of chunk 1, taken from the same reflexive.
    input.rows = {{true, "1", "1"}};
    const InsertionRequest request = ParseInsertion(input);
    const std::string recipePath = dir.File("mod.json");
    std::string before;
    if (recipeWasThere) {
      // The text is written by hand and has a title, so a recipe that was replaced by a new one
      // instead of being put back would differ from it.
      before = R"({"quillmarkRecipe": 2, "title": "Kept", "steps": []})";
      dir.Write("mod.json", {before.begin(), before.end()});
    }
    // The pending step holds a pointer to `map`, so the map must stay alive until Commit has
    // returned.
    PendingStep pending;
    pending.recipePath = recipePath;
    pending.step = std::get<RecipeStep>(RecordInsertion(request, map, MapSource(), "", false));
    pending.map = &map;
    pending.mapPath = mapPath;
    pending.inputs = InputFiles(mapPath, {mapPath + ".map"});
    // The file operations are the system's own apart from one hook, which runs just before the map
    // gets its name and creates a directory there. The hook is set before the operations are
    // handed to PrepareInsertion, at a time when the name is still free, so preparing succeeds and
    // the failure falls into Commit.
    FileOps ops = FileOps::System();
    // Something the output may not replace comes to its name meanwhile.
    ops.beforeNaming = [&] { std::filesystem::create_directory(mapPath + ".map"); };
    auto prepared = PrepareInsertion(request, copy, MapSource(), mapPath + ".map", InputFiles(mapPath), ops);
    ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared));
    // Commit takes over the prepared change and gets the pending step by pointer. It records the
    // step, finds the map's name taken, and has to undo the recording before it returns its
    // refusal.
    const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), false, &pending);
    ASSERT_TRUE(std::holds_alternative<Refusal>(done));
    // The directory that took the name belongs to someone else as far as Commit can tell, so it
    // must still be there.
    EXPECT_TRUE(std::filesystem::is_directory(mapPath + ".map"));
    // The recipe exists afterwards exactly if it existed before, and in that case its old text is
    // compared as well.
    EXPECT_EQ(std::filesystem::exists(recipePath), recipeWasThere);
    if (recipeWasThere) {
      EXPECT_EQ(ReadText(recipePath), before);
    }
    // The lock must also be released on the way out of a failure, or the next recorder would wait
    // for it in vain.
    EXPECT_FALSE(std::filesystem::exists(recipePath + ".lock"));
  }
}

// The reader takes every key once an object: a key spelt with an escape is the
// key, and the same key in two objects is two keys.
TEST(RecipeReader, RefusesAKeyGivenTwiceHoweverItIsSpelt) {
  const std::string step =
      R"({"operation": "remove", "tag": {"class": "vehi", "name": "x"}, "fieldOffset": 8, "chunkSize": 4, "chunks": []})";
  // Each text is paired with whether it must be refused. The escape 0073 is the letter s, so the
  // second text has "steps" twice, and the fourth spells one key with an escape and then in plain
  // UTF-8. The third has two different emoji as surrogate pairs in its values and is valid. The
  // last repeats the keys of a step in a second step, which is another object.
  for (const auto& [json, refused] :
       {std::pair<std::string, bool>{R"({"quillmarkRecipe": 2, "steps": [], "steps": [)" + step + "]}", true},
        {R"({"quillmarkRecipe": 2, "\u0073teps": [], "steps": [])" + std::string("}"), true},
        {R"({"quillmarkRecipe": 2, "title": "\ud83d\ude00", "note": "\ud83d\ude01", "steps": []})", false},
        {R"({"quillmarkRecipe": 2, "t\u00e9": 1, "té": 2, "steps": []})", true},
        {R"({"quillmarkRecipe": 2, "steps": [)" + step + (", " + step) + "]}", false}}) {
    const auto read = ParseRecipe(json);
    EXPECT_EQ(std::holds_alternative<Refusal>(read), refused) << json;
    // The second condition keeps std::get from throwing where a text was wrongly accepted; the
    // expectation above has already reported that case.
    if (refused && std::holds_alternative<Refusal>(read)) {
      EXPECT_NE(std::get<Refusal>(read).reason.find("is given twice in one object"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quillmark
