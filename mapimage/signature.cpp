// One pass, eight bytes at a time: the exclusive-or of the 64-bit words, folded,
// is the exclusive-or of the 32-bit words they hold.
#include "mapimage/signature.h"

#include <algorithm>
#include <cstring>

#include "mapimage/map_format.h"

namespace quillmark {

std::uint32_t ComputeSignature(const ByteImage& image, std::int64_t size) {
  size = std::min(size, image.size());
  if (size <= map_format::kSignedFrom) return 0;
  const std::uint8_t* p = image.data() + map_format::kSignedFrom;
  const std::int64_t words = (size - map_format::kSignedFrom) / 4;
  std::uint64_t wide = 0;
  std::int64_t i = 0;
  for (; i + 2 <= words; i += 2) {
    std::uint64_t two;
    std::memcpy(&two, p + 4 * i, sizeof two);
    wide ^= two;
  }
  std::uint32_t signature = static_cast<std::uint32_t>(wide) ^ static_cast<std::uint32_t>(wide >> 32);
  if (i < words) {
    std::uint32_t last;
    std::memcpy(&last, p + 4 * i, sizeof last);
    signature ^= last;
  }
  // The words are little-endian in the file; so are this machine's.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "signatures are read as little-endian words");
  return signature;
}

std::optional<std::uint32_t> StoredSignature(const ByteImage& image, std::int64_t size) {
  if (size < map_format::kSignatureField + 4) return std::nullopt;
  const auto stored = image.ReadUInt32(map_format::kSignatureField);
  if (!stored) return std::nullopt;
  return static_cast<std::uint32_t>(*stored);
}

bool SignMap(ByteImage& image, std::int64_t size) {
  if (size < map_format::kSignatureField + 4) return false;
  return image.WriteUInt32(map_format::kSignatureField, ComputeSignature(image, size));
}

}  // namespace quillmark
