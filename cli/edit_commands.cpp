// The commands that write a changed map: add and remove (sign is with the map
// commands). Each refuses an output that exists unless --force is given, and with
// --dry-run runs every check and says what it would write, making nothing.
#include "cli/command.h"
#include "cli/output.h"
#include "cli/target_options.h"
#include "output/carry_out.h"
#include "output/recipe_file.h"
#include "recipes/record.h"

namespace quillmark::cli {
namespace {

// The last piece of a path: the name a recipe gives another map.
std::string FileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The request's rows, one --add CHUNK:COUNT each.
std::variant<Refusal, UsageError, std::vector<RequestRow>> ReadRows(const Invocation& in) {
  std::vector<RequestRow> rows;
  for (const auto& row : in.All("add")) {
    const auto colon = row.find(':');
    if (colon == std::string::npos) return UsageError{"--add takes CHUNK:COUNT"};
    rows.push_back({true, row.substr(0, colon), row.substr(colon + 1)});
  }
  return rows;
}

// A change checked and written, or with --dry-run only checked: its facts.
template <typename DryRunOf, typename PrepareOf>
std::variant<Refusal, WriteFacts> WriteOrTry(const Invocation& in, const std::string& output, bool sign,
                                             const DryRunOf& dryRun, const PrepareOf& prepare) {
  WriteFacts facts;
  facts.output = output;
  facts.isSigned = sign;
  const auto fill = [&](const Edits& edits) {
    facts.sizeBefore = edits.stagedLength;
    facts.size = edits.length;
    facts.chunksBefore = edits.countBefore;
    facts.chunks = edits.countAfter;
  };
  if (in.Has("dry-run")) {
    const auto tried = dryRun(ExistingOf(in));
    if (const auto* refusal = std::get_if<Refusal>(&tried)) return *refusal;
    const DryRun& run = std::get<DryRun>(tried);
    fill(run.edits);
    facts.replaced = run.target.exists;
    return facts;
  }
  auto prepared = prepare(ExistingOf(in));
  if (auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
  fill(std::get<PreparedChange>(prepared).edits);
  const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), sign);
  if (const auto* refusal = std::get_if<Refusal>(&done)) return *refusal;
  in.writtenMap = output;
  facts.written = true;
  facts.replaced = std::get<WriteDone>(done).replaced;
  facts.signature = std::get<WriteDone>(done).rebuild.signature;
  return facts;
}

// The report, and with --record the step appended to the recipe once the map is
// written (a dry run records nothing).
CommandResult Reported(const Invocation& in, const std::variant<Refusal, WriteFacts>& result,
                       const std::optional<RecipeStep>& step) {
  if (const auto* refusal = std::get_if<Refusal>(&result)) return *refusal;
  const WriteFacts& facts = std::get<WriteFacts>(result);
  PrintWrite(facts, in.Has("json"));
  if (!step || !facts.written) return 0;
  const std::string recipe = in.Get("record");
  if (auto refusal = RecordStep(recipe, *step, InputFiles(in.map, {facts.output}))) {
    return Refusal(kStepNotRecorded, "the map was written to " + facts.output + ", but " + recipe + ": " +
                                         refusal->message + ": " + refusal->reason);
  }
  return 0;
}

// The step --record appends, made before anything is written; so are the
// recipe's own checks: a recipe that is there must be one, and its name may be
// neither an input nor the output.
template <typename Record>
std::variant<Refusal, UsageError, std::optional<RecipeStep>> StepToRecord(const Invocation& in, const Record& record) {
  if (!in.Has("record")) return std::optional<RecipeStep>();
  const std::string recipe = in.Get("record");
  if (recipe == "-") return UsageError{"--record names a file, never a stream"};
  auto step = record();
  if (auto* refusal = std::get_if<Refusal>(&step)) return *refusal;
  InputFiles inputs = InputsOf(in);
  inputs.others.push_back(OutputOf(in));
  auto target = CheckOutputMap(recipe, inputs, ExistingOutput::Replace, OutputCheck::MakeNothing);
  if (auto* refusal = std::get_if<Refusal>(&target)) return *refusal;
  if (std::get<OutputTarget>(target).exists) {
    auto read = ReadRecipeFile(recipe);
    if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
  }
  return std::optional<RecipeStep>(std::move(std::get<RecipeStep>(step)));
}

}  // namespace

