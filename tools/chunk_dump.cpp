// Builds the whole dump text at once; the viewer's box receives it in one step.
#include "tools/chunk_dump.h"

#include "mapimage/codecs.h"

namespace quillmark {

ChunkDump DumpChunk(const ByteImage& image, double chunkNumber, double blockStart, double chunkSize) {
  ChunkDump dump;
  if (chunkSize >= 1) dump.text.reserve(static_cast<std::size_t>(chunkSize) * 3 + 16);
  int column = 0;
  for (double k = 0; k <= chunkSize - 1; ++k) {
    const double position = RoundHalfEven(blockStart + chunkNumber * chunkSize + k);
    const auto byte = (position >= 0 && position < static_cast<double>(image.size()))
                          ? image.ReadByte(static_cast<std::int64_t>(position))
                          : std::nullopt;
    if (!byte) {
      dump.complete = false;
      return dump;
    }
    dump.text += ByteText(*byte);
    if (++column == 10) {
      column = 0;
      dump.text += "\r\n";
    } else {
      dump.text += ' ';
    }
  }
  return dump;
}

}  // namespace quillmark
