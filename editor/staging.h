// Staging: the map file read again from disk into the working copy (the output
// image), and the target reflexive read from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "editor/reflexive.h"
#include "mapimage/byte_image.h"
#include "mapimage/map_format.h"
#include "mapimage/map_source.h"

namespace quillmark {

using map_format::kOutputImageSize;

inline constexpr char kNoFileLoaded[] = "No File Loaded";
inline constexpr char kNoOffset[] = "No Offset";
inline constexpr char kCheckFileOrOffset[] = "Check File Loaded or Vehical Meta Offset Value";
inline constexpr char kMapFileGone[] = "The Map File Is No Longer There. Open It Again";
inline constexpr char kMapFileTooLarge[] = "The Map File Is Too Large (More Than 70000001 Bytes)";
inline constexpr char kMapFileChanged[] = "The Map File Has Changed. Open It Again";

// What the last successful staging found; "Add" works only on this.
struct StagedTarget {
  std::string path;
  std::int64_t length = 0;
  std::int64_t metaOffset = 0;
  std::int64_t fieldOffset = 0;
  std::optional<std::int64_t> chunkSize;  // the Size box as a valid chunk size, if it was one
  std::int64_t magic = 0;
  std::int64_t blockOffset = 0;
  std::int64_t count = 0;
  MapStructure structure;  // of the staged bytes, whose magic is `magic`
};

// The output image and what is staged in it.
struct WorkingCopy {
  ByteImage image{kOutputImageSize};
  std::int64_t length = 0;     // bytes of the staged file
  std::int64_t dirtyEnd = 0;   // everything from here on is known to be zero
  std::optional<StagedTarget> staged;
};

// A refused staging still tells where the block would lie when the pointer was read.
struct StagingOutcome {
  std::optional<Refusal> refusal;
  std::optional<std::int64_t> blockOffset;  // shown even if the count read then failed
  std::optional<std::int64_t> count;
  std::optional<std::string> listText;  // vehiList cut to its offset part, once it was
};

// Reads the whole file into the image from position 0 and clears what an earlier,
// longer file left behind it. A missing, unreadable or too large file changes nothing.
std::optional<Refusal> LoadWorkingCopy(WorkingCopy& copy, const std::string& path);

// The same from bytes already read (quillmark-cli reads each map once).
std::optional<Refusal> LoadWorkingCopy(WorkingCopy& copy, const ByteImage& bytes);

// The checks, the load and the reflexive read of "All Done Here", in that order. An
// empty list text has no offset part at all; any other is cut to its offset part
// before anything else is checked.
// The magic is worked out again from the staged bytes: a file that no longer has
// the magic of the opened map is refused, since every pointer would be misread.
StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target);
// The same over the bytes of the opened map as they were read when it was opened.
StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target, const ByteImage& mapBytes);

// The count of the reflexive the texts name in the working copy, as ticking "Current
// Reflex" reads it; refused with `message` when it does not lie in the staged map.
std::variant<Refusal, std::int64_t> ReadWorkingCount(const WorkingCopy& copy, const TargetTexts& texts,
                                                     const char* message);

namespace reason {
std::string NoMapOpen();
std::string NoTagChosen();
std::string NoOffsetPart(std::string_view tagText);
std::string NotStaged();
}  // namespace reason

}  // namespace quillmark
