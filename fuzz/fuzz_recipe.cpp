// Any bytes read as a recipe: a recipe or a refusal, never a crash; what is read
// back writes itself again the same; and a recipe replayed on the demo map (the
// other map of its steps the demo map too) gives the same answer in memory, as a
// dry run does, and in the output's own file, as apply does: the same refusal, or
// the same effects and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "fuzz/run_folder.h"
#include "output/carry_out.h"
#include "recipes/recipe.h"
#include "tests/support/map_builder.h"

namespace {

using namespace quillmark;

void Require(bool condition) {
  if (!condition) std::abort();
}

const std::filesystem::path& Folder() { return fuzzing::RunFolder("quillmark-fuzz-recipe"); }

// The demo map, written once and opened.
const MapSource& DemoMap() {
  static const MapSource map = [] {
    const auto built = testing::BuildMap(testing::DemoMapLayout());
    const std::string path = (Folder() / "demo.map").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
    MapSource opened;
    Require(!OpenMapFile(opened, path));
    return opened;
  }();
  return map;
}

// No flush to disk: runs stay quick, and flushing changes no byte.
FileOps Quick() {
  FileOps ops = FileOps::System();
  ops.flushFile = [](int, quillmark::FlushOf) { return true; };
  ops.flushFolder = [](const std::string&) { return true; };
  return ops;
}

bool SameEffects(const std::vector<StepEffect>& a, const std::vector<StepEffect>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].countBefore != b[i].countBefore || a[i].countAfter != b[i].countAfter ||
        a[i].sizeAfter != b[i].sizeAfter || a[i].notes != b[i].notes) {
      return false;
    }
  }
  return true;
}

// The dry run's map, read whole through its pieces.
std::vector<std::uint8_t> Replayed(const Recipe& recipe, const OtherMaps& others, const ReplayOptions& options,
                                   std::optional<Refusal>& refused, std::vector<StepEffect>& effects) {
  EditedMap state(DemoMap().bytes);
  auto done = Replay(recipe, DemoMap(), (Folder() / "demo.map").string(), others, state, options);
  if (auto* refusal = std::get_if<Refusal>(&done)) {
    refused = *refusal;
    return {};
  }
  effects = std::get<std::vector<StepEffect>>(done);
  auto bytes = state.Bytes();
  Require(std::holds_alternative<std::shared_ptr<const MapBytes>>(bytes));
  const auto& map = *std::get<std::shared_ptr<const MapBytes>>(bytes);
  std::vector<std::uint8_t> whole(static_cast<std::size_t>(map.size()));
  Require(map.Read(0, map.size(), whole.data()));
  return whole;
}

}  // namespace

// The folder is made, and those of gone runs removed, before the first input:
// what other runs left there is no input's coverage.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = ParseRecipe(text);
  const auto* recipe = std::get_if<Recipe>(&read);
  if (!recipe) return 0;
  const std::string written = RecipeJson(*recipe);
  const auto again = ParseRecipe(written);
  Require(std::holds_alternative<Recipe>(again) && RecipeJson(std::get<Recipe>(again)) == written);

  OtherMaps others;
  for (const std::string& name : OtherMapsOf(*recipe)) others[name] = OtherMap{&DemoMap(), "demo.map"};
  const ReplayOptions options{(size & 1) != 0, (size & 2) != 0};
  std::optional<Refusal> dryRefused;
  std::vector<StepEffect> dryEffects;
  const auto expected = Replayed(*recipe, others, options, dryRefused, dryEffects);

  // The output of the input before is removed: replacing it takes a temporary
  // name holding the PID, and it passes for the opened map when it has its bytes
  // and was written within one tick of the file system's clock.
  const std::string output = (Folder() / "out.map").string();
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  auto prepared = PrepareRecipe(*recipe, DemoMap(), others, options, output,
                                InputFiles((Folder() / "demo.map").string()), Quick(), ExistingOutput::Replace);
  if (auto* refusal = std::get_if<Refusal>(&prepared)) {
    // Refused the same way in memory, or for what only a file meets (a full disk).
    Require(dryRefused.has_value() || refusal->message == kOutputNotWritten);
    if (dryRefused && refusal->message != kOutputNotWritten) Require(*dryRefused == *refusal);
    return 0;
  }
  Require(!dryRefused);
  auto& steps = std::get<PreparedRecipe>(prepared);
  Require(SameEffects(steps.effects, dryEffects));
  auto bytes = steps.change.output.Bytes();
  Require(std::holds_alternative<std::shared_ptr<const MapBytes>>(bytes));
  const auto& file = *std::get<std::shared_ptr<const MapBytes>>(bytes);
  Require(file.size() == static_cast<std::int64_t>(expected.size()));
  std::vector<std::uint8_t> whole(expected.size());
  Require(file.Read(0, file.size(), whole.data()));
  Require(whole == expected);  // the dry run's map is the one apply writes
  return 0;
}
