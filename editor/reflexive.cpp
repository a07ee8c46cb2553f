// Reading a reflexive's count and pointer with every position checked against the map.
#include "editor/reflexive.h"

#include "mapimage/codecs.h"

namespace quillmark {

ReflexiveRead ReadReflexive(const ByteImage& image, std::int64_t mapLength, std::int64_t metaOffset,
                            std::int64_t fieldOffset, std::int64_t chunkSize, std::int64_t magic) {
  ReflexiveRead read;
  const std::int64_t field = metaOffset + fieldOffset;
  auto insideMap = [&](std::int64_t position, std::int64_t count) {
    return image.Contains(position, count) && position + count <= mapLength;
  };
  if (!insideMap(field, 4)) return read;
  read.blockOffset = *image.ReadUInt32(field) - magic;
  if (!insideMap(field - 4, 4)) return read;
  const std::int64_t count = *image.ReadUInt32(field - 4);
  if (count > 0 && !insideMap(*read.blockOffset, count * chunkSize)) return read;
  read.count = count;
  return read;
}

std::optional<NamedReflexive> ReadNamedReflexive(const ByteImage& image, std::int64_t mapLength,
                                                 const ReflexiveTexts& texts, std::int64_t magic) {
  const auto metaOffset = HexToOffset(OffsetPart(texts.listText));
  const auto fieldOffset = ParseInt16(texts.fieldOffsetText);
  if (!metaOffset || !fieldOffset) return std::nullopt;
  NamedReflexive named{*metaOffset, *fieldOffset, ChunkSizeForChecks(texts.chunkSizeText), {}};
  named.read = ReadReflexive(image, mapLength, named.metaOffset, named.fieldOffset, named.chunkSize, magic);
  return named;
}

std::optional<std::int64_t> ParseChunkSize(std::string_view chunkSizeText) {
  const auto size = ParseWholeNumber(chunkSizeText);
  if (!size || *size < 1 || *size > 32767) return std::nullopt;
  return size;
}

std::int64_t ChunkSizeForChecks(std::string_view chunkSizeText) {
  return ParseChunkSize(chunkSizeText).value_or(1);
}

}  // namespace quillmark
