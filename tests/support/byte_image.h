// ByteImage: one whole map in memory, with bounds-checked access (and the byte
// order flag of the old readers): the maps the tests and the fuzz targets build,
// read through MemoryBytes as the product reads a file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapimage/map_bytes.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark {

// Large images come straight from the kernel, in huge pages where it offers them:
// reading a whole map into fresh memory then costs a few faults, not thousands.
struct ImageRelease {
  std::int64_t mappedSize = 0;  // 0: the bytes came from calloc
  void operator()(std::uint8_t* p) const;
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

// Bytes in memory, read as a map: the maps the tests and the fuzz targets build.
class MemoryBytes : public MapBytes {
 public:
  explicit MemoryBytes(ByteImage image) : image_(std::move(image)) {}
  std::int64_t size() const override { return image_.size(); }
  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const override;
  const ByteImage& image() const { return image_; }

 private:
  ByteImage image_;
};

// LoadMapBytes over bytes in memory.
[[nodiscard]] std::optional<Refusal> LoadMapBytes(MapSource& source, ByteImage bytes);

}  // namespace quillmark
