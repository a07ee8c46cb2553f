// quillmark-cli as a user runs it: output, messages and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>

#include <array>
#include <cstdio>
#include <filesystem>

#include "editor/insertion.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "output/output_file.h"
#include "plugins/plugin_templates.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using Run = testing::CommandRun;

// Runs the tool with the shell; what it prints to both streams is read back, or
// what `redirect` sends to the pipe.
Run Cli(const std::string& arguments, const std::string& redirect = "2>&1") {
  return testing::RunShellCommand(std::string(QUILLMARK_CLI) + " " + arguments + " " + redirect);
}

// A JSON text in one form, whatever its layout and the order of its keys; "invalid"
// where it is no JSON.
std::string Json(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  return error.error == QJsonParseError::NoError ? document.toJson(QJsonDocument::Compact).toStdString() : "invalid";
}

// The object of a JSON array of reflexives whose "offset" is `offset`.
std::string ReflexiveAt(const std::string& text, std::int64_t offset) {
  for (const auto& value : QJsonDocument::fromJson(QByteArray::fromStdString(text)).array()) {
    if (value.toObject()["offset"].toInteger() == offset) {
      return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    }
  }
  return "none";
}

class CommandLine : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::BuiltMap demo = testing::BuildMap(testing::DemoMapLayout());
  std::string map = dir.Write("demo.map", demo.bytes);
  std::string Tag(int t) const { return DisplayHex(demo.metaOffsets[t]); }
  std::string Plugin() {
    const auto xml = testing::DemoPluginXml();
    return dir.Write("plugin.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
  }
};

TEST_F(CommandLine, InfoAndTags) {
  EXPECT_EQ(Cli("info " + map).out, "size: " + std::to_string(demo.bytes.size()) + "\nmagic: " +
                                        DisplayHex(demo.magic) + "\ntags: 5\nsignature: 00000000\nsigned: no\n");
  EXPECT_EQ(Cli("tags " + map).out, Tag(0) + " - WARTHOG\n" + Tag(1) + " - GHOST\n" + Tag(3) + " - SCORPION\n");
  EXPECT_EQ(Cli("tags " + map + " --class weap").out, Tag(2) + " - BATTLE_RIFLE\n");
  EXPECT_EQ(Cli("tags " + map + " --class VEHI").out, "");
}

TEST_F(CommandLine, ExitCodes) {
  EXPECT_EQ(Cli("--version").code, 0);
  EXPECT_EQ(Cli("--help").code, 0);
  EXPECT_EQ(Cli("").code, 2);
  EXPECT_EQ(Cli("frobnicate " + map).code, 2);
  EXPECT_EQ(Cli("tags " + map + " --bogus 1").code, 2);
  EXPECT_EQ(Cli("info " + dir.File("missing.map")).code, 1);
  const auto bad = Cli("info " + dir.Write("bad.map", {1, 2, 3}));
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, std::string(kNotAValidMapFile) + ": " + dir.File("bad.map") +
                         ": it has 3 bytes, too few for the header's field at 16\n");
}

// Every command has its own --help; usage errors give the command's usage and 2.
TEST_F(CommandLine, EveryCommandHasItsHelp) {
  for (const char* command : {"info", "tags", "reflexive", "reflexives", "add", "remove", "sign", "dump"}) {
    const auto help = Cli(std::string(command) + " --help");
    EXPECT_EQ(help.code, 0) << command;
    EXPECT_EQ(help.out.rfind("usage: quillmark-cli " + std::string(command) + " MAP", 0), 0u) << help.out;
  }
  EXPECT_EQ(Cli("add " + map + " --tag").code, 2);
  EXPECT_EQ(Cli("add " + map + " --tag 960 --tag 961 --offset 1 --size 1").code, 2);
  EXPECT_EQ(Cli("dump " + map + " " + map + " --tag 960 --offset 240 --size 176 --chunk 0").code, 2);
}

TEST_F(CommandLine, ReflexivesAsTextAndJson) {
  const std::string seats = std::to_string(demo.blockOffsets[0][0]), weapons = std::to_string(demo.blockOffsets[0][1]);
  const auto text = Cli("reflexives " + map + " --tag \"" + Tag(0) + " - WARTHOG\"");
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "240: 4 chunks of 176 bytes at " + seats + "\n312: 2 chunks of 32 bytes at " + weapons + "\n");
  EXPECT_EQ(Json(Cli("reflexives " + map + " --tag " + Tag(0) + " --json").out),
            Json("[{\"offset\": 240, \"chunks\": 4, \"pointsTo\": " + seats +
                 ", \"size\": 176, \"sizeExact\": true, \"inside\": null, \"reach\": null}, {\"offset\": 312, "
                 "\"chunks\": 2, \"pointsTo\": " +
                 weapons + ", \"size\": 32, \"sizeExact\": true, \"inside\": null, \"reach\": null}]"));
  // The scenario has none: nothing on stdout, and a word on stderr.
  const auto none = Cli("reflexives " + map + " --tag " + Tag(4), "2>/dev/null");
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(Json(Cli("reflexives " + map + " --tag " + Tag(4) + " --json").out), "[]");
  const auto notATag = Cli("reflexives " + map + " --tag 961");
  EXPECT_EQ(notATag.code, 1);
  EXPECT_EQ(notATag.out, std::string(kCheckFileOrOffset) +
                             ": no tag of the map's index has its meta at 961: choose a tag from the tag list\n");
  EXPECT_EQ(Cli("reflexives " + map).code, 2);
}

