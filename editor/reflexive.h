// The reflexive field inside a tag's meta, at meta offset M + field offset R:
//   M + R - 4  count field, 32 bits little-endian (read whole)
//   M + R      pointer field, 32 bits little-endian: block file offset + map magic
// Chunk k of the block starts at block + k * chunk size.
//
// And the texts that name a target reflexive: the one set of them that staging,
// the checks of "Add", the other sources and the chunk view all take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mapimage/map_bytes.h"
#include "mapimage/refusal.h"

namespace quillmark {

struct ReflexiveRead {
  std::optional<std::int64_t> blockOffset;  // set once the pointer field was read
  std::optional<std::int64_t> count;        // set only when the whole reflexive lies in the map
  std::string fault;                        // otherwise: which part lies outside the map
  bool ok() const { return count.has_value(); }
};

// Reads the reflexive from the first `mapLength` bytes of the map. Both fields
// must lie inside them, and so must a non-empty chunk block (count * chunkSize
// bytes from the block offset). The pointer is read first, so a failure after it
// still tells where the block would lie.
ReflexiveRead ReadReflexive(const MapBytes& bytes, std::int64_t mapLength, std::int64_t metaOffset,
                            std::int64_t fieldOffset, std::int64_t chunkSize, std::int64_t magic);

// The template that gave Offset and Size, where one did.
struct TemplateChoice {
  std::string name;
  std::string classCode;  // the class whose tags it describes
};

// The target as the window's controls hold it (or the command line gives it).
struct TargetTexts {
  bool mapOpened = false;             // a map is open (txtfile is not "File")
  std::string mapPath;                // the opened map, the bytes of its name
  std::string tagText;                // vehiList: a hexadecimal meta offset, or a whole list item
  std::string fieldOffsetText;        // Offset
  std::string chunkSizeText;          // Size
  std::optional<std::int64_t> magic;  // of the opened map
  std::optional<TemplateChoice> fromTemplate = std::nullopt;

  // The same field offset and chunk size in another tag (the other sources).
  TargetTexts ForTag(std::string otherTagText) const;
};

// The texts as numbers.
struct ParsedTarget {
  std::int64_t metaOffset = 0;
  std::int64_t fieldOffset = 0;
  std::optional<std::int64_t> chunkSize;  // the Size text, when it is a valid chunk size
  // The chunk size the placement of a block is checked with: 1 for a Size that is none.
  std::int64_t chunkSizeForChecks() const { return chunkSize.value_or(1); }
};

// The tag text's offset part read as a hexadecimal meta offset, the Offset text as a
// 16-bit whole number and the Size text as a chunk size if it is one; a refusal
// with `message` and the reason when the tag or Offset text is no such number.
[[nodiscard]] std::variant<Refusal, ParsedTarget> ParseTarget(const TargetTexts& texts, const char* message);

struct NamedReflexive {
  ParsedTarget target;
  ReflexiveRead read;
};

// The reflexive the texts name, read from the first `mapLength` bytes of the map;
// a refusal with `message` when the texts are no numbers of their kind.
[[nodiscard]] std::variant<Refusal, NamedReflexive> ReadNamedReflexive(const MapBytes& bytes, std::int64_t mapLength,
                                                                       const TargetTexts& texts, std::int64_t magic,
                                                                       const char* message);

// The same, refused as well when the reflexive does not lie wholly in the map: its
// count, or the refusal with `message` and the reason.
[[nodiscard]] std::variant<Refusal, std::int64_t> ReadReflexiveCount(const MapBytes& bytes, std::int64_t mapLength,
                                                                     const TargetTexts& texts, std::int64_t magic,
                                                                     const char* message);

inline constexpr std::int64_t kLargestChunkSize = 32767;

// The Size text as a valid chunk size (a whole number from 1 to 32767), or nothing.
[[nodiscard]] std::optional<std::int64_t> ParseChunkSize(std::string_view chunkSizeText);

// The reasons of the refusals about a reflexive's texts, in the words the user
// reads beneath the message.
namespace reason {
std::string FieldOffsetIsNoNumber(std::string_view text);
std::string ChunkSizeIsNoNumber(std::string_view text);
std::string TagIsNoOffset(std::string_view text);
}  // namespace reason

}  // namespace quillmark
