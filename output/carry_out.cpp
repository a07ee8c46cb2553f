// Prepare, then commit.
#include "output/carry_out.h"

#include <functional>

#include "mapimage/codecs.h"
#include "mapimage/map_format.h"
#include "recipes/fingerprint.h"

namespace quillmark {
namespace {

// The output's file with the staged map copied into it, staged again there.
struct CopiedMap {
  OutputFile output;
  WorkingCopy copy;
};

std::variant<Refusal, CopiedMap> CopyStagedMap(const WorkingCopy& staged, const std::string& outputPath,
                                               const InputFiles& inputs, FileOps ops, ExistingOutput existing) {
  QUILLMARK_TRY(output, OutputFile::Open(outputPath, inputs, std::move(ops), existing));
  if (auto refusal = output.CopyFrom(*staged.bytes, staged.length)) return *refusal;
  QUILLMARK_TRY(copied, output.Bytes());
  QUILLMARK_TRY(again, StageAgainOn(std::move(copied), *staged.staged));
  again.file = staged.file;  // the input's length is still measured on disk
  return CopiedMap{std::move(output), std::move(again)};
}

using Check = std::function<std::variant<Refusal, Edits>(const WorkingCopy&)>;

Check InsertionCheck(const InsertionRequest& request, const MapSource& otherMap) {
  return [&](const WorkingCopy& copy) -> std::variant<Refusal, Edits> {
    QUILLMARK_TRY(plan, CheckInsertion(request, copy, otherMap));
    return EditsOf(plan);
  };
}

Check RemovalCheck(const RemovalInput& input, SharedBlockCheck shared = SharedBlockCheck::Run) {
  return [&input, shared](const WorkingCopy& copy) -> std::variant<Refusal, Edits> {
    QUILLMARK_TRY(plan, CheckRemoval(input, copy, shared));
    return EditsOf(plan);
  };
}

// A plan checked on the working copy first, for the user's mistakes (`first`: the
// same checks, or those that do not read the whole map), and then on the output's
// copy, whose bytes are the ones the edits change.
std::variant<Refusal, PreparedChange> Prepare(const WorkingCopy& staged, const std::string& outputPath,
                                              const InputFiles& inputs, FileOps ops, ExistingOutput existing,
                                              const Check& check, const Check& first) {
  QUILLMARK_TRY(checked, first(staged));
  QUILLMARK_TRY(map, CopyStagedMap(staged, outputPath, inputs, std::move(ops), existing));
  QUILLMARK_TRY(planned, check(map.copy));
  if (auto refusal = map.output.Reserve(planned.length)) return *refusal;
  return PreparedChange{std::move(map.output), std::move(planned)};
}

// The same checks in the same order, and the output's rules, on the staged map
// alone: nothing is made.
std::variant<Refusal, DryRun> Try(const WorkingCopy& staged, const std::string& outputPath, const InputFiles& inputs,
                                  ExistingOutput existing, const Check& check) {
  QUILLMARK_TRY(edits, check(staged));
  QUILLMARK_TRY(target, CheckOutputMap(outputPath, inputs, existing, OutputCheck::MakeNothing));
  if (auto refusal = CheckFileSizeLimit(edits.length)) return *refusal;
  return DryRun{std::move(target), std::move(edits)};
}

// Signing changes nothing of the map but its signature: the edits keep its length.
Edits Unchanged(const MapSource& map) {
  // Both lengths are set to the map's own size, so Commit reports that size as the new one and the
  // map as not expanded.
  Edits none;
  none.stagedLength = map.size();
  none.length = map.size();
  return none;
}

std::optional<Refusal> CheckSignable(const MapSource& map) {
  // Signed or not, a map is held to the working copy's size, as Add holds it.
  if (map.size() > kOutputImageSize) {
    // The bound is inclusive: a map of exactly kOutputImageSize bytes passes, and one byte more is
    // refused.
    return Refusal(kMapFileTooLarge, "it has " + std::to_string(map.size()) + " bytes");
  }
  return std::nullopt;
}

// The steps of a recipe in the output's own file, grown as each step needs.
class OutputState : public StepState {
 public:
  explicit OutputState(OutputFile& output) : output_(output) {}
  std::variant<Refusal, std::shared_ptr<const MapBytes>> Bytes() override { return output_.Bytes(); }
  std::optional<Refusal> Apply(const Edits& edits) override {
    if (auto refusal = output_.Reserve(edits.length)) return refusal;
    return output_.Apply(edits);
  }
  std::optional<Refusal> Sign() override { return output_.Sign(); }

