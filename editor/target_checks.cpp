// The checks every change of the staged target begins with.
#include "editor/target_checks.h"

#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

using namespace map_format;

// Decides whether a change may go ahead on the staged target. One gate compares the request's
// texts with what was staged, then with the file on disk, and fills a plan from the staged values.
// The other turns a plan into byte ranges and refuses those that collide. Staging runs the second
// gate through the same plan and ranges, so a badly placed target is refused before a change is
// asked for.
std::string Changed(const char* what, const std::string& now, const std::string& staged) {
  return std::string(what) + " is " + now + " now; it was " + staged + " when the map was staged";
}

// Which of the map's header and index a range lies in, if any.
std::optional<std::string> InHeaderOrIndex(const ByteRange& range, const LiveRanges& live) {
  // The header is tested first, so a range that touches both is reported as lying in the header.
  if (range.Overlaps(live.header)) return "the map's header (" + RangeText(live.header) + ")";
  if (range.Overlaps(live.index)) return "the map's index (" + RangeText(live.index) + ")";
  return std::nullopt;
}

}  // namespace

// The end is exclusive and is shown as the last byte: {5000, 5108} reads "5000 to 5107".
std::string RangeText(const ByteRange& range) { return DecimalText(range.begin) + " to " + DecimalText(range.end - 1); }

namespace {

// The chunk size is passed separately because the staged one is optional. The result is always
// empty, which lets a caller end its checks by returning this call.
std::optional<Refusal> FillPlan(const StagedTarget& staged, std::int64_t chunkSize, TargetPlan& plan) {
  plan.length = staged.length;
  plan.metaOffset = staged.metaOffset;
  plan.fieldOffset = staged.fieldOffset;
  plan.chunkSize = chunkSize;
  plan.magic = staged.magic;
  plan.stagedBlock = staged.blockOffset;
  plan.count = staged.count;
  return std::nullopt;
}

}  // namespace

// Tests run from the cheapest to the one that looks at the disk, and the first mismatch is the one
// reported. The plan is written only when all of them pass, so a refusal leaves it as the caller
// gave it.
std::optional<Refusal> CheckStagedTarget(const ParsedTarget& target, const WorkingCopy& copy, TargetPlan& plan) {
  const TargetTexts& texts = target.texts;
  if (!texts.mapOpened) return Refusal(kStageAgain, reason::NoMapOpen());
  if (!copy.staged) return Refusal(kStageAgain, reason::NotStaged());
  const StagedTarget& staged = *copy.staged;
  if (staged.path != texts.mapPath) return Refusal(kStageAgain, Changed("the map", texts.mapPath, staged.path));
  // Both offsets are known to hold values after this line, and the chunk size after the next; the
  // dereferences below rely on that order.
  if (auto refusal = target.TagOrOffsetRefused(kStageAgain)) return refusal;
  if (!target.chunkSize.value) return Refusal(kCheckChunkSize, target.chunkSize.reason);
  const std::int64_t metaOffset = *target.metaOffset.value, fieldOffset = *target.fieldOffset.value;
  const std::int64_t chunkSize = *target.chunkSize.value;
  if (metaOffset != staged.metaOffset) {
    return Refusal(kStageAgain, Changed("the tag", DisplayHex(metaOffset), DisplayHex(staged.metaOffset)));
  }
  if (fieldOffset != staged.fieldOffset) {
    return Refusal(kStageAgain, Changed("the Offset", DecimalText(fieldOffset), DecimalText(staged.fieldOffset)));
  }
  // An optional without a value equals no number. A target staged without a valid chunk size is
  // thus refused here once the Size box holds one, and has to be staged again.
  if (staged.chunkSize != chunkSize) {
    return Refusal(kStageAgain, Changed("the Size", DecimalText(chunkSize),
                                        staged.chunkSize ? DecimalText(*staged.chunkSize) : "no chunk size"));
  }
  // The texts' magic is optional too, so an unknown one counts as changed.
  if (texts.magic != staged.magic) {
    return Refusal(kStageAgain, Changed("the map magic", texts.magic ? DisplayHex(*texts.magic) : "unknown",
                                        DisplayHex(staged.magic)));
  }
  if (staged.length != copy.length) {
    return Refusal(kStageAgain, Changed("the map's length", std::to_string(copy.length) + " bytes",
                                        std::to_string(staged.length) + " bytes"));
  }
  // L is measured on disk when the change starts (the file the copy reads, looked
  // at again by its path).
  const std::optional<FileOnDisk> now = copy.file ? copy.file->LookAgain() : std::nullopt;
  // With no file to ask, or no answer from it, the comparisons above are all there is to check.
  if (!now) return FillPlan(staged, chunkSize, plan);
  const FileOnDisk& file = *now;
  // Existence and kind are settled before the length, so a missing file is not reported as one
  // whose length changed.
  if (!file.exists) {
    return Refusal(kStageAgain, texts.mapPath + ": " + (file.error.empty() ? "No such file or directory" : file.error));
  }
  if (!file.regular) return Refusal(kStageAgain, texts.mapPath + " is no longer a regular file");
  if (file.length != staged.length) {
    return Refusal(kStageAgain, Changed("the map file's length", std::to_string(file.length) + " bytes",
                                        std::to_string(staged.length) + " bytes"));
  }
  return FillPlan(staged, chunkSize, plan);
}

