// Builds the whole dump text at once; the viewer's box receives it in one step.
#include "tools/chunk_dump.h"

#include <algorithm>
#include <vector>

#include "mapimage/codecs.h"

namespace quillmark {
namespace {

// The map's bytes a window at a time, for positions that mostly follow one another.
class ByteWindow {
 public:
  explicit ByteWindow(const MapBytes& bytes) : bytes_(bytes) {}
  std::optional<std::uint8_t> At(std::int64_t position) {
    if (position < start_ || position >= start_ + static_cast<std::int64_t>(window_.size())) {
      if (!bytes_.Contains(position, 1)) return std::nullopt;
      window_.resize(static_cast<std::size_t>(std::min<std::int64_t>(kWindow, bytes_.size() - position)));
      if (!bytes_.Read(position, static_cast<std::int64_t>(window_.size()), window_.data())) {
        window_.clear();
        return std::nullopt;
      }
      start_ = position;
    }
    return window_[static_cast<std::size_t>(position - start_)];
  }

 private:
  static constexpr std::int64_t kWindow = 64 << 10;
  const MapBytes& bytes_;
  std::vector<std::uint8_t> window_;
  std::int64_t start_ = 0;
};

}  // namespace

ChunkDump DumpChunk(const MapBytes& bytes, double chunkNumber, double blockStart, double chunkSize) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  ChunkDump dump;
  // Room is made only for the bytes that exist from the chunk's first position on,
  // however large the size asked for.
  const double first = RoundHalfEven(blockStart + chunkNumber * chunkSize);
  const double available =
      first >= 0 && first < static_cast<double>(bytes.size()) ? static_cast<double>(bytes.size()) - first : 0;
  const double shown = std::min(chunkSize, available);
  if (shown >= 1) dump.text.resize(static_cast<std::size_t>(shown) * 3 + (static_cast<std::size_t>(shown) / 10) + 16);
  char* out = dump.text.data();
  ByteWindow window(bytes);
  int column = 0;
  for (double k = 0; k <= chunkSize - 1; ++k) {
    const double position = RoundHalfEven(blockStart + chunkNumber * chunkSize + k);
    const auto byte = position >= 0 && position < static_cast<double>(bytes.size())
                          ? window.At(static_cast<std::int64_t>(position))
                          : std::nullopt;
    if (!byte) {
      dump.complete = false;
      break;
    }
    *out++ = kDigits[*byte >> 4];
    *out++ = kDigits[*byte & 0xF];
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
