// "Add": the insertion request as the window (or the command line) gathers it, its
// checks, and the plan and edits of the rebuild (letters: editor/target_checks.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editor/nested_copy.h"
#include "editor/rebuild.h"
#include "editor/reflexive.h"
#include "editor/sources.h"
#include "editor/staging.h"
#include "editor/target_checks.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark {

inline constexpr char kCheckNumberToAdd[] = "Check your Number To Add";
inline constexpr char kThirdParty[] =
    "Something has been injected into your map by 3rd Party software. This version does not currently support this.";
inline constexpr char kNoRoomInPlace[] = "Not Enough Room for These Chunks. Tick Inject As New";
inline constexpr char kMapTooLargeToGrow[] = "The Map Is Too Large to Grow";
inline constexpr char kConfirm[] = "Are you Sure you Want Go On?";
inline constexpr char kFatal[] = "Fatal Error! What in the world did you do!?";
inline constexpr char kDone[] = "Congrats Your all Done\r\nEvery thing Went Good\r\nBut We Have To Shut Down";
// The same when the window goes on with the written map.
inline constexpr char kDoneGoingOn[] = "Congrats Your all Done\r\nEvery thing Went Good";

using map_format::kExpansionSize;
using map_format::kLastImagePosition;

struct RequestRow {
  bool ticked = false;
  std::string chunkText;  // seccom
  std::string countText;  // threecom
};

// The request as texts, exactly as the controls hold them.
struct InsertionInput {
  TargetTexts target;
  ChunkSource source = ChunkSource::None;  // the first ticked source box
  std::string otherTagText;                // OtherReflexCmb
  std::string otherFileText;               // othercombofile
  bool otherFileTicked = false;            // Check3, for the prompt check that comes first
  std::vector<RequestRow> rows;
  bool injectAsNew = false;
  bool deep = false;  // the copies take their nested blocks along (editor/nested_copy.h)
};

// A request row read once: is each text a number at all, and the whole number it is.
struct ParsedRow {
  bool ticked = false;
  std::string chunkText;
  std::string countText;
  bool chunkIsANumber = false;
  bool countIsANumber = false;
  std::optional<std::int64_t> chunk;
  std::optional<std::int64_t> copies;
};

// The request's texts, each read once, that every check of "Add" runs on.
struct InsertionRequest {
  ParsedTarget target;
  ChunkSource source = ChunkSource::None;
  ParsedTarget otherTag;           // the tag of the source: the other tag's, or the other map's
  bool otherFileUnchosen = false;  // Check3 ticked, its list still at the prompt
  std::vector<ParsedRow> rows;
  bool injectAsNew = false;
  bool deep = false;
  // The three list texts as the reading leaves them, each cut to its offset part.
  std::string tagText;
  std::string otherTagText;
  std::string otherFileText;
};

[[nodiscard]] InsertionRequest ParseInsertion(const InsertionInput& input);

struct PlannedRow {
  std::int64_t chunk = 0;
  std::int64_t copies = 0;
  std::vector<std::uint8_t> bytes;  // the source chunk, as the checks read it
  NestedBlocks nested;              // a deep copy's: the chunk's nested blocks, each copy their own
};

enum class RebuildMode { Expanding, InPlace };

// Everything the rebuild needs, all checked.
struct InsertionPlan : TargetPlan {
  RebuildMode mode = RebuildMode::Expanding;
  std::int64_t trailingFill = 0;  // T, measured at L and cut back before live bytes
  std::int64_t growth = 0;        // G: 0 in place, else a whole multiple of 65536
  std::int64_t added = 0;         // N
  std::int64_t metaSizes = 0;     // the header's fields at 24 and 28, as staged
  std::int64_t indexAndMetaSizes = 0;
  ChunkSource source = ChunkSource::CurrentReflexive;
  std::int64_t sourceMetaOffset = 0;
  std::int64_t sourceBlock = 0;  // Q, as staged
  std::vector<PlannedRow> rows;  // ticked rows only, in order
  bool deep = false;
  NestedCounts nested;  // what the copies' nested blocks take, all copies together
};

// Runs every check, in the window's order, before anything is asked or changed.
//
// The contract: for every request it accepts, the output equals the plain
// composition of the staged bytes (and the other map's bytes). Expanding, the map
// grows by G, the smallest whole multiple of 65536 with (K + N) * S + D <= G - max(T, 2)
// (D: the bytes of a deep copy's nested blocks, else 0),
// to Z = L + G: the staged map up to L - T with the header size set to Z, the sizes
// at 24 and 28 each G larger, the count set to K + N and the pointer to L + magic;
// zeros from L - T to L; from L the K present chunks as staged, then the N copies of
// the source chunks as staged, row by row; for a deep copy, each copy's nested
// blocks as the source holds them, copy by copy, depth first, each copy's pointer
// to each of them set to its new place + magic; zeros up to Z - max(T, 2); then that many
// bytes of 0xCD, the very last one 0xCE. It is refused with "The Map Is Too Large
// to Grow" when Z would pass 70,000,000 or L + magic would not fit in 32 bits. In
// place (Z = L, the block at L - 65536 where the last growth of 65536 moved it): the
// staged map with the count set to K + N and the N copies written from B + K * S
// (and a deep copy's nested blocks after them), into zero bytes that nothing else
// holds. A request whose rebuild would read a
// byte it rewrote, clear a byte still needed or write over live bytes is refused
// instead.
[[nodiscard]] std::variant<Refusal, InsertionPlan> CheckInsertion(const InsertionRequest& request,
                                                                  const WorkingCopy& copy, const MapSource& otherMap);
[[nodiscard]] std::variant<Refusal, InsertionPlan> CheckInsertion(const InsertionInput& input, const WorkingCopy& copy,
                                                                  const MapSource& otherMap);

// How many more chunks of the staged size the next "Add" from the current
// reflexive could take each way; 0 where that way is refused.
struct RoomForChunks {
  std::int64_t expanding = 0;  // in one growth of 65536 bytes (always possible with Inject As New)
  std::int64_t inPlace = 0;    // in the room of the last expansion
};

// The same checks as CheckInsertion's for the staged target, with the source and
// the rows left open.
[[nodiscard]] std::variant<Refusal, RoomForChunks> MeasureRoom(const TargetTexts& target, const WorkingCopy& copy);

// The rebuild of an accepted plan, as edits of the staged bytes.
Edits EditsOf(const InsertionPlan& plan);

// The reasons of the refusals of "Add": what is wrong, and what would be accepted.
namespace reason {
std::string ChunkNumberIsNoNumber(std::size_t row, std::string_view text);
std::string NumberToAddIsNoNumber(std::size_t row, std::string_view text);
std::string NoSuchChunk(std::string_view text, ChunkSource source, std::int64_t count);
std::string ChunkNumberOutOfRange(std::size_t row, std::string_view text, ChunkSource source, std::int64_t count);
}  // namespace reason

}  // namespace quillmark
