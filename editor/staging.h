// Staging: the map file opened again from disk as the working copy, and the target
// reflexive read from it. The working copy is read where it lies, a few bytes at a
// time; nothing holds the whole map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "editor/reflexive.h"
#include "finder/finder.h"
#include "mapimage/map_bytes.h"
#include "mapimage/map_format.h"
#include "mapimage/map_source.h"

namespace quillmark {

using map_format::kOutputImageSize;

inline constexpr char kNoFileLoaded[] = "No File Loaded";
inline constexpr char kNoOffset[] = "No Offset";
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

// The staged map and what is staged in it.
struct WorkingCopy {
  std::shared_ptr<const MapBytes> bytes;  // none until a map is staged
  std::int64_t length = 0;                // bytes of the staged file
  std::optional<StagedTarget> staged;
  // The staged file's own bytes, asked before each change how long the file is on
  // disk now (MapBytes::LookAgain): the output's copy keeps the input's. None for
  // a map that exists only as the steps of a recipe made it so far.
  std::shared_ptr<const MapBytes> file;
  // The working copy as the chunk viewer reads it: the staged map, then zeros up
  // to the 70,000,001 bytes of the image it has always been.
  std::shared_ptr<const MapBytes> ViewedBytes() const;
};

// A refused staging still tells where the block would lie when the pointer was read.
struct StagingOutcome {
  std::optional<Refusal> refusal;
  std::optional<std::int64_t> blockOffset;  // shown even if the count read then failed
  std::optional<std::int64_t> count;
  std::optional<std::string> listText;  // vehiList cut to its offset part, once it was
};

// The bytes as the working copy; too large a map changes nothing.
[[nodiscard]] std::optional<Refusal> LoadWorkingCopy(WorkingCopy& copy, std::shared_ptr<const MapBytes> bytes);

// How the map to stage is opened, at the point of the checks where All Done Here
// opens it: OpenToStage, the file as it is now (the window), or bytes already
// open (quillmark-cli opens each map once). Planning opens no file of its own.
using MapOpener = std::function<std::variant<Refusal, std::shared_ptr<const MapBytes>>(const std::string& path)>;

// The checks, the load and the reflexive read of "All Done Here", in that order. An
// empty list text has no offset part at all; any other is cut to its offset part
// before anything else is checked. Where the text names a tag the index lists,
// its count and pointer must lie in the tag (its meta, or a chunk of one of its
// reflexives) and the tag be of the template's class, or nothing is read.
// The magic is worked out again from the staged bytes: a file that no longer has
// the magic of the opened map is refused, since every pointer would be misread.
[[nodiscard]] StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target, const MapOpener& openMap);
// The same over the bytes of the opened map as they were read when it was opened.
[[nodiscard]] StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target,
                                      std::shared_ptr<const MapBytes> mapBytes);
// The same where the bytes' structure is known: a recipe's steps change no byte of
// the header's index field or of the index, so it is read once for them all. It is
// taken: the staged target holds it, and gives it back to whoever stages next.
[[nodiscard]] StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target,
                                      std::shared_ptr<const MapBytes> mapBytes, MapStructure&& known);

// The staged target read again from a copy of the staged map's bytes (the output's
// own file, before anything is written to it): the same structure, magic, block
// and count, or "The Map File Has Changed. Open It Again" with what changed.
[[nodiscard]] std::variant<Refusal, WorkingCopy> StageAgainOn(std::shared_ptr<const MapBytes> copyBytes,
                                                              const StagedTarget& staged);

// The count of the reflexive the texts name in the working copy, as ticking "Current
// Reflex" reads it; refused with `message` when it does not lie in the staged map.
// The tag text as the reading left it: cut to its offset part.
struct WorkingCount {
  std::variant<Refusal, std::int64_t> count;
  std::string tagText;
};
[[nodiscard]] WorkingCount ReadWorkingCount(const WorkingCopy& copy, const TargetTexts& texts, const char* message);

// The reflexives of the tag the text names (a hexadecimal meta offset or a whole
// list item), as the finder finds them; refused unless the map's index lists a tag
// with that meta offset and its meta lies in the map.
[[nodiscard]] std::variant<Refusal, std::vector<FoundReflexive>> FindTagReflexives(const MapSource& map,
                                                                                   const std::string& tagText);

namespace reason {
std::string NoMapOpen();
std::string NoTagChosen();
std::string NoOffsetPart(std::string_view tagText);
std::string NotStaged();
std::string FieldsOutsideTheTag(const ByteRange& fields, const ByteRange& meta);
std::string TagOfAnotherClass(const std::string& tag, const std::string& classCode, const TemplateChoice& choice);
}  // namespace reason

}  // namespace quillmark