// The count sits just before the pointer, and the range covers both. Meta offset 1000 and field
// offset 20 put the pointer at 1020, giving {1016, 1024}.
ByteRange ReflexiveFields(std::int64_t metaOffset, std::int64_t fieldOffset) {
  const std::int64_t field = metaOffset + fieldOffset;
  return {field - kReflexiveCountBefore, field + kFieldWordBytes};
}

// The source ranges are left empty here. The index range comes from the staged structure, which
// the plan does not carry.
LiveRanges TargetRanges(const TargetPlan& plan, const StagedTarget& staged) {
  LiveRanges live;
  live.header = {0, kHeaderSize};
  live.index = staged.structure.index;
  live.targetFields = ReflexiveFields(plan.metaOffset, plan.fieldOffset);
  // The end is the block plus count times chunk size: 3 chunks of 36 bytes at 5000 give {5000,
  // 5108}. A count of zero gives an empty range.
  live.presentChunks = {plan.stagedBlock, plan.stagedBlock + plan.count * plan.chunkSize};
  return live;
}

// The header size is rewritten before the count is read, and the pointer before
// the present chunks are moved: neither may share bytes with what is read later.
std::optional<Refusal> CheckTargetPlacement(const LiveRanges& live) {
  // The fields are tested before the chunks, so when both are misplaced the reason names the count
  // and pointer.
  if (auto where = InHeaderOrIndex(live.targetFields, live)) {
    return Refusal(kCheckFileOrOffset,
                   "the reflexive's count and pointer (" + RangeText(live.targetFields) + ") lie in " + *where);
  }
  if (auto where = InHeaderOrIndex(live.presentChunks, live)) {
    return Refusal(kCheckFileOrOffset,
                   "the reflexive's chunks (" + RangeText(live.presentChunks) + ") lie in " + *where);
  }
  // A pointer that leads back over its own fields is caught here; moving such chunks would carry
  // the rewritten pointer along as data.
  if (live.presentChunks.Overlaps(live.targetFields)) {
    return Refusal(kCheckFileOrOffset, "the reflexive's chunks (" + RangeText(live.presentChunks) +
                                           ") run over its own count and pointer (" + RangeText(live.targetFields) +
                                           ")");
  }
  return std::nullopt;
}

std::optional<Refusal> CheckStagedPlacement(const StagedTarget& staged, std::int64_t chunkSize) {
  TargetPlan plan;
  // The returned value can be ignored, because filling a plan has no way to refuse.
  FillPlan(staged, chunkSize, plan);
  return CheckTargetPlacement(TargetRanges(plan, staged));
}

}  // namespace quillmark
