// Random maps of several tags a class, with nested reflexives and data references,
// edited by a random chain of steps through the real cores (stage, add from each
// source, in place or growing, Inject As New, removal, sign). After each step,
// every size the finder calls exact must be the size the map was made with.
//
// Input: 4 bytes of layout seed, 4 bytes of chain seed, 1 byte of chain length.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "fuzz/run_folder.h"
#include "tests/support/edit_chains.h"
#include "tests/support/map_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace qt = quillmark::testing;

const fs::path& Folder() { return quillmark::fuzzing::RunFolder("quillmark-finder"); }

std::uint32_t UInt32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const qt::MapLayout layout = qt::RandomLayout(UInt32(data));
  const qt::BuiltMap built = qt::BuildMap(layout);
  std::mt19937 random(UInt32(data + 4));
  const int steps = 1 + data[8] % 8;
  std::vector<std::uint8_t> bytes = built.bytes;
  std::string path = (Folder() / "0.map").string();
  qt::WriteFile(path, bytes);
  std::string chain;  // what the steps were, for a finding's report
  for (int i = 1; i <= steps; ++i) {
    const auto step = qt::RandomStep(random, bytes, qt::LiveReflexives(bytes, layout, built), layout, built);
    const std::string output = (Folder() / (std::to_string(i) + ".map")).string();
    const auto refused = qt::RunStep(path, step, output);
    chain += "step " + std::to_string(i) + ": " + qt::Describe(step) + (refused ? " (refused)\n" : "\n");
    if (refused) continue;
    path = output;
    bytes = qt::ReadBytes(path);
    const auto score = qt::ScoreFinder(bytes, qt::LiveReflexives(bytes, layout, built), built);
    if (score.wrongExact > 0) {
      std::fprintf(stderr, "%s", chain.c_str());
      for (const auto& fault : score.faults) std::fprintf(stderr, "%s\n", fault.c_str());
      std::abort();
    }
  }
  return 0;
}
