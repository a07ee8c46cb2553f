// The commands that write a changed map: add and remove.
#include "cli/command.h"
#include "cli/output.h"
#include "cli/target_options.h"
#include "output/carry_out.h"

namespace quillmark::cli {
namespace {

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

// The output written and named, the map signed where --sign asks it.
std::variant<Refusal, WriteDone> Write(std::variant<Refusal, PreparedChange>&& prepared, const Invocation& in,
                                       const std::string& output) {
  if (auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
  auto done = Commit(std::move(std::get<PreparedChange>(prepared)), in.Has("sign"));
  if (std::holds_alternative<WriteDone>(done)) in.writtenMap = output;
  return done;
}

}  // namespace

CommandResult Add(const Invocation& in) {
  if (in.Has("from-map") && !in.Has("from-tag")) return UsageError{"--from-map goes with --from-tag"};
  auto rows = ReadRows(in);
  if (auto failure = Failure(rows)) return *failure;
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

  const std::string output = in.Get("output", OutputMapPath(in.map));
  const auto done = Write(PrepareInsertion(ParseInsertion(input), copy, otherMap, output, inputs), in, output);
  if (const auto* refusal = std::get_if<Refusal>(&done)) return *refusal;
  const auto& result = std::get<WriteDone>(done).rebuild;
  PrintAdded(output, result.newSize, result.expanded);
  return 0;
}

CommandResult Remove(const Invocation& in) {
  MapSource map;
  WorkingCopy copy;
  const auto staged = OpenAndStage(in, map, copy);
  if (auto failure = Failure(staged)) return *failure;
  const std::string output = in.Get("output", OutputMapPath(in.map));
  const RemovalInput input{std::get<Staged>(staged).target, ChunkToRemove::FromTexts(in.All("chunk"))};
  const auto done = Write(PrepareRemoval(input, copy, output, InputsOf(in)), in, output);
  if (const auto* refusal = std::get_if<Refusal>(&done)) return *refusal;
  PrintRemoved(output, std::get<WriteDone>(done).rebuild.newSize, input.chunks.size());
  return 0;
}

}  // namespace quillmark::cli
