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

// The template file: --plugin, or plugin.xml beside the program.
std::string TemplateFile(const Invocation& in);

// The target's texts as the window's controls would hold them once MAP is open:
// --tag as typed in the tag list, --offset and --size, or a template's values (the
// template file read once).
std::variant<Refusal, UsageError, TargetTexts> ReadTarget(const Invocation& in);

// MAP opened into `map` and the target's magic set, as File > Open opens it.
std::variant<Refusal, UsageError, TargetTexts> OpenTarget(const Invocation& in, MapSource& map);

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
