// The target reflexive as the options name it: --tag, and --offset with --size or
// a template of the template file; MAP opened and the target staged as File >
// Open and All Done Here do.
#pragma once

#include <QCommandLineOption>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "cli/command.h"
#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/map_source.h"
#include "output/output_target.h"

namespace quillmark::cli {

QCommandLineOption ValueOption(const char* name, const char* description, const char* valueName);
std::vector<QCommandLineOption> TargetOptions();

// The text of an option that names a tag (--tag, --from-tag), read strictly, once:
// hexadecimal digits with an optional 0x (the meta offset, at most 32 bits), a
// whole tag list item ("960 - WARTHOG"), or a class, a colon and the full name
// (vehi:objects\vehicles\warthog\warthog). Anything else is a usage error that
// says what a tag looks like. What it names is looked up in a map by LookUpTag.
struct TagOption {
  enum class Form { Offset, ListItem, ClassAndName };
  Form form = Form::Offset;
  std::string option;           // "--tag"
  std::string text;             // as given
  std::int64_t metaOffset = 0;  // Offset and ListItem
  std::string name;             // ListItem: the name after " - "
  std::string classCode;        // ClassAndName
  std::string fullName;         // ClassAndName
};
std::variant<UsageError, TagOption> ParseTagOption(const std::string& option, const std::string& text);

// The meta offset the option names in `map`, as the hexadecimal text the cores
// take. A list item whose name is not the name of the tag at its offset is refused
// with `message`, naming the tag that is there; so is a class and name that no
// tag, or more than one, has (`where` names the map: "the map").
std::variant<Refusal, std::string> LookUpTag(const TagOption& tag, const MapSource& map, const char* message,
                                             const std::string& where);

// The template file: --plugin, or plugin.xml beside the program.
std::string TemplateFile(const Invocation& in);

// The target's texts as the window's controls would hold them once MAP is open:
// --offset and --size, or a template's values (the template file read once), and
// --tag read strictly. MAP is then opened into `map` and the target's magic set, as
// File > Open opens it, and --tag looked up in it: the texts hold the tag's meta
// offset. Where `otherMap` is
// given, --from-map is opened into it next and --tag looked up there instead
// (dump's tag may lie in the other map).
std::variant<Refusal, UsageError, TargetTexts> OpenTarget(const Invocation& in, MapSource& map,
                                                          MapSource* otherMap = nullptr);

// The target staged from the bytes read when MAP was opened, with the tag list's
// text cut to its offset part as staging leaves it.
struct Staged {
  TargetTexts target;
  std::int64_t blockOffset = 0;
  std::int64_t count = 0;
};
std::variant<Refusal, UsageError, Staged> StageTarget(TargetTexts target, const MapSource& map, WorkingCopy& copy);
std::variant<Refusal, UsageError, Staged> OpenAndStage(const Invocation& in, MapSource& map, WorkingCopy& copy);

// The files a command reads: MAP, and the template file where a template names
// the target.
InputFiles InputsOf(const Invocation& in);

// Where a command that writes writes: --output, or MAP with .map appended; and
// whether a file there is replaced (--force) or refused.
std::string OutputOf(const Invocation& in);
ExistingOutput ExistingOf(const Invocation& in);

}  // namespace quillmark::cli
