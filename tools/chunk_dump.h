// The chunk viewer's text: two upper-case digits per byte, a space after each, and
// a carriage return and line feed instead of the space after every tenth byte.
#pragma once

#include <cstdint>
#include <string>

#include "mapimage/map_bytes.h"

namespace quillmark {

inline constexpr char kErrorDisplayingChunk[] = "Error Displaying Chunk";

struct ChunkDump {
  std::string text;      // the whole dump, or the bytes before the failing position
  bool complete = true;  // false when a position fell outside the map
};

// Chunk `chunkNumber` of the block at `blockStart`, `chunkSize` bytes long. Positions
// are worked out in double precision and brought to whole numbers, as the viewer
// always has; a chunk size below 1 gives an empty dump.
ChunkDump DumpChunk(const MapBytes& bytes, double chunkNumber, double blockStart, double chunkSize);

}  // namespace quillmark
