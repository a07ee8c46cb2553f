// Counts of the other sources, with the same checks as the target reflexive.
#include "othermap/other_sources.h"

#include "editor/reflexive.h"
#include "mapimage/codecs.h"

namespace quillmark {

std::optional<std::int64_t> ReadOtherTagCount(const WorkingCopy& copy, const std::string& listText,
                                              const std::string& fieldOffsetText,
                                              const std::string& chunkSizeText, std::int64_t magic) {
  return ReadWorkingCount(copy, OffsetPart(listText), fieldOffsetText, chunkSizeText, magic);
}

std::optional<std::int64_t> ReadOtherMapCount(const MapSource& otherMap, const std::string& listText,
                                              const std::string& fieldOffsetText,
                                              const std::string& chunkSizeText) {
  const auto metaOffset = HexToOffset(OffsetPart(listText));
  const auto fieldOffset = ParseInt16(fieldOffsetText);
  if (!otherMap.loaded || !metaOffset || !fieldOffset) return std::nullopt;
  return ReadReflexive(otherMap.image, otherMap.image.size(), *metaOffset, *fieldOffset,
                       ChunkSizeForChecks(chunkSizeText), otherMap.magic)
      .count;
}

}  // namespace quillmark
