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

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
std::string Row(std::size_t row) { return "row " + std::to_string(row + 1) + ": "; }

std::string SourceName(ChunkSource source) {
  switch (source) {
    case ChunkSource::OtherTag: return "the other tag's reflexive";
    case ChunkSource::OtherMap: return "the other map's reflexive";
    default: return "this reflexive";
  }
}

}  // namespace

namespace reason {

std::string ChunkNumberIsNoNumber(std::size_t row, std::string_view text) {
  return Row(row) + Quoted(text) + " is no chunk number: choose one from the row's list";
}

std::string NumberToAddIsNoNumber(std::size_t row, std::string_view text) {
  return Row(row) + Quoted(text) + " is not a whole number of copies from 0 to " + std::to_string(kLargestCount);
}

std::string NoSuchChunk(std::string_view text, ChunkSource source, std::int64_t count) {
  const std::string has = "chunk " + Quoted(text) + " does not exist: " + SourceName(source) + " has ";
  if (count == 0) return has + "no chunks";
  return has + std::to_string(count) + " chunk" + (count == 1 ? "" : "s") + ": 0 to " + std::to_string(count - 1);
}

std::string ChunkNumberOutOfRange(std::size_t row, std::string_view text, ChunkSource source, std::int64_t count) {
  return Row(row) + NoSuchChunk(text, source, count);
}

std::string NoSourceTicked() { return "tick Current Reflex, Other Reflex, or the box of the Reflexive File frame"; }
std::string NoOtherTagChosen() { return "no other tag is chosen: choose one from the list beside Other Reflex"; }
std::string NoOtherMapTagChosen() { return "no tag of the other map is chosen: choose one from its list"; }
std::string NoOtherMapOpen() {
  return "no other map is open: open one with the Open button of the Reflexive File frame";
}

}  // namespace reason

namespace {

std::string Changed(const char* what, const std::string& now, const std::string& staged) {
  return std::string(what) + " is " + now + " now; it was " + staged + " when the map was staged";
}

std::optional<Refusal> CheckRowTexts(const std::vector<RequestRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ticked && !ParseDecimal(rows[i].chunkText)) {
      return Refusal(kCheckChunkNumber, reason::ChunkNumberIsNoNumber(i, rows[i].chunkText));
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ticked && !ParseDecimal(rows[i].countText)) {
      return Refusal(kCheckNumberToAdd, reason::NumberToAddIsNoNumber(i, rows[i].countText));
    }
  }
  return std::nullopt;
}

std::optional<Refusal> PlanRows(const std::vector<RequestRow>& rows, std::int64_t sourceCount, InsertionPlan& plan) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].ticked) continue;
    const auto chunk = ParseWholeNumber(rows[i].chunkText);
    if (!chunk || *chunk < 0 || *chunk >= sourceCount) {
      return Refusal(kCheckChunkNumber, reason::ChunkNumberOutOfRange(i, rows[i].chunkText, plan.source, sourceCount));
    }
    plan.rows.push_back({*chunk, 0});
  }
  std::size_t planned = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].ticked) continue;
    const auto copies = ParseWholeNumber(rows[i].countText);
    if (!copies || *copies < 0 || *copies > kLargestCount) {
      return Refusal(kCheckNumberToAdd, reason::NumberToAddIsNoNumber(i, rows[i].countText));
    }
    plan.rows[planned++].copies = *copies;
    plan.added += *copies;
  }
  return std::nullopt;
}

