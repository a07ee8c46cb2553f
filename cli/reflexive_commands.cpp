// The commands that look at one tag's reflexives: reflexive, reflexives and dump.
#include "cli/command.h"
#include "cli/output.h"
#include "cli/target_options.h"
#include "editor/insertion.h"
#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "tools/chunk_view.h"

namespace quillmark::cli {

CommandResult Reflexive(const Invocation& in) {
  MapSource map;
  WorkingCopy copy;
  const auto staged = OpenAndStage(in, map, copy);
  if (auto failure = Failure(staged)) return *failure;
  const Staged& reflexive = std::get<Staged>(staged);
  // A target that "Add" would refuse is refused here too, whatever its count.
  QUILLMARK_TRY(rooms, MeasureRoom(reflexive.target, copy));
  PrintRoom({reflexive.blockOffset, reflexive.count, rooms.expanding, rooms.inPlace}, in.Has("json"));
  return 0;
}

CommandResult Reflexives(const Invocation& in) {
  if (!in.Has("tag")) return UsageError{"--tag is required"};
  const auto tag = ParseTagOption("--tag", in.Get("tag"));
  if (const auto* error = std::get_if<UsageError>(&tag)) return *error;
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  QUILLMARK_TRY(meta, LookUpTag(std::get<TagOption>(tag), map, kCheckFileOrOffset, "the map"));
  QUILLMARK_TRY(found, FindTagReflexives(map, meta));
  PrintReflexives(found, in.Has("json"));
  return 0;
}

// Stricter than the viewer: a whole chunk size from 1 to 32767 and a chunk number
// below the count, so that every dump it prints is whole. What it prints is what
// the window's Chunk View shows for the same values, the tag read as the other
// tag's (or the other map's) is.
CommandResult Dump(const Invocation& in) {
  if (!in.Has("chunk")) return UsageError{"--chunk is required"};
  MapSource primary;  // the edited map must be a map, as in the window
  MapSource otherMap;
  const bool fromOtherMap = in.Has("from-map");
  auto opened = OpenTarget(in, primary, fromOtherMap ? &otherMap : nullptr);
  if (auto failure = Failure(opened)) return *failure;
  const TargetTexts& texts = std::get<TargetTexts>(opened);
  const MapSource& source = fromOtherMap ? otherMap : primary;
  const ParsedTarget target = ParseTarget(texts);
  if (!target.chunkSize.value) return Refusal(kCheckChunkSize, target.chunkSize.reason);
  QUILLMARK_TRY(count, ReadReflexiveCount(*source.bytes, source.size(), target, source.magic, kCheckFileOrOffset));
  const std::int64_t chunks = count;
  const auto chunk = ParseWholeNumber(in.Get("chunk"));
  if (!chunk || *chunk < 0 || *chunk >= chunks) {
    return Refusal(kCheckChunkNumber, reason::NoSuchChunk(in.Get("chunk"), ChunkSource::CurrentReflexive, chunks));
  }
  ChunkViewInput view;
  view.source = fromOtherMap ? ChunkSource::OtherMap : ChunkSource::OtherTag;
  view.chunkNumber = static_cast<double>(*chunk);
  view.texts = texts;
  (fromOtherMap ? view.otherFileText : view.otherTagText) = texts.tagText;
  const ChunkView shown = ViewChunk(view, *primary.bytes, otherMap);
  if (shown.refusal) return *shown.refusal;
  PrintDump(shown.text);
  return 0;
}

}  // namespace quillmark::cli
