// The command table: each command's name, summary, options and function.
#include "cli/command.h"
#include "cli/target_options.h"

namespace quillmark::cli {
namespace {

// RunCommand looks for an option named json in the command's own list before it asks the parser,
// so a row of the table gets its refusals as JSON just by listing this. The dump row lists none,
// and its refusals are printed with json false.
QCommandLineOption JsonOption() { return QCommandLineOption("json", "print the facts as one JSON value"); }

// What every command that writes takes: where, whether a file there is replaced,
// and a dry run.
std::vector<QCommandLineOption> WriteOptions() {
  // The long name stands last in each list of names, since Repeated takes the last one as the
  // option's name. Repeated passes over options without a value, so -f -f is accepted.
  return {ValueOption("output", "the map to write (default: MAP with .map appended)", "FILE"),
          QCommandLineOption(QStringList{"f", "force"}, "replace the output where a file of that name exists"),
          QCommandLineOption(QStringList{"n", "dry-run"},
                             "run every check and print what would be written, writing nothing"),
          JsonOption()};
}

// --record, with the recipe's title and note.
std::vector<QCommandLineOption> RecordOptions() {
  // The parser accepts a title or a note without --record; StepToRecord turns that into a usage
  // error. The rows of sign and apply write a map too, but leave these three out.
  return {ValueOption("record", "append this change to the recipe RECIPE as the map is written", "RECIPE"),
          ValueOption("title", "with --record: the recipe's title (kept for its later steps)", "TEXT"),
          ValueOption("note", "with --record: the recipe's note (kept for its later steps)", "TEXT")};
}

// The sign command does not list this, as it signs in any case.
QCommandLineOption SignOption() { return QCommandLineOption("sign", "sign the written map, as the console needs it"); }

// Both lists come by value, so the first can grow and be returned without touching the caller's.
// The order is kept, and Describe adds the options to the parser in it. A name that stands in both
// lists is not noticed here, so the parts joined for one command must share none.
std::vector<QCommandLineOption> With(std::vector<QCommandLineOption> options, std::vector<QCommandLineOption> more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

}  // namespace

// Find returns a pointer into this vector, so Dispatch holds the table in a local while the
// command runs. The command overview pads a name to 12 columns by subtracting its length, so a
// name has at most 12 characters: "reflexives" has 10 and gets 2 spaces, while 13 would wrap the
// unsigned difference to a huge count. Dispatch takes the word help before it searches here, so no
// row can bear that name.
std::vector<Command> Commands() {
  // A row that ends at its function has no repeatable options and takes MAP alone. The templates
  // row needs both pairs of empty braces: the first is the repeatable list, the second replaces
  // MAP by nothing, so its Invocation has an empty map. In the recipe row, show is typed as it
  // stands and still counts as a positional, so it lands in Invocation::map and the recipe's path
  // in files[1].
  return {
      {"info", "size, map magic and number of tags", {JsonOption()}, Info},
      {"tags",
       "the tags of a class, as the window lists them",
       {ValueOption("class", "the class (default vehi)", "CODE"), JsonOption()},
       Tags},
      {"reflexive", "stage the map and show where the reflexive points and its count",
       With(TargetOptions(), {JsonOption()}), Reflexive},
      {"reflexives",
       "find the reflexives in a tag's meta, without a template",
       {ValueOption("tag", "the tag: its hexadecimal meta offset, a whole list item, or CLASS:FULLNAME", "TAG"),
        QCommandLineOption("json", "print them as one JSON array")},
       Reflexives},
      {"add",
       "add chunks and write the enlarged map",
       With(With(TargetOptions(),
                 {ValueOption("add", "add COUNT copies of chunk CHUNK (repeatable, a row each)", "CHUNK:COUNT"),
                  ValueOption("from-tag",
                              "copy from this tag's reflexive at the same field offset (a tag as --tag names one)",
                              "TAG"),
                  ValueOption("from-map", "the tag of --from-tag lies in this other map", "OTHER"),
                  QCommandLineOption("inject-as-new", "grow the map again even where it has room"),
                  QCommandLineOption("deep", "copy the chunks' nested blocks along, each copy its own"), SignOption()}),
            With(RecordOptions(), WriteOptions())),
       Add,
       {"add"}},
      {"remove",
       "remove chunks and write the map",
       With(With(TargetOptions(), {ValueOption("chunk", "remove chunk K (repeatable)", "K"), SignOption()}),
            With(RecordOptions(), WriteOptions())),
       Remove,
       {"chunk"}},
      {"sign", "write a signed copy of the map", WriteOptions(), Sign},
      {"dump", "print one chunk as the chunk viewer shows it",
       With(TargetOptions(), {ValueOption("chunk", "the chunk number", "K"),
                              ValueOption("from-map", "the tag lies in this other map", "OTHER")}),
       Dump},
      {"templates",
       "the template names of a class in the template file",
       {ValueOption("class", "the class (default vehi)", "CODE"),
        ValueOption("plugin", "the template file (default: plugin.xml beside the program)", "FILE"), JsonOption()},
       Templates,
       {},
       {}},
      {"apply",
       "apply a recipe's steps to MAP and write the result once",
       With({ValueOption("with-map", "the other map a step names, as NAME=FILE (repeatable)", "NAME=FILE"),
             QCommandLineOption("grow", "let a step that worked in place on the recording map grow this one"),
             QCommandLineOption("check",
                                "run every check and answer in the exit code: 0 fits, 1 does not, 3 "
                                "already applied; nothing is written"),
             QCommandLineOption("ignore-fingerprints",
                                "carry out steps whose chunk size the map contradicts, and use other maps "
                                "that are not the recorded ones"),
             SignOption()},
            WriteOptions()),
       Apply,
       {"with-map"},
       {"MAP", "RECIPE"}},
      {"recipe",
       "show a recipe in words: quillmark-cli recipe show RECIPE",
       {JsonOption()},
       ShowRecipe,
       {},
       {"show", "RECIPE"}},
  };
}

}  // namespace quillmark::cli
