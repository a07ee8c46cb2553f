// The conventions of quillmark-cli that scripts lean on, one table each: every row
// a command line, its exit code, what it prints on stdout and on stderr, and which
// files of the folder it changed.
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mapimage/codecs.h"
#include "tests/support/map_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

// Runs the command-line program through the shell in a scratch folder and checks its exit code,
// its two output streams and the files it touched against one table row. For a row, the test
// writes the demo map, lets the row's setup add files, takes a snapshot of the folder, expands the
// placeholders, runs the program and compares a second snapshot with the first. This struct
// carries what a run gave back to the test body. Setup has to come before the first snapshot, or
// its own files would count as changes. Each row gets a fresh fixture, so rows share no files.
struct Streams {
  int code = -1;
  std::string out, err;
};

struct Row {
  // Kept as a bare pointer, so it must point at a string literal or something that lives as long.
  // It also becomes part of the test's name: letters, digits and underscores only, and unique
  // within its table.
  const char* name;
  // googletest finds this by argument-dependent lookup and prints the row's name in its messages;
  // without it a failing row would be shown as a dump of its raw bytes.
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
  // The arguments, with MAP for the demo map, TARGET for its seats and DIR for
  // the folder.
  std::string arguments;
  // The tables use three codes: 0 for success, 1 for a refusal of a command that was well formed,
  // and 2 for a usage error.
  int code;
  // What stdout and stderr must hold: the whole text, or with a leading "~" a
  // part of it, or with a leading "{" the keys of a JSON object ("!key": a key it
  // must not have), or with a leading "[" those of a JSON array's first objects.
  std::string out;
  // Read by the same rules as `out`. An empty text is compared whole, so "" demands that the
  // stream stays silent; it does not mean "not checked".
  std::string err;
  // Bare file names without DIR/, byte for byte as they are on disk (such as caf\xe9.map). An
  // empty set demands that the folder is left exactly as the setup made it.
  std::set<std::string> changed;  // the files made, changed or removed
  // Runs when demo.map is already written and before the snapshot is taken, so it may run the
  // program on the map, and what it makes is not held against the row. It is the last member and
  // has a default, so rows without a setup just leave it out.
  std::function<void(const testing::TempDir&)> before = nullptr;
};

// Inside namespace quillmark a bare testing:: means the helpers of tests/support, so googletest's
// own names need the leading :: here and below.
class Conventions : public ::testing::TestWithParam<Row> {
 protected:
  // The folder that rows call DIR and that the snapshots look at; whatever appears in it counts as
  // a change made by the program.
  testing::TempDir dir;
  // If the shell's redirections went into `dir`, the files "out" and "err" would turn up in the
  // second snapshot and every row would fail on them.
  testing::TempDir streams;  // where stdout and stderr are caught, outside the folder
  // Built for its bytes, which the test writes as demo.map, and for its tag offsets, which TARGET
  // needs. The setup functions cannot reach this member and build the same layout again to get the
  // same offsets.
  testing::BuiltMap demo = testing::BuildMap(testing::DemoMapLayout());

