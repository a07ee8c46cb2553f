// ByteRange: the positions of a map from `begin` up to, but not including, `end`.
#pragma once

#include <cstdint>

namespace quillmark {

// An empty range overlaps nothing.
struct ByteRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  bool empty() const { return end <= begin; }
  bool Overlaps(const ByteRange& other) const {
    return !empty() && !other.empty() && begin < other.end && other.begin < end;
  }
};

}  // namespace quillmark
