// The checks of "Add" and the rebuild. The checks run in the window's order and
// refuse anything the rebuild could not carry out exactly, so that once the user
// says Yes the rebuild cannot fail half way.
#include "editor/insertion.h"

#include <algorithm>

#include "editor/reflexive.h"
#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

using namespace map_format;

constexpr std::int64_t kLargestCount = 32767;

std::string Row(std::size_t row) { return "row " + std::to_string(row + 1) + ": "; }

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

}  // namespace reason

namespace {

std::optional<Refusal> CheckRowTexts(const std::vector<ParsedRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ticked && !rows[i].chunkIsANumber) {
      return Refusal(kCheckChunkNumber, reason::ChunkNumberIsNoNumber(i, rows[i].chunkText));
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ticked && !rows[i].countIsANumber) {
      return Refusal(kCheckNumberToAdd, reason::NumberToAddIsNoNumber(i, rows[i].countText));
    }
  }
  return std::nullopt;
}

std::optional<Refusal> PlanRows(const std::vector<ParsedRow>& rows, std::int64_t sourceCount, InsertionPlan& plan) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].ticked) continue;
    const auto& chunk = rows[i].chunk;
    if (!chunk || *chunk < 0 || *chunk >= sourceCount) {
      return Refusal(kCheckChunkNumber, reason::ChunkNumberOutOfRange(i, rows[i].chunkText, plan.source, sourceCount));
    }
    plan.rows.push_back({*chunk, 0, {}, {}});
  }
  std::size_t planned = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].ticked) continue;
    const auto& copies = rows[i].copies;
    if (!copies || *copies < 0 || *copies > kLargestCount) {
      return Refusal(kCheckNumberToAdd, reason::NumberToAddIsNoNumber(i, rows[i].countText));
    }
    plan.rows[planned++].copies = *copies;
    plan.added += *copies;
  }
  return std::nullopt;
}

// The source reflexive, for the plan; its count.
std::variant<Refusal, std::int64_t> PlanSource(const InsertionRequest& request, const WorkingCopy& copy,
                                               const MapSource& otherMap, InsertionPlan& plan) {
  plan.source = request.source;
  const SourceBlock current{plan.metaOffset, plan.stagedBlock, plan.count};
  QUILLMARK_TRY(block, CheckSource(request.source, request.otherTag, copy, otherMap, current, plan.magic));
  plan.sourceMetaOffset = block.metaOffset;
  plan.sourceBlock = block.block;
  return block.count;
}

// How the staged map ends: with the trailing fill, with the expansion marker this
// program writes when it grows a map, or with something else.
struct MapEnding {
  bool fill = false;
  bool marker = false;
  std::string lastTwo;  // the last two bytes, as text
};

MapEnding EndingOf(const MapBytes& bytes, std::int64_t length) {
  const auto last = bytes.ReadByte(length - 1);
  const auto beforeLast = bytes.ReadByte(length - 2);
  MapEnding ending;
  ending.fill = beforeLast == kFillByte && last == kFillByte;
  ending.marker = beforeLast == kFillByte && last == kMarkerByte;
  if (last && beforeLast) ending.lastTwo = ByteText(*beforeLast) + " " + ByteText(*last);
  return ending;
}

std::optional<Refusal> ChooseMode(bool injectAsNew, const WorkingCopy& copy, InsertionPlan& plan) {
  const MapEnding ending = EndingOf(*copy.bytes, plan.length);
  if (injectAsNew || ending.fill) {
    plan.mode = RebuildMode::Expanding;
  } else if (ending.marker) {
    plan.mode = RebuildMode::InPlace;
  } else {
    return Refusal(kThirdParty, "it ends with the bytes " + ending.lastTwo +
                                    "; a map ends with CD CD, or CD CE once this program grew it. Tick Inject As "
                                    "New to grow it all the same");
  }
  plan.trailingFill = MeasureTrailingFill(*copy.bytes, plan.length).value_or(0);
  return std::nullopt;
}