  // The arguments with their names filled in; `expected` texts have DIR/ alone,
  // and DIRBYTES/ for the folder's name in hexadecimal.
  std::string Expand(std::string text, bool expected = false) const {
    // The slash belongs to the placeholder, so the folder's path has to bring its own: DIR/out.map
    // becomes that path followed directly by out.map.
    std::vector<std::pair<std::string, std::string>> names = {{"DIR/", dir.File("")}};
    // Its slash is swallowed as well, so the folder's hexadecimal runs straight into the digits a
    // row puts behind it: DIRBYTES/636166e92e6d6170 is the whole path of caf\xe9.map in bytes.
    // DIR/ does not match inside DIRBYTES/, so the order of the two does not matter.
    if (expected) names.emplace_back("DIRBYTES/", Hex(dir.File("")));
    // Expected texts keep MAP and TARGET as they stand, because the program prints such words
    // itself: "usage: quillmark-cli add MAP [options]" and "MAP is empty" would otherwise be
    // spoiled by a path.
    if (!expected) {
      // For the demo map TARGET becomes "--tag 960 --offset 240 --size 176", as its first tag has
      // its meta at 2400, which is 960 in hexadecimal. The offset and the size are decimal, only
      // the tag is hexadecimal.
      names.insert(names.begin(), {{"TARGET", "--tag " + DisplayHex(demo.metaOffsets[0]) + " --offset 240 --size 176"},
                                   {"MAP", dir.File("demo.map")}});
    }
    for (const auto& [name, value] : names) {
      // The search goes on behind the text just put in, so a value that held its own placeholder
      // could not make the loop run for ever. Placeholders are matched anywhere, also inside
      // longer words, so a row's arguments must not hold the capitals MAP or TARGET with another
      // meaning.
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }

  // The folder's files and their bytes (a FIFO or a folder by its name only: it
  // is never read).
  std::map<std::string, std::vector<std::uint8_t>> Files() const {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File(""))) {
      // The entry is made before the kind of file is known, so a FIFO or a folder is listed with
      // no bytes. Its appearing or vanishing is still seen as a change, though it looks the same
      // as an empty regular file.
      auto& bytes = files[entry.path().filename().string()];
      // Opening a FIFO for reading would wait for a writer that never comes and hang the test, so
      // only regular files are read.
      if (entry.is_regular_file()) bytes = testing::ReadBytes(entry.path().string());
    }
    return files;
  }

  static std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
      // The cast matters where char is signed: the byte E9 would be negative, and its shifted
      // value would index before the table. As unsigned it gives 'e' and then '9'. The digits are
      // lower case because the JSON rows compare them as text.
      hex += kDigits[static_cast<unsigned char>(c) >> 4];
      hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
  }

  // Expects arguments whose placeholders are already filled in. They are pasted into a shell
  // command line, so rows can use quotes and $(printf ...) to pass odd bytes or an empty argument;
  // the paths stand unquoted, so the temporary folders' names must hold no space or other
  // character special to the shell.
  Streams Run(const std::string& arguments) const {
    const std::string out = streams.File("out"), err = streams.File("err");
    Streams run;
    // The redirections come last and keep the two streams apart, so a message on the wrong stream
    // fails its row even when the words are right.
    run.code = testing::RunShellCommand(std::string(QUILLMARK_CLI) + " " + arguments + " >" + out + " 2>" + err).code;
    // Built from the range of bytes and not from a C string, so a zero byte or bytes that are no
    // UTF-8 reach the comparison uncut.
    const auto read = [](const std::string& path) {
      const auto bytes = testing::ReadBytes(path);
      return std::string(bytes.begin(), bytes.end());
    };
    run.out = read(out);
    run.err = read(err);
    return run;
  }
};

