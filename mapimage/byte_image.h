// ByteImage: one whole map in memory, with bounds-checked little-endian access: the
// maps the tests and the fuzz targets build (MapBytes reads them).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// Large images come straight from the kernel, in huge pages where it offers them:
// reading a whole map into fresh memory then costs a few faults, not thousands.
struct ImageRelease {
  std::int64_t mappedSize = 0;  // 0: the bytes came from calloc
  void operator()(std::uint8_t* p) const;
};

// The positions from `begin` up to, but not including, `end`. An empty range
// overlaps nothing.
struct ByteRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  bool empty() const { return end <= begin; }
  bool Overlaps(const ByteRange& other) const {
    return !empty() && !other.empty() && begin < other.end && other.begin < end;
  }
};

class ByteImage {
 public:
  ByteImage() = default;
  // A zero-filled image. Its memory is zero until touched, so a large image costs
  // only the pages that are used.
  explicit ByteImage(std::int64_t size);
  static ByteImage FromBytes(const std::vector<std::uint8_t>& bytes);

  std::int64_t size() const { return size_; }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t* data() { return bytes_.get(); }

  bool Contains(std::int64_t position, std::int64_t count = 1) const {
    return position >= 0 && count >= 0 && position <= size_ && count <= size_ - position;
  }

  std::optional<std::uint8_t> ReadByte(std::int64_t position) const;
  // Unsigned 32-bit value; littleEndian false reads the lowest position as the most
  // significant byte.
  std::optional<std::int64_t> ReadUInt32(std::int64_t position, bool littleEndian = true) const;
  std::optional<std::int64_t> ReadUInt16(std::int64_t position, bool littleEndian = true) const;

  // Stores the value modulo 2^32, little-endian.
  bool WriteUInt32(std::int64_t position, std::int64_t value);
  bool WriteByte(std::int64_t position, std::uint8_t value);
  bool Fill(std::int64_t position, std::int64_t count, std::uint8_t value);

 private:
  std::unique_ptr<std::uint8_t[], ImageRelease> bytes_;
  std::int64_t size_ = 0;
};

}  // namespace quillmark
