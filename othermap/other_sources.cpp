// Counts of the other sources, with the same checks as the target reflexive.
#include "othermap/other_sources.h"

#include "mapimage/codecs.h"

namespace quillmark {

std::optional<std::int64_t> ReadOtherTagCount(const WorkingCopy& copy, const ReflexiveTexts& texts,
                                              std::int64_t magic) {
  return ReadWorkingCount(copy, {OffsetPart(texts.listText), texts.fieldOffsetText, texts.chunkSizeText}, magic);
}

std::optional<std::int64_t> ReadOtherMapCount(const MapSource& otherMap, const ReflexiveTexts& texts) {
  if (!otherMap.loaded) return std::nullopt;
  const auto named = ReadNamedReflexive(otherMap.image, otherMap.image.size(), texts, otherMap.magic);
  if (!named) return std::nullopt;
  return named->read.count;
}

}  // namespace quillmark
