// The command line's dispatch run in the test's own process: usage errors, exit
// codes and the written map's path, without starting the program.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "quillmark_version.h"
#include "tests/support/temp_dir.h"

namespace quillmark::cli {
namespace {

struct Ran {
  Outcome outcome;
  std::string out, err;
};

// Each word as the program would be given it, after its name.
Ran RunInProcess(const std::vector<std::string>& words) {
  QStringList arguments{"quillmark-cli"};
  for (const std::string& word : words) arguments << QString::fromLatin1(word.c_str());
  std::ostringstream out, err;
  std::streambuf* const coutWas = std::cout.rdbuf(out.rdbuf());
  std::streambuf* const cerrWas = std::cerr.rdbuf(err.rdbuf());
  Ran ran{Dispatch(arguments, QUILLMARK_DEMO_DIR), {}, {}};
  std::cout.rdbuf(coutWas);
  std::cerr.rdbuf(cerrWas);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

struct DispatchRow {
  const char* name;
  std::vector<std::string> words;
  int code;
  const char* err;  // the start of what stderr shows
};

void PrintTo(const DispatchRow& row, std::ostream* out) { *out << row.name; }

class Dispatching : public ::testing::TestWithParam<DispatchRow> {};

TEST_P(Dispatching, GivesTheExitCodeAndTheMessage) {
  const Ran ran = RunInProcess(GetParam().words);
  EXPECT_EQ(ran.outcome.code, GetParam().code) << ran.err;
  EXPECT_EQ(ran.err.substr(0, std::string(GetParam().err).size()), GetParam().err);
  EXPECT_TRUE(ran.outcome.writtenMap.empty());
}

const std::string kDemo = std::string(QUILLMARK_DEMO_DIR) + "/demo.map";

INSTANTIATE_TEST_SUITE_P(
    Rows, Dispatching,
    ::testing::Values(
        DispatchRow{"NoCommand", {}, 2, "quillmark-cli: no command given\nTry 'quillmark-cli --help' for more.\n"},
        DispatchRow{"UnknownCommand", {"frobnicate"}, 2, "quillmark-cli: unknown command: frobnicate\n"},
        DispatchRow{"NoMap", {"info"}, 2, "quillmark-cli: no map given\nTry 'quillmark-cli info --help' for more.\n"},
        DispatchRow{"TwoMaps", {"info", "a.map", "b.map"}, 2, "quillmark-cli: unexpected argument: b.map\n"},
        DispatchRow{"AStreamForAMap", {"info", "-"}, 2, "quillmark-cli: MAP is \"-\""},
        DispatchRow{"AnUnknownOption", {"info", "a.map", "--frob"}, 2, "quillmark-cli: Unknown option 'frob'."},
        DispatchRow{"AnOptionTwice",
                    {"sign", "a.map", "--output", "x.map", "--output", "y.map"},
                    2,
                    "quillmark-cli: --output given twice\n"},
        DispatchRow{"AWrongWord", {"recipe", "shwo", "r.json"}, 2, "quillmark-cli: recipe takes show RECIPE, not shwo"},
        DispatchRow{"AMissingMap", {"info", "no-such.map"}, 1, "File does not exist"},
        DispatchRow{"HelpOfACommand", {"help", "info"}, 0, ""}, DispatchRow{"InfoOfTheDemo", {"info", kDemo}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatching, TellsTheVersion) {
  const Ran ran = RunInProcess({"--version"});
  EXPECT_EQ(ran.outcome.code, 0);
  EXPECT_EQ(ran.out.substr(0, std::string("quillmark-cli " QUILLMARK_VERSION "\n").size()),
            "quillmark-cli " QUILLMARK_VERSION "\n");
}

// The path of a map a command wrote comes back with its exit code; a dry run and
// a refused write give none.
TEST(Dispatching, ReturnsTheWrittenMapsPath) {
  testing::TempDir dir;
  const std::string output = dir.File("signed.map");
  const Ran written = RunInProcess({"sign", kDemo, "--output", output});
  EXPECT_EQ(written.outcome.code, 0) << written.err;
  EXPECT_EQ(written.outcome.writtenMap, output);
  const Ran dryRun = RunInProcess({"sign", kDemo, "--output", dir.File("again.map"), "--dry-run"});
  EXPECT_EQ(dryRun.outcome.code, 0) << dryRun.err;
  EXPECT_TRUE(dryRun.outcome.writtenMap.empty());
  const Ran refused = RunInProcess({"sign", kDemo, "--output", output});
  EXPECT_EQ(refused.outcome.code, 1);
  EXPECT_TRUE(refused.outcome.writtenMap.empty());
}

}  // namespace
}  // namespace quillmark::cli
