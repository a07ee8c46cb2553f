// Making the edits of a rebuild.
#include "editor/rebuild.h"

namespace quillmark {

// Source comes before destination, and all three parameters share one integer type, so swapped
// arguments still compile.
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
  // The size has to be taken before the move below empties the vector; 3 bytes repeated 4 times
  // give a count of 12.
  edit.count = static_cast<std::int64_t>(bytes.size()) * times;
  edit.bytes = std::move(bytes);
  return edit;
}

Edit FillEdit(std::int64_t at, std::int64_t count, std::uint8_t value) {
  Edit edit;
  edit.kind = Edit::Kind::Fill;
  edit.at = at;
  edit.count = count;
  // The byte widens without a sign, so 0xFF is kept as 255.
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

}  // namespace quillmark
