// The map signature a Halo 2 console checks before it loads a map.
#pragma once

#include <cstdint>
#include <optional>

#include "mapimage/byte_image.h"

namespace quillmark {

// The exclusive-or of every 32-bit little-endian word of the first `size` bytes of
// the image from position 2048 on; a last partial word does not count.
std::uint32_t ComputeSignature(const ByteImage& image, std::int64_t size);

// The signature stored in the header; nothing when the header is too short.
std::optional<std::uint32_t> StoredSignature(const ByteImage& image, std::int64_t size);

// Stores the computed signature in the header; false when the header is too short.
bool SignMap(ByteImage& image, std::int64_t size);

}  // namespace quillmark
