// Writing the output map: to a temporary file in the target's folder, flushed to
// disk, then renamed over the target, so a failed write leaves nothing half done.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mapimage/byte_image.h"
#include "mapimage/refusal.h"

namespace quillmark {

// Writes all of `size` bytes to the descriptor; false on any failure. Tests put a
// failing one in its place.
using WriteAllFn = std::function<bool(int fd, const std::uint8_t* bytes, std::int64_t size)>;
bool WriteAllToDescriptor(int fd, const std::uint8_t* bytes, std::int64_t size);

inline constexpr char kOutputNotWritten[] = "The Output Map Could Not Be Written";
inline constexpr char kOutputIsOpenedMap[] = "The Output Map Must Not Be the Opened Map";

// Writes the first `size` bytes of the image to `path`. The file `openedMapPath`
// (the map the user opened) is never written: naming it as the output is refused.
// A failed write gives the system's reason where there is one.
std::optional<Refusal> WriteOutputMap(const ByteImage& image, std::int64_t size, const std::string& path,
                                          const std::string& openedMapPath,
                                          const WriteAllFn& writeAll = WriteAllToDescriptor);

}  // namespace quillmark
