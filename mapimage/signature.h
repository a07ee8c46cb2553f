// The map signature a Halo 2 console checks before it loads a map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "mapimage/map_bytes.h"

namespace quillmark {

// The exclusive-or of every 32-bit little-endian word of the first `size` bytes from
// position 2048 on; a last partial word does not count. One pass, a piece at a
// time; no value when a read fails.
std::optional<std::uint32_t> ComputeSignature(const MapBytes& bytes, std::int64_t size);
// The same, or why it could not be computed: the file was cut short, a read
// failed, there was not enough memory.
std::variant<std::string, std::uint32_t> ComputeSignatureOrWhy(const MapBytes& bytes, std::int64_t size);

// The signature stored in the header; nothing when the header is too short.
std::optional<std::uint32_t> StoredSignature(const MapBytes& bytes, std::int64_t size);

// The exclusive-or of the whole 32-bit words of `count` bytes (count a multiple of 4
// for all but the last piece).
std::uint32_t SignatureOfWords(const std::uint8_t* bytes, std::int64_t count);

}  // namespace quillmark