// Whether `text` is what `wanted` asks for (see Row).
::testing::AssertionResult Matches(const std::string& text, const std::string& wanted) {
  // Used where part of the output varies or does not matter, such as a signature: "~, replaced\n"
  // only asks that these words end some line. A "\n" right behind the "~" pins the text to the
  // start of a line that is not the first.
  if (!wanted.empty() && wanted[0] == '~') {
    if (text.find(wanted.substr(1)) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "[" << text << "] does not hold [" << wanted.substr(1) << "]";
  }
  // The first character of the wanted text alone chooses this way, so a plain text that begins
  // with a brace or a bracket cannot be asked for whole.
  if (!wanted.empty() && (wanted[0] == '{' || wanted[0] == '[')) {
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    const auto wantedDocument = QJsonDocument::fromJson(QByteArray::fromStdString(wanted));
    // The whole of stdout has to parse as one document, so a stray line before or after the JSON
    // fails here. An array where an object is wanted, or the reverse, fails too.
    if (error.error != QJsonParseError::NoError || document.isObject() != wantedDocument.isObject()) {
      return ::testing::AssertionFailure() << "[" << text << "] is no JSON " << (wanted[0] == '{' ? "object" : "array");
    }
    std::vector<std::pair<QJsonObject, QJsonObject>> objects;  // as given, as wanted
    if (document.isObject()) objects.emplace_back(document.object(), wantedDocument.object());
    // Runs only for a wanted array, since array() of an object document is empty. Further elements
    // in the given array are ignored. If it is too short, at() gives an undefined value and so an
    // object without keys, which fails on the first key that must be there.
    for (qsizetype i = 0; i < wantedDocument.array().size(); ++i) {
      objects.emplace_back(document.array().at(i).toObject(), wantedDocument.array().at(i).toObject());
    }
    for (const auto& [given, wantedKeys] : objects) {
      for (auto key = wantedKeys.begin(); key != wantedKeys.end(); ++key) {
        const bool absent = key.key().startsWith('!');
        // A missing key gives an undefined value, which differs from null, so "signature": null
        // demands that the key is there and holds null. With "!key" the value beside it is never
        // looked at; the rows write 0. Keys not named are ignored at this level only: a nested
        // object such as "refusal" is compared whole, so an additional key inside it fails the
        // row.
        if (absent ? given.contains(key.key().mid(1)) : given.value(key.key()) != key.value()) {
          return ::testing::AssertionFailure() << key.key().toStdString() << " is not as wanted in [" << text << "]";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Without a leading mark the text must match to the last byte, the final line break included;
  // this is also where an empty wanted text insists on no output.
  if (text == wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "[" << text << "] is not [" << wanted << "]";
}

// The checks are EXPECTs, so a failing row reports the code, both streams and the changed files
// together, and does not stop at the first that is wrong.
TEST_P(Conventions, HoldForEveryCommand) {
  const Row& row = GetParam();
  dir.Write("demo.map", demo.bytes);
  // demo.map has to be on disk by now, because some setups run the program on it.
  if (row.before) row.before(dir);
  const auto before = Files();
  const Streams run = Run(Expand(row.arguments));
  // Prints stderr on failure, since that usually holds the program's reason for an unexpected
  // code.
  EXPECT_EQ(run.code, row.code) << run.err;
  EXPECT_TRUE(Matches(run.out, Expand(row.out, true)));
  EXPECT_TRUE(Matches(run.err, Expand(row.err, true)));
  const auto after = Files();
  std::set<std::string> changed;
  for (const auto& [name, bytes] : after) {
    // Finds new files and files with other bytes. A file rewritten with the same bytes does not
    // count, as neither its time nor its inode is looked at.
    if (!before.count(name) || before.at(name) != bytes) changed.insert(name);
  }
  // The first loop walks the later snapshot and cannot see a file that is gone; this one adds
  // those.
  for (const auto& [name, bytes] : before) {
    if (!after.count(name)) changed.insert(name);
  }
  // Equality works both ways: an unexpected change fails, and so does an expected one that did not
  // happen.
  EXPECT_EQ(changed, row.changed);
}

// Three bytes that no run would write as a map. If the program touched the file although it
// refused, the bytes would differ and the row's empty set of changes would fail.
void AnOutputThere(const testing::TempDir& dir) { dir.Write("out.map", {1, 2, 3}); }

// The map demo.map.map, one add later.
void AnAddedMapThere(const testing::TempDir& dir) {
  // Goes without --output, so the program picks its default name, the map's own with .map behind
  // it. The result is not checked here: if this add failed there would be no file to refuse, and
  // the row that relies on it would fail.
  const std::string cli = QUILLMARK_CLI;
  const auto built = testing::BuildMap(testing::DemoMapLayout());
  testing::RunShellCommand(cli + " add " + dir.File("demo.map") + " --tag " + DisplayHex(built.metaOffsets[0]) +
                           " --offset 240 --size 176 --add 1:1");
}

// The recipe DIR/seats.json of one add, recorded as demo.map.map was written.
void ARecipeThere(const testing::TempDir& dir) {
  // The recipe comes from a real add because a dry run records nothing. That add also leaves
  // demo.map.map behind, so rows with this setup name another output; the default name would be
  // refused as existing.
  const std::string cli = QUILLMARK_CLI;
  const auto built = testing::BuildMap(testing::DemoMapLayout());
  testing::RunShellCommand(cli + " add " + dir.File("demo.map") + " --tag " + DisplayHex(built.metaOffsets[0]) +
                           " --offset 240 --size 176 --add 1:1 --record " + dir.File("seats.json"));
}

void ARecipeAndAnOutputThere(const testing::TempDir& dir) {
  ARecipeThere(dir);
  AnOutputThere(dir);
}

// Both streams' wanted texts have DIR/ filled in, so this holds the placeholder and not a path. It
// is compared whole and therefore ends with the line break.
const char kExists[] = "The Output Map Exists: DIR/out.map exists; use --force (-f) to replace it\n";

// A recipe whose one step names a tag the demo map does not have.
void ARecipeOfNoTagThere(const testing::TempDir& dir) {
  // The raw string keeps both backslashes for the JSON parser, which makes one of them. With a
  // single one, JSON would read \n as a line break and the step would name another tag, objects, a
  // line break and then othing.
  const std::string json = R"({"quillmarkRecipe": 1, "steps": [{"operation": "add",
      "tag": {"class": "vehi", "name": "objects\\nothing"}, "fieldOffset": 240, "chunkSize": 176,
      "rows": [{"chunk": 1, "copies": 1}]}]})";
  dir.Write("mod.json", std::vector<std::uint8_t>(json.begin(), json.end()));
}

// latin.map: a vehicle whose name ends in the ISO 8859-1 byte of an e with an acute.
testing::MapLayout LatinLayout() {
  testing::MapLayout layout;
  // The numbers 0xF0, 0xB0 and 2 are the 240, the 176 and the chunk count that the row with
  // kWarthogSeats expects: "chunks": 2.
  layout.tags = {{"vehi", "objects\\caf\xe9", 0x200, {{0xF0, 0xB0, 2}}}};
  return layout;
}
void ALatinMapThere(const testing::TempDir& dir) { dir.Write("latin.map", testing::BuildMap(LatinLayout()).bytes); }
// The list item as the program prints it: the name's last part in capitals, with the byte E9 left
// as it is and shown as a backslash and its octal digits, 351. The offset is taken from the same
// layout as the written map, so the two agree. Rows put the item in single quotes, which keep the
// backslash from the shell.
std::string LatinItem() { return DisplayHex(testing::BuildMap(LatinLayout()).metaOffsets[0]) + " - CAF\\351"; }

// escapes.map: vehicles whose ASCII names hold a quote, a tab and a control byte.
void AMapOfEscapesThere(const testing::TempDir& dir) {
  testing::MapLayout layout;
  layout.tags = {{"vehi", "objects\\say \"hi\"\tnow", 0x200, {}}, {"vehi", "objects\\bell\x01", 0x200, {}}};
  dir.Write("escapes.map", testing::BuildMap(layout).bytes);
}

// twins.map: two vehicles of one name.
void TwinsThere(const testing::TempDir& dir) {
  testing::MapLayout layout;
  // Only the first twin has chunks, yet the command must not choose it for that: class and name
  // fit both, so it is refused. The refusal shows the name with its backslash doubled, which tells
  // it from the backslash of an escape.
  layout.tags = {{"vehi", "objects\\twin", 0x200, {{0xF0, 0xB0, 2}}}, {"vehi", "objects\\twin", 0x200, {}}};
  dir.Write("twins.map", testing::BuildMap(layout).bytes);
}

// A recipe must not be written into it: opening a FIFO for writing waits for a reader, so a
// program that did not look at the kind of file first would hang.
void AFifoThere(const testing::TempDir& dir) { ::mkfifo(dir.File("fifo.json").c_str(), 0600); }

// A refusal here goes with an empty set of changes, so the old file must survive untouched. The
// written sizes are exact: adding a chunk takes the map from 8804 bytes to 8804 + 65536 = 74340,
// while removing one leaves it at 8804. The last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    NoSilentReplacement, Conventions,
    ::testing::Values(
        Row{"AddRefuses", "add MAP TARGET --add 1:1 --output DIR/out.map", 1, "", kExists, {}, AnOutputThere},
        Row{"RemoveRefuses", "remove MAP TARGET --chunk 0 --output DIR/out.map", 1, "", kExists, {}, AnOutputThere},
        Row{"SignRefuses", "sign MAP --output DIR/out.map", 1, "", kExists, {}, AnOutputThere},
        Row{"TheDefaultNameToo",
            "sign MAP",
            1,
            "",
            "The Output Map Exists: DIR/demo.map.map exists; use --force (-f) to replace it\n",
            {},
            AnAddedMapThere},
        Row{"AddReplacesWithForce",
            "add MAP TARGET --add 1:1 --output DIR/out.map --force",
            0,
            "wrote DIR/out.map: 74340 bytes, expanded, replaced\n",
            "",
            {"out.map"},
            AnOutputThere},
        Row{"SignReplacesWithF",
            "sign MAP --output DIR/out.map -f",
            0,
            "~, replaced\n",
            "",
            {"out.map"},
            AnOutputThere},
        Row{"ANewNameNeedsNoForce",
            "remove MAP TARGET --chunk 0 --output DIR/new.map",
            0,
            "wrote DIR/new.map: 8804 bytes, 1 chunk removed\n",
            "",
            {"new.map"}},
        Row{"ApplyRefuses",
            "apply MAP DIR/seats.json --output DIR/out.map",
            1,
            "",
            kExists,
            {},
            ARecipeAndAnOutputThere},
        Row{"ApplyReplacesWithForce",
            "apply MAP DIR/seats.json --output DIR/out.map --force",
            0,
            "~\nwrote DIR/out.map: 74340 bytes, 1 step, replaced\n",
            "",
            {"out.map"},
            ARecipeAndAnOutputThere}),
    [](const auto& info) { return std::string(info.param.name); });

// In this table the set of changes is empty throughout, also where --record names a file. An --add
// value is chunk:copies, so 1:2 takes 4 chunks to 6, and 9:1 fails because the chunks are 0 to 3.
// Refusals have to come out as in a real run, including the one for an output that exists, so that
// a dry run that succeeds can be relied on for these checks.
INSTANTIATE_TEST_SUITE_P(
    DryRun, Conventions,
    ::testing::Values(
        Row{"AddSaysWhatItWouldWrite",
            "add MAP TARGET --add 1:2 --dry-run",
            0,
            "would write: DIR/demo.map.map\nreplaces a file: no\nsize: 8804 -> 74340 bytes\ngrown by: 65536 bytes\n"
            "chunks: 4 -> 6\nsigned: no\n",
            "",
            {}},
        Row{"RemoveWithN",
            "remove MAP TARGET --chunk 0 --chunk 2 -n --sign",
            0,
            "would write: DIR/demo.map.map\nreplaces a file: no\nsize: 8804 -> 8804 bytes\nchunks: 4 -> 2\nsigned: "
            "yes\n",
            "",
            {}},
        Row{"SignOverAFile",
            "sign MAP --output DIR/out.map --force --dry-run",
            0,
            "would write: DIR/out.map\nreplaces a file: yes\nsize: 8804 -> 8804 bytes\nsigned: yes\n",
            "",
            {},
            AnOutputThere},
        Row{"RefusedAsTheRealRun", "add MAP TARGET --add 9:1 --dry-run", 1, "", "~chunk \"9\" does not exist", {}},
        Row{"AnOutputThereIsRefusedToo",
            "add MAP TARGET --add 1:1 --output DIR/out.map -n",
            1,
            "",
            kExists,
            {},
            AnOutputThere},
        Row{"AsJson",
            "add MAP TARGET --add 1:1 -n --json",
            0,
            R"({"written": false, "replaced": false, "sizeBefore": 8804, "size": 74340, "chunksBefore": 4, "chunks": 5,
                "grownBy": 65536, "signed": false, "signature": null})",
            "",
            {}},
        Row{"RecordsNothing",
            "add MAP TARGET --add 1:1 --dry-run --record DIR/seats.json",
            0,
            "~would write: DIR/demo.map.map\n",
            "",
            {}},
        Row{"ApplySaysWhatItWouldWrite",
            "apply MAP DIR/seats.json --output DIR/new.map --dry-run",
            0,
            "~\nwould write: DIR/new.map\nreplaces a file: no\nsize: 8804 -> 74340 bytes\nsigned: no\n",
            "",
            {},
            ARecipeThere},
        Row{"ApplyOverAnOutputIsRefusedToo",
            "apply MAP DIR/seats.json --output DIR/out.map -n",
            1,
            "",
            kExists,
            {},
            ARecipeAndAnOutputThere}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows name just the keys they care about. roomInPlace is 0 for the demo seats, which fits the
// add growing the map by 65536 bytes. A name that is no UTF-8 is shown with the byte E9 read as an
// accented e, exactly like the name that is written in UTF-8; only the "...Bytes" key tells the
// two apart, so one row demands it and the other forbids it. The file system must accept such a
// name.
INSTANTIATE_TEST_SUITE_P(
    Json, Conventions,
    ::testing::Values(
        Row{"Info",
            "info MAP --json",
            0,
            R"({"size": 8804, "tags": 5, "signature": "00000000", "signed": false})",
            "",
            {}},
        Row{"Reflexive",
            "reflexive MAP TARGET --json",
            0,
            R"({"pointsTo": 2912, "chunks": 4, "roomExpanding": 356, "roomInPlace": 0})",
            "",
            {}},
        Row{"Add",
            "add MAP TARGET --add 1:1 --json --sign",
            0,
            R"({"written": true, "replaced": false, "size": 74340, "chunks": 5, "grownBy": 65536, "signed": true})",
            "",
            {"demo.map.map"}},
        Row{"Remove",
            "remove MAP TARGET --chunk 3 --json",
            0,
            R"({"written": true, "size": 8804, "chunks": 3, "signed": false, "signature": null})",
            "",
            {"demo.map.map"}},
        Row{"Sign", "sign MAP --json", 0, R"({"written": true, "size": 8804, "signed": true})", "", {"demo.map.map"}},
        // The meta offset as a number, and as the text --tag takes; the full name
        // beside the name the list shows.
        Row{"TagsNameTheirTagsAsTagTakesThem",
            "tags MAP --json",
            0,
            R"([{"meta": 2400, "metaHex": "960", "class": "vehi", "name": "WARTHOG",
                "fullName": "objects\\vehicles\\warthog\\warthog"},
                {"meta": 3680, "metaHex": "E60", "name": "GHOST", "!nameBytes": 0}])",
            "",
            {}},
        // A refusal is one object on stdout too, and its message on stderr.
        Row{"ARefusalIsOneObject",
            "reflexives MAP --tag 961 --json",
            1,
            R"({"refusal": {"message": "Check File Loaded or Vehical Meta Offset Value",
                            "reason": "no tag of the map's index has its meta at 961: choose a tag from the tag list"}})",
            "~no tag of the map's index has its meta at 961",
            {}},
        Row{"ARefusedStepIsNamedByItsNumber",
            "apply MAP DIR/mod.json --json",
            1,
            R"({"refusal": {"message": "A Step of the Recipe Was Refused",
                            "reason": "step 1: Check File Loaded or Vehical Meta Offset Value: the map has no vehi tag named objects\\nothing",
                            "step": 1}})",
            "~A Step of the Recipe Was Refused: step 1: ",
            {},
            ARecipeOfNoTagThere},
        Row{"ADryRunRefusalToo",
            "add MAP TARGET --add 9:1 -n --json",
            1,
            R"({"refusal": {"message": "Check your Chunk Number",
                            "reason": "row 1: chunk \"9\" does not exist: this reflexive has 4 chunks: 0 to 3"}})",
            "~chunk \"9\" does not exist",
            {}},
        // A name that is no UTF-8 comes with its bytes, one that is without.
        Row{"ANameThatIsNoUtf8",
            "sign MAP --output 'DIR/caf\xe9.map' --json",
            0,
            "{\"output\": \"DIR/caf\xc3\xa9.map\", \"outputBytes\": \"DIRBYTES/636166e92e6d6170\", \"written\": true}",
            "",
            {"caf\xe9.map"}},
        Row{"AUtf8NameHasNoBytes",
            "sign MAP --output 'DIR/caf\xc3\xa9.map' --json",
            0,
            "{\"output\": \"DIR/caf\xc3\xa9.map\", \"!outputBytes\": 0, \"written\": true}",
            "",
            {"caf\xc3\xa9.map"}},
        Row{"ATagNameThatIsNoUtf8",
            "tags DIR/latin.map --json",
            0,
            "[{\"name\": \"CAF\xc3\xa9\", \"nameBytes\": \"434146e9\", \"fullName\": \"objects\\\\caf\xc3\xa9\", "
            "\"fullNameBytes\": \"6f626a656374735c636166e9\", \"!classBytes\": 0}]",
            "",
            {},
            ALatinMapThere},
        Row{"ATagNameWithEscapes",
            "tags DIR/escapes.map --json",
            0,
            R"([{"name": "SAY \"HI\"\tNOW", "fullName": "objects\\say \"hi\"\tnow", "!nameBytes": 0},
                {"name": "BELL\u0001", "fullName": "objects\\bell\u0001"}])",
            "",
            {},
            AMapOfEscapesThere}),
    [](const auto& info) { return std::string(info.param.name); });

