// Random maps of several tags a class, with nested reflexives and data references,
// or maps shaped like the game's (tests/support/shaped_maps.h), edited by a random
// chain of steps through the real cores (stage, add from each source, in place or
// growing, Inject As New, removal, sign). After each step, every size the finder
// calls exact must be the size the map was made with, no bound may lie below it,
// and no data reference may be listed: in the lists of every tag, and in those of
// each edited tag asked alone.
//
// Input: 4 bytes of layout seed, 4 bytes of chain seed, 1 byte of chain length,
// and a tenth byte, odd for a map shaped like the game's.
//
// With QUILLMARK_FINDER_REPORT_ONLY set, a wrong answer is printed and the run
// goes on, to count how often a long run meets one; crashes and sanitizer
// reports still end it. CI never sets it: its fixed run and the replay of
// fuzz/regressions/finder fail on any wrong answer.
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
#include "tests/support/shaped_maps.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace qt = quillmark::testing;

const fs::path& Folder() { return quillmark::fuzzing::RunFolder("quillmark-finder"); }

// Each chain starts from an empty folder. A map an earlier chain left under the
// name of a step's output would be replaced: that takes a temporary name holding
// the PID, and the output passes for the opened map when both have its length
// and were written within one tick of the file system's clock.
void EmptyFolder() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(Folder(), ignored)) fs::remove(entry.path(), ignored);
}

bool ReportOnly() {
  static const bool reportOnly = std::getenv("QUILLMARK_FINDER_REPORT_ONLY") != nullptr;
  return reportOnly;
}

std::uint32_t UInt32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

}  // namespace

// The folder is made, and those of gone runs removed, before the first input:
// what other runs left there is no input's coverage.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const bool shaped = size >= 10 && (data[9] & 1) != 0;
  const qt::MapLayout layout = shaped ? qt::ShapedLayout(UInt32(data)) : qt::RandomLayout(UInt32(data));
  const qt::BuiltMap built = shaped ? qt::BuildShapedMap(layout, UInt32(data)) : qt::BuildMap(layout);
  const int steps = 1 + data[8] % 8;
  std::string chain;  // what the steps were, for a finding's report
  EmptyFolder();
  for (const auto& scored : qt::RunScoredChain(layout, built, UInt32(data + 4), steps, Folder().string())) {
    chain += "step " + std::to_string(scored.step) + ": " + scored.description + "\n";
    for (const auto* part : {&scored.score.edited, &scored.score.others, &scored.score.alone}) {
      if (part->wrongExact + part->wrongBound + part->dataListed == 0) continue;
      std::fprintf(stderr, "%s", chain.c_str());
      for (const auto& fault : part->faults) std::fprintf(stderr, "%s\n", fault.c_str());
      if (ReportOnly()) {
        std::fprintf(stderr, "finder misjudged: the chain above\n");
        return 0;
      }
      std::abort();
    }
  }
  return 0;
}
