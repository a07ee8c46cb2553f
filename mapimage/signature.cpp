// Sixty-four bytes at a time in four 128-bit lanes: the exclusive-or of the wide
// words, folded, is the exclusive-or of the 32-bit words they hold. The pass is as
// fast as the bytes can be read from memory.
#include "mapimage/signature.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mapimage/map_format.h"

namespace quillmark {

std::uint32_t SignatureOfWords(const std::uint8_t* p, std::int64_t count) {
  // The words are little-endian in the file; so are this machine's.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "signatures are read as little-endian words");
  using Lane = std::uint64_t __attribute__((vector_size(16)));
  const std::int64_t words = count / 4;
  const auto load = [](const std::uint8_t* at) {
    Lane lane;
    std::memcpy(&lane, at, sizeof lane);
    return lane;
  };
  Lane a = {}, b = {}, c = {}, d = {};
  std::int64_t i = 0;
  for (; i + 16 <= words; i += 16) {
    const std::uint8_t* at = p + 4 * i;
    a ^= load(at);
    b ^= load(at + 16);
    c ^= load(at + 32);
    d ^= load(at + 48);
  }
  const Lane folded = a ^ b ^ c ^ d;
  std::uint64_t wide = folded[0] ^ folded[1];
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

std::variant<std::string, std::uint32_t> ComputeSignatureOrWhy(const MapBytes& bytes, std::int64_t size) {
  size = std::min(size, bytes.size());
  if (size <= map_format::kSignedFrom) return std::uint32_t{0};
  const std::int64_t end = map_format::kSignedFrom + (size - map_format::kSignedFrom) / 4 * 4;
  std::uint32_t signature = 0;
  // A piece at a time through a buffer that stays in the cache: as fast as a
  // mapping of the file here, and its pages never count as the program's memory.
  try {
    // Pieces start at 2048 and are whole multiples of 4 bytes long, so no word is split.
    const bool read = ForEachPiece(bytes, map_format::kSignedFrom, end,
                                   [&](std::int64_t, const std::uint8_t* piece, std::int64_t count) {
                                     signature ^= SignatureOfWords(piece, count);
                                     return true;
                                   });
    if (!read) return bytes.WhyUnread("it could not be read whole");
  } catch (const std::bad_alloc&) {
    return NotEnoughMemory("read it for its signature");
  }
  return signature;
}

std::optional<std::uint32_t> ComputeSignature(const MapBytes& bytes, std::int64_t size) {
  const auto computed = ComputeSignatureOrWhy(bytes, size);
  if (const auto* signature = std::get_if<std::uint32_t>(&computed)) return *signature;
  return std::nullopt;
}

std::optional<std::uint32_t> StoredSignature(const MapBytes& bytes, std::int64_t size) {
  if (size < map_format::kSignatureField + 4) return std::nullopt;
  const auto stored = bytes.ReadUInt32(map_format::kSignatureField);
  if (!stored) return std::nullopt;
  return static_cast<std::uint32_t>(*stored);
}

}  // namespace quillmark