// The second line of a usage error of add. Rows turn it or the text before it into a std::string
// first, because two character arrays cannot be joined with +.
const char kTryAdd[] = "Try 'quillmark-cli add --help' for more.\n";

// The usage error of a text that names no tag.
std::string NoTag(const std::string& option, const std::string& text, const std::string& command) {
  // `text` has to be what the program receives, after the shell has taken the quotes away: the row
  // passes 'E60 -' on the command line and E60 - here. The result is compared whole, so a change
  // to the program's wording has to be made here too.
  return "quillmark-cli: " + option + " \"" + text +
         "\" is no tag: give its meta offset in hexadecimal (960 or 0x960, at most 8 digits), a whole tag list item "
         "(\"960 - WARTHOG\") or its class and full name (vehi:objects\\vehicles\\warthog\\warthog)\nTry "
         "'quillmark-cli " +
         command + " --help' for more.\n";
}

// Begins with a space so that it can be put behind any arguments. It is TARGET without its tag,
// for rows that spell the tag themselves, and the same numbers fit the seats in latin.map and
// twins.map.
const char kWarthogSeats[] = " --offset 240 --size 176";

// A command line whose tag option holds `text`, which names no tag: a usage error
// of its command, and no file read.
Row NotATag(const char* name, const std::string& arguments, const std::string& option, const std::string& text) {
  // The command is the first word of the arguments, so "reflexive MAP --tag 96Q" expects the hint
  // for reflexive. The limit of 8 digits is that of a 32-bit offset: 100000000 has nine and is one
  // past FFFFFFFF.
  return Row{name, arguments, 2, "", NoTag(option, text, arguments.substr(0, arguments.find(' '))), {}};
}

