// Reading a reflexive's count and pointer with every position checked against the map.
#include "editor/reflexive.h"

#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

std::string OutsideTheMap(const std::string& what, std::int64_t at, std::int64_t mapLength) {
  return what + " at " + DecimalText(at) + " lies outside the map, which has " + DecimalText(mapLength) + " bytes";
}

// A negative start gets its own wording because the pointer field held less than the magic: a
// pointer of 100 with a magic of 4096 gives -3996.
std::string BlockOutsideTheMap(std::int64_t block, std::int64_t count, std::int64_t chunkSize, std::int64_t mapLength) {
  if (block < 0) return "its chunks would start at " + DecimalText(block) + ", before the start of the map";
  return "its " + DecimalText(count) + " chunks of " + DecimalText(chunkSize) + " bytes from " + DecimalText(block) +
         " run past the end of the map, which has " + DecimalText(mapLength) + " bytes";
}

}  // namespace

namespace reason {

std::string FieldOffsetIsNoNumber(std::string_view text) {
  return "the Offset " + Quoted(text) + " is not a whole number from -32768 to 32767";
}

std::string ChunkSizeIsNoNumber(std::string_view text) {
  return "the Size " + Quoted(text) + " is not a whole number from 1 to " + DecimalText(kLargestChunkSize);
}

std::string TagIsNoOffset(std::string_view text) {
  // Only the first 40 characters are quoted, so a very long text can't swamp the message; 41
  // characters show as 40 and the dots.
  return "the tag " + Quoted(text.substr(0, 40)) + (text.size() > 40 ? "..." : "") +
         " has too many digits for a meta offset";
}

}  // namespace reason

// Fills the result step by step and returns early with a fault, so a caller may find the block
// offset set and the count empty. With a meta offset of 1000 and a field offset of 20, the pointer
// is read at 1020 and the count just before it.
ReflexiveRead ReadReflexive(const MapBytes& bytes, std::int64_t mapLength, std::int64_t metaOffset,
                            std::int64_t fieldOffset, std::int64_t chunkSize, std::int64_t magic) {
  ReflexiveRead read;
  const std::int64_t field = metaOffset + fieldOffset;
  auto insideMap = [&](std::int64_t position, std::int64_t count) {
    // Two limits apply: the source must hold the bytes, and they must end within the length given,
    // which may be shorter than the source. For 4 bytes in a length of 100, position 96 passes and
    // 97 fails.
    return bytes.Contains(position, count) && position + count <= mapLength;
  };
  // The 32-bit word of a field, or nothing with the fault said.
  auto readField = [&](const char* what, std::int64_t at) -> std::optional<std::int64_t> {
    if (!insideMap(at, 4)) {
      read.fault = OutsideTheMap(what, at, mapLength);
      return std::nullopt;
    }
    const auto word = bytes.ReadUInt32(at);
    // The position was in range here, so this fault reports a failed read and not a misplaced
    // field.
    if (!word) read.fault = std::string(what) + " at " + DecimalText(at) + " could not be read";
    return word;
  };
  const auto pointer = readField("the pointer field", field);
  if (!pointer) return read;
  // This may come out negative or beyond the map; it is stored unchecked, and the test below
  // judges it only when there are chunks.
  read.blockOffset = *pointer - magic;
  const auto count = readField("the count field", field - map_format::kReflexiveCountBefore);
  if (!count) return read;
  // A count of 0 skips the test, so an empty reflexive is accepted wherever its pointer leads.
  // Three chunks of 20 bytes from 50 need a map of at least 110 bytes. A 32-bit count times the
  // largest chunk size stays far inside 64 bits.
  if (*count > 0 && !insideMap(*read.blockOffset, *count * chunkSize)) {
    read.fault = BlockOutsideTheMap(*read.blockOffset, *count, chunkSize, mapLength);
    return read;
  }
  // Set last, because ok() looks at the count alone and must not be true before every check has
  // passed.
  read.count = *count;
  return read;
}

namespace {

ReadNumber ReadMetaOffset(std::string_view offsetPart) {
  const auto metaOffset = HexToOffset(offsetPart);
  if (!metaOffset) return {std::nullopt, reason::TagIsNoOffset(offsetPart)};
  return {metaOffset, std::string()};
}

}  // namespace

// Never refuses: each text is read independently and a bad one leaves its reason beside the empty
// value, so a check that doesn't need that number can still go on.
ParsedTarget ParseTarget(const TargetTexts& texts) {
  ParsedTarget parsed;
  parsed.texts = texts;
  // The cut comes before the parse, so both the number and any quoted reason come from the offset
  // part and not from the whole list item.
  parsed.texts.tagText = OffsetPart(texts.tagText);
  parsed.metaOffset = ReadMetaOffset(parsed.texts.tagText);
  parsed.fieldOffset.value = ParseInt16(texts.fieldOffsetText);
  if (!parsed.fieldOffset.value) parsed.fieldOffset.reason = reason::FieldOffsetIsNoNumber(texts.fieldOffsetText);
  parsed.chunkSize.value = ParseChunkSize(texts.chunkSizeText);
  if (!parsed.chunkSize.value) parsed.chunkSize.reason = reason::ChunkSizeIsNoNumber(texts.chunkSizeText);
  return parsed;
}

// Only the tag is parsed again; the magic, map path and template choice are carried over along
// with the two numbers, so the result still refers to the same map.
ParsedTarget ParsedTarget::ForTag(const std::string& otherTagText) const {
  ParsedTarget other = *this;
  other.texts.tagText = OffsetPart(otherTagText);
  other.metaOffset = ReadMetaOffset(other.texts.tagText);
  return other;
}

// The tag is tested first, so its reason is the one shown when both texts are bad. A bad Size is
// not refused here, and callers that need one must test it themselves.
std::optional<Refusal> ParsedTarget::TagOrOffsetRefused(const char* message) const {
  if (!metaOffset.value) return Refusal(message, metaOffset.reason);
  if (!fieldOffset.value) return Refusal(message, fieldOffset.reason);
  return std::nullopt;
}

std::variant<Refusal, ReflexiveRead> ReadNamedReflexive(const MapBytes& bytes, std::int64_t mapLength,
                                                        const ParsedTarget& target, std::int64_t magic,
                                                        const char* message) {
  // This has to come first: the call below dereferences both optionals, which hold values only
  // once this has passed.
  if (auto refusal = target.TagOrOffsetRefused(message)) return *refusal;
  return ReadReflexive(bytes, mapLength, *target.metaOffset.value, *target.fieldOffset.value,
                       target.chunkSizeForChecks(), magic);
}

std::variant<Refusal, std::int64_t> ReadReflexiveCount(const MapBytes& bytes, std::int64_t mapLength,
                                                       const ParsedTarget& target, std::int64_t magic,
                                                       const char* message) {
  QUILLMARK_TRY(reflexive, ReadNamedReflexive(bytes, mapLength, target, magic, message));
  if (!reflexive.ok()) return Refusal(message, reflexive.fault);
  return *reflexive.count;
}

std::optional<std::int64_t> ParseChunkSize(std::string_view chunkSizeText) {
  const auto size = ParseWholeNumber(chunkSizeText);
  // The empty case is tested before the value is used. Sizes of 1 and 32767 pass, 0 and 32768
  // don't; ruling out 0 also keeps later divisions by a chunk size valid.
  if (!size || *size < 1 || *size > kLargestChunkSize) return std::nullopt;
  return size;
}

}  // namespace quillmark
