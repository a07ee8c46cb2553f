// One change from its checks to its written map, in two steps around the question:
// Prepare checks the request, copies the staged map into the output's own unnamed
// file, stages it again there and checks the request again on that copy (so that
// every check reads the bytes that will be written), and takes the disk space the
// output needs; Commit makes the edits, signs the map if asked, flushes it and
// names it. The window and quillmark-cli both call these, so the same request
// writes the same bytes.
#pragma once

#include <string>
#include <variant>

#include "editor/insertion.h"
#include "editor/rebuild.h"
#include "editor/removal.h"
#include "editor/staging.h"
#include "mapimage/map_source.h"
#include "output/output_file.h"
#include "output/recipe_file.h"
#include "recipes/replay.h"

namespace quillmark {

// A change that passed every check, its output made but not yet named. Dropped,
// it leaves nothing behind.
struct PreparedChange {
  OutputFile output;
  Edits edits;
};

struct WriteDone {
  RebuildResult rebuild;
  bool replaced = false;  // a file of that name was there, and is replaced
};

[[nodiscard]] std::variant<Refusal, PreparedChange> PrepareInsertion(
    const InsertionRequest& request, const WorkingCopy& staged, const MapSource& otherMap,
    const std::string& outputPath, const InputFiles& inputs, FileOps ops = FileOps::System(),
    ExistingOutput existing = ExistingOutput::Replace);
[[nodiscard]] std::variant<Refusal, PreparedChange> PrepareRemoval(const RemovalInput& input, const WorkingCopy& staged,
                                                                   const std::string& outputPath,
                                                                   const InputFiles& inputs,
                                                                   FileOps ops = FileOps::System(),
                                                                   ExistingOutput existing = ExistingOutput::Replace);
// The map as it is, to be signed (quillmark-cli sign): it must still be the map
// that was opened, with the same length and magic.
[[nodiscard]] std::variant<Refusal, PreparedChange> PrepareCopy(const MapSource& map, const std::string& outputPath,
                                                                const InputFiles& inputs,
                                                                FileOps ops = FileOps::System(),
                                                                ExistingOutput existing = ExistingOutput::Replace);

// With `sign`, the written map carries its signature (mapimage/signature.h). With
// a step to record, the step is appended to its recipe once the map is made and
// before it is named, and taken back where it cannot be named: a named map always
// has its step. On failure the message says why; the window then takes the fatal
// path. The change is carried out, not taken: the caller's PreparedChange (its
// output file and the signal handlers that guard it) lives on until the caller
// drops it.
[[nodiscard]] std::variant<Refusal, WriteDone> Commit(PreparedChange&& change, bool sign,
                                                      const PendingStep* step = nullptr);

// What a change would write, checked as Prepare checks it (the same refusals)
// with nothing made on disk, not even a temporary file: the output's name, and
// the edits of the staged map.
struct DryRun {
  OutputTarget target;
  Edits edits;
};
[[nodiscard]] std::variant<Refusal, DryRun> DryRunInsertion(const InsertionRequest& request, const WorkingCopy& staged,
                                                            const MapSource& otherMap, const std::string& outputPath,
                                                            const InputFiles& inputs, ExistingOutput existing);
[[nodiscard]] std::variant<Refusal, DryRun> DryRunRemoval(const RemovalInput& input, const WorkingCopy& staged,
                                                          const std::string& outputPath, const InputFiles& inputs,
                                                          ExistingOutput existing);
[[nodiscard]] std::variant<Refusal, DryRun> DryRunCopy(const MapSource& map, const std::string& outputPath,
                                                       const InputFiles& inputs, ExistingOutput existing);

// A recipe's steps, each on the map the step before left, in the output's own
// file: all of them, with every check of each, or a refusal and nothing. The
// change then only needs naming (Commit with no further edits).
struct PreparedRecipe {
  PreparedChange change;
  std::vector<StepEffect> effects;
};
[[nodiscard]] std::variant<Refusal, PreparedRecipe> PrepareRecipe(const Recipe& recipe, const MapSource& map,
                                                                  const OtherMaps& others, const ReplayOptions& options,
                                                                  const std::string& outputPath,
                                                                  const InputFiles& inputs,
                                                                  FileOps ops = FileOps::System(),
                                                                  ExistingOutput existing = ExistingOutput::Replace);
// The same steps on the opened map in memory, and the output's rules, making nothing.
struct RecipeDryRun {
  OutputTarget target;
  std::vector<StepEffect> effects;
  std::int64_t sizeBefore = 0;
  std::int64_t size = 0;
};
[[nodiscard]] std::variant<Refusal, RecipeDryRun> DryRunRecipe(const Recipe& recipe, const MapSource& map,
                                                               const OtherMaps& others, const ReplayOptions& options,
                                                               const std::string& outputPath, const InputFiles& inputs,
                                                               ExistingOutput existing);

}  // namespace quillmark