// A tag is named by its meta offset in hexadecimal (with or without 0x), by a
// whole list item of the tag there, or by its class and full name; anything else
// is a usage error that says what a tag looks like, before any file is read.
INSTANTIATE_TEST_SUITE_P(
    StrictTags, Conventions,
    ::testing::Values(
        Row{"HexadecimalWith0x",
            std::string("reflexive MAP --tag 0x960") + kWarthogSeats + " --json",
            0,
            R"({"pointsTo": 2912, "chunks": 4})",
            "",
            {}},
        NotATag("ALetterInside", std::string("reflexive MAP --tag 96Q") + kWarthogSeats, "--tag", "96Q"),
        NotATag("AnXAfter", std::string("add MAP --tag 960x --add 1:1") + kWarthogSeats, "--tag", "960x"),
        NotATag("NoDigit", std::string("remove MAP --tag zz --chunk 0") + kWarthogSeats, "--tag", "zz"),
        NotATag("ASign", std::string("dump MAP --tag -960 --chunk 0") + kWarthogSeats, "--tag", "-960"),
        NotATag("MoreThan32Bits", std::string("reflexive MAP --tag 100000000") + kWarthogSeats, "--tag", "100000000"),
        NotATag("TwentyDigits", "reflexives MAP --tag FFFFFFFFFFFFFFFFFFFF", "--tag", "FFFFFFFFFFFFFFFFFFFF"),
        NotATag("OnlyThe0x", "reflexives MAP --tag 0x", "--tag", "0x"),
        NotATag("FromTagToo", "add MAP TARGET --add 1:1 --from-tag 'E60 -'", "--from-tag", "E60 -"),
        Row{"AWholeListItem",
            std::string("add MAP --tag '960 - WARTHOG' --add 1:1 --json") + kWarthogSeats,
            0,
            R"({"written": true, "chunks": 5})",
            "",
            {"demo.map.map"}},
        Row{"AListItemOfAnotherTag",
            std::string("add MAP --tag '960 - GHOST' --add 1:1") + kWarthogSeats,
            1,
            "",
            "Check File Loaded or Vehical Meta Offset Value: --tag \"960 - GHOST\" names \"GHOST\", but the tag at "
            "960 is \"960 - WARTHOG\", of class vehi\n",
            {}},
        Row{"AListItemWhereNoTagIs",
            std::string("reflexive MAP --tag '961 - WARTHOG'") + kWarthogSeats,
            1,
            "",
            "Check File Loaded or Vehical Meta Offset Value: --tag \"961 - WARTHOG\" is a list item, but no tag of the "
            "map's index has its meta at 961\n",
            {}},
        Row{"AnOtherTagsListItemOfAnotherTag",
            "add MAP TARGET --add 1:1 --from-tag 'E60 - SCORPION'",
            1,
            "",
            "Error Check other Reflex Meta Offset: --from-tag \"E60 - SCORPION\" names \"SCORPION\", but the tag at "
            "E60 is \"E60 - GHOST\", of class vehi\n",
            {}},
        Row{"ByClassAndFullName",
            std::string("add MAP --tag 'vehi:objects\\vehicles\\warthog\\warthog' --add 1:1 -n --json") + kWarthogSeats,
            0,
            R"({"chunksBefore": 4, "chunks": 5})",
            "",
            {}},
        Row{"FromTagByClassAndFullName",
            "add MAP TARGET --add 5:1 --from-tag 'vehi:objects\\vehicles\\scorpion\\scorpion' -n --json",
            0,
            R"({"chunksBefore": 4, "chunks": 5})",
            "",
            {}},
        Row{"NoTagOfThatClassAndName",
            std::string("reflexive MAP --tag 'weap:objects\\vehicles\\warthog\\warthog'") + kWarthogSeats,
            1,
            "",
            "Check File Loaded or Vehical Meta Offset Value: the map has no weap tag named "
            "objects\\\\vehicles\\\\warthog\\\\warthog\n",
            {}},
        // A list item as tags prints it, its byte escaped, names the tag.
        Row{"AListItemAsPrinted", "tags DIR/latin.map", 0, LatinItem() + "\n", "", {}, ALatinMapThere},
        Row{"AListItemAsPrintedIsTaken",
            "reflexive DIR/latin.map --tag '" + LatinItem() + "' --json" + kWarthogSeats,
            0,
            R"({"chunks": 2})",
            "",
            {},
            ALatinMapThere},
        Row{"TwoTagsOfThatClassAndName",
            std::string("reflexive DIR/twins.map --tag 'vehi:objects\\twin'") + kWarthogSeats,
            1,
            "",
            "Check File Loaded or Vehical Meta Offset Value: the map has 2 tags of class vehi named "
            "objects\\\\twin: --tag cannot tell them apart\n",
            {},
            TwinsThere}),
    [](const auto& info) { return std::string(info.param.name); });

