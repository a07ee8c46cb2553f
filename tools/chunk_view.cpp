// The chunk viewer: the current reflexive's block from the staged block offset,
// another reflexive's from its pointer field and its map's magic.
#include "tools/chunk_view.h"

#include "editor/reflexive.h"
#include "mapimage/codecs.h"
#include "tools/chunk_dump.h"

namespace quillmark {
namespace reason {

std::string ChunkSizeTooLarge(std::string_view text) {
  return "the Size " + Quoted(text) + " is larger than " + DecimalText(kLargestChunkSize) +
         ", the most a chunk can have";
}

std::string ChunkRunsPastTheMap(double chunkNumber, std::int64_t mapLength) {
  return "chunk " + DecimalText(static_cast<std::int64_t>(chunkNumber)) + " runs past the end of the map, which has " +
         DecimalText(mapLength) + " bytes";
}

}  // namespace reason

namespace {

ChunkView Failed(std::string reason) {
  ChunkView view;
  view.shown = true;
  view.refusal = Refusal(kErrorDisplayingChunk, std::move(reason));
  return view;
}

ChunkView Dump(const MapBytes& image, double chunkNumber, double blockStart, const std::string& chunkSizeText) {
  const auto size = ParseDecimal(chunkSizeText);
  if (!size) return Failed(reason::ChunkSizeIsNoNumber(chunkSizeText));
  // No reflexive has chunks larger than this, and a size beyond it would only
  // fill the view with the rest of the map.
  if (*size > kLargestChunkSize) return Failed(reason::ChunkSizeTooLarge(chunkSizeText));
  const ChunkDump dump = DumpChunk(image, chunkNumber, blockStart, *size);
  ChunkView view;
  view.shown = true;
  view.text = dump.text;
  if (!dump.complete) {
    // A chunk that lies within the map's length was not read whole: the file
    // changed since it was opened, and the reason says how.
    const double end = blockStart + (chunkNumber + 1) * *size;
    view.refusal =
        Refusal(kErrorDisplayingChunk, end <= static_cast<double>(image.size())
                                           ? "chunk " + DecimalText(static_cast<std::int64_t>(chunkNumber)) +
                                                 " could not be read: " + image.WhyUnread("the map could not be read")
                                           : reason::ChunkRunsPastTheMap(chunkNumber, image.size()));
  }
  return view;
}

// What the ticked source's chunk shows.
ChunkView ShownFrom(const ChunkViewInput& input, const MapBytes& working, const MapSource& otherMap) {
  const std::string& chunkSizeText = input.texts.chunkSizeText;
  switch (input.source) {
    case ChunkSource::CurrentReflexive:
      if (!input.stagedBlock) return Failed(reason::NotStaged());
      return Dump(working, input.chunkNumber, static_cast<double>(*input.stagedBlock), chunkSizeText);
    case ChunkSource::OtherTag:
    case ChunkSource::OtherMap: {
      const bool fromOtherMap = input.source == ChunkSource::OtherMap;
      if (fromOtherMap && !otherMap.loaded) return Failed(reason::NoOtherMapOpen());
      if (!fromOtherMap && !input.texts.magic) return Failed(reason::NoMapOpen());
      const std::int64_t magic = fromOtherMap ? otherMap.magic : *input.texts.magic;
      const MapBytes& image = fromOtherMap ? *otherMap.bytes : working;
      const ParsedTarget source =
          ParseTarget(input.texts).ForTag(fromOtherMap ? input.otherFileText : input.otherTagText);
      // Only the pointer is read: the viewer shows any block, whatever the count.
      const auto named = ReadNamedReflexive(image, image.size(), source, magic, kErrorDisplayingChunk);
      if (const auto* refusal = std::get_if<Refusal>(&named)) return Failed(refusal->reason);
      const ReflexiveRead& read = std::get<ReflexiveRead>(named);
      if (!read.blockOffset) return Failed(read.fault);
      return Dump(image, input.chunkNumber, static_cast<double>(*read.blockOffset), chunkSizeText);
    }
    case ChunkSource::None: break;
  }
  return {};
}

}  // namespace

ChunkView ViewChunk(const ChunkViewInput& input, const MapBytes& working, const MapSource& otherMap) {
  ChunkView view = ShownFrom(input, working, otherMap);
  view.tagText = OffsetPart(input.texts.tagText);
  view.otherTagText = OffsetPart(input.otherTagText);
  view.otherFileText = OffsetPart(input.otherFileText);
  return view;
}

}  // namespace quillmark
