// The checks of "Add" and the rebuild. The checks run in the window's order and
// refuse anything the rebuild could not carry out exactly, so that once the user
// says Yes the rebuild cannot fail half way.
#include "editor/insertion.h"

#include <algorithm>
#include <filesystem>

#include "editor/reflexive.h"
#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

using namespace map_format;

constexpr std::int64_t kLargestCount = 32767;


std::optional<Refusal> CheckRowTexts(const std::vector<RequestRow>& rows) {
  for (const auto& row : rows) {
    if (row.ticked && !ParseDecimal(row.chunkText)) return Refusal{kCheckChunkNumber};
  }
  for (const auto& row : rows) {
    if (row.ticked && !ParseDecimal(row.countText)) return Refusal{kCheckNumberToAdd};
  }
  return std::nullopt;
}

std::optional<Refusal> PlanRows(const std::vector<RequestRow>& rows, std::int64_t sourceCount,
                                InsertionPlan& plan) {
  for (const auto& row : rows) {
    if (!row.ticked) continue;
    const auto chunk = ParseWholeNumber(row.chunkText);
    if (!chunk || *chunk < 0 || *chunk >= sourceCount) return Refusal{kCheckChunkNumber};
    plan.rows.push_back({*chunk, 0});
  }
  std::size_t planned = 0;
  for (const auto& row : rows) {
    if (!row.ticked) continue;
    const auto copies = ParseWholeNumber(row.countText);
    if (!copies || *copies < 0 || *copies > kLargestCount) return Refusal{kCheckNumberToAdd};
    plan.rows[planned++].copies = *copies;
    plan.added += *copies;
  }
  return std::nullopt;
}

// The staged target must be the one the request names, in the file as it is now.
std::optional<Refusal> CheckStagedTarget(const InsertionInput& input, const WorkingCopy& copy,
                                         InsertionPlan& plan) {
  if (!input.mapOpened || !copy.staged || copy.staged->path != input.mapPath) return Refusal{kStageAgain};
  const StagedTarget& staged = *copy.staged;
  const auto chunkSize = ParseChunkSize(input.chunkSizeText);
  if (!chunkSize) return Refusal{kCheckChunkSize};
  const auto metaOffset = HexToOffset(input.metaOffsetText);
  const auto fieldOffset = ParseInt16(input.fieldOffsetText);
  if (!metaOffset || *metaOffset != staged.metaOffset || !fieldOffset || *fieldOffset != staged.fieldOffset ||
      staged.chunkSize != chunkSize || input.magic != staged.magic) {
    return Refusal{kStageAgain};
  }
  std::error_code error;
  const auto length = std::filesystem::file_size(input.mapPath, error);
  if (error || static_cast<std::int64_t>(length) != staged.length || staged.length != copy.length) {
    return Refusal{kStageAgain};
  }
  const auto target = ReadReflexive(copy.image, copy.length, staged.metaOffset, staged.fieldOffset, *chunkSize,
                                    staged.magic);
  if (!target.ok() || *target.blockOffset != staged.blockOffset) return Refusal{kCheckFileOrOffset};
  plan.length = staged.length;
  plan.metaOffset = staged.metaOffset;
  plan.fieldOffset = staged.fieldOffset;
  plan.chunkSize = *chunkSize;
  plan.magic = staged.magic;
  plan.stagedBlock = staged.blockOffset;
  plan.count = *target.count;
  return std::nullopt;
}

std::int64_t PlanSource(const NamedReflexive& source, InsertionPlan& plan) {
  plan.sourceMetaOffset = source.metaOffset;
  plan.sourceBlock = *source.read.blockOffset;
  return *source.read.count;
}