// Help that was asked for goes to stdout with code 0, while a usage error goes to stderr with code
// 2 and leaves stdout empty, so a script never takes an error for output. An unknown command gets
// the general hint, as it has no help of its own to point to.
INSTANTIATE_TEST_SUITE_P(
    Help, Conventions,
    ::testing::Values(Row{"DashHOnACommand", "add -h", 0, "~usage: quillmark-cli add MAP [options]\n", "", {}},
                      Row{"HelpCommand", "help remove", 0, "~usage: quillmark-cli remove MAP [options]\n", "", {}},
                      Row{"HelpAlone", "help", 0, "~\nCommands:\n", "", {}},
                      Row{"AMissingOptionIsTwoLines",
                          "add MAP --offset 240 --size 176",
                          2,
                          "",
                          std::string("quillmark-cli: --tag is required\n") + kTryAdd,
                          {}},
                      Row{"AnUnknownOption",
                          "add MAP --bogus",
                          2,
                          "",
                          std::string("quillmark-cli: Unknown option 'bogus'.\n") + kTryAdd,
                          {}},
                      Row{"AnUnknownCommand",
                          "frobnicate MAP",
                          2,
                          "",
                          "quillmark-cli: unknown command: frobnicate\nTry 'quillmark-cli --help' for more.\n",
                          {}},
                      Row{"HelpOfHelp", "help help", 0, "~usage: quillmark-cli help [COMMAND]\n", "", {}},
                      Row{"TheVersionAndTheLicence",
                          "--version",
                          0,
                          "~\nLicense GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>\n",
                          "",
                          {}},
                      Row{"HelpOfAnUnknownCommand",
                          "help frobnicate",
                          2,
                          "",
                          "quillmark-cli: unknown command: frobnicate\nTry 'quillmark-cli --help' for more.\n",
                          {}}),
    [](const auto& info) { return std::string(info.param.name); });

