// The commands that write a changed map: add and remove (sign is with the map
// commands). Each refuses an output that exists unless --force is given, and with
// --dry-run runs every check and says what it would write, making nothing.
#include "cli/command.h"
#include "cli/output.h"
#include "cli/target_options.h"
#include "editor/sources.h"
#include "output/carry_out.h"
#include "output/recipe_file.h"
#include "quillmark_version.h"
#include "recipes/record.h"

namespace quillmark::cli {
namespace {

// The request's rows, one --add CHUNK:COUNT each.
std::variant<Refusal, UsageError, std::vector<RequestRow>> ReadRows(const Invocation& in) {
  // Without --add this stays empty, which is no error at this step.
  std::vector<RequestRow> rows;
  for (const auto& row : in.All("add")) {
    // The first colon splits the row and both halves stay text: "3:2" gives chunk "3" and count
    // "2", and "3:2:1" gives count "2:1". Only a missing colon is a usage error here; an empty
    // half passes on to ParseInsertion.
    const auto colon = row.find(':');
    if (colon == std::string::npos) return UsageError{"--add takes CHUNK:COUNT"};
    rows.push_back({true, row.substr(0, colon), row.substr(colon + 1)});
  }
  return rows;
}

// A change checked and written, or with --dry-run only checked: its facts.
template <typename DryRunOf, typename PrepareOf>
std::variant<Refusal, WriteFacts> WriteOrTry(const Invocation& in, const std::string& output, bool sign,
                                             const DryRunOf& dryRun, const PrepareOf& prepare,
                                             const std::optional<PendingStep>& step = std::nullopt) {
  WriteFacts facts;
  facts.output = output;
  facts.isSigned = sign;
  // Both paths fill the facts from the same Edits, so a dry run reports the sizes and counts a
  // write would. The nested figures are set only above zero; Add relies on that to tell when
  // --deep found nothing.
  const auto fill = [&](const Edits& edits) {
    facts.sizeBefore = edits.stagedLength;
    facts.size = edits.length;
    facts.chunksBefore = edits.countBefore;
    facts.chunks = edits.countAfter;
    if (edits.nestedReflexives > 0) {
      facts.nestedReflexives = edits.nestedReflexives;
      facts.nestedBytes = edits.nestedBytes;
    }
  };
  // A dry run returns before Commit and never looks at step, so neither the map nor the recipe is
  // written. Here replaced says whether a file stands at the output now.
  if (in.Has("dry-run")) {
    QUILLMARK_TRY(run, dryRun(ExistingOf(in)));
    fill(run.edits);
    facts.replaced = run.target.exists;
    return facts;
  }
  QUILLMARK_TRY(prepared, prepare(ExistingOf(in)));
  // The edits are read before Commit, because prepared is moved into it.
  fill(prepared.edits);
  QUILLMARK_TRY(done, Commit(std::move(prepared), sign, step ? &*step : nullptr));
  // Set only once Commit has succeeded, as Reported decides by it whether a map was written.
  facts.written = true;
  facts.replaced = done.replaced;
  facts.signature = done.rebuild.signature;
  return facts;
}

// A refusal goes back unprinted, since RunCommand prints it. After a write the path goes back as
// Written, so that the Outcome can name the map; a dry run gives a plain 0 and the Outcome's map
// stays empty.
CommandResult Reported(const Invocation& in, const std::variant<Refusal, WriteFacts>& result) {
  if (const auto* refusal = std::get_if<Refusal>(&result)) return *refusal;
  const WriteFacts& facts = std::get<WriteFacts>(result);
  PrintWrite(facts, in.Has("json"));
  if (facts.written) return Written{facts.output};
  return 0;
}

// The step --record appends, made before anything is written; so are the
// recipe's own checks: a recipe that is there must be one that takes one more
// step, and its name may be neither an input nor the output. The write records it
// before it names the map (a dry run records nothing).
template <typename Record>
std::variant<Refusal, UsageError, std::optional<PendingStep>> StepToRecord(const Invocation& in, const MapSource& map,
                                                                           const MapSource* otherMap,
                                                                           const std::string& otherMapPath,
                                                                           const Record& record) {
  if (!in.Has("record")) {
    if (in.Has("title") || in.Has("note")) return UsageError{"--title and --note go with --record"};
    return std::optional<PendingStep>();
  }
  const std::string recipe = in.Get("record");
  if (recipe == "-") return UsageError{"--record names a file, never a stream"};
  // The step comes from a callable, so it is built only where --record was given.
  QUILLMARK_TRY(step, record());
  InputFiles inputs = InputsOf(in);
  // The output joins the inputs in this local list alone, so that the check of the recipe's name
  // covers it too; the caller's own list is unchanged.
  inputs.others.push_back(OutputOf(in));
  PendingStep pending;
  pending.recipePath = recipe;
  pending.step = std::move(step);
  if (in.Has("title")) pending.title = in.Get("title");
  if (in.Has("note")) pending.note = in.Get("note");
  pending.recordedBy = "Quillmark " QUILLMARK_VERSION;
  // The pending step keeps pointers to the maps, not copies, so both must outlive the write. In
  // Add and Remove they are locals declared before the step.
  pending.map = &map;
  pending.mapPath = in.map;
  pending.otherMap = otherMap;
  pending.otherMapPath = otherMapPath;
  pending.inputs = inputs;
  if (auto refusal = CheckStepFits(pending)) return *refusal;
  return std::optional<PendingStep>(std::move(pending));
}

}  // namespace

// Mistakes in the options are found first, before a map is opened. Then the maps are opened and
// the target is staged, the source tag is looked up, the step for the recipe is made, and last
// comes the write or the dry run.
CommandResult Add(const Invocation& in) {
  if (in.Has("from-map") && !in.Has("from-tag")) return UsageError{"--from-map goes with --from-tag"};
  auto rows = ReadRows(in);
  if (auto failure = Failure(rows)) return *failure;
  // Only the text of --from-tag is parsed here; finding the tag has to wait until the map that
  // holds it is open.
  std::optional<TagOption> fromTag;
  if (in.Has("from-tag")) {
    auto parsed = ParseTagOption("--from-tag", in.Get("from-tag"));
    if (auto* error = std::get_if<UsageError>(&parsed)) return *error;
    fromTag = std::get<TagOption>(parsed);
  }
  MapSource map;
  const auto target = OpenTarget(in, map);
  if (auto failure = Failure(target)) return *failure;
  MapSource otherMap;
  InputFiles inputs = InputsOf(in);
  if (in.Has("from-map")) {
    if (auto refusal = OpenMapFile(otherMap, in.Get("from-map"))) return *refusal;
    inputs.others.insert(inputs.others.begin(), in.Get("from-map"));
  }
  WorkingCopy copy;
  // Staging works into copy, while map stays at hand for the tag lookup and for recording the
  // step.
  const auto staged = StageTarget(std::get<TargetTexts>(target), map, copy);
  if (auto failure = Failure(staged)) return *failure;

  InsertionInput input;
  input.target = std::get<Staged>(staged).target;
  // Without --from-tag the chunks come from the target reflexive itself. With it they come from
  // another tag, in the other map if --from-map is given too. A --from-map alone was turned away
  // at the top.
  input.source = !in.Has("from-tag")  ? ChunkSource::CurrentReflexive
                 : in.Has("from-map") ? ChunkSource::OtherMap
                                      : ChunkSource::OtherTag;
  if (fromTag) {
    // The one test picks the map to search, the check and the wording of a refusal, and the field
    // that takes the offset found, so these cannot disagree.
    const bool otherMapTag = input.source == ChunkSource::OtherMap;
    QUILLMARK_TRY(meta, LookUpTag(*fromTag, otherMapTag ? otherMap : map,
                                  otherMapTag ? kCheckOtherFileOffset : kCheckOtherReflexOffset,
                                  otherMapTag ? "the other map" : "the map"));
    (otherMapTag ? input.otherFileText : input.otherTagText) = meta;
  }
  input.otherFileTicked = input.source == ChunkSource::OtherMap;
  input.rows = std::move(std::get<std::vector<RequestRow>>(rows));
  input.injectAsNew = in.Has("inject-as-new");
  input.deep = in.Has("deep");
  // The recorded step and the write both use this one request, so the recipe describes the change
  // that is made.
  const InsertionRequest request = ParseInsertion(input);
  const std::string otherMapPath = in.Get("from-map");
  // Made before WriteOrTry, and for a dry run as well, so a recipe that cannot take the step stops
  // the command before anything is written.
  const auto step = StepToRecord(in, map, in.Has("from-map") ? &otherMap : nullptr, otherMapPath,
                                 [&] { return RecordInsertion(request, map, otherMap, otherMapPath, in.Has("sign")); });
  if (auto failure = Failure(step)) return *failure;

  const std::string output = OutputOf(in);
  auto result = WriteOrTry(
      in, output, in.Has("sign"),
      [&](ExistingOutput existing) { return DryRunInsertion(request, copy, otherMap, output, inputs, existing); },
      [&](ExistingOutput existing) {
        return PrepareInsertion(request, copy, otherMap, output, inputs, FileOps::System(), existing);
      },
      std::get<std::optional<PendingStep>>(step));
  if (auto* facts = std::get_if<WriteFacts>(&result)) {
    // Growth is counted from the staged length: 1000 bytes staged and 1200 after give 200.
    facts->grownBy = facts->size - facts->sizeBefore;
    // A zero here tells a deep copy that met no nested blocks from a copy without --deep, where
    // the figure stays unset.
    if (input.deep && !facts->nestedReflexives) facts->nestedReflexives = 0;
  }
  return Reported(in, result);
}

// Runs as Add does, but without a second map: the step gets a null pointer and an empty path for
// it.
CommandResult Remove(const Invocation& in) {
  MapSource map;
  WorkingCopy copy;
  const auto staged = OpenAndStage(in, map, copy);
  if (auto failure = Failure(staged)) return *failure;
  const std::string output = OutputOf(in);
  const RemovalInput input{std::get<Staged>(staged).target, ChunkToRemove::FromTexts(in.All("chunk"))};
  const InputFiles inputs = InputsOf(in);
  const auto step =
      StepToRecord(in, map, nullptr, std::string(), [&] { return RecordRemoval(input, map, in.Has("sign")); });
  if (auto failure = Failure(step)) return *failure;
  auto result = WriteOrTry(
      in, output, in.Has("sign"),
      [&](ExistingOutput existing) { return DryRunRemoval(input, copy, output, inputs, existing); },
      [&](ExistingOutput existing) { return PrepareRemoval(input, copy, output, inputs, FileOps::System(), existing); },
      std::get<std::optional<PendingStep>>(step));
  // Counts the chunks in the request, not the difference between the counts before and after.
  if (auto* facts = std::get_if<WriteFacts>(&result)) facts->removed = input.chunks.size();
  return Reported(in, result);
}

// Nothing is staged, as signing names no tag or reflexive. The sign argument is a fixed true, and
// no step is passed, so Commit gets a null one.
CommandResult Sign(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const std::string output = OutputOf(in);
  const InputFiles inputs(in.map);
  auto result = WriteOrTry(
      in, output, true, [&](ExistingOutput existing) { return DryRunCopy(map, output, inputs, existing); },
      [&](ExistingOutput existing) { return PrepareCopy(map, output, inputs, FileOps::System(), existing); });
  // The shared fill has set a chunk count, which means nothing for a plain copy, so it is cleared
  // before the report.
  if (auto* facts = std::get_if<WriteFacts>(&result)) facts->chunks.reset();
  return Reported(in, result);
}

}  // namespace quillmark::cli
