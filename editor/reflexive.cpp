// Reading a reflexive's count and pointer with every position checked against the map.
#include "editor/reflexive.h"

#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string OutsideTheMap(const std::string& what, std::int64_t at, std::int64_t mapLength) {
  return what + " at " + DecimalText(at) + " lies outside the map, which has " + DecimalText(mapLength) + " bytes";
}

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
  return "the tag " + Quoted(text.substr(0, 40)) + (text.size() > 40 ? "..." : "") +
         " has too many digits for a meta offset";
}

}  // namespace reason

ReflexiveRead ReadReflexive(const MapBytes& bytes, std::int64_t mapLength, std::int64_t metaOffset,
                            std::int64_t fieldOffset, std::int64_t chunkSize, std::int64_t magic) {
  ReflexiveRead read;
  const std::int64_t field = metaOffset + fieldOffset;
  auto insideMap = [&](std::int64_t position, std::int64_t count) {
    return bytes.Contains(position, count) && position + count <= mapLength;
  };
  // The 32-bit word of a field, or nothing with the fault said.
  auto readField = [&](const char* what, std::int64_t at) -> std::optional<std::int64_t> {
    if (!insideMap(at, 4)) {
      read.fault = OutsideTheMap(what, at, mapLength);
      return std::nullopt;
    }
    const auto word = bytes.ReadUInt32(at);
    if (!word) read.fault = std::string(what) + " at " + DecimalText(at) + " could not be read";
    return word;
  };
  const auto pointer = readField("the pointer field", field);
  if (!pointer) return read;
  read.blockOffset = *pointer - magic;
  const auto count = readField("the count field", field - map_format::kReflexiveCountBefore);
  if (!count) return read;
  if (*count > 0 && !insideMap(*read.blockOffset, *count * chunkSize)) {
    read.fault = BlockOutsideTheMap(*read.blockOffset, *count, chunkSize, mapLength);
    return read;
  }
  read.count = *count;
  return read;
}

TargetTexts TargetTexts::ForTag(std::string otherTagText) const {
  TargetTexts other = *this;
  other.tagText = std::move(otherTagText);
  return other;
}

std::variant<Refusal, ParsedTarget> ParseTarget(const TargetTexts& texts, const char* message) {
  const std::string offsetPart = OffsetPart(texts.tagText);
  const auto metaOffset = HexToOffset(offsetPart);
  if (!metaOffset) return Refusal(message, reason::TagIsNoOffset(offsetPart));
  const auto fieldOffset = ParseInt16(texts.fieldOffsetText);
  if (!fieldOffset) return Refusal(message, reason::FieldOffsetIsNoNumber(texts.fieldOffsetText));
  return ParsedTarget{*metaOffset, *fieldOffset, ParseChunkSize(texts.chunkSizeText)};
}

std::variant<Refusal, NamedReflexive> ReadNamedReflexive(const MapBytes& bytes, std::int64_t mapLength,
                                                         const TargetTexts& texts, std::int64_t magic,
                                                         const char* message) {
  auto parsed = ParseTarget(texts, message);
  if (auto* refusal = std::get_if<Refusal>(&parsed)) return *refusal;
  NamedReflexive named{std::get<ParsedTarget>(parsed), {}};
  named.read = ReadReflexive(bytes, mapLength, named.target.metaOffset, named.target.fieldOffset,
                             named.target.chunkSizeForChecks(), magic);
  return named;
}

std::variant<Refusal, std::int64_t> ReadReflexiveCount(const MapBytes& bytes, std::int64_t mapLength,
                                                       const TargetTexts& texts, std::int64_t magic,
                                                       const char* message) {
  auto named = ReadNamedReflexive(bytes, mapLength, texts, magic, message);
  if (auto* refusal = std::get_if<Refusal>(&named)) return *refusal;
  const ReflexiveRead& read = std::get<NamedReflexive>(named).read;
  if (!read.ok()) return Refusal(message, read.fault);
  return *read.count;
}

std::optional<std::int64_t> ParseChunkSize(std::string_view chunkSizeText) {
  const auto size = ParseWholeNumber(chunkSizeText);
  if (!size || *size < 1 || *size > kLargestChunkSize) return std::nullopt;
  return size;
}

}  // namespace quillmark
