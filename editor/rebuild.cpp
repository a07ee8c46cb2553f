// The edits made in memory.
#include "editor/rebuild.h"

#include <algorithm>
#include <cstring>

namespace quillmark {

Edit CopyEdit(std::int64_t from, std::int64_t at, std::int64_t count) {
  Edit edit;
  edit.kind = Edit::Kind::Copy;
  edit.from = from;
  edit.at = at;
  edit.count = count;
  return edit;
}

Edit RepeatEdit(std::int64_t at, std::vector<std::uint8_t> bytes, std::int64_t times) {
  Edit edit;
  edit.kind = Edit::Kind::Repeat;
  edit.at = at;
  edit.times = times;
  edit.count = static_cast<std::int64_t>(bytes.size()) * times;
  edit.bytes = std::move(bytes);
  return edit;
}

Edit FillEdit(std::int64_t at, std::int64_t count, std::uint8_t value) {
  Edit edit;
  edit.kind = Edit::Kind::Fill;
  edit.at = at;
  edit.count = count;
  edit.value = value;
  return edit;
}

Edit Write32Edit(std::int64_t at, std::int64_t value) {
  Edit edit;
  edit.kind = Edit::Kind::Write32;
  edit.at = at;
  edit.count = 4;
  edit.value = value;
  return edit;
}

namespace {

bool Apply(const Edit& edit, ByteImage& image) {
  switch (edit.kind) {
    case Edit::Kind::Copy:
      if (edit.count <= 0) return true;
      if (!image.Contains(edit.from, edit.count) || !image.Contains(edit.at, edit.count)) return false;
      // Front to back: a move down over its own source reads each byte before it
      // is overwritten.
      std::memmove(image.data() + edit.at, image.data() + edit.from, static_cast<std::size_t>(edit.count));
      return true;
    case Edit::Kind::Repeat: {
      const auto size = static_cast<std::int64_t>(edit.bytes.size());
      if (size == 0 || edit.times <= 0) return true;
      if (!image.Contains(edit.at, size * edit.times)) return false;
      for (std::int64_t j = 0; j < edit.times; ++j) {
        std::memcpy(image.data() + edit.at + j * size, edit.bytes.data(), static_cast<std::size_t>(size));
      }
      return true;
    }
    case Edit::Kind::Fill:
      return image.Fill(edit.at, edit.count, static_cast<std::uint8_t>(edit.value));
    case Edit::Kind::Write32:
      return image.WriteUInt32(edit.at, edit.value);
  }
  return false;
}

}  // namespace

bool ApplyEdits(const Edits& edits, ByteImage& image) {
  if (edits.length > image.size() || edits.stagedLength > image.size()) return false;
  if (edits.length > edits.stagedLength) image.Fill(edits.stagedLength, edits.length - edits.stagedLength, 0);
  return std::all_of(edits.edits.begin(), edits.edits.end(), [&](const Edit& edit) { return Apply(edit, image); });
}

}  // namespace quillmark
