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

std::optional<std::int64_t> ParseChunkSize(std::string_view chunkSizeText) {
  const auto size = ParseWholeNumber(chunkSizeText);
  if (!size || *size < 1 || *size > 32767) return std::nullopt;
  return size;
}

std::int64_t ChunkSizeForChecks(std::string_view chunkSizeText) {
  return ParseChunkSize(chunkSizeText).value_or(1);
}

}  // namespace quillmark
