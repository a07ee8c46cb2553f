// Counts of the other sources, with the same checks as the target reflexive.
#include "othermap/other_sources.h"

#include "editor/insertion.h"

namespace quillmark {

std::variant<Refusal, std::int64_t> ReadOtherTagCount(const WorkingCopy& copy, const TargetTexts& texts) {
  return ReadWorkingCount(copy, texts, kCheckOtherReflexOffset);
}

std::variant<Refusal, std::int64_t> ReadOtherMapCount(const MapSource& otherMap, const TargetTexts& texts) {
  if (!otherMap.loaded) return Refusal(kCheckOtherFileOffset, reason::NoOtherMapOpen());
  return ReadReflexiveCount(*otherMap.bytes, otherMap.size(), texts, otherMap.magic, kCheckOtherFileOffset);
}

}  // namespace quillmark
