// Writing the output map: to an unnamed file in the target's folder, flushed to
// disk, then named, so a failed write leaves nothing half done. Everything the
// write will refuse can be asked beforehand, so that nothing the user confirmed
// fails for a reason known before the question.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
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
  explicit InputFiles(std::string openedMap_, std::vector<std::string> others_ = {})
      : openedMap(std::move(openedMap_)), others(std::move(others_)) {}
  std::string openedMap;
  std::vector<std::string> others;  // the other map, the template file
};

// Where the output goes: a symbolic link is written through, so the file it names
// (following every link) is the one replaced, in its own folder.
struct OutputTarget {
  std::string path;    // the file that is written
  std::string folder;  // its folder, where the unnamed file is made
  bool exists = false;  // a regular file is there and is replaced
};

// Every rule of the write that can be known before it: the output must not name an
// input (by any spelling, link or hard link); a link must name something; what is
// there must be a regular file, not a folder, a device, a FIFO or a socket; and
// the folder must take a new file (it exists, may be written, is not read-only).
std::variant<Refusal, OutputTarget> CheckOutputMap(const std::string& path, const InputFiles& inputs);

// Writes the first `size` bytes of the image to `path`, atomically, after the same
// checks. A replaced file keeps its mode, and its owner where the process may set
// it. A failed write leaves no file behind and gives the system's reason.
std::optional<Refusal> WriteOutputMap(const ByteImage& image, std::int64_t size, const std::string& path,
                                      const InputFiles& inputs, const WriteAllFn& writeAll = WriteAllToDescriptor);

}  // namespace quillmark
