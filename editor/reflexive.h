// The reflexive field inside a tag's meta, at meta offset M + field offset R:
//   M + R - 4  count field, 32 bits little-endian (read whole)
//   M + R      pointer field, 32 bits little-endian: block file offset + map magic
// Chunk k of the block starts at block + k * chunk size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mapimage/byte_image.h"

namespace quillmark {

struct ReflexiveRead {
  std::optional<std::int64_t> blockOffset;  // set once the pointer field was read
  std::optional<std::int64_t> count;        // set only when the whole reflexive lies in the map
  bool ok() const { return count.has_value(); }
};

// Reads the reflexive from the first `mapLength` bytes of the image. Both fields
// must lie inside them, and so must a non-empty chunk block (count * chunkSize
// bytes from the block offset). The pointer is read first, so a failure after it
// still tells where the block would lie.
ReflexiveRead ReadReflexive(const ByteImage& image, std::int64_t mapLength, std::int64_t metaOffset,
                            std::int64_t fieldOffset, std::int64_t chunkSize, std::int64_t magic);

// The texts that name a reflexive, as the window's boxes hold them: a list text (a
// hexadecimal meta offset, or a whole list item), the Offset box and the Size box.
struct ReflexiveTexts {
  std::string listText;
  std::string fieldOffsetText;
  std::string chunkSizeText;
};

struct NamedReflexive {
  std::int64_t metaOffset = 0;
  std::int64_t fieldOffset = 0;
  std::int64_t chunkSize = 0;  // as the placement checks take it
  ReflexiveRead read;
};

// The reflexive the texts name, read from the first `mapLength` bytes of the image.
// No value when the meta offset or the field offset text is no number of its kind.
std::optional<NamedReflexive> ReadNamedReflexive(const ByteImage& image, std::int64_t mapLength,
                                                 const ReflexiveTexts& texts, std::int64_t magic);

// The chunk size the placement checks use: the Size text when it is a whole number
// from 1 to 32767 written without a fraction, otherwise 1.
std::int64_t ChunkSizeForChecks(std::string_view chunkSizeText);

// The Size text as a valid chunk size (a whole number from 1 to 32767), or nothing.
std::optional<std::int64_t> ParseChunkSize(std::string_view chunkSizeText);

}  // namespace quillmark
