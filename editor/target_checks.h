// The checks that every change of the staged target starts with, whether it adds
// chunks or removes them: the request names the target that was staged, in the
// file as it is now, and the target's fields and chunks lie clear of the bytes
// the change rewrites first.
//
// The letters of a rebuild, in the names the map editors have always used:
//   L  length of the staged map file      T  length of its trailing 0xCD fill
//   Z  length of the output map           M  target meta offset
//   R  reflexive field offset (pointer)   S  chunk size
//   B  staged block offset                K  present chunk count
//   N  chunks to add                      G  bytes the map grows by
//   Q  source block offset                W  next write position for a new chunk
// Ranges are half-open: [X, Y) holds X up to, but not including, Y.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/byte_range.h"
#include "mapimage/map_format.h"
#include "mapimage/refusal.h"

namespace quillmark {

inline constexpr char kStageAgain[] = "Stage the Map Again with All Done Here";
inline constexpr char kCheckChunkSize[] = "Check your Chunk Size";
inline constexpr char kCheckChunkNumber[] = "Check your Chunk Number";

// The staged target, checked, as every plan holds it.
struct TargetPlan {
  std::int64_t length = 0;       // L
  std::int64_t metaOffset = 0;   // M
  std::int64_t fieldOffset = 0;  // R
  std::int64_t chunkSize = 0;    // S
  std::int64_t magic = 0;
  std::int64_t stagedBlock = 0;  // B
  std::int64_t count = 0;        // K
  std::int64_t countField() const { return metaOffset + fieldOffset - map_format::kReflexiveCountBefore; }
  std::int64_t pointerField() const { return metaOffset + fieldOffset; }
};

// The request's texts name the staged target, with the same map, magic and length
// on disk: otherwise "Stage the Map Again with All Done Here" and which of them
// changed; a Size that is no chunk size is "Check your Chunk Size".
[[nodiscard]] std::optional<Refusal> CheckStagedTarget(const ParsedTarget& target, const WorkingCopy& copy,
                                                       TargetPlan& plan);

// The bytes a change reads after it has begun to write, or that must survive it.
struct LiveRanges {
  ByteRange header;
  ByteRange index;
  ByteRange targetFields;               // count and pointer, M + R - 4 to M + R + 4
  ByteRange presentChunks;              // B to B + K * S
  std::vector<ByteRange> sourceRanges;  // another tag's fields and the chunks its rows copy
};

LiveRanges TargetRanges(const TargetPlan& plan, const StagedTarget& staged);
ByteRange ReflexiveFields(std::int64_t metaOffset, std::int64_t fieldOffset);

// The count and pointer, and the present chunks, lie clear of the header and the
// index (the header's size is rewritten first), and the chunks clear of the count
// and pointer: "Check File Loaded or Vehical Meta Offset Value" and where they lie.
[[nodiscard]] std::optional<Refusal> CheckTargetPlacement(const LiveRanges& live);

// The same for a target as it is staged, its chunks measured with `chunkSize`.
[[nodiscard]] std::optional<Refusal> CheckStagedPlacement(const StagedTarget& staged, std::int64_t chunkSize);

// "X to Y" for the positions of a range, as reasons show them.
std::string RangeText(const ByteRange& range);

}  // namespace quillmark
