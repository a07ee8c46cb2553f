// Writing the output map: to a temporary file in the target's folder, flushed to
// disk, then renamed over the target, so a failed write leaves nothing half done.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mapimage/byte_image.h"
#include "mapimage/refusal.h"

namespace quillmark {

// Writes all of `size` bytes to the descriptor; false on any failure. Tests put a
// failing one in its place.
using WriteAllFn = std::function<bool(int fd, const std::uint8_t* bytes, std::int64_t size)>;
bool WriteAllToDescriptor(int fd, const std::uint8_t* bytes, std::int64_t size);

inline constexpr char kOutputNotWritten[] = "The Output Map Could Not Be Written";
inline constexpr char kOutputIsOpenedMap[] = "The Output Map Must Not Be the Opened Map";
inline constexpr char kOutputIsAnInput[] = "The Output Map Must Not Be the Other Map or the Template File";

// The files a request reads: none of them is ever written.
struct InputFiles {
  InputFiles(std::string openedMap_, std::vector<std::string> others_ = {})
      : openedMap(std::move(openedMap_)), others(std::move(others_)) {}
  std::string openedMap;
  std::vector<std::string> others;  // the other map, the template file
};

// Writes the first `size` bytes of the image to `path`, atomically. An output that
// names an input (by any spelling, link or hard link) is refused, and so is one
// that exists but is not a regular file. A failed write leaves no file behind and
// gives the system's reason where there is one.
std::optional<Refusal> WriteOutputMap(const ByteImage& image, std::int64_t size, const std::string& path,
                                      const InputFiles& inputs, const WriteAllFn& writeAll = WriteAllToDescriptor);

}  // namespace quillmark