// These are usage errors, code 2, and not refusals. The '' in a row is removed by the shell and
// reaches the program as an empty argument, which is different from leaving the option out: an
// omitted --output gets the default name, an empty one is an error, even in a dry run.
INSTANTIATE_TEST_SUITE_P(
    NoStreams, Conventions,
    ::testing::Values(Row{"MapIsDash",
                          "info -",
                          2,
                          "",
                          "quillmark-cli: MAP is \"-\": maps and template files are files, never streams\n"
                          "Try 'quillmark-cli info --help' for more.\n",
                          {}},
                      Row{"OutputIsDash",
                          "add MAP TARGET --add 1:1 --output -",
                          2,
                          "",
                          "quillmark-cli: --output is \"-\": maps and template files are files, never streams\n" +
                              std::string(kTryAdd),
                          {}},
                      Row{"OtherMapIsDash",
                          "add MAP TARGET --add 1:1 --from-tag 960 --from-map -",
                          2,
                          "",
                          "~quillmark-cli: --from-map is \"-\"",
                          {}},
                      // An empty name is none either, also where a dry run writes nothing.
                      Row{"OutputIsEmpty",
                          "add MAP TARGET --add 1:1 --dry-run --output ''",
                          2,
                          "",
                          "quillmark-cli: --output is empty: name a file\n" + std::string(kTryAdd),
                          {}},
                      Row{"MapIsEmpty", "info ''", 2, "", "~quillmark-cli: MAP is empty: name a file", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A recipe that cannot be written says so in its own words, before any map is
// written; and the opened map as the output says how to go on.
INSTANTIATE_TEST_SUITE_P(
    OutputsNamed, Conventions,
    ::testing::Values(Row{"ARecipeIntoAMissingFolder",
                          "add MAP TARGET --add 1:1 --record DIR/missing/mod.json",
                          1,
                          "",
                          "The Recipe Could Not Be Written: DIR/missing: No such file or directory\n",
                          {}},
                      Row{"ARecipeOntoAFifo",
                          "remove MAP TARGET --chunk 0 --record DIR/fifo.json",
                          1,
                          "",
                          "The Recipe Could Not Be Written: DIR/fifo.json is not a regular file\n",
                          {},
                          AFifoThere},
                      Row{"ARecipeOntoTheOpenedMap",
                          "add MAP TARGET --add 1:1 --record MAP",
                          1,
                          "",
                          "The Recipe Could Not Be Written: DIR/demo.map is the opened map, which is never written\n",
                          {}},
                      Row{"TheOpenedMapAsTheOutput",
                          "sign MAP --output MAP",
                          1,
                          "",
                          "The Output Map Must Not Be the Opened Map: DIR/demo.map is the opened map, which is never "
                          "written; name another file with --output\n",
                          {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A name with an escape sequence and a line break: on disk as given, on the
// terminal escaped, in the report and in a refusal alike.
INSTANTIATE_TEST_SUITE_P(
    SafeNames, Conventions,
    ::testing::Values(
        Row{"InTheReport",
            "sign MAP --output \"DIR/$(printf 'a\\033[31m\\nb')\"",
            0,
            "~wrote DIR/a\\033[31m\\nb: signature ",
            "",
            {"a\033[31m\nb"}},
        Row{"InARefusal", "info \"DIR/$(printf 'x\\ty')\"", 1, "", "File does not exist: DIR/x\\ty\n", {}},
        Row{"InAUsageError",
            "\"$(printf 'frob\\033[2J')\" MAP",
            2,
            "",
            "quillmark-cli: unknown command: frob\\033[2J\nTry 'quillmark-cli --help' for more.\n",
            {}},
        // A right-to-left override would show "gnp.map" as "pam.png"; a line
        // separator breaks the line in some terminals.
        Row{"BidirectionalAndLineSeparators",
            "info \"DIR/$(printf 'x\\342\\200\\256gnp.map\\342\\200\\250y\\330\\234')\"",
            1,
            "",
            "File does not exist: DIR/x\\u202Egnp.map\\u2028y\\u061C\n",
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmark
