// Eight bytes at a time: the exclusive-or of the 64-bit words, folded, is the
// exclusive-or of the 32-bit words they hold.
#include "mapimage/signature.h"

#include <algorithm>
#include <cstring>

#include "mapimage/map_format.h"

namespace quillmark {

std::uint32_t SignatureOfWords(const std::uint8_t* p, std::int64_t count) {
  // The words are little-endian in the file; so are this machine's.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "signatures are read as little-endian words");
  const std::int64_t words = count / 4;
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
  return signature;
}

std::optional<std::uint32_t> ComputeSignature(const MapBytes& bytes, std::int64_t size) {
  size = std::min(size, bytes.size());
  if (size <= map_format::kSignedFrom) return 0;
  const std::int64_t end = map_format::kSignedFrom + (size - map_format::kSignedFrom) / 4 * 4;
  std::uint32_t signature = 0;
  // Pieces start at 2048 and are whole multiples of 4 bytes long, so no word is split.
  const bool read = ForEachPiece(bytes, map_format::kSignedFrom, end,
                                 [&](std::int64_t, const std::uint8_t* piece, std::int64_t count) {
                                   signature ^= SignatureOfWords(piece, count);
                                   return true;
                                 });
  if (!read) return std::nullopt;
  return signature;
}

std::optional<std::uint32_t> StoredSignature(const MapBytes& bytes, std::int64_t size) {
  if (size < map_format::kSignatureField + 4) return std::nullopt;
  const auto stored = bytes.ReadUInt32(map_format::kSignatureField);
  if (!stored) return std::nullopt;
  return static_cast<std::uint32_t>(*stored);
}

}  // namespace quillmark
