// The chunk viewer as one function: which bytes it shows, from which map, and
// when it says "Error Displaying Chunk". The window's Chunk View and
// quillmark-cli dump both show what this returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editor/reflexive.h"
#include "editor/sources.h"
#include "mapimage/map_bytes.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark {

struct ChunkViewInput {
  ChunkSource source = ChunkSource::None;   // the first ticked source box
  double chunkNumber = -1;                  // the viewer list's chosen index
  std::optional<std::int64_t> stagedBlock;  // the staged block offset, where a map is staged
  TargetTexts texts;                        // vehiList, Offset, Size and the opened map's magic
  std::string otherTagText;                 // OtherReflexCmb
  std::string otherFileText;                // othercombofile
};

struct ChunkView {
  bool shown = false;              // false: no source ticked, the view stays as it is
  std::string text;                // the view's new text (the bytes before a failing one)
  std::optional<Refusal> refusal;  // the bytes could not all be shown
  // The three list texts as the viewer leaves them, each cut to its offset part.
  std::string tagText;
  std::string otherTagText;
  std::string otherFileText;
};

// `working` is the edited map as the viewer reads it (WorkingCopy::ViewedBytes, or
// the map itself); `otherMap` the map of the "Reflexive File" frame.
ChunkView ViewChunk(const ChunkViewInput& input, const MapBytes& working, const MapSource& otherMap);

namespace reason {
std::string ChunkSizeTooLarge(std::string_view text);
std::string ChunkRunsPastTheMap(double chunkNumber, std::int64_t mapLength);
}  // namespace reason

}  // namespace quillmark
