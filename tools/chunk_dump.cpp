// Builds the whole dump text at once; the viewer's box receives it in one step.
#include "tools/chunk_dump.h"

#include <algorithm>

#include "mapimage/codecs.h"

namespace quillmark {

ChunkDump DumpChunk(const ByteImage& image, double chunkNumber, double blockStart, double chunkSize) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  ChunkDump dump;
  // Room is made only for the bytes that exist from the chunk's first position on,
  // however large the size asked for.
  const double first = RoundHalfEven(blockStart + chunkNumber * chunkSize);
  const double available = first >= 0 && first < static_cast<double>(image.size())
                               ? static_cast<double>(image.size()) - first
                               : 0;
  const double shown = std::min(chunkSize, available);
  if (shown >= 1) dump.text.resize(static_cast<std::size_t>(shown) * 3 + (static_cast<std::size_t>(shown) / 10) + 16);
  char* out = dump.text.data();
  const std::uint8_t* bytes = image.data();
  const double end = static_cast<double>(image.size());
  int column = 0;
  for (double k = 0; k <= chunkSize - 1; ++k) {
    const double position = RoundHalfEven(blockStart + chunkNumber * chunkSize + k);
    if (!(position >= 0 && position < end)) {
      dump.complete = false;
      break;
    }
    const std::uint8_t byte = bytes[static_cast<std::int64_t>(position)];
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0xF];
    if (++column == 10) {
      column = 0;
      *out++ = '\r';
      *out++ = '\n';
    } else {
      *out++ = ' ';
    }
  }
  dump.text.resize(static_cast<std::size_t>(out - dump.text.data()));
  return dump;
}

}  // namespace quillmark