// A nested reflexive says which reflexive and chunk hold it.
TEST_F(CommandLine, ReflexivesNamesWhereANestedOneLies) {
  auto bytes = demo.bytes;
  const std::int64_t chunk2 = demo.blockOffsets[0][0] + std::int64_t{2} * 176;
  const std::int64_t field = chunk2 + 8 - demo.metaOffsets[0];  // 8 bytes into chunk 2 of the seats
  testing::Put32(bytes, chunk2 + 4, 1);
  testing::Put32(bytes, chunk2 + 8, demo.blockOffsets[0][1] + demo.magic);  // the weapons' block, once more
  const std::string nested = dir.Write("nested.map", bytes);
  const auto run = Cli("reflexives " + nested + " --tag " + Tag(0) + " --json");
  EXPECT_EQ(ReflexiveAt(run.out, field),
            Json("{\"offset\": " + std::to_string(field) +
                 ", \"chunks\": 1, \"pointsTo\": " + std::to_string(demo.blockOffsets[0][1]) +
                 ", \"size\": 64, \"sizeExact\": true, \"inside\": {\"offset\": 240, \"chunk\": 2}, "
                 "\"reach\": null}"))
      << run.out;
  EXPECT_NE(
      Cli("reflexives " + nested + " --tag " + Tag(0)).out.find(std::to_string(field) + ": 1 chunk of 64 bytes at "),
      std::string::npos);
}

TEST_F(CommandLine, TemplatesAndTheirRefusals) {
  const std::string plugin = Plugin();
  const auto byTemplate = Cli("dump " + map + " --tag " + Tag(0) + " --template Seats --chunk 1 --plugin " + plugin);
  EXPECT_EQ(byTemplate.code, 0);
  EXPECT_EQ(byTemplate.out, Cli("dump " + map + " --tag " + Tag(0) + " --offset 240 --size 176 --chunk 1").out);
  const auto missing = Cli("add " + map + " --tag " + Tag(0) + " --template seats --plugin " + plugin);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out,
            "no template named seats for class vehi in " + plugin + ": its templates are Seats, Weapons\n");
  EXPECT_FALSE(std::filesystem::exists(OutputMapPath(map)));
}

TEST_F(CommandLine, AFailedWriteOfTheOutputIsReported) {
  const auto full = Cli("info " + map, "2>&1 >/dev/full");
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.out, "quillmark-cli: the output could not be written\n");
  // A reader that has gone away ends the tool quietly, with the status of SIGPIPE
  // (128 + 13), as any shell tool ends. The reader ends first; the tool's messages
  // and exit code go to the test.
  const auto gone = testing::RunShellCommand("exec 3>&1; { sleep 0.3; " + std::string(QUILLMARK_CLI) + " tags " + map +
                                             " 2>&3; echo code=$? >&3; } | true");
  EXPECT_EQ(gone.out, "code=141\n");
  // A map that was written is there, and the message says so.
  const auto added = Cli("add " + map + " --tag " + Tag(0) + " --offset 240 --size 176 --add 1:1", "2>&1 >/dev/full");
  EXPECT_EQ(added.code, 1);
  EXPECT_EQ(added.out, "quillmark-cli: the map was written to " + map + ".map, but its report could not be printed\n");
  EXPECT_EQ(testing::ReadBytes(map + ".map").size(), demo.bytes.size() + 65536);
}

TEST_F(CommandLine, AFailedOutputMapWriteGivesTheSystemsReason) {
  std::filesystem::create_directory(dir.File("taken"));
  const auto run = Cli("add " + map + " --tag " + Tag(0) + " --offset 240 --size 176 --output " + dir.File("taken"));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, std::string(kOutputNotWritten) + ": " + dir.File("taken") + ": Is a directory\n");
}

TEST_F(CommandLine, HugeFilesAreRefusedWithoutBeingRead) {
  const std::string huge = dir.File("huge.map");
  testing::WriteFile(huge, demo.bytes);
  std::filesystem::resize_file(huge, std::uintmax_t{4} << 30);  // sparse: no disk is used
  const auto info = Cli("info " + huge);
  EXPECT_EQ(info.code, 1);
  EXPECT_EQ(info.out, std::string(kNotAValidMapFile) + ": " + huge +
                          ": it has 4294967296 bytes, more than a map's 32-bit size field can hold\n");
  std::filesystem::resize_file(huge, std::uintmax_t{3} << 30);
  const auto add = Cli("add " + huge + " --tag " + Tag(0) + " --offset 240 --size 176 --add 0:1");
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(add.out, std::string(kMapFileTooLarge) + ": it has 3221225472 bytes\n");
  // Every command gives the core's reason for the same map.
  EXPECT_EQ(Cli("reflexive " + huge + " --tag " + Tag(0) + " --offset 240 --size 176").out, add.out);
}

