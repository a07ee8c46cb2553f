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
};

// A number read from a text the user typed, or the reason the text is none, which
// goes beneath the refusal of whichever check needs the number.
struct ReadNumber {
  std::optional<std::int64_t> value;
  std::string reason;
};

// The target's texts, each read once: the tag text's offset part as a hexadecimal
// meta offset, Offset as a 16-bit whole number, Size as a chunk size. Every check
// of a change runs on these.
struct ParsedTarget {
  TargetTexts texts;  // the tag text cut to its offset part
  ReadNumber metaOffset;
  ReadNumber fieldOffset;
  ReadNumber chunkSize;
  // The refusal, with `message`, of a tag or Offset text that is no such number.
  std::optional<Refusal> TagOrOffsetRefused(const char* message) const;
  // The chunk size the placement of a block is checked with: 1 for a Size that is none.
  std::int64_t chunkSizeForChecks() const { return chunkSize.value.value_or(1); }
  // The same field offset and chunk size in another tag (the other sources).
  ParsedTarget ForTag(const std::string& otherTagText) const;
};

[[nodiscard]] ParsedTarget ParseTarget(const TargetTexts& texts);

// The reflexive the texts name, read from the first `mapLength` bytes of the map;
// a refusal with `message` when the tag or Offset text is no number of its kind.
[[nodiscard]] std::variant<Refusal, ReflexiveRead> ReadNamedReflexive(const MapBytes& bytes, std::int64_t mapLength,
                                                                      const ParsedTarget& target, std::int64_t magic,
                                                                      const char* message);

// The same, refused as well when the reflexive does not lie wholly in the map: its
// count, or the refusal with `message` and the reason.
[[nodiscard]] std::variant<Refusal, std::int64_t> ReadReflexiveCount(const MapBytes& bytes, std::int64_t mapLength,
                                                                     const ParsedTarget& target, std::int64_t magic,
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
