// The chunk viewer: the current reflexive's block from the staged block offset,
// another reflexive's from its pointer field and its map's magic.
#include "tools/chunk_view.h"

#include "editor/reflexive.h"
#include "mapimage/codecs.h"
#include "tools/chunk_dump.h"

namespace quillmark {
namespace {

ChunkView Failed() {
  ChunkView view;
  view.shown = true;
  view.refusal = Refusal(kErrorDisplayingChunk);
  return view;
}

ChunkView Dump(const ByteImage& image, double chunkNumber, double blockStart, const std::string& chunkSizeText) {
  const auto size = ParseDecimal(chunkSizeText);
  if (!size) return Failed();
  const ChunkDump dump = DumpChunk(image, chunkNumber, blockStart, *size);
  ChunkView view;
  view.shown = true;
  view.text = dump.text;
  if (!dump.complete) view.refusal = Refusal(kErrorDisplayingChunk);
  return view;
}

}  // namespace

ChunkView ViewChunk(const ChunkViewInput& input, const ByteImage& working, std::optional<std::int64_t> magic,
                    const MapSource& otherMap) {
  switch (input.source) {
    case ChunkSource::CurrentReflexive: {
      const auto blockStart = ParseDecimal(input.stagedBlockText);
      if (!blockStart) return Failed();
      return Dump(working, input.chunkNumber, *blockStart, input.chunkSizeText);
    }
    case ChunkSource::OtherTag:
    case ChunkSource::OtherMap: {
      const bool fromOtherMap = input.source == ChunkSource::OtherMap;
      if (fromOtherMap) magic = otherMap.loaded ? std::optional<std::int64_t>(otherMap.magic) : std::nullopt;
      if (!magic) return Failed();
      const ByteImage& image = fromOtherMap ? otherMap.image : working;
      // Only the pointer is read: the viewer shows any block, whatever the count.
      const auto named = ReadNamedReflexive(image, image.size(),
                                            {input.sourceListText, input.fieldOffsetText, input.chunkSizeText}, *magic);
      if (!named || !named->read.blockOffset) return Failed();
      return Dump(image, input.chunkNumber, static_cast<double>(*named->read.blockOffset), input.chunkSizeText);
    }
    case ChunkSource::None:
      break;
  }
  return {};
}

}  // namespace quillmark
