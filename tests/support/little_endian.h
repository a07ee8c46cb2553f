// Little-endian 32-bit fields of map bytes, as tests read and change them.
#pragma once

#include <cstdint>
#include <vector>

namespace quillmark::testing {

inline std::int64_t Get32(const std::vector<std::uint8_t>& bytes, std::int64_t at) {
  const auto* p = bytes.data() + at;
  return std::int64_t{p[0]} | std::int64_t{p[1]} << 8 | std::int64_t{p[2]} << 16 | std::int64_t{p[3]} << 24;
}

// Stores the value modulo 2^32.
inline void Put32(std::vector<std::uint8_t>& bytes, std::int64_t at, std::int64_t value) {
  const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace quillmark::testing