// The target's ranges, and another tag's fields and the chunks its rows copy.
LiveRanges LiveRangesOf(const InsertionPlan& plan, const StagedTarget& staged) {
  LiveRanges live = TargetRanges(plan, staged);
  // A deep copy's nested blocks in this map are read, never written over.
  if (plan.source != ChunkSource::OtherMap) {
    for (const PlannedRow& row : plan.rows) {
      if (row.copies > 0) AddSourceRanges(row.nested, live.sourceRanges);
    }
  }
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

// Which of the map's header, its index and the target's own fields a source range
// lies in, if any.
std::optional<std::string> WhereASourceMayNotLie(const ByteRange& range, const LiveRanges& live) {
  if (range.Overlaps(live.header)) return "the map's header (" + RangeText(live.header) + ")";
  if (range.Overlaps(live.index)) return "the map's index (" + RangeText(live.index) + ")";
  if (range.Overlaps(live.targetFields)) {
    return "the target reflexive's count and pointer (" + RangeText(live.targetFields) + ")";
  }
  return std::nullopt;
}

// Another tag's pointer and chunks are read after the header, the target's count
// and its pointer were rewritten.
std::optional<Refusal> CheckSourcePlacement(const LiveRanges& live) {
  for (const ByteRange& range : live.sourceRanges) {
    if (auto where = WhereASourceMayNotLie(range, live)) {
      return Refusal(kCheckOtherReflexOffset,
                     "the other tag's reflexive reads " + RangeText(range) + ", which lies in " + *where);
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

// Where the last expansion moved a block: L - 65536.
std::int64_t GrownRoom(const InsertionPlan& plan) { return plan.length - kExpansionSize; }

// How many bytes the in-place rebuild can append: it is safe only in the room
// that the last expansion left behind the block it moved to L - 65536, that is in
// zero bytes before the fill that nothing else reads or holds.
std::int64_t InPlaceBytes(const InsertionPlan& plan, const LiveRanges& live, const MapStructure& structure,
                          const MapBytes& bytes) {
  const std::int64_t l = plan.length;
  const std::int64_t start = plan.stagedBlock + plan.count * plan.chunkSize;
  if (plan.stagedBlock != GrownRoom(plan) || start < 0) return 0;
  std::int64_t limit = l - plan.trailingFill;
  const auto stopAt = [&](const ByteRange& range) {
    if (range.empty() || range.end <= start) return;
    limit = std::min(limit, range.begin);
  };
  for (const ByteRange& range : {live.header, live.index, live.targetFields, live.presentChunks}) stopAt(range);
  for (const ByteRange& range : live.sourceRanges) stopAt(range);
  for (const ByteRange& range : structure.metas) stopAt(range);
  if (limit <= start) return 0;
  return FirstNonZero(bytes, start, limit) - start;
}

std::int64_t InPlaceRoom(const InsertionPlan& plan, const LiveRanges& live, const MapStructure& structure,
                         const MapBytes& bytes) {
  return InPlaceBytes(plan, live, structure, bytes) / plan.chunkSize;
}

// The map can grow by G while its new end stays inside the working copy and the
// new pointer L + magic fits in 32 bits.
std::optional<Refusal> CheckCanGrow(const InsertionPlan& plan, std::int64_t growth) {
  const std::int64_t z = plan.length + growth;
  const std::int64_t newPointer = plan.length + plan.magic;
  if (z > kLastImagePosition) {
    return Refusal(kMapTooLargeToGrow, "grown by " + DecimalText(growth) + " bytes it would have " + DecimalText(z) +
                                           " bytes, more than " + DecimalText(kLastImagePosition));
  }
  if (newPointer < 0 || newPointer >= kTwoTo32) {
    return Refusal(kMapTooLargeToGrow, "its new pointer " + DecimalText(newPointer) + " would not fit in 32 bits");
  }
  return std::nullopt;
}

// What the grown map keeps at its end after the block: the fill and the marker.
std::int64_t Tail(const InsertionPlan& plan) { return std::max(plan.trailingFill, kMarkerLength); }

// G: the smallest whole multiple of 65536 in which the grown block fits before the
// tail, (K + N) * S <= G - max(T, 2).
std::int64_t GrowthFor(const InsertionPlan& plan) {
  const std::int64_t needed = (plan.count + plan.added) * plan.chunkSize + plan.nested.bytes + Tail(plan);
  return std::max<std::int64_t>(1, (needed + kExpansionSize - 1) / kExpansionSize) * kExpansionSize;
}

// How many chunks one growth of 65536 bytes takes behind the present ones; none
// when the map cannot grow by that much, or when the present chunks alone fill it.
std::int64_t ExpandingRoom(const InsertionPlan& plan) {
  if (CheckCanGrow(plan, kExpansionSize)) return 0;
  const std::int64_t room = (kExpansionSize - Tail(plan)) / plan.chunkSize;
  return std::max<std::int64_t>(0, room - plan.count);
}

// How many fit, and why no more: the free bytes behind the block, or a block that
// lies outside the room the last growth made, which then holds another block.
std::string FitText(const InsertionPlan& plan, std::int64_t roomBytes) {
  const std::string fit = "At most " + std::to_string(roomBytes / plan.chunkSize) + " more chunks fit";
  if (plan.stagedBlock == GrownRoom(plan)) {
    return fit + ": the room after this reflexive's block holds " + DecimalText(roomBytes) + " bytes, for chunks of " +
           DecimalText(plan.chunkSize) + " bytes";
  }
  return fit + ": chunks are added in place only in the room the last growth made, from " +
         DecimalText(GrownRoom(plan)) +
         ", and it follows the block of another reflexive; this reflexive's block lies "
         "at " +
         DecimalText(plan.stagedBlock) + ". Tick Inject As New to grow the map for this one";
}

std::optional<Refusal> CheckInPlaceRoom(const InsertionPlan& plan, const LiveRanges& live,
                                        const MapStructure& structure, const MapBytes& bytes) {
  if (plan.mode != RebuildMode::InPlace || plan.added == 0) return std::nullopt;
  const std::int64_t roomBytes = InPlaceBytes(plan, live, structure, bytes);
  if (plan.added > roomBytes / plan.chunkSize) return Refusal(kNoRoomInPlace, FitText(plan, roomBytes));
  const std::int64_t needed = plan.added * plan.chunkSize + plan.nested.bytes;
  if (needed > roomBytes) {
    return Refusal(kNoRoomInPlace, "the chunks and their nested blocks take " + DecimalText(needed) +
                                       " bytes, and the room after this reflexive's block holds " +
                                       DecimalText(roomBytes) + ". Tick Inject As New to grow the map for them");
  }
  return std::nullopt;
}

// A deep copy's nested blocks, from the finder's listing of the source tag: the
// tag whose meta the source reflexive's fields lie in.
std::optional<Refusal> PlanNestedBlocks(const WorkingCopy& copy, const MapSource& otherMap, InsertionPlan& plan) {
  plan.deep = true;
  const bool fromOtherMap = plan.source == ChunkSource::OtherMap;
  const MapView view = fromOtherMap ? MapView::Of(otherMap) : MapView::Of(*copy.bytes, copy.staged->structure);
  const std::int64_t meta = plan.source == ChunkSource::CurrentReflexive ? plan.metaOffset : plan.sourceMetaOffset;
  const auto tag = TagAt(view.tags, meta);
  if (!tag) {
    return Refusal(kNestedBlocksUnsure, "the source reflexive is named by the address of the chunk that holds it, " +
                                            DisplayHex(meta) +
                                            ", not by its tag: the finder lists nested blocks by tag. Copy the "
                                            "chunks without their nested blocks, or name the tag");
  }
  QUILLMARK_TRY(listed, FindReflexivesOfTag(view, *tag));
  const NestedSource source{&view.bytes, meta, &listed, plan.fieldOffset, plan.sourceBlock, plan.chunkSize};
  for (PlannedRow& row : plan.rows) {
    if (row.copies == 0) continue;
    QUILLMARK_TRY(nested, NestedBlocksOf(source, row.chunk));
    row.nested = std::move(nested);
    const NestedCounts counts = CountsOf(row.nested);
    plan.nested.reflexives += counts.reflexives * row.copies;
    plan.nested.bytes += counts.bytes * row.copies;
  }
  return std::nullopt;
}

std::optional<Refusal> PlanGrowth(InsertionPlan& plan) {
  if (plan.mode != RebuildMode::Expanding) return std::nullopt;
  plan.growth = GrowthFor(plan);
  return CheckCanGrow(plan, plan.growth);
}

// What the rebuild writes that is read before it: the header's two sizes that
// grow with the map, and the bytes of every chunk a row copies.
std::optional<Refusal> ReadWhatTheRebuildWrites(InsertionPlan& plan, const WorkingCopy& copy,
                                                const MapSource& otherMap) {
  const auto metaSizes = copy.bytes->ReadUInt32(kMetaSizeField);
  const auto indexAndMetaSizes = copy.bytes->ReadUInt32(kIndexAndMetaSizeField);
  if (!metaSizes || !indexAndMetaSizes) return Refusal(kMapFileChanged, "its header could not be read");
  plan.metaSizes = *metaSizes;
  plan.indexAndMetaSizes = *indexAndMetaSizes;
  const MapBytes& from = plan.source == ChunkSource::OtherMap ? *otherMap.bytes : *copy.bytes;
  for (PlannedRow& row : plan.rows) {
    if (row.copies == 0) continue;  // it adds nothing: its chunk is not held
    auto bytes = from.ReadBytes(plan.sourceBlock + row.chunk * plan.chunkSize, plan.chunkSize);
    if (!bytes) return Refusal(kMapFileChanged, "a chunk to copy could not be read");
    row.bytes = std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace

InsertionRequest ParseInsertion(const InsertionInput& input) {
  InsertionRequest request;
  request.target = ParseTarget(input.target);
  request.source = input.source;
  request.otherTag =
      request.target.ForTag(input.source == ChunkSource::OtherMap ? input.otherFileText : input.otherTagText);
  request.otherFileUnchosen = input.otherFileTicked && IsOtherRefexPrompt(input.otherFileText);
  for (const RequestRow& row : input.rows) {
    request.rows.push_back({row.ticked, row.chunkText, row.countText, ParseDecimal(row.chunkText).has_value(),
                            ParseDecimal(row.countText).has_value(), ParseWholeNumber(row.chunkText),
                            ParseWholeNumber(row.countText)});
  }
  request.injectAsNew = input.injectAsNew;
  request.deep = input.deep;
  request.tagText = request.target.texts.tagText;
  request.otherTagText = OffsetPart(input.otherTagText);
  request.otherFileText = OffsetPart(input.otherFileText);
  return request;
}

std::variant<Refusal, InsertionPlan> CheckInsertion(const InsertionRequest& request, const WorkingCopy& copy,
                                                    const MapSource& otherMap) {
  if (request.otherFileUnchosen) return Refusal(kCheckOtherFileOffset, reason::NoOtherMapTagChosen());
  if (auto refusal = CheckRowTexts(request.rows)) return *refusal;
  if (request.source == ChunkSource::None) return Refusal(kNoSource, reason::NoSourceTicked());

  InsertionPlan plan;
  if (auto refusal = CheckStagedTarget(request.target, copy, plan)) return *refusal;
  QUILLMARK_TRY(sourceCount, PlanSource(request, copy, otherMap, plan));
  if (auto refusal = PlanRows(request.rows, sourceCount, plan)) return *refusal;
  if (request.deep) {
    if (auto refusal = PlanNestedBlocks(copy, otherMap, plan)) return *refusal;
  }
  if (auto refusal = ChooseMode(request.injectAsNew, copy, plan)) return *refusal;
  const MapStructure& structure = copy.staged->structure;
  const LiveRanges live = LiveRangesOf(plan, *copy.staged);
  if (auto refusal = CheckTargetPlacement(live)) return *refusal;
  if (auto refusal = CheckSourcePlacement(live)) return *refusal;
  ShortenFill(plan, live, structure);
  if (auto refusal = CheckInPlaceRoom(plan, live, structure, *copy.bytes)) return *refusal;
  if (auto refusal = PlanGrowth(plan)) return *refusal;
  if (auto refusal = ReadWhatTheRebuildWrites(plan, copy, otherMap)) return *refusal;
  return plan;
}

std::variant<Refusal, InsertionPlan> CheckInsertion(const InsertionInput& input, const WorkingCopy& copy,
                                                    const MapSource& otherMap) {
  return CheckInsertion(ParseInsertion(input), copy, otherMap);
}

std::variant<Refusal, RoomForChunks> MeasureRoom(const TargetTexts& target, const WorkingCopy& copy) {
  InsertionPlan plan;
  if (auto refusal = CheckStagedTarget(ParseTarget(target), copy, plan)) return *refusal;
  plan.source = ChunkSource::CurrentReflexive;
  plan.sourceBlock = plan.stagedBlock;
  const MapStructure& structure = copy.staged->structure;
  const LiveRanges live = LiveRangesOf(plan, *copy.staged);
  if (auto refusal = CheckTargetPlacement(live)) return *refusal;
  RoomForChunks room;
  const std::int64_t measuredFill = MeasureTrailingFill(*copy.bytes, plan.length).value_or(0);
  if (EndingOf(*copy.bytes, plan.length).marker) {
    plan.mode = RebuildMode::InPlace;
    plan.trailingFill = measuredFill;
    room.inPlace = InPlaceRoom(plan, live, structure, *copy.bytes);
  }
  plan.mode = RebuildMode::Expanding;  // always open to Inject As New
  plan.trailingFill = measuredFill;
  ShortenFill(plan, live, structure);
  room.expanding = ExpandingRoom(plan);
  return room;
}

Edits EditsOf(const InsertionPlan& plan) {
  const std::int64_t l = plan.length, s = plan.chunkSize, k = plan.count;
  Edits edits;
  edits.stagedLength = l;
  edits.length = l + plan.growth;
  edits.countBefore = k;
  edits.countAfter = k + plan.added;
  // The block where the chunks will be: in place where it is; growing, at the old
  // end, with the present chunks copied there first.
  const std::int64_t block = plan.mode == RebuildMode::Expanding ? l : plan.stagedBlock;
  if (plan.mode == RebuildMode::Expanding) edits.edits.push_back(CopyEdit(plan.stagedBlock, block, k * s));
  std::int64_t write = block + k * s;
  for (const PlannedRow& row : plan.rows) {
    edits.edits.push_back(RepeatEdit(write, row.bytes, row.copies));
    write += row.copies * s;
  }
  // A deep copy's nested blocks after the chunks, each copy's its own.
  std::int64_t nested = write, chunk = block + k * s;
  for (const PlannedRow& row : plan.rows) {
    for (std::int64_t i = 0; i < row.copies; ++i, chunk += s) {
      nested = LayNestedBlocks(row.nested, chunk, nested, plan.magic, edits.edits);
    }
  }
  edits.nestedReflexives = plan.nested.reflexives;
  edits.nestedBytes = plan.nested.bytes;
  edits.edits.push_back(Write32Edit(plan.countField(), k + plan.added));
  if (plan.mode == RebuildMode::InPlace) return edits;
  const std::int64_t z = edits.length, t = plan.trailingFill;
  edits.edits.push_back(FillEdit(l - t, t, 0));  // the old fill goes
  edits.edits.push_back(Write32Edit(kFileSizeField, z));
  edits.edits.push_back(Write32Edit(kMetaSizeField, plan.metaSizes + plan.growth));
  edits.edits.push_back(Write32Edit(kIndexAndMetaSizeField, plan.indexAndMetaSizes + plan.growth));
  edits.edits.push_back(Write32Edit(plan.pointerField(), l + plan.magic));
  edits.edits.push_back(FillEdit(z - Tail(plan), Tail(plan), kFillByte));
  edits.edits.push_back(FillEdit(z - 1, 1, kMarkerByte));
  return edits;
}

}  // namespace quillmark