// The staged target must be the one the texts name, in the file as it is now.
std::optional<Refusal> CheckStagedTarget(const TargetTexts& target, const WorkingCopy& copy, InsertionPlan& plan) {
  if (!target.mapOpened) return Refusal(kStageAgain, reason::NoMapOpen());
  if (!copy.staged) return Refusal(kStageAgain, reason::NotStaged());
  const StagedTarget& staged = *copy.staged;
  if (staged.path != target.mapPath) return Refusal(kStageAgain, Changed("the map", target.mapPath, staged.path));
  auto parsedOrRefusal = ParseTarget(target, kStageAgain);
  if (auto* refusal = std::get_if<Refusal>(&parsedOrRefusal)) return *refusal;
  const ParsedTarget& parsed = std::get<ParsedTarget>(parsedOrRefusal);
  if (!parsed.chunkSize) return Refusal(kCheckChunkSize, reason::ChunkSizeIsNoNumber(target.chunkSizeText));
  if (parsed.metaOffset != staged.metaOffset) {
    return Refusal(kStageAgain, Changed("the tag", DisplayHex(parsed.metaOffset), DisplayHex(staged.metaOffset)));
  }
  if (parsed.fieldOffset != staged.fieldOffset) {
    return Refusal(kStageAgain, Changed("the Offset", DecimalText(parsed.fieldOffset), DecimalText(staged.fieldOffset)));
  }
  if (staged.chunkSize != parsed.chunkSize) {
    return Refusal(kStageAgain, Changed("the Size", DecimalText(*parsed.chunkSize),
                                        staged.chunkSize ? DecimalText(*staged.chunkSize) : "no chunk size"));
  }
  if (target.magic != staged.magic) {
    return Refusal(kStageAgain, Changed("the map magic", target.magic ? DisplayHex(*target.magic) : "unknown",
                                        DisplayHex(staged.magic)));
  }
  std::error_code error;
  const auto length = std::filesystem::file_size(target.mapPath, error);
  if (error || static_cast<std::int64_t>(length) != staged.length || staged.length != copy.length) {
    return Refusal(kStageAgain, error ? target.mapPath + ": " + error.message()
                                      : Changed("the map file's length", std::to_string(length) + " bytes",
                                                std::to_string(staged.length) + " bytes"));
  }
  plan.length = staged.length;
  plan.metaOffset = staged.metaOffset;
  plan.fieldOffset = staged.fieldOffset;
  plan.chunkSize = *parsed.chunkSize;
  plan.magic = staged.magic;
  plan.stagedBlock = staged.blockOffset;
  plan.count = staged.count;
  return std::nullopt;
}

std::int64_t PlanSource(const NamedReflexive& source, InsertionPlan& plan) {
  plan.sourceMetaOffset = source.target.metaOffset;
  plan.sourceBlock = *source.read.blockOffset;
  return *source.read.count;
}

// Another tag's reflexive at the target's field offset and with its chunk size.
std::variant<Refusal, std::int64_t> CheckOtherReflexive(const ByteImage& image, std::int64_t length,
                                                         const TargetTexts& texts, std::int64_t magic,
                                                         const char* message, InsertionPlan& plan) {
  auto named = ReadNamedReflexive(image, length, texts, magic, message);
  if (auto* refusal = std::get_if<Refusal>(&named)) return *refusal;
  const NamedReflexive& source = std::get<NamedReflexive>(named);
  if (!source.read.ok()) return Refusal(message, source.read.fault);
  return PlanSource(source, plan);
}

// The source reflexive; its count.
std::variant<Refusal, std::int64_t> CheckSource(const InsertionInput& input, const WorkingCopy& copy,
                                                const MapSource& otherMap, InsertionPlan& plan) {
  plan.source = input.source;
  switch (input.source) {
    case ChunkSource::CurrentReflexive:
      plan.sourceBlock = plan.stagedBlock;
      return plan.count;
    case ChunkSource::OtherTag:
      if (IsOtherRefexPrompt(input.otherTagText)) return Refusal(kCheckOtherReflexOffset, reason::NoOtherTagChosen());
      return CheckOtherReflexive(copy.image, copy.length, input.target.ForTag(input.otherTagText), plan.magic,
                                 kCheckOtherReflexOffset, plan);
    case ChunkSource::OtherMap:
      if (!otherMap.loaded) return Refusal(kCheckOtherFileOffset, reason::NoOtherMapOpen());
      return CheckOtherReflexive(otherMap.image, otherMap.image.size(), input.target.ForTag(input.otherFileText),
                                 otherMap.magic, kCheckOtherFileOffset, plan);
    case ChunkSource::None:
      break;
  }
  return Refusal(kNoSource, reason::NoSourceTicked());
}

// How the staged map ends: with the trailing fill, with the expansion marker this
// program writes when it grows a map, or with something else.
struct MapEnding {
  bool fill = false;
  bool marker = false;
  std::string lastTwo;  // the last two bytes, as text
};

MapEnding EndingOf(const ByteImage& image, std::int64_t length) {
  const auto last = image.ReadByte(length - 1);
  const auto beforeLast = image.ReadByte(length - 2);
  MapEnding ending;
  ending.fill = beforeLast == kFillByte && last == kFillByte;
  ending.marker = beforeLast == kFillByte && last == kMarkerByte;
  if (last && beforeLast) ending.lastTwo = ByteText(*beforeLast) + " " + ByteText(*last);
  return ending;
}

std::optional<Refusal> ChooseMode(const InsertionInput& input, const WorkingCopy& copy, InsertionPlan& plan) {
  const MapEnding ending = EndingOf(copy.image, plan.length);
  if (input.injectAsNew || ending.fill) {
    plan.mode = RebuildMode::Expanding;
  } else if (ending.marker) {
    plan.mode = RebuildMode::InPlace;
  } else {
    return Refusal(kThirdParty, "it ends with the bytes " + ending.lastTwo +
                                    "; a map ends with CD CD, or CD CE once this program grew it. Tick Inject As "
                                    "New to grow it all the same");
  }
  plan.trailingFill = MeasureTrailingFill(copy.image, plan.length).value_or(0);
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

std::string RangeText(const ByteRange& range) {
  return DecimalText(range.begin) + " to " + DecimalText(range.end - 1);
}

// Which of the map's header and index a range lies in, if any.
std::optional<std::string> InHeaderOrIndex(const ByteRange& range, const LiveRanges& live) {
  if (range.Overlaps(live.header)) return "the map's header (" + RangeText(live.header) + ")";
  if (range.Overlaps(live.index)) return "the map's index (" + RangeText(live.index) + ")";
  return std::nullopt;
}

// The header size is rewritten before the count is read, and the pointer before
// the present chunks are moved: neither may share bytes with what is read later.
std::optional<Refusal> CheckTargetPlacement(const LiveRanges& live) {
  if (auto where = InHeaderOrIndex(live.targetFields, live)) {
    return Refusal(kCheckFileOrOffset, "the reflexive's count and pointer (" + RangeText(live.targetFields) +
                                           ") lie in " + *where);
  }
  if (auto where = InHeaderOrIndex(live.presentChunks, live)) {
    return Refusal(kCheckFileOrOffset, "the reflexive's chunks (" + RangeText(live.presentChunks) + ") lie in " + *where);
  }
  if (live.presentChunks.Overlaps(live.targetFields)) {
    return Refusal(kCheckFileOrOffset, "the reflexive's chunks (" + RangeText(live.presentChunks) +
                                           ") run over its own count and pointer (" + RangeText(live.targetFields) + ")");
  }
  return std::nullopt;
}

// Another tag's pointer and chunks are read after the header, the target's count
// and its pointer were rewritten.
std::optional<Refusal> CheckSourcePlacement(const LiveRanges& live) {
  for (const ByteRange& range : live.sourceRanges) {
    std::optional<std::string> where = InHeaderOrIndex(range, live);
    if (!where && range.Overlaps(live.targetFields)) {
      where = "the target reflexive's count and pointer (" + RangeText(live.targetFields) + ")";
    }
    if (where) {
      return Refusal(kCheckOtherReflexOffset, "the other tag's reflexive reads " + RangeText(range) + ", which lies in " +
                                                  *where);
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
// zero bytes before the fill that nothing else reads or holds.
std::int64_t InPlaceRoom(const InsertionPlan& plan, const LiveRanges& live, const MapStructure& structure,
                         const ByteImage& image) {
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
  for (const ByteRange& range : structure.metas) stopAt(range);
  if (limit <= start) return 0;
  const std::uint8_t* bytes = image.data();
  const std::uint8_t* used = std::find_if(bytes + start, bytes + limit, [](std::uint8_t b) { return b != 0; });
  return (used - (bytes + start)) / plan.chunkSize;
}

// The map can grow while its new end stays inside the working copy and the new
// pointer L + magic fits in 32 bits.
std::optional<Refusal> CheckCanGrow(const InsertionPlan& plan) {
  const std::int64_t l = plan.length;
  const std::int64_t newPointer = l + plan.magic;
  if (l + kExpansionSize > kLastImagePosition) {
    return Refusal(kMapTooLargeToGrow, "grown it would have " + DecimalText(l + kExpansionSize) +
                                           " bytes, more than " + DecimalText(kLastImagePosition));
  }
  if (newPointer < 0 || newPointer >= kTwoTo32) {
    return Refusal(kMapTooLargeToGrow, "its new pointer " + DecimalText(newPointer) + " would not fit in 32 bits");
  }
  return std::nullopt;
}

// How many chunks the expanding rebuild can append: the grown block must end before
// the fill and the marker at the new end, that is (K + N) * S <= 65536 - max(T, 2).
// None when the map cannot grow, or when the present chunks alone do not fit.
std::int64_t ExpandingRoom(const InsertionPlan& plan) {
  if (CheckCanGrow(plan)) return 0;
  const std::int64_t room = (kExpansionSize - std::max(plan.trailingFill, kMarkerLength)) / plan.chunkSize;
  return std::max<std::int64_t>(0, room - plan.count);
}

std::string FitText(std::int64_t room) { return "At most " + std::to_string(room) + " more chunks fit"; }

std::optional<Refusal> CheckInPlaceRoom(const InsertionPlan& plan, const LiveRanges& live,
                                        const MapStructure& structure, const ByteImage& image) {
  if (plan.mode != RebuildMode::InPlace || plan.added == 0) return std::nullopt;
  const std::int64_t room = InPlaceRoom(plan, live, structure, image);
  if (plan.added > room) return Refusal(kNoRoomInPlace, FitText(room));
  return std::nullopt;
}

std::optional<Refusal> CheckExpandingRoom(const InsertionPlan& plan) {
  if (plan.mode != RebuildMode::Expanding) return std::nullopt;
  if (auto refusal = CheckCanGrow(plan)) return refusal;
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
  if (input.otherFileTicked && IsOtherRefexPrompt(input.otherFileText)) {
    return Refusal(kCheckOtherFileOffset, reason::NoOtherMapTagChosen());
  }
  if (auto refusal = CheckRowTexts(input.rows)) return *refusal;
  if (input.source == ChunkSource::None) return Refusal(kNoSource, reason::NoSourceTicked());

  InsertionPlan plan;
  if (auto refusal = CheckStagedTarget(input.target, copy, plan)) return *refusal;
  const auto sourceCount = CheckSource(input, copy, otherMap, plan);
  if (const auto* refusal = std::get_if<Refusal>(&sourceCount)) return *refusal;
  if (auto refusal = PlanRows(input.rows, std::get<std::int64_t>(sourceCount), plan)) return *refusal;
  if (auto refusal = ChooseMode(input, copy, plan)) return *refusal;
  const MapStructure& structure = copy.staged->structure;
  const LiveRanges live = LiveRangesOf(plan, *copy.staged);
  if (auto refusal = CheckTargetPlacement(live)) return *refusal;
  if (auto refusal = CheckSourcePlacement(live)) return *refusal;
  ShortenFill(plan, live, structure);
  if (auto refusal = CheckInPlaceRoom(plan, live, structure, copy.image)) return *refusal;
  if (auto refusal = CheckExpandingRoom(plan)) return *refusal;
  return plan;
}

std::variant<Refusal, RoomForChunks> MeasureRoom(const TargetTexts& target, const WorkingCopy& copy) {
  InsertionPlan plan;
  if (auto refusal = CheckStagedTarget(target, copy, plan)) return *refusal;
  plan.source = ChunkSource::CurrentReflexive;
  plan.sourceBlock = plan.stagedBlock;
  const MapStructure& structure = copy.staged->structure;
  const LiveRanges live = LiveRangesOf(plan, *copy.staged);
  if (auto refusal = CheckTargetPlacement(live)) return *refusal;
  RoomForChunks room;
  const std::int64_t measuredFill = MeasureTrailingFill(copy.image, plan.length).value_or(0);
  if (EndingOf(copy.image, plan.length).marker) {
    plan.mode = RebuildMode::InPlace;
    plan.trailingFill = measuredFill;
    room.inPlace = InPlaceRoom(plan, live, structure, copy.image);
  }
  plan.mode = RebuildMode::Expanding;  // always open to Inject As New
  plan.trailingFill = measuredFill;
  ShortenFill(plan, live, structure);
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