// Memory does not grow with the map nor with the template file: under small
// address-space limits the commands run to their end, and a map larger than all
// the memory allowed is read piece by piece.
TEST_F(CommandLine, SmallMemoryLimitsAreNoAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#endif
#endif
  const std::string cli = std::string(QUILLMARK_CLI);
  const auto limited = [&](const char* limit, const std::string& arguments) {
    return testing::RunShellCommand(std::string("ulimit -v ") + limit + "; " + cli + " " + arguments + " 2>&1");
  };
  const std::string target = " --tag " + Tag(0) + " --offset 240 --size 176";
  EXPECT_EQ(limited("80000", "add " + map + target + " --add 1:1").code, 0);
  EXPECT_EQ(limited("80000", "reflexive " + map + target).code, 0);

  const std::string huge = dir.File("huge.map");
  testing::WriteFile(huge, demo.bytes);
  std::filesystem::resize_file(huge, std::uintmax_t{2} << 30);  // sparse: no disk is used
  const auto info = limited("1500000", "info " + huge);
  EXPECT_EQ(info.code, 0) << info.out;
  EXPECT_EQ(info.out.rfind("size: 2147483648\n", 0), 0u) << info.out;

  // A template file of 300,000 templates: the reader keeps only the chosen class's.
  std::string xml = "<plugin><vehi>";
  for (int i = 0; i < 300000; ++i) xml += "<struct><n>Seats" + std::to_string(i) + "</n><o>240</o><s>176</s></struct>";
  xml += "</vehi><weap><struct><n>Barrels</n><o>64</o><s>44</s></struct></weap></plugin>";
  const std::string plugin = dir.Write("many.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
  const auto weap =
      limited("80000", "reflexive " + map + " --tag " + Tag(2) + " --template Barrels --class weap --plugin " + plugin);
  EXPECT_EQ(weap.code, 0) << weap.out;

  // Rows that add nothing hold no chunk: 20,000 of them at the largest chunk size
  // would otherwise hold 655 MB.
  testing::MapLayout wide;
  wide.tags = {{"vehi", "objects\\wide", 0x200, {{0xF0, 32767, 2}}}};
  const std::string wideMap = dir.Write("wide.map", testing::BuildMap(wide).bytes);
  const std::string tag = DisplayHex(testing::BuildMap(wide).metaOffsets[0]);
  const auto many = limited("300000", "add " + wideMap + " --tag " + tag +
                                          " --offset 240 --size 32767 --add 1:1 $(for i in $(seq 20000); do echo "
                                          "--add 0:0; done)");
  EXPECT_EQ(many.code, 0) << many.out.substr(0, 300);
}

// Limits of the process are refusals with their reason, never a signal that ends
// it: nothing is written, and nothing is left in the folder. Each row runs the
// tool in a shell under one limit; a limit the map just meets lets it be written.
struct LimitCase {
  const char* name;
  friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
  const char* limit;    // the shell's ulimit, or a prlimit command that runs the tool
  const char* command;  // MAP, TARGET and RECIPE (one step that adds a seat) are filled in
  const char* reason;   // a part of what it says; none: the map is written
};

class UnderALimit : public CommandLine, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(UnderALimit, IsMetOrARefusalThatChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need descriptors of their own.
  if (std::string(GetParam().limit).rfind("-n", 0) == 0) GTEST_SKIP() << "the sanitizers need more descriptors";
#endif
  const std::string target = "--tag " + Tag(0) + " --offset 240 --size 176";
  // The step, and the map it writes without a limit, outside the folder whose files are counted.
  const testing::TempDir recorded;
  ASSERT_EQ(Cli("add " + map + " " + target + " --add 1:1 --output " + recorded.File("seats.map") + " --record " +
                recorded.File("seats.json"))
                .code,
            0);
  std::string command = GetParam().command;
  command.replace(command.find("MAP"), 3, map);
  if (const auto at = command.find("TARGET"); at != std::string::npos) command.replace(at, 6, target);
  if (const auto at = command.find("RECIPE"); at != std::string::npos) {
    command.replace(at, 6, recorded.File("seats.json"));
  }
  // The shell's own redirections come before the limit, which could refuse them.
  const std::string limit = GetParam().limit;
  const std::string limited =
      limit.rfind("prlimit ", 0) == 0 ? limit + " " + QUILLMARK_CLI : "ulimit " + limit + "; " + QUILLMARK_CLI;
  const auto run =
      testing::RunShellCommand("(" + limited + " " + command + " --output " + dir.File("out.map") + ") 2>&1");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File(""))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(testing::ReadBytes(map), demo.bytes);
  if (!GetParam().reason) {
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(names, (std::vector<std::string>{"demo.map", "out.map"}));
    EXPECT_EQ(testing::ReadBytes(dir.File("out.map")), testing::ReadBytes(recorded.File("seats.map")));
    return;
  }
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_NE(run.out.find(GetParam().reason), std::string::npos) << run.out;
  EXPECT_EQ(names, std::vector<std::string>{"demo.map"});
}

