// The three sources, checked as the window has always checked them.
#include "editor/sources.h"

#include "mapimage/codecs.h"

namespace quillmark {

namespace reason {

// Resolves the chosen source of chunks to the block they are copied from, or to a refusal that
// pairs the source's message with a reason. The target's own block comes in already read and goes
// out as it is; a block of another tag is read by one helper, whichever map it lies in. The two
// count readers take the tag's texts and give its count alone. Pointers are read with the magic of
// the map whose bytes are read.
std::string NoSourceTicked() { return "tick Current Reflex, Other Reflex, or the box of the Reflexive File frame"; }
std::string NoOtherTagChosen() { return "no other tag is chosen: choose one from the list beside Other Reflex"; }
std::string NoOtherMapTagChosen() { return "no tag of the other map is chosen: choose one from its list"; }
std::string NoOtherMapOpen() {
  return "no other map is open: open one with the Open button of the Reflexive File frame";
}

std::string SourceName(ChunkSource source) {
  switch (source) {
    case ChunkSource::OtherTag: return "the other tag's reflexive";
    case ChunkSource::OtherMap: return "the other map's reflexive";
    default: return "this reflexive";
  }
}

}  // namespace reason

bool IsOtherRefexPrompt(const std::string& text) { return UpperAscii(text) == "OTHER REFEX"; }

namespace {

// Another tag's reflexive at the target's field offset and with its chunk size.
std::variant<Refusal, SourceBlock> CheckOtherReflexive(const MapBytes& bytes, std::int64_t length,
                                                       const ParsedTarget& other, std::int64_t magic,
                                                       const char* message) {
  // A read can come back without a refusal and still carry a fault, so ok() is asked before the
  // block offset and count are dereferenced.
  QUILLMARK_TRY(reflexive, ReadNamedReflexive(bytes, length, other, magic, message));
  if (!reflexive.ok()) return Refusal(message, reflexive.fault);
  return SourceBlock{*other.metaOffset.value, *reflexive.blockOffset, *reflexive.count};
}

}  // namespace

std::variant<Refusal, SourceBlock> CheckSource(ChunkSource source, const ParsedTarget& otherTag,
                                               const WorkingCopy& copy, const MapSource& otherMap,
                                               const SourceBlock& current, std::int64_t magic) {
  switch (source) {
    case ChunkSource::CurrentReflexive: return current;
    case ChunkSource::OtherTag:
      // The list's prompt is tested before any parsing result is used, so an untouched list gets
      // its own reason and not one about a bad offset.
      if (IsOtherRefexPrompt(otherTag.texts.tagText)) {
        return Refusal(kCheckOtherReflexOffset, reason::NoOtherTagChosen());
      }
      return CheckOtherReflexive(*copy.bytes, copy.length, otherTag, magic, kCheckOtherReflexOffset);
    case ChunkSource::OtherMap:
      // The next line dereferences the other map's bytes, so this test has to come first.
      if (!otherMap.loaded) return Refusal(kCheckOtherFileOffset, reason::NoOtherMapOpen());
      return CheckOtherReflexive(*otherMap.bytes, otherMap.size(), otherTag, otherMap.magic, kCheckOtherFileOffset);
    case ChunkSource::None: break;
  }
  return Refusal(kNoSource, reason::NoSourceTicked());
}

std::variant<Refusal, std::int64_t> ReadOtherTagCount(const WorkingCopy& copy, const TargetTexts& texts) {
  // The cut tag text that comes with the count is dropped here.
  return ReadWorkingCount(copy, texts, kCheckOtherReflexOffset).count;
}

std::variant<Refusal, std::int64_t> ReadOtherMapCount(const MapSource& otherMap, const TargetTexts& texts) {
  if (!otherMap.loaded) return Refusal(kCheckOtherFileOffset, reason::NoOtherMapOpen());
  return ReadReflexiveCount(*otherMap.bytes, otherMap.size(), ParseTarget(texts), otherMap.magic,
                            kCheckOtherFileOffset);
}

}  // namespace quillmark