// The source reflexive, at the target's field offset and with its chunk size; its count.
std::variant<Refusal, std::int64_t> CheckSource(const InsertionInput& input, const WorkingCopy& copy,
                                                const MapSource& otherMap, InsertionPlan& plan) {
  plan.source = input.source;
  switch (input.source) {
    case ChunkSource::CurrentReflexive:
      plan.sourceBlock = plan.stagedBlock;
      return plan.count;
    case ChunkSource::OtherTag: {
      if (IsOtherRefexPrompt(input.otherTagText)) return Refusal{kCheckOtherReflexOffset};
      const auto source = ReadNamedReflexive(copy.image, copy.length,
                                             {input.otherTagText, input.fieldOffsetText, input.chunkSizeText},
                                             plan.magic);
      if (!source || !source->read.ok()) return Refusal{kCheckOtherReflexOffset};
      return PlanSource(*source, plan);
    }
    case ChunkSource::OtherMap: {
      if (!otherMap.loaded) return Refusal{kCheckOtherFileOffset};
      const auto source = ReadNamedReflexive(otherMap.image, otherMap.image.size(),
                                             {input.otherFileText, input.fieldOffsetText, input.chunkSizeText},
                                             otherMap.magic);
      if (!source || !source->read.ok()) return Refusal{kCheckOtherFileOffset};
      return PlanSource(*source, plan);
    }
    case ChunkSource::None:
      break;
  }
  return Refusal{kNoSource};
}

std::optional<Refusal> ChooseMode(const InsertionInput& input, const WorkingCopy& copy, InsertionPlan& plan) {
  const std::int64_t l = plan.length;
  const auto last = copy.image.ReadByte(l - 1);
  const auto beforeLast = copy.image.ReadByte(l - 2);
  const bool endsWithFill = beforeLast == kFillByte && last == kFillByte;
  const bool endsWithMarker = beforeLast == kFillByte && last == kMarkerByte;
  if (input.injectAsNew || endsWithFill) {
    plan.mode = RebuildMode::Expanding;
  } else if (endsWithMarker) {
    plan.mode = RebuildMode::InPlace;
  } else {
    return Refusal{kThirdParty};
  }
  plan.trailingFill = MeasureTrailingFill(copy.image, l).value_or(0);
  return std::nullopt;
}

// The bytes that the rebuild reads after it has begun to write, or that must
// survive it: none of them may be rewritten, cleared or written over before use.
struct LiveRanges {
  ByteRange header{0, kHeaderSize};
  ByteRange index;
  ByteRange targetFields;   // count and pointer, M + R - 4 to M + R + 4
  ByteRange presentChunks;  // B to B + K * S
  std::vector<ByteRange> sourceRanges;  // another tag's fields and the chunks its rows copy
};

ByteRange ReflexiveFields(std::int64_t metaOffset, std::int64_t fieldOffset) {
  const std::int64_t field = metaOffset + fieldOffset;
  return {field - kReflexiveCountBefore, field + 4};
}

LiveRanges LiveRangesOf(const InsertionPlan& plan, const StagedTarget& staged) {
  LiveRanges live;
  live.index = staged.structure.index;
  live.targetFields = ReflexiveFields(plan.metaOffset, plan.fieldOffset);
  live.presentChunks = {plan.stagedBlock, plan.stagedBlock + plan.count * plan.chunkSize};
  // The same tag, however its text was written, is the current reflexive itself.
  if (plan.source != ChunkSource::OtherTag || plan.sourceMetaOffset == plan.metaOffset) return live;
  live.sourceRanges.push_back(ReflexiveFields(plan.sourceMetaOffset, plan.fieldOffset));
  for (const PlannedRow& row : plan.rows) {
    if (row.copies == 0) continue;
    const std::int64_t chunk = plan.sourceBlock + row.chunk * plan.chunkSize;
    live.sourceRanges.push_back({chunk, chunk + plan.chunkSize});
  }
  return live;
}

// The header size is rewritten before the count is read, and the pointer before
// the present chunks are moved: neither may share bytes with what is read later.
std::optional<Refusal> CheckTargetPlacement(const LiveRanges& live) {
  for (const ByteRange& range : {live.targetFields, live.presentChunks}) {
    if (range.Overlaps(live.header) || range.Overlaps(live.index)) return Refusal{kCheckFileOrOffset};
  }
  if (live.presentChunks.Overlaps(live.targetFields)) return Refusal{kCheckFileOrOffset};
  return std::nullopt;
}

