// Little-endian 32-bit fields of map bytes, as tests read and change them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mapimage/little_endian.h"

namespace quillmark::testing {

inline std::int64_t Get32(const std::vector<std::uint8_t>& bytes, std::int64_t at) {
  return little_endian::Read32(bytes.data() + at);
}

// Stores the value modulo 2^32.
inline void Put32(std::vector<std::uint8_t>& bytes, std::int64_t at, std::int64_t value) {
  const auto stored = little_endian::Bytes32(value);
  std::copy(stored.begin(), stored.end(), bytes.begin() + at);
}

}  // namespace quillmark::testing
