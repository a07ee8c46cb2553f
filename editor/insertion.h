// "Add": the insertion request as the window (or the command line) gathers it, its
// checks, and the plan the rebuild carries out.
//
// The letters of a rebuild, in the names the map editors have always used:
//   L  length of the staged map file      T  length of its trailing 0xCD fill
//   Z  length of the output map           M  target meta offset
//   R  reflexive field offset (pointer)   S  chunk size
//   B  staged block offset                K  present chunk count
//   N  chunks to add                      P  block offset after growing (L, or B)
//   Q  source block offset                W  next write position for a new chunk
// Ranges are half-open: [X, Y) holds X up to, but not including, Y.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editor/reflexive.h"
#include "editor/staging.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark {

inline constexpr char kCheckOtherFileOffset[] = "Error Check other File Meta Offset";
inline constexpr char kCheckOtherReflexOffset[] = "Error Check other Reflex Meta Offset";
inline constexpr char kCheckChunkNumber[] = "Check your Chunk Number";
inline constexpr char kCheckNumberToAdd[] = "Check your Number To Add";
inline constexpr char kCheckChunkSize[] = "Check your Chunk Size";
inline constexpr char kNoSource[] = "What Reflextive Do you Want to Look From";
inline constexpr char kStageAgain[] = "Stage the Map Again with All Done Here";
inline constexpr char kThirdParty[] =
    "Something has been injected into your map by 3rd Party software. This version does not currently support this.";
inline constexpr char kNoRoomExpanding[] = "Not Enough Room for These Chunks. Add Fewer Chunks";
inline constexpr char kNoRoomInPlace[] = "Not Enough Room for These Chunks. Tick Inject As New";
inline constexpr char kMapTooLargeToGrow[] = "The Map Is Too Large to Grow";
inline constexpr char kConfirm[] = "Are you Sure you Want Go On?";
inline constexpr char kFatal[] = "Fatal Error! What in the world did you do!?";
inline constexpr char kDone[] = "Congrats Your all Done\r\nEvery thing Went Good\r\nBut We Have To Shut Down";

using map_format::kExpansionSize;
using map_format::kLastImagePosition;

enum class ChunkSource { None, CurrentReflexive, OtherTag, OtherMap };

struct RequestRow {
  bool ticked = false;
  std::string chunkText;  // seccom
  std::string countText;  // threecom
};

// The request as texts, exactly as the controls hold them after tidying.
struct InsertionInput {
  TargetTexts target;
  ChunkSource source = ChunkSource::None;  // the first ticked source box
  std::string otherTagText;     // OtherReflexCmb
  std::string otherFileText;    // othercombofile
  bool otherFileTicked = false; // Check3, for the prompt check that comes first
  std::vector<RequestRow> rows;
  bool injectAsNew = false;
};

struct PlannedRow {
  std::int64_t chunk = 0;
  std::int64_t copies = 0;
};

enum class RebuildMode { Expanding, InPlace };

// Everything the rebuild needs, all checked.
struct InsertionPlan {
  RebuildMode mode = RebuildMode::Expanding;
  std::int64_t length = 0;        // L
  std::int64_t trailingFill = 0;  // T, measured at L
  std::int64_t metaOffset = 0;    // M
  std::int64_t fieldOffset = 0;   // R
  std::int64_t chunkSize = 0;     // S
  std::int64_t magic = 0;
  std::int64_t stagedBlock = 0;   // B
  std::int64_t count = 0;         // K
  std::int64_t added = 0;         // N
  ChunkSource source = ChunkSource::CurrentReflexive;
  std::int64_t sourceMetaOffset = 0;
  std::int64_t sourceBlock = 0;   // Q, as staged
  std::vector<PlannedRow> rows;   // ticked rows only, in order
};

// The prompt text of the two other-tag lists, in any mix of upper and lower case.
bool IsOtherRefexPrompt(const std::string& text);

// Runs every check, in the window's order, before anything is asked or changed.
//
// The contract: for every request it accepts, the output equals the plain
// composition of the staged bytes (and the other map's bytes). Expanding (Z = L +
// 65536): the staged map up to L - T with the header size set to Z, the sizes at
// 24 and 28 each 65536 larger, the count set to K + N and the pointer to L + magic;
// zeros from L - T to L; from L the K present chunks as staged, then the N copies of
// the source chunks as staged, row by row; zeros up to Z - max(T, 2); then that many
// bytes of 0xCD, the very last one 0xCE. In place: the staged map with the count set
// to K + N and the N copies written from B + K * S. A request whose rebuild would
// read a byte it rewrote, clear a byte still needed or write over live bytes is
// refused instead.
std::variant<Refusal, InsertionPlan> CheckInsertion(const InsertionInput& input, const WorkingCopy& copy,
                                                    const MapSource& otherMap);

// How many more chunks of the staged size the next "Add" from the current
// reflexive could take each way; 0 where that way is refused.
struct RoomForChunks {
  std::int64_t expanding = 0;  // growing the map (always possible with Inject As New)
  std::int64_t inPlace = 0;    // in the room of the last expansion
};

// The same checks as CheckInsertion's for the staged target, with the source and
// the rows left open.
std::variant<Refusal, RoomForChunks> MeasureRoom(const TargetTexts& target, const WorkingCopy& copy);

struct RebuildResult {
  std::int64_t newSize = 0;   // Z
  std::string headSig;        // the four bytes at header offset 8, in file order
  bool expanded = false;
};

// Grows or reuses the map in the working copy and places the chunks. No value when a
// position falls outside an image (the checks make that impossible for a plan they
// returned).
std::optional<RebuildResult> Rebuild(WorkingCopy& copy, const InsertionPlan& plan, const MapSource& otherMap);

// The output map's name: the opened map's path with ".map" appended.
std::string OutputMapPath(const std::string& mapPath);

// The reasons of the refusals of "Add": what is wrong, and what would be accepted.
namespace reason {
std::string ChunkNumberIsNoNumber(std::size_t row, std::string_view text);
std::string NumberToAddIsNoNumber(std::size_t row, std::string_view text);
std::string NoSuchChunk(std::string_view text, ChunkSource source, std::int64_t count);
std::string ChunkNumberOutOfRange(std::size_t row, std::string_view text, ChunkSource source, std::int64_t count);
std::string NoSourceTicked();
std::string NoOtherTagChosen();
std::string NoOtherMapTagChosen();
std::string NoOtherMapOpen();
}  // namespace reason

}  // namespace quillmark