// Another tag's pointer and chunks are read after the header, the target's count
// and its pointer were rewritten.
std::optional<Refusal> CheckSourcePlacement(const LiveRanges& live) {
  for (const ByteRange& range : live.sourceRanges) {
    if (range.Overlaps(live.header) || range.Overlaps(live.index) || range.Overlaps(live.targetFields)) {
      return Refusal{kCheckOtherReflexOffset};
    }
  }
  return std::nullopt;
}

// The measured fill may take in 0xCD bytes that belong to a chunk or a meta. The
// expanding rebuild clears the old fill, so it is cut back to start after every
// byte that must survive.
void ShortenFill(InsertionPlan& plan, const LiveRanges& live, const MapStructure& structure) {
  if (plan.mode != RebuildMode::Expanding) return;
  std::int64_t highestEnd = 0;
  const auto keep = [&](const ByteRange& range) {
    if (!range.empty()) highestEnd = std::max(highestEnd, range.end);
  };
  for (const ByteRange& range : {live.header, live.index, live.targetFields, live.presentChunks}) keep(range);
  for (const ByteRange& range : live.sourceRanges) keep(range);
  for (const ByteRange& range : structure.metas) keep(range);
  plan.trailingFill = std::min(plan.trailingFill, std::max<std::int64_t>(0, plan.length - highestEnd));
}

// How many chunks the in-place rebuild can append: it is safe only in the room
// that the last expansion left behind the block it moved to L - 65536, that is in
// zero bytes before the fill that nothing else reads.
std::int64_t InPlaceRoom(const InsertionPlan& plan, const LiveRanges& live, const ByteImage& image) {
  const std::int64_t l = plan.length;
  const std::int64_t start = plan.stagedBlock + plan.count * plan.chunkSize;
  if (plan.stagedBlock != l - kExpansionSize || start < 0) return 0;
  std::int64_t limit = l - plan.trailingFill;
  const auto stopAt = [&](const ByteRange& range) {
    if (range.empty() || range.end <= start) return;
    limit = std::min(limit, range.begin);
  };
  for (const ByteRange& range : {live.header, live.index, live.targetFields, live.presentChunks}) stopAt(range);
  for (const ByteRange& range : live.sourceRanges) stopAt(range);
  if (limit <= start) return 0;
  const std::uint8_t* bytes = image.data();
  const std::uint8_t* used = std::find_if(bytes + start, bytes + limit, [](std::uint8_t b) { return b != 0; });
  return (used - (bytes + start)) / plan.chunkSize;
}

// How many chunks the expanding rebuild can append: the grown block must end before
// the fill and the marker at the new end, that is (K + N) * S <= 65536 - max(T, 2).
// None when the map cannot grow, or when the present chunks alone do not fit.
std::int64_t ExpandingRoom(const InsertionPlan& plan) {
  const std::int64_t l = plan.length;
  const std::int64_t newPointer = l + plan.magic;
  if (l + kExpansionSize > kLastImagePosition || newPointer < 0 || newPointer >= kTwoTo32) return 0;
  const std::int64_t room = (kExpansionSize - std::max(plan.trailingFill, kMarkerLength)) / plan.chunkSize;
  return std::max<std::int64_t>(0, room - plan.count);
}

std::string FitText(std::int64_t room) { return "At most " + std::to_string(room) + " more chunks fit"; }

std::optional<Refusal> CheckInPlaceRoom(const InsertionPlan& plan, const LiveRanges& live, const ByteImage& image) {
  if (plan.mode != RebuildMode::InPlace || plan.added == 0) return std::nullopt;
  const std::int64_t room = InPlaceRoom(plan, live, image);
  if (plan.added > room) return Refusal(kNoRoomInPlace, FitText(room));
  return std::nullopt;
}

