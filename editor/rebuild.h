// The rebuild as a list of changes to the staged bytes, made in order: what "Add"
// and "Remove Chunks" write is the staged map with these changes, whether they are
// made in memory or in the output file. The checks that built the plan make sure
// that no change reads a byte an earlier one wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmark {

// One change of the output's bytes, of four kinds.
struct CopyBytes {  // `count` bytes from `from` to `at`, front to back (a move down may overlap)
  std::int64_t from = 0;
  std::int64_t at = 0;
  std::int64_t count = 0;
};
struct RepeatBytes {  // `bytes`, `times` times one after another from `at`
  std::int64_t at = 0;
  std::vector<std::uint8_t> bytes;
  std::int64_t times = 0;
};
struct FillBytes {  // `count` bytes of `value` from `at`
  std::int64_t at = 0;
  std::int64_t count = 0;
  std::uint8_t value = 0;
};
struct Write32 {  // the 32-bit little-endian `value` (modulo 2^32) at `at`
  std::int64_t at = 0;
  std::int64_t value = 0;
};
using Edit = std::variant<CopyBytes, RepeatBytes, FillBytes, Write32>;

// Where an edit writes: `count` bytes from `at`.
std::int64_t WrittenAt(const Edit& edit);
std::int64_t WrittenCount(const Edit& edit);

// The output map: the staged map cut or grown to `length` bytes (zeros beyond its
// end), then the edits.
struct Edits {
  std::int64_t stagedLength = 0;  // L
  std::int64_t length = 0;        // Z
  std::vector<Edit> edits;
  // The target reflexive's count before and after, where the change has one.
  std::optional<std::int64_t> countBefore;
  std::optional<std::int64_t> countAfter;
  // A deep copy's: the nested reflexives given blocks of their own, and their bytes.
  std::int64_t nestedReflexives = 0;
  std::int64_t nestedBytes = 0;
};

Edit CopyEdit(std::int64_t from, std::int64_t at, std::int64_t count);
Edit RepeatEdit(std::int64_t at, std::vector<std::uint8_t> bytes, std::int64_t times);
Edit FillEdit(std::int64_t at, std::int64_t count, std::uint8_t value);
Edit Write32Edit(std::int64_t at, std::int64_t value);

// What a rebuild did, as the window shows it.
struct RebuildResult {
  std::int64_t newSize = 0;                // Z
  std::string headSig;                     // the four bytes at header offset 8, in file order
  bool expanded = false;                   // the map grew
  std::optional<std::uint32_t> signature;  // stored, when the map was signed
};

}  // namespace quillmark
