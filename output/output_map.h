// Writing the output map. It is made in an unnamed file in the target's folder: the
// staged map is copied there by the kernel, every check of the change reads that
// copy, the changed bytes are written into it, and only then is it flushed to disk
// and given its name. A failed or refused write leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "editor/rebuild.h"
#include "mapimage/map_bytes.h"
#include "mapimage/refusal.h"
#include "output/output_target.h"

namespace quillmark {

class PendingName;

// The system calls of the write that can fail in ways worth testing; tests put
// failing ones in their place.
struct FileOps {
  std::function<ssize_t(int fd, const void* bytes, std::size_t count, off_t at)> write;
  std::function<bool(int fd)> flushFile;                       // fdatasync
  std::function<bool(const std::string& folder)> flushFolder;  // fsync of the folder
  static FileOps System();
};

// The output map while it is made: an unnamed file in the target's folder.
class OutputMap {
 public:
  // The checks of CheckOutputMap, then the unnamed file.
  static std::variant<Refusal, OutputMap> Open(const std::string& path, const InputFiles& inputs,
                                               FileOps ops = FileOps::System());
  OutputMap(OutputMap&& other) noexcept;
  OutputMap& operator=(OutputMap&&) = delete;
  OutputMap(const OutputMap&) = delete;
  ~OutputMap();  // an output never named is gone

  const OutputTarget& target() const { return target_; }
  std::int64_t length() const { return length_; }
  // The file's bytes as they are now, for the checks and the report to read.
  std::shared_ptr<const MapBytes> Bytes() const;

  // The first `length` bytes of the source, copied by the kernel where it can; a
  // source that has fewer is "The Map File Has Changed. Open It Again".
  [[nodiscard]] std::optional<Refusal> CopyFrom(const MapBytes& source, std::int64_t length);
  // Grows the file to `length` bytes of zeros beyond its end, taking the disk space
  // now (and blocks of its own for the copied part, where the file system shares
  // them with the input and can unshare them): a full disk is refused before
  // anything is asked.
  [[nodiscard]] std::optional<Refusal> Reserve(std::int64_t length);
  // The edits, in order, within the reserved length.
  [[nodiscard]] std::optional<Refusal> Apply(const Edits& edits);
  // Stores the signature of the file's bytes in its header.
  [[nodiscard]] std::optional<Refusal> Sign();
  // Flushes the file to disk and gives it its name: a new output is linked straight
  // to it; a replaced file keeps its mode, and its owner where the process may set
  // it, and is replaced atomically; then the folder is flushed.
  [[nodiscard]] std::optional<Refusal> Commit();

 private:
  OutputMap(int fd, bool unnamed, std::string name, OutputTarget target, FileOps ops);
  [[nodiscard]] bool WriteAt(std::int64_t at, const std::uint8_t* bytes, std::int64_t count);
  [[nodiscard]] bool CopyWithin(std::int64_t from, std::int64_t at, std::int64_t count);

  int fd_ = -1;
  bool unnamed_ = false;  // an O_TMPFILE file, with no name until it is linked
  std::string name_;      // its temporary name, where it has one
  OutputTarget target_;
  FileOps ops_;
  std::int64_t length_ = 0;
  std::unique_ptr<PendingName> pending_;  // the signal handler's hold on the temporary name
};

}  // namespace quillmark