std::optional<Refusal> CheckExpandingRoom(const InsertionPlan& plan) {
  if (plan.mode != RebuildMode::Expanding) return std::nullopt;
  const std::int64_t l = plan.length;
  const std::int64_t newPointer = l + plan.magic;
  if (l + kExpansionSize > kLastImagePosition || newPointer < 0 || newPointer >= kTwoTo32) {
    return Refusal{kMapTooLargeToGrow};
  }
  const std::int64_t grownBlock = (plan.count + plan.added) * plan.chunkSize;
  if (grownBlock > kExpansionSize - std::max(plan.trailingFill, kMarkerLength)) {
    return Refusal(kNoRoomExpanding, FitText(ExpandingRoom(plan)));
  }
  return std::nullopt;
}

}  // namespace

bool IsOtherRefexPrompt(const std::string& text) { return UpperAscii(text) == "OTHER REFEX"; }

std::variant<Refusal, InsertionPlan> CheckInsertion(const InsertionInput& input, const WorkingCopy& copy,
                                                    const MapSource& otherMap) {
  if (input.otherFileTicked && IsOtherRefexPrompt(input.otherFileText)) return Refusal{kCheckOtherFileOffset};
  if (auto refusal = CheckRowTexts(input.rows)) return *refusal;
  if (input.source == ChunkSource::None) return Refusal{kNoSource};

  InsertionPlan plan;
  if (auto refusal = CheckStagedTarget(input, copy, plan)) return *refusal;
  const auto sourceCount = CheckSource(input, copy, otherMap, plan);
  if (const auto* refusal = std::get_if<Refusal>(&sourceCount)) return *refusal;
  if (auto refusal = PlanRows(input.rows, std::get<std::int64_t>(sourceCount), plan)) return *refusal;
  if (auto refusal = ChooseMode(input, copy, plan)) return *refusal;
  const LiveRanges live = LiveRangesOf(plan, *copy.staged);
  if (auto refusal = CheckTargetPlacement(live)) return *refusal;
  if (auto refusal = CheckSourcePlacement(live)) return *refusal;
  ShortenFill(plan, live, copy.staged->structure);
  if (auto refusal = CheckInPlaceRoom(plan, live, copy.image)) return *refusal;
  if (auto refusal = CheckExpandingRoom(plan)) return *refusal;
  return plan;
}

std::variant<Refusal, RoomForChunks> MeasureRoom(const InsertionInput& input, const WorkingCopy& copy) {
  InsertionInput current = input;
  current.source = ChunkSource::CurrentReflexive;
  current.rows.clear();
  current.injectAsNew = false;
  InsertionPlan plan;
  if (auto refusal = CheckStagedTarget(current, copy, plan)) return *refusal;
  plan.sourceBlock = plan.stagedBlock;
  const LiveRanges live = LiveRangesOf(plan, *copy.staged);
  if (auto refusal = CheckTargetPlacement(live)) return *refusal;
  RoomForChunks room;
  const std::int64_t l = plan.length;
  const bool endsWithMarker = copy.image.ReadByte(l - 2) == kFillByte && copy.image.ReadByte(l - 1) == kMarkerByte;
  const std::int64_t measuredFill = MeasureTrailingFill(copy.image, l).value_or(0);
  if (endsWithMarker) {
    plan.mode = RebuildMode::InPlace;
    plan.trailingFill = measuredFill;
    room.inPlace = InPlaceRoom(plan, live, copy.image);
  }
  plan.mode = RebuildMode::Expanding;  // always open to Inject As New
  plan.trailingFill = measuredFill;
  ShortenFill(plan, live, copy.staged->structure);
  room.expanding = ExpandingRoom(plan);
  return room;
}