// The shell's -f counts blocks of 512 bytes: the first row lets the copy of the
// map be made and refuses its growth, the others refuse the copy. A dry run
// holds the limit to the size the output would have. prlimit sets it to the byte:
// a map of exactly the limit's size is written.
constexpr char kPastTheLimit[] = "the file-size limit allows 16384 bytes; the map needs 74340";
INSTANTIATE_TEST_SUITE_P(
    Rows, UnderALimit,
    ::testing::Values(
        LimitCase{"AddPastTheFileSizeLimit", "-f 32", "add MAP TARGET --add 1:1", kPastTheLimit},
        LimitCase{"RemovePastTheFileSizeLimit", "-f 8", "remove MAP TARGET --chunk 1",
                  "the file-size limit allows 4096 bytes; the map needs 8804"},
        LimitCase{"SignPastTheFileSizeLimit", "-f 8", "sign MAP",
                  "the file-size limit allows 4096 bytes; the map needs 8804"},
        LimitCase{"TooFewDescriptors", "-n 6", "add MAP TARGET --add 1:1", "Too many open files (the limit is 6)"},
        LimitCase{"AddDryRunPastTheFileSizeLimit", "-f 32", "add MAP TARGET --add 1:1 --dry-run", kPastTheLimit},
        LimitCase{"AddAtExactlyTheFileSizeLimit", "prlimit --fsize=74340", "add MAP TARGET --add 1:1", nullptr},
        LimitCase{"ApplyPastTheFileSizeLimit", "-f 32", "apply MAP RECIPE", kPastTheLimit},
        LimitCase{"ApplyDryRunPastTheFileSizeLimit", "-f 32", "apply MAP RECIPE --dry-run", kPastTheLimit},
        LimitCase{"ApplyAtExactlyTheFileSizeLimit", "prlimit --fsize=74340", "apply MAP RECIPE", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// With descriptors 0 to 2 closed, the output's file must not take one of their
// numbers: the report printed to stdout would land inside the map.
TEST_F(CommandLine, ClosedStandardDescriptorsKeepTheMapWhole) {
  const std::string target = " --tag " + Tag(0) + " --offset 240 --size 176 --add 1:1";
  ASSERT_EQ(Cli("add " + map + target + " --output " + dir.File("open.map")).code, 0);
  const auto closed = testing::RunShellCommand(std::string(QUILLMARK_CLI) + " add " + map + target + " --output " +
                                               dir.File("closed.map") + " <&- >&- 2>&-");
  EXPECT_EQ(closed.code, 0);
  EXPECT_EQ(testing::ReadBytes(dir.File("closed.map")), testing::ReadBytes(dir.File("open.map")));
}

// A template file far larger than any real one is refused before it is parsed, and
// a text the user gave is quoted in a refusal by its first 200 bytes.
TEST_F(CommandLine, TemplateFilesAndTextsAreBounded) {
  const std::string big = dir.File("big.xml");
  testing::WriteFile(big, {'<', 'p', '>'});
  std::filesystem::resize_file(big, std::uintmax_t{17} << 20);
  const auto refused = Cli("reflexive " + map + " --tag " + Tag(0) + " --template Seats --plugin " + big);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, std::string(kTemplateFileUnreadable) + ": " + big +
                             ": it has 17825792 bytes; a template file may have at most 16777216\n");
  const std::string offset(100000, '7');
  const auto quoted = Cli("reflexive " + map + " --tag " + Tag(0) + " --offset " + offset + " --size 176");
  EXPECT_EQ(quoted.code, 1);
  EXPECT_LT(quoted.out.size(), 400u);
  EXPECT_NE(quoted.out.find("..." + std::string("\" (100000 bytes)")), std::string::npos) << quoted.out;
}

// A refusal names the first few dozen templates of the class, and counts the rest.
TEST_F(CommandLine, AnUnknownTemplateNamesTheFirstFewDozen) {
  std::string xml = "<plugin><vehi>";
  for (int i = 0; i < 1000; ++i) xml += "<struct><n>T" + std::to_string(i) + "</n><o>240</o><s>176</s></struct>";
  xml += "</vehi></plugin>";
  const std::string plugin = dir.Write("many.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
  const auto run = Cli("reflexive " + map + " --tag " + Tag(0) + " --template Seats --plugin " + plugin);
  EXPECT_EQ(run.code, 1);
  std::string names = "T0";
  for (int i = 1; i < 50; ++i) names += ", T" + std::to_string(i);
  EXPECT_EQ(run.out, "no template named Seats for class vehi in " + plugin + ": its templates are " + names +
                         ", and 950 more\n");
}

TEST_F(CommandLine, TemplateFileProblemsAreRefusals) {
  const std::string base = "reflexive " + map + " --tag " + Tag(0) + " --template Seats --plugin ";
  const auto missing = Cli(base + dir.File("none.xml"));
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out,
            std::string(kTemplateFileUnreadable) + ": " + dir.File("none.xml") + ": No such file or directory\n");
  const std::string bad = dir.Write("bad.xml", {'<', 'p', '>'});
  const auto malformed = Cli(base + bad);
  EXPECT_EQ(malformed.code, 1);
  EXPECT_EQ(malformed.out.rfind(std::string(kTemplateFileMalformed) + ": " + bad + ": ", 0), 0u) << malformed.out;
}

// A signal at any moment of an add leaves either nothing or the whole output:
// never a temporary file or a part of a map. SIGTERM is caught and cleaned up
// after; SIGKILL cannot be, yet a new output is linked straight to its name, so
// there is no temporary name to leave.
TEST_F(CommandLine, AnInterruptedAddLeavesNoDebris) {
  testing::TempDir big;
  const auto built = testing::BuildMap(testing::LargeMapLayout(2000, false, std::int64_t{24} << 20, 4));
  const std::string path = big.Write("big.map", built.bytes);
  const std::string tag = DisplayHex(built.metaOffsets[1]);
  int interrupted = 0;
  for (const int signal : {SIGTERM, SIGKILL}) {
    for (const int delayMs : {2, 5, 10, 20, 40, 80, 160, 320}) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
        if (::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(126);
        ::execl(QUILLMARK_CLI, "quillmark-cli", "add", path.c_str(), "--tag", tag.c_str(), "--offset", "240", "--size",
                "44", "--add", "0:1", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::usleep(delayMs * 1000);
      ::kill(pid, signal);
      int status = 0;
      ::waitpid(pid, &status, 0);
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(big.File(""))) {
        names.push_back(entry.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      if (WIFSIGNALED(status)) {
        ++interrupted;
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      // Killed after the output took its name, it is there and whole.
      if (names.size() == 2) {
        EXPECT_EQ(names[1], "big.map.map");
        EXPECT_EQ(std::filesystem::file_size(path + ".map"), built.bytes.size() + 65536);
        std::filesystem::remove(path + ".map");
      } else {
        EXPECT_EQ(names, std::vector<std::string>{"big.map"}) << strsignal(signal) << " after " << delayMs << " ms";
      }
      EXPECT_EQ(std::filesystem::file_size(path), built.bytes.size());
    }
  }
  EXPECT_EQ(testing::ReadBytes(path), built.bytes);
  EXPECT_GT(interrupted, 0);
}

// A hang-up the user chose to ignore (nohup) does not end the write.
TEST_F(CommandLine, AnIgnoredHangUpDoesNotEndTheWrite) {
  testing::TempDir big;
  const auto built = testing::BuildMap(testing::LargeMapLayout(2000, false, std::int64_t{24} << 20, 4));
  const std::string path = big.Write("big.map", built.bytes);
  for (const int delayMs : {5, 20, 80}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGHUP, SIG_IGN);
      if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
      ::execl(QUILLMARK_CLI, "quillmark-cli", "add", path.c_str(), "--tag", DisplayHex(built.metaOffsets[1]).c_str(),
              "--offset", "240", "--size", "44", "--add", "0:1", "--output", (path + ".out").c_str(), "--force",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(delayMs * 1000);
    ::kill(pid, SIGHUP);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "after " << delayMs << " ms";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::filesystem::file_size(path + ".out"), built.bytes.size() + 65536);
  }
}

// File names are used with exactly the bytes given, whatever the locale: a Latin-1
// name is neither read nor written as another name.
TEST_F(CommandLine, FileNamesAreKeptByteForByte) {
  const std::string latin1 = dir.File("keep\xe9");
  const std::string unrelated = dir.Write("keep\xef\xbf\xbd.map", {1, 2, 3});  // the name U+FFFD would give
  const std::string input = dir.Write("keep\xe9.map", demo.bytes);
  const auto added = Cli("add '" + input + "' --tag " + Tag(0) + " --offset 240 --size 176 --add 1:1 --output '" +
                         latin1 + ".out.map'");
  ASSERT_EQ(added.code, 0) << added.out;
  EXPECT_TRUE(std::filesystem::exists(latin1 + ".out.map"));
  EXPECT_EQ(testing::ReadBytes(unrelated), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(Cli("info '" + input + "'").code, 0);
  // The report shows the byte that is no UTF-8 escaped, as ls does.
  EXPECT_NE(added.out.find(dir.File("keep\\351.out.map")), std::string::npos) << added.out;
}

// A full disk: add and sign refuse with the system's reason and leave nothing
// behind, the map as it was.
TEST_F(CommandLine, AFullDiskLeavesNothingBehind) {
  const testing::SmallFileSystem small(dir.File("small"), 16);
  if (!small.made()) GTEST_SKIP() << "this machine cannot mount a small file system";
  const std::string inside = dir.File("small/demo.map");
  testing::WriteFile(inside, demo.bytes);  // 8804 bytes: three pages of the sixteen kilobytes
  for (const std::string& command :
       {"add " + inside + " --tag " + Tag(0) + " --offset 240 --size 176 --add 1:1", "sign " + inside}) {
    const auto run = Cli(command);
    EXPECT_EQ(run.code, 1) << command;
    EXPECT_EQ(run.out, std::string(kOutputNotWritten) + ": No space left on device\n") << command;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("small")), {}), 1) << command;
    EXPECT_EQ(testing::ReadBytes(inside), demo.bytes);
  }
}

TEST_F(CommandLine, SignedMaps) {
  const std::string base = "add " + map + " --tag " + Tag(0) + " --offset 240 --size 176 --add 1:2";
  ASSERT_EQ(Cli(base + " --sign").code, 0);
  const auto info = Cli("info " + map + ".map");
  EXPECT_NE(info.out.find("\nsigned: yes\n"), std::string::npos) << info.out;

  // A byte changed after 2048 no longer matches.
  auto changed = testing::ReadBytes(map + ".map");
  changed[3000] ^= 0x40;
  const std::string tampered = dir.Write("tampered.map", changed);
  EXPECT_NE(Cli("info " + tampered).out.find("\nsigned: no\n"), std::string::npos);

  // Signing it again mends it; signing a signed map changes nothing.
  ASSERT_EQ(Cli("sign " + tampered + " --output " + dir.File("resigned.map")).code, 0);
  EXPECT_NE(Cli("info " + dir.File("resigned.map")).out.find("\nsigned: yes\n"), std::string::npos);
  ASSERT_EQ(Cli("sign " + dir.File("resigned.map")).code, 0);
  EXPECT_EQ(testing::ReadBytes(dir.File("resigned.map.map")), testing::ReadBytes(dir.File("resigned.map")));

  // Without --sign the output is what it always was, and only the signature differs.
  ASSERT_EQ(Cli(base + " --output " + dir.File("plain.map")).code, 0);
  auto plain = testing::ReadBytes(dir.File("plain.map"));
  auto signedMap = testing::ReadBytes(map + ".map");
  for (int i = 720; i < 724; ++i) plain[i] = signedMap[i] = 0;
  EXPECT_EQ(plain, signedMap);
  EXPECT_EQ(Cli("sign " + map + " --output " + map).code, 1);
}

TEST_F(CommandLine, ReflexiveStagesAsTheWindowDoes) {
  const auto run = Cli("reflexive " + map + " --tag '" + Tag(3) + " - SCORPION' --template Seats --plugin " + Plugin());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "points to: " + std::to_string(demo.blockOffsets[3][0]) +
                         "\nchunks: 6\nroom expanding: 354\nroom in place: 0\n");
  const auto negative = Cli("reflexive " + map + " --tag 0 --offset -8 --size 4");
  EXPECT_EQ(negative.code, 1);
  EXPECT_EQ(negative.out,
            std::string(kCheckFileOrOffset) + ": the pointer field at -8 lies outside the map, which has 8804 bytes\n");
  EXPECT_EQ(Cli("reflexive " + map + " --tag 960").code, 2);
  // A target whose fields lie in the header is refused as "Add" refuses it.
  const auto header = Cli("reflexive " + map + " --tag 0 --offset 240 --size 176");
  EXPECT_EQ(header.code, 1);
  EXPECT_EQ(header.out, std::string(kCheckFileOrOffset) +
                            ": the reflexive's count and pointer (236 to 243) lie in the map's header (0 to 2047)\n");
}

TEST_F(CommandLine, AddAndItsRefusals) {
  // At meta offset 0 the reflexive would lie in the header, so nothing is written.
  const auto header = Cli("add " + map + " --tag 0 --offset 240 --size 176");
  EXPECT_EQ(header.code, 1);
  EXPECT_EQ(header.out, std::string(kCheckFileOrOffset) +
                            ": the reflexive's count and pointer (236 to 243) lie in the map's header (0 to 2047)\n");
  EXPECT_FALSE(std::filesystem::exists(OutputMapPath(map)));

  const std::string base = "add " + map + " --tag " + Tag(0) + " --offset 240 --size 176 ";
  const auto refusedChunk = Cli(base + "--add -1:1");
  EXPECT_EQ(refusedChunk.code, 1);
  EXPECT_EQ(refusedChunk.out, std::string(kCheckChunkNumber) +
                                  ": row 1: chunk \"-1\" does not exist: this reflexive has 4 chunks: 0 to 3\n");
  EXPECT_EQ(Cli(base + "--add 1:1.5").out,
            std::string(kCheckNumberToAdd) + ": row 1: \"1.5\" is not a whole number of copies from 0 to 32767\n");
  EXPECT_EQ(Cli("add " + map + " --tag " + Tag(0) + " --offset 240 --size -4 --add 0:1").out,
            std::string(kCheckChunkSize) + ": the Size \"-4\" is not a whole number from 1 to 32767\n");
  EXPECT_FALSE(std::filesystem::exists(map + ".map"));

  // With no --add the map is written all the same, grown, and the report says so.
  EXPECT_EQ(Cli(base + "--output " + dir.File("grown.map")).out, "wrote " + dir.File("grown.map") + ": " +
                                                                     std::to_string(demo.bytes.size() + 65536) +
                                                                     " bytes, expanded, no chunk added\n");
  const auto expanded = Cli(base + "--add 1:2");
  EXPECT_EQ(expanded.code, 0) << expanded.out;
  EXPECT_EQ(expanded.out, "wrote " + map + ".map: " + std::to_string(demo.bytes.size() + 65536) + " bytes, expanded\n");
  const auto inPlace = Cli("add " + map + ".map --tag " + Tag(0) + " --offset 240 --size 176 --add 0:1");
  EXPECT_EQ(inPlace.out,
            "wrote " + map + ".map.map: " + std::to_string(demo.bytes.size() + 65536) + " bytes, rebuilt in place\n");
  EXPECT_EQ(
      Cli("reflexive " + map + ".map.map --tag " + Tag(0) + " --offset 240 --size 176").out,
      "points to: " + std::to_string(demo.bytes.size()) + "\nchunks: 7\nroom expanding: 353\nroom in place: 353\n");
  EXPECT_EQ(testing::ReadBytes(map), demo.bytes);

  // Another tag of the same map, and a tag of another map.
  EXPECT_EQ(Cli(base + "--add 5:1 --from-tag " + Tag(3) + " --output " + dir.File("t.map")).code, 0);
  EXPECT_EQ(Cli(base + "--add 6:1 --from-tag " + Tag(3)).out,
            std::string(kCheckChunkNumber) +
                ": row 1: chunk \"6\" does not exist: the other tag's reflexive has 6 chunks: 0 to 5\n");
  EXPECT_EQ(Cli(base + "--add 1:1 --from-tag " + Tag(1) + " --from-map " + map + " --output " + dir.File("m.map")).code,
            0);
  EXPECT_EQ(Cli(base + "--output " + map).out, std::string(kOutputIsOpenedMap) + ": " + map +
                                                   " is the opened map, which is never written; name another file "
                                                   "with --output\n");
}

// The staged reflexive belongs to the tag it names: of the template's class, and
// with its count and pointer in the tag (the metas lie one after another: the
// rifle's is 388 bytes long, the warthog's 1280). Both fields must lie there: a
// count in the meta's last bytes with its pointer past them is refused too, and
// so is one in a chunk's last bytes.
TEST_F(CommandLine, StagingIsBoundToTheTag) {
  const auto outside = [&](int tag, std::int64_t offset) {
    const std::int64_t field = demo.metaOffsets[tag] + offset;
    return std::string(kCheckFileOrOffset) + ": the reflexive's count and pointer (" + std::to_string(field - 4) +
           " to " + std::to_string(field + 3) + ") lie outside the tag's meta (" +
           std::to_string(demo.metaOffsets[tag]) + " to " + std::to_string(demo.metaOffsets[tag + 1] - 1) +
           ") and in no chunk of its reflexives: check the Offset, or find the tag's reflexives with Find "
           "Reflexives\n";
  };
  const auto elsewhere = Cli("reflexive " + map + " --tag " + Tag(2) + " --offset 628 --size 176");
  EXPECT_EQ(elsewhere.code, 1);
  EXPECT_EQ(elsewhere.out, outside(2, 628));
  const std::int64_t metaSize = demo.metaOffsets[1] - demo.metaOffsets[0];
  const auto pastTheMeta =
      Cli("reflexive " + map + " --tag " + Tag(0) + " --offset " + std::to_string(metaSize) + " --size 4");
  EXPECT_EQ(pastTheMeta.code, 1);
  EXPECT_EQ(pastTheMeta.out, outside(0, metaSize));
  // Grown, the seats' five chunks lie at the old end of the map, outside the meta.
  const std::string grown = dir.File("grown.map");
  ASSERT_EQ(Cli("add " + map + " --tag " + Tag(0) + " --offset 240 --size 176 --add 1:1 --output " + grown).code, 0);
  const std::int64_t pastTheChunks =
      static_cast<std::int64_t>(demo.bytes.size()) + std::int64_t{5} * 176 - demo.metaOffsets[0];
  const auto pastTheBlock =
      Cli("reflexive " + grown + " --tag " + Tag(0) + " --offset " + std::to_string(pastTheChunks) + " --size 4");
  EXPECT_EQ(pastTheBlock.code, 1);
  EXPECT_EQ(pastTheBlock.out, outside(0, pastTheChunks));
  // Four bytes earlier both lie in the last chunk: bound to the tag (what they read is refused for its own sake).
  const auto inTheBlock =
      Cli("reflexive " + grown + " --tag " + Tag(0) + " --offset " + std::to_string(pastTheChunks - 4) + " --size 4");
  EXPECT_EQ(inTheBlock.out.find("outside the tag's meta"), std::string::npos) << inTheBlock.out;
  const auto otherClass =
      Cli("add " + map + " --tag " + Tag(2) + " --template Seats --plugin " + Plugin() + " --add 0:1");
  EXPECT_EQ(otherClass.code, 1);
  EXPECT_EQ(otherClass.out, std::string(kCheckFileOrOffset) + ": the tag " + Tag(2) +
                                " is of class weap, and the template Seats is for class vehi: choose a vehi tag, or "
                                "a template of class weap\n");
  EXPECT_FALSE(std::filesystem::exists(OutputMapPath(map)));
}

// A nested reflexive moved out of Offset's reach is listed with the chunk address
// and offset that stage it.
TEST_F(CommandLine, ANestedReflexiveOutOfReachIsStagedByItsChunk) {
  const std::string nested = dir.Write("nested.map", testing::BuildMap(testing::NestedVehiclesLayout()).bytes);
  ASSERT_EQ(Cli("add " + nested + " --tag 880 --offset 32 --size 48 --add 0:1").code, 0);
  const auto text = Cli("reflexives " + nested + ".map --tag 880");
  EXPECT_NE(text.out.find("43188: 2 chunks of 20 bytes at 2448, in chunk 0 of 32 (--tag B124 --offset 16)\n"),
            std::string::npos)
      << text.out;
  const auto json = Cli("reflexives " + nested + ".map --tag 880 --json");
  EXPECT_EQ(ReflexiveAt(json.out, 43188),
            Json("{\"offset\": 43188, \"chunks\": 2, \"pointsTo\": 2448, \"size\": 20, \"sizeExact\": true, "
                 "\"inside\": {\"offset\": 32, \"chunk\": 0}, \"reach\": {\"tag\": \"B124\", \"meta\": 45348, "
                 "\"metaHex\": \"B124\", \"offset\": 16}}"))
      << json.out;
  EXPECT_EQ(Cli("reflexive " + nested + ".map --tag B124 --offset 16 --size 20").out,
            "points to: 2448\nchunks: 2\nroom expanding: 3172\nroom in place: 0\n");
}

// The room refusals name the option, not the window's box.
TEST_F(CommandLine, RefusalsNameTheOptionOfInjectAsNew) {
  ASSERT_EQ(Cli("add " + map + " --tag " + Tag(0) + " --offset 240 --size 176 --add 0:1").code, 0);
  const auto full = Cli("add " + map + ".map --tag " + Tag(0) + " --offset 240 --size 176 --add 0:356");
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.out,
            "Not Enough Room for These Chunks. Use --inject-as-new: At most 355 more chunks fit: the room after this "
            "reflexive's block holds 62608 bytes, for chunks of 176 bytes\n");
  auto bytes = demo.bytes;
  bytes.back() = 0;
  const std::string injected = dir.Write("injected.map", bytes);
  const auto thirdParty = Cli("add " + injected + " --tag " + Tag(0) + " --offset 240 --size 176 --add 0:1");
  EXPECT_EQ(thirdParty.code, 1);
  EXPECT_NE(thirdParty.out.find(". Use --inject-as-new to grow it all the same"), std::string::npos) << thirdParty.out;
}

TEST_F(CommandLine, Dump) {
  const auto run = Cli("dump " + map + " --tag " + Tag(2) + " --offset 64 --size 44 --chunk 2");
  EXPECT_EQ(run.code, 0);
  std::string expected;
  const auto block = demo.blockOffsets[2][0] + std::int64_t{2} * 44;
  for (int k = 0; k < 44; ++k) expected += ByteText(demo.bytes[block + k]) + ((k + 1) % 10 == 0 ? "\n" : " ");
  EXPECT_EQ(run.out, expected + "\n");
  EXPECT_EQ(Cli("dump " + map + " --tag " + Tag(2) + " --offset 64 --size 44 --chunk 3").code, 1);
  EXPECT_EQ(Cli("dump " + map + " --tag " + Tag(2) + " --offset 64 --size 0 --chunk 0").code, 1);
  EXPECT_EQ(Cli("dump " + map + " --tag " + Tag(2) + " --offset 64 --size 44 --chunk 0 --from-map " + map).out,
            Cli("dump " + map + " --tag " + Tag(2) + " --offset 64 --size 44 --chunk 0").out);
}

}  // namespace
}  // namespace quillmark
