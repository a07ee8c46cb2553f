// The map format's one byte order: every multi-byte field of a map is
// little-endian, the byte at the lowest position the least significant. Every
// field this program reads or writes goes through these.
#pragma once

#include <array>
#include <cstdint>

namespace quillmark::little_endian {

// The unsigned 16-bit value of p[0..1].
inline std::int64_t Read16(const std::uint8_t* p) { return std::int64_t{p[0]} | std::int64_t{p[1]} << 8; }

// The unsigned 32-bit value of p[0..3].
inline std::int64_t Read32(const std::uint8_t* p) {
  return std::int64_t{p[0]} | std::int64_t{p[1]} << 8 | std::int64_t{p[2]} << 16 | std::int64_t{p[3]} << 24;
}

// The four bytes that store `value` modulo 2^32.
inline std::array<std::uint8_t, 4> Bytes32(std::int64_t value) {
  const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace quillmark::little_endian