namespace {

bool GrowMap(ByteImage& image, const InsertionPlan& plan, std::int64_t newSize) {
  const std::int64_t l = plan.length;
  const std::int64_t t = plan.trailingFill;
  const auto metaSize = image.ReadUInt32(kMetaSizeField);
  const auto indexAndMetaSize = image.ReadUInt32(kIndexAndMetaSizeField);
  // The old fill goes, and everything up to the new end starts as zero.
  return metaSize && indexAndMetaSize && image.Fill(l - t, newSize - (l - t), 0) &&
         image.WriteUInt32(kFileSizeField, newSize) &&
         image.WriteUInt32(kMetaSizeField, *metaSize + kExpansionSize) &&
         image.WriteUInt32(kIndexAndMetaSizeField, *indexAndMetaSize + kExpansionSize) &&
         image.Fill(newSize - t, t, kFillByte) &&
         image.WriteUInt32(plan.metaOffset + plan.fieldOffset, l + plan.magic) &&
         image.WriteByte(newSize - 2, kFillByte) && image.WriteByte(newSize - 1, kMarkerByte);
}

std::optional<std::int64_t> SourceBlock(const WorkingCopy& copy, const InsertionPlan& plan,
                                        const MapSource& otherMap) {
  switch (plan.source) {
    case ChunkSource::OtherTag: {
      const auto pointer = copy.image.ReadUInt32(plan.sourceMetaOffset + plan.fieldOffset);
      if (!pointer) return std::nullopt;
      return *pointer - plan.magic;
    }
    case ChunkSource::OtherMap: {
      const auto pointer = otherMap.image.ReadUInt32(plan.sourceMetaOffset + plan.fieldOffset);
      if (!pointer) return std::nullopt;
      return *pointer - otherMap.magic;
    }
    default:
      return plan.stagedBlock;
  }
}

bool PlaceChunks(WorkingCopy& copy, const InsertionPlan& plan, const MapSource& otherMap) {
  ByteImage& image = copy.image;
  const std::int64_t field = plan.metaOffset + plan.fieldOffset;
  const std::int64_t s = plan.chunkSize;
  const auto pointer = image.ReadUInt32(field);
  const auto count = image.ReadUInt32(field - kReflexiveCountBefore);
  if (!pointer || !count) return false;
  const std::int64_t block = *pointer - plan.magic;
  if (!CopyOutputBytes(image, plan.stagedBlock, block, *count * s)) return false;
  if (!image.WriteUInt32(field - kReflexiveCountBefore, *count + plan.added)) return false;
  const auto sourceBlock = SourceBlock(copy, plan, otherMap);
  if (!sourceBlock) return false;
  std::int64_t write = block + *count * s;
  for (const auto& row : plan.rows) {
    const std::int64_t from = *sourceBlock + row.chunk * s;
    for (std::int64_t j = 0; j < row.copies; ++j) {
      const bool copied = plan.source == ChunkSource::OtherMap
                              ? CopyFromOtherMap(otherMap.image, from, image, write + j * s, s)
                              : CopyOutputBytes(image, from, write + j * s, s);
      if (!copied) return false;
    }
    write += row.copies * s;
  }
  return true;
}

}  // namespace

std::optional<RebuildResult> Rebuild(WorkingCopy& copy, const InsertionPlan& plan, const MapSource& otherMap) {
  RebuildResult result;
  result.expanded = plan.mode == RebuildMode::Expanding;
  result.newSize = result.expanded ? plan.length + kExpansionSize : plan.length;
  if (result.expanded && !GrowMap(copy.image, plan, result.newSize)) return std::nullopt;
  const auto headSig = HexOfOutputBytes(copy.image, kFileSizeField, 4);
  if (!headSig || !PlaceChunks(copy, plan, otherMap)) return std::nullopt;
  result.headSig = *headSig;
  copy.length = result.newSize;
  copy.dirtyEnd = std::max(copy.dirtyEnd, result.newSize);
  copy.staged.reset();  // the working copy no longer holds the file on disk
  return result;
}

std::string OutputMapPath(const std::string& mapPath) { return mapPath + ".map"; }

}  // namespace quillmark
