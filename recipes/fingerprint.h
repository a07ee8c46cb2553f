// A map's fingerprint: the size and SHA-256 of its whole bytes, by which a recipe
// knows the maps it was recorded with.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "mapimage/map_bytes.h"
#include "mapimage/refusal.h"
#include "recipes/recipe.h"

namespace quillmark {

// The first `length` bytes' fingerprint, under `name`; refused with `message`
// where they cannot be read whole.
[[nodiscard]] std::variant<Refusal, MapFingerprint> FingerprintOf(const MapBytes& bytes, std::int64_t length,
                                                                  std::string name, const char* message);

// Whether the map is the recipe's recorded result: the same size and SHA-256 (read
// only where the size is the same).
[[nodiscard]] std::variant<Refusal, bool> IsRecordedResult(const Recipe& recipe, const MapBytes& bytes,
                                                           std::int64_t length);

// "1234 bytes, SHA-256 3f2a...", for the messages that compare two.
std::string FingerprintText(const MapFingerprint& print);

}  // namespace quillmark
