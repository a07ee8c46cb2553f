// The chunk viewer as one function: which bytes it shows, from which map, and
// when it says "Error Displaying Chunk". The window's Chunk View and
// quillmark-cli dump both show what this returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editor/insertion.h"
#include "editor/reflexive.h"
#include "mapimage/map_bytes.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark {

struct ChunkViewInput {
  ChunkSource source = ChunkSource::None;  // the first ticked source box
  double chunkNumber = -1;                 // the viewer list's chosen index
  std::string stagedBlockText;             // the staged block offset, as Label2 keeps it
  // Offset, Size and the opened map's magic; the tag is the other source's list
  // (OtherReflexCmb or othercombofile, tidied) when another source is ticked.
  TargetTexts texts;
};

struct ChunkView {
  bool shown = false;              // false: no source ticked, the view stays as it is
  std::string text;                // the view's new text (the bytes before a failing one)
  std::optional<Refusal> refusal;  // the bytes could not all be shown
};

// `working` is the edited map as the viewer reads it (WorkingCopy::ViewedBytes, or
// the map itself); `otherMap` the map of the "Reflexive File" frame.
ChunkView ViewChunk(const ChunkViewInput& input, const MapBytes& working, const MapSource& otherMap);

namespace reason {
std::string ChunkSizeTooLarge(std::string_view text);
std::string ChunkRunsPastTheMap(double chunkNumber, std::int64_t mapLength);
}  // namespace reason

}  // namespace quillmark