CommandResult Add(const Invocation& in) {
  if (in.Has("from-map") && !in.Has("from-tag")) return UsageError{"--from-map goes with --from-tag"};
  auto rows = ReadRows(in);
  if (auto failure = Failure(rows)) return *failure;
  MapSource otherMap;
  InputFiles inputs = InputsOf(in);
  WorkingCopy copy;
  InsertionRequest request;
  std::optional<RecipeStep> step;
  {
    // The opened map's tag list serves the staging and the step; the checks and
    // the write read the staged copy's own, so it is let go of before them.
    MapSource map;
    const auto target = OpenTarget(in, map);
    if (auto failure = Failure(target)) return *failure;
    if (in.Has("from-map")) {
      if (auto refusal = OpenMapFile(otherMap, in.Get("from-map"))) return *refusal;
      inputs.others.insert(inputs.others.begin(), in.Get("from-map"));
    }
    const auto staged = StageTarget(std::get<TargetTexts>(target), map, copy);
    if (auto failure = Failure(staged)) return *failure;

    InsertionInput input;
    input.target = std::get<Staged>(staged).target;
    input.source = !in.Has("from-tag")  ? ChunkSource::CurrentReflexive
                   : in.Has("from-map") ? ChunkSource::OtherMap
                                        : ChunkSource::OtherTag;
    (input.source == ChunkSource::OtherMap ? input.otherFileText : input.otherTagText) = in.Get("from-tag");
    input.otherFileTicked = input.source == ChunkSource::OtherMap;
    input.rows = std::move(std::get<std::vector<RequestRow>>(rows));
    input.injectAsNew = in.Has("inject-as-new");
    request = ParseInsertion(input);
    auto recorded = StepToRecord(
        in, [&] { return RecordInsertion(request, map, otherMap, FileNameOf(in.Get("from-map")), in.Has("sign")); });
    if (auto failure = Failure(recorded)) return *failure;
    step = std::move(std::get<std::optional<RecipeStep>>(recorded));
  }

  const std::string output = OutputOf(in);
  auto result = WriteOrTry(
      in, output, in.Has("sign"),
      [&](ExistingOutput existing) { return DryRunInsertion(request, copy, otherMap, output, inputs, existing); },
      [&](ExistingOutput existing) {
        return PrepareInsertion(request, copy, otherMap, output, inputs, FileOps::System(), existing);
      });
  if (auto* facts = std::get_if<WriteFacts>(&result)) facts->grownBy = facts->size - facts->sizeBefore;
  return Reported(in, result, step);
}

CommandResult Remove(const Invocation& in) {
  WorkingCopy copy;
  RemovalInput input;
  std::optional<RecipeStep> step;
  {
    // As in Add: the opened map's tag list is let go of once staged and recorded.
    MapSource map;
    const auto staged = OpenAndStage(in, map, copy);
    if (auto failure = Failure(staged)) return *failure;
    input = {std::get<Staged>(staged).target, ChunkToRemove::FromTexts(in.All("chunk"))};
    auto recorded = StepToRecord(in, [&] { return RecordRemoval(input, map, in.Has("sign")); });
    if (auto failure = Failure(recorded)) return *failure;
    step = std::move(std::get<std::optional<RecipeStep>>(recorded));
  }
  const std::string output = OutputOf(in);
  const InputFiles inputs = InputsOf(in);
  auto result = WriteOrTry(
      in, output, in.Has("sign"),
      [&](ExistingOutput existing) { return DryRunRemoval(input, copy, output, inputs, existing); },
      [&](ExistingOutput existing) {
        return PrepareRemoval(input, copy, output, inputs, FileOps::System(), existing);
      });
  if (auto* facts = std::get_if<WriteFacts>(&result)) facts->removed = input.chunks.size();
  return Reported(in, result, step);
}

CommandResult Sign(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const std::string output = OutputOf(in);
  const InputFiles inputs(in.map);
  auto result = WriteOrTry(
      in, output, true, [&](ExistingOutput existing) { return DryRunCopy(map, output, inputs, existing); },
      [&](ExistingOutput existing) { return PrepareCopy(map, output, inputs, FileOps::System(), existing); });
  if (auto* facts = std::get_if<WriteFacts>(&result)) facts->chunks.reset();
  return Reported(in, result, std::nullopt);
}

}  // namespace quillmark::cli