 private:
  OutputFile& output_;
};

}  // namespace

std::variant<Refusal, PreparedRecipe> PrepareRecipe(const Recipe& recipe, const MapSource& map, const OtherMaps& others,
                                                    const ReplayOptions& options, const std::string& outputPath,
                                                    const InputFiles& inputs, FileOps ops, ExistingOutput existing) {
  if (auto refusal = CheckSignable(map)) return *refusal;
  QUILLMARK_TRY(output, OutputFile::Open(outputPath, inputs, std::move(ops), existing));
  if (auto refusal = output.CopyFrom(*map.bytes, map.size())) return *refusal;
  OutputState state(output);
  QUILLMARK_TRY(effects, Replay(recipe, map, inputs.openedMap, others, state, options));
  Edits none = Unchanged(map);
  none.length = output.length();
  return PreparedRecipe{PreparedChange{std::move(output), std::move(none)}, std::move(effects)};
}

std::variant<Refusal, RecipeDryRun> DryRunRecipe(const Recipe& recipe, const MapSource& map, const OtherMaps& others,
                                                 const ReplayOptions& options, const std::string& outputPath,
                                                 const InputFiles& inputs, ExistingOutput existing) {
  if (auto refusal = CheckSignable(map)) return *refusal;
  EditedMap state(map.bytes);
  QUILLMARK_TRY(done, Replay(recipe, map, inputs.openedMap, others, state, options));
  const std::int64_t size = done.empty() ? map.size() : done.back().sizeAfter;
  QUILLMARK_TRY(target, CheckOutputMap(outputPath, inputs, existing, OutputCheck::MakeNothing));
  if (auto refusal = CheckFileSizeLimit(size)) return *refusal;
  return RecipeDryRun{std::move(target), std::move(done), map.size(), size};
}

std::variant<Refusal, PreparedChange> PrepareInsertion(const InsertionRequest& request, const WorkingCopy& staged,
                                                       const MapSource& otherMap, const std::string& outputPath,
                                                       const InputFiles& inputs, FileOps ops, ExistingOutput existing) {
  const Check check = InsertionCheck(request, otherMap);
  return Prepare(staged, outputPath, inputs, std::move(ops), existing, check, check);
}

std::variant<Refusal, PreparedChange> PrepareRemoval(const RemovalInput& input, const WorkingCopy& staged,
                                                     const std::string& outputPath, const InputFiles& inputs,
                                                     FileOps ops, ExistingOutput existing) {
  return Prepare(staged, outputPath, inputs, std::move(ops), existing, RemovalCheck(input),
                 RemovalCheck(input, SharedBlockCheck::LeftToTheCopy));
}

std::variant<Refusal, PreparedChange> PrepareCopy(const MapSource& map, const std::string& outputPath,
                                                  const InputFiles& inputs, FileOps ops, ExistingOutput existing) {
  if (auto refusal = CheckSignable(map)) return *refusal;
  QUILLMARK_TRY(output, OutputFile::Open(outputPath, inputs, std::move(ops), existing));
  if (auto refusal = output.CopyFrom(*map.bytes, map.size())) return *refusal;
  QUILLMARK_TRY(copied, output.Bytes());
  const auto magic = ReadMapMagic(*copied, map.size());
  if (magic != map.magic) {
    return Refusal(kMapFileChanged, "it is no longer the map that was opened");
  }
  return PreparedChange{std::move(output), Unchanged(map)};
}

std::variant<Refusal, DryRun> DryRunInsertion(const InsertionRequest& request, const WorkingCopy& staged,
                                              const MapSource& otherMap, const std::string& outputPath,
                                              const InputFiles& inputs, ExistingOutput existing) {
  return Try(staged, outputPath, inputs, existing, InsertionCheck(request, otherMap));
}

std::variant<Refusal, DryRun> DryRunRemoval(const RemovalInput& input, const WorkingCopy& staged,
                                            const std::string& outputPath, const InputFiles& inputs,
                                            ExistingOutput existing) {
  return Try(staged, outputPath, inputs, existing, RemovalCheck(input));
}

std::variant<Refusal, DryRun> DryRunCopy(const MapSource& map, const std::string& outputPath, const InputFiles& inputs,
                                         ExistingOutput existing) {
  if (auto refusal = CheckSignable(map)) return *refusal;
  QUILLMARK_TRY(target, CheckOutputMap(outputPath, inputs, existing, OutputCheck::MakeNothing));
  if (auto refusal = CheckFileSizeLimit(map.size())) return *refusal;
  return DryRun{std::move(target), Unchanged(map)};
}

std::variant<Refusal, WriteDone> Commit(PreparedChange&& change, bool sign, const PendingStep* step) {
  OutputFile& output = change.output;
  if (auto refusal = output.Apply(change.edits)) return *refusal;
  if (sign) {
    if (auto refusal = output.Sign()) return *refusal;
  }
  RebuildResult result;
  result.newSize = change.edits.length;
  result.expanded = change.edits.length > change.edits.stagedLength;
  QUILLMARK_TRY(written, output.Bytes());
  if (const auto headSig = written->ReadBytes(map_format::kFileSizeField, 4)) {
    for (const std::uint8_t byte : *headSig) result.headSig += ByteText(byte);
  }
  if (sign) {
    if (const auto signature = written->ReadUInt32(map_format::kSignatureField)) {
      result.signature = static_cast<std::uint32_t>(*signature);
    }
  }
  if (!step) {
    if (auto refusal = output.Commit()) return *refusal;
    return WriteDone{result, output.target().exists};
  }
  QUILLMARK_TRY(print, FingerprintOf(*written, change.edits.length, std::string(), kOutputNotWritten));
  QUILLMARK_TRY(recorded, RecordedStep::Record(*step, change.edits, print));
  if (auto refusal = output.Commit()) {
    if (!output.named()) {
      if (auto failed = recorded.TakeBack()) {
        refusal->reason +=
            "; and the step recorded for it could not be taken back from " + step->recipePath + ": " + failed->reason;
      }
    }
    return *refusal;
  }
  return WriteDone{result, output.target().exists};
}

}  // namespace quillmark
