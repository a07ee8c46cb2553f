// The command table: each command's name, summary, options and function.
#include "cli/command.h"
#include "cli/target_options.h"

namespace quillmark::cli {
namespace {

QCommandLineOption OutputOption() {
  return ValueOption("output", "the map to write (default: MAP with .map appended)", "FILE");
}

QCommandLineOption SignOption() { return QCommandLineOption("sign", "sign the written map, as the console needs it"); }

std::vector<QCommandLineOption> With(std::vector<QCommandLineOption> options,
                                     std::initializer_list<QCommandLineOption> more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

}  // namespace

std::vector<Command> Commands() {
  return {
      {"info", "size, map magic and number of tags", {}, Info},
      {"tags",
       "the tags of a class, as the window lists them",
       {ValueOption("class", "the class (default vehi)", "CODE")},
       Tags},
      {"reflexive", "stage the map and show where the reflexive points and its count", TargetOptions(), Reflexive},
      {"reflexives",
       "find the reflexives in a tag's meta, without a template",
       {ValueOption("tag", "the tag: a hexadecimal meta offset or a whole list item", "HEX"),
        QCommandLineOption("json", "print them as one JSON array")},
       Reflexives},
      {"add",
       "add chunks and write the enlarged map",
       With(TargetOptions(),
            {ValueOption("add", "add COUNT copies of chunk CHUNK (repeatable, a row each)", "CHUNK:COUNT"),
             ValueOption("from-tag", "copy from this tag's reflexive at the same field offset", "HEX"),
             ValueOption("from-map", "the tag of --from-tag lies in this other map", "OTHER"),
             QCommandLineOption("inject-as-new", "grow the map again even where it has room"), OutputOption(),
             SignOption()}),
       Add,
       {"add"}},
      {"remove",
       "remove chunks and write the map",
       With(TargetOptions(), {ValueOption("chunk", "remove chunk K (repeatable)", "K"), OutputOption(), SignOption()}),
       Remove,
       {"chunk"}},
      {"sign", "write a signed copy of the map", {OutputOption()}, Sign},
      {"dump", "print one chunk as the chunk viewer shows it",
       With(TargetOptions(), {ValueOption("chunk", "the chunk number", "K"),
                              ValueOption("from-map", "the tag lies in this other map", "OTHER")}),
       Dump},
  };
}

}  // namespace quillmark::cli
