// A recipe: a mod as the steps that make it, not the bytes they write. Each step
// names its tag by class and full name (its meta offset only as a hint), its
// reflexive by field offset and chunk size, and what it adds or removes; it is
// checked again, with every check of its command, on the map it is applied to.
// Its fingerprints say what the recording saw (the maps' sizes and SHA-256, each
// step's count before it and its growth) without binding the recipe to one map.
// docs/recipes.md describes the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mapimage/refusal.h"

namespace quillmark {

// The newest version this program writes and reads: 3 where a step copies nested
// blocks (a reader of version 2 would make plain copies of it), else 2. It reads
// every version up to it.
inline constexpr int kRecipeVersion = 3;
inline constexpr int kDeepRecipeVersion = 3;
// A step of version 2 takes about 400 bytes, so 4096 of them fit; a larger file
// is refused before it is read.
inline constexpr std::int64_t kLargestRecipe = std::int64_t{4} << 20;
inline constexpr std::size_t kMostSteps = 4096;

inline constexpr char kRecipeUnreadable[] = "The Recipe Could Not Be Read";
inline constexpr char kRecipeMalformed[] = "The Recipe Is Not Valid";
inline constexpr char kRecipeTooNew[] = "The Recipe Is of a Newer Version";

// A tag as a recipe names it.
struct RecipeTag {
  std::string classCode;             // "vehi"
  std::string name;                  // the full name, as the names table holds it
  std::optional<std::int64_t> meta;  // where it was: a hint for the reader, never the key
};

// A map as the recording saw it: its whole bytes' size and SHA-256 (64 lower-case
// hexadecimal digits), and the name the recipe gives it (none for the result).
struct MapFingerprint {
  std::string name;
  std::int64_t size = 0;
  std::string sha256;
  bool operator==(const MapFingerprint& other) const {
    return name == other.name && size == other.size && sha256 == other.sha256;
  }
  bool SameBytes(const MapFingerprint& other) const { return size == other.size && sha256 == other.sha256; }
};

struct RecipeSource {
  enum class Kind { Current, Tag, Map };
  Kind kind = Kind::Current;
  RecipeTag tag;    // Tag and Map: the tag at the same field offset
  std::string map;  // Map: the name the recipe gives the other map
};

struct RecipeStep {
  enum class Operation { Add, Remove };
  Operation operation = Operation::Add;
  std::string title;  // may be empty
  RecipeTag tag;
  std::int64_t fieldOffset = 0;
  std::int64_t chunkSize = 0;
  std::optional<std::int64_t> countBefore;                  // the target's count when it was recorded
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // add: chunk, copies
  // add: the steps of 65536 bytes the recorded step grew the map by, 0 where it
  // worked in place; none in a step of version 1, which has Inject As New instead.
  std::optional<std::int64_t> grew;
  bool injectAsNew = false;          // add, where `grew` is none
  bool deep = false;                 // add: the copies take their nested blocks along (version 3)
  RecipeSource source;               // add
  std::vector<std::int64_t> chunks;  // remove
  bool sign = false;                 // the map is signed after this step
};

struct Recipe {
  int version = kRecipeVersion;  // as it was read
  std::string title;
  std::string note;
  std::string recordedBy;                      // "Quillmark 5.4.0"
  std::optional<MapFingerprint> recordingMap;  // the map its first step was recorded on
  std::optional<MapFingerprint> result;        // what its last recorded step wrote
  std::vector<MapFingerprint> otherMaps;       // the maps steps copy from, by the names they give them
  std::vector<RecipeStep> steps;
  // Read, not written: the keys the reader passed over, each with where it stood.
  std::vector<std::string> warnings;
};

// The recipe a JSON text holds; refused, with what is wrong where, when it is no
// recipe this program reads (a newer version among them, or a key given twice).
[[nodiscard]] std::variant<Refusal, Recipe> ParseRecipe(std::string_view json);

// The version a recipe is written with: the oldest that holds all its steps.
int VersionToWrite(const Recipe& recipe);

// The recipe as JSON text, as ParseRecipe reads it: keys in a fixed order, a step
// a line, every character outside printable ASCII escaped.
std::string RecipeJson(const Recipe& recipe);

// "step 3" or "step 3 (Six seats)", for the refusals.
std::string StepName(std::size_t index, const RecipeStep& step);

// The other map of that name, if the recipe records one.
const MapFingerprint* OtherMapNamed(const Recipe& recipe, const std::string& name);

// A map's name as a recipe writes it, and as --with-map takes it: printable ASCII
// as it is, the backslash and every other byte as \u00XX.
std::string EscapedName(std::string_view bytes);
// The bytes an escaped name stands for (its \u00XX, also as quillmark-cli prints
// it, \\u00XX); the text itself where it escapes nothing.
std::string UnescapedName(std::string_view text);

}  // namespace quillmark
