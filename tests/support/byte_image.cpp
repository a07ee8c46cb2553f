// Bounds-checked byte access; every operation either stays inside the image or
// changes nothing.
#include "tests/support/byte_image.h"

#include <cstring>

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "mapimage/map_format.h"

namespace quillmark {

namespace {

// Owns the memory of a map image and moves bytes and little- or big-endian numbers in and out of
// it. Images of 2 MiB (2097152 bytes) or more are mapped from the kernel and smaller ones come
// from calloc; both start zeroed, and the deleter stored with the pointer remembers which way to
// give them back. The accessors ask Contains first and form a pointer only after it agrees.
constexpr std::int64_t kMappedFrom = std::int64_t{2} << 20;

}  // namespace

// mappedSize is both the flag and the length munmap needs, so it must equal the size that was
// mapped.
void ImageRelease::operator()(std::uint8_t* p) const {
  if (mappedSize > 0) {
    ::munmap(p, static_cast<std::size_t>(mappedSize));
  } else {
    std::free(p);
  }
}

// A negative size is taken as 0. An empty image allocates nothing and its data() is null.
ByteImage::ByteImage(std::int64_t size) : size_(size > 0 ? size : 0) {
  if (size_ == 0) return;
  if (size_ >= kMappedFrom) {
    void* p =
        ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null, so a null test would miss it.
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, static_cast<std::size_t>(size_), MADV_HUGEPAGE);
    bytes_ = std::unique_ptr<std::uint8_t[], ImageRelease>(static_cast<std::uint8_t*>(p), ImageRelease{size_});
    return;
  }
  // reset keeps the default deleter, whose mappedSize of 0 leads to free, the partner of calloc.
  bytes_.reset(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size_), 1)));
  if (!bytes_) throw std::bad_alloc();
}

ByteImage ByteImage::FromBytes(const std::vector<std::uint8_t>& bytes) {
  ByteImage image(static_cast<std::int64_t>(bytes.size()));
  // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
  if (!bytes.empty()) std::memcpy(image.data(), bytes.data(), bytes.size());
  return image;
}

std::optional<std::uint8_t> ByteImage::ReadByte(std::int64_t position) const {
  if (!Contains(position, 1)) return std::nullopt;
  return bytes_[position];
}

// Bytes 01 02 03 04 give 0x04030201 little-endian and 0x01020304 otherwise. The 64-bit result
// keeps FF FF FF FF as 4294967295, not -1.
std::optional<std::int64_t> ByteImage::ReadUInt32(std::int64_t position, bool littleEndian) const {
  if (!Contains(position, 4)) return std::nullopt;
  const std::uint8_t* p = bytes_.get() + position;
  std::uint32_t value =
      littleEndian
          ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
          : std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24;
  return std::int64_t{value};
}

std::optional<std::int64_t> ByteImage::ReadUInt16(std::int64_t position, bool littleEndian) const {
  if (!Contains(position, 2)) return std::nullopt;
  const std::uint8_t* p = bytes_.get() + position;
  return littleEndian ? std::int64_t{p[0]} | std::int64_t{p[1]} << 8 : std::int64_t{p[1]} | std::int64_t{p[0]} << 8;
}

bool ByteImage::WriteUInt32(std::int64_t position, std::int64_t value) {
  if (!Contains(position, 4)) return false;
  // Going through unsigned types makes the wrap well defined: -4 is stored as FC FF FF FF.
  const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  std::uint8_t* p = bytes_.get() + position;
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
  return true;
}

bool ByteImage::WriteByte(std::int64_t position, std::uint8_t value) {
  if (!Contains(position, 1)) return false;
  bytes_[position] = value;
  return true;
}

bool ByteImage::Fill(std::int64_t position, std::int64_t count, std::uint8_t value) {
  // Nothing to fill is a success at any position, even one outside the image.
  if (count <= 0) return true;
  if (!Contains(position, count)) return false;
  std::memset(bytes_.get() + position, value, static_cast<std::size_t>(count));
  return true;
}

// A count of 0 succeeds up to and including position == size and leaves out untouched; a negative
// count fails.
bool MemoryBytes::Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const {
  if (!Contains(position, count)) return false;
  if (count > 0) std::memcpy(out, image_.data() + position, static_cast<std::size_t>(count));
  return true;
}

std::optional<Refusal> LoadMapBytes(MapSource& source, ByteImage bytes) {
  // The shared pointer selects the overload that takes map bytes, so this does not call itself.
  return LoadMapBytes(source, std::make_shared<MemoryBytes>(std::move(bytes)));
}

}  // namespace quillmark
