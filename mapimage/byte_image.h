// ByteImage: one whole map file (or the working copy) in memory, with bounds-checked
// little-endian access; and the byte operations the rebuild is made of.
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

// The file-order text of count bytes from offset: two upper-case digits per byte.
// No value when a byte lies outside the image; a count of 0 or less gives "".
std::optional<std::string> HexOfOutputBytes(const ByteImage& image, std::int64_t offset,
                                            std::int64_t count);

// Writes the text two digits per byte from offset upwards; a pair that is not
// hexadecimal writes 0, and an odd text's last pair is its last two characters.
bool WriteHexBytes(ByteImage& image, std::string_view text, std::int64_t offset);

// Copies count bytes as a byte-by-byte loop in increasing order would, so an
// overlapping copy to a higher position repeats the source's first bytes. Either
// every byte lies inside the images and all are copied, or nothing is.
bool CopyOutputBytes(ByteImage& image, std::int64_t source, std::int64_t destination,
                     std::int64_t count);
bool CopyFromOtherMap(const ByteImage& other, std::int64_t source, ByteImage& output,
                      std::int64_t destination, std::int64_t count);

// Length of the run of 0xCD bytes that ends a map of end position `end`: the bytes
// from end - 3 downwards are examined (the last two count as fill whatever they
// hold). No value when every examined byte is 0xCD or nothing is examined.
std::optional<std::int64_t> MeasureTrailingFill(const ByteImage& image, std::int64_t end);

}  // namespace quillmark
