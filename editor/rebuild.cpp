// Making the edits of a rebuild.
#include "editor/rebuild.h"

namespace quillmark {

Edit CopyEdit(std::int64_t from, std::int64_t at, std::int64_t count) { return CopyBytes{from, at, count}; }

Edit RepeatEdit(std::int64_t at, std::vector<std::uint8_t> bytes, std::int64_t times) {
  return RepeatBytes{at, std::move(bytes), times};
}

Edit FillEdit(std::int64_t at, std::int64_t count, std::uint8_t value) { return FillBytes{at, count, value}; }

Edit Write32Edit(std::int64_t at, std::int64_t value) { return Write32{at, value}; }

std::int64_t WrittenAt(const Edit& edit) {
  return std::visit([](const auto& kind) { return kind.at; }, edit);
}

std::int64_t WrittenCount(const Edit& edit) {
  struct Count {
    std::int64_t operator()(const CopyBytes& copy) const { return copy.count; }
    std::int64_t operator()(const RepeatBytes& repeat) const {
      return static_cast<std::int64_t>(repeat.bytes.size()) * repeat.times;
    }
    std::int64_t operator()(const FillBytes& fill) const { return fill.count; }
    std::int64_t operator()(const Write32&) const { return 4; }
  };
  return std::visit(Count{}, edit);
}

}  // namespace quillmark
