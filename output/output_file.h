// Writing an output file safely: a written map, or a recipe. It is made in an
// unnamed file in the target's folder (for a map, the staged map is copied there
// by the kernel, and every check of the change reads that copy), the bytes are
// written into it, and only then is it flushed to disk and given its name. A
// failed or refused write leaves nothing behind.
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
// What the flush of the output's file must make durable: its bytes (and what
// reading them back needs: fdatasync), or its mode and owner too, where they were
// set after the file was made (fsync). A file made without a replaced one to take
// them from has the mode it was made with, which comes with its data.
enum class FlushOf { Data, DataAndMetadata };

struct FileOps {
  std::function<ssize_t(int fd, const void* bytes, std::size_t count, off_t at)> write;
  // copy_file_range: it may copy fewer bytes than asked, as the kernel may.
  std::function<ssize_t(int in, loff_t* from, int out, loff_t* to, std::size_t count)> copy;
  // The unnamed file in the folder (O_TMPFILE); where it fails as on FAT or a
  // network share, a named temporary file takes its place.
  std::function<int(const std::string& folder)> openUnnamed;
  std::function<bool(int fd, FlushOf what)> flushFile;
  std::function<bool(const std::string& folder)> flushFolder;  // fsync of the folder
  // Called after the flush, just before the name is checked again and given: where
  // tests put something at the output's name, as another program might meanwhile.
  std::function<void()> beforeNaming;
  // Called between that check and the rename of a named output: the moment in which
  // another program may still take the name.
  std::function<void()> beforeRenaming;
  static FileOps System();
};

// The output map's name: the opened map's path with ".map" appended.
std::string OutputMapPath(const std::string& mapPath);

// An output file while it is made: an unnamed file in the target's folder.
class OutputFile {
 public:
  // The checks of CheckOutputMap, then the unnamed file; first the temporary files
  // that writers which are gone left in the folder are removed.
  static std::variant<Refusal, OutputFile> Open(const std::string& path, const InputFiles& inputs,
                                                FileOps ops = FileOps::System(),
                                                ExistingOutput existing = ExistingOutput::Replace);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();  // an output never named is gone

  const OutputTarget& target() const { return target_; }
  std::int64_t length() const { return length_; }
  // The file's bytes as they are now, for the checks and the report to read; a
  // refusal where no descriptor is left to read them with.
  std::variant<Refusal, std::shared_ptr<const MapBytes>> Bytes() const;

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
  // Gives a replaced file's mode, and its owner where the process may set it, to
  // the output, flushes it to disk and gives it its name. The name's rules are
  // checked again on what it holds then: something put there since is refused
  // and left as it is, or, a link or a regular file, handled as if it had been
  // there at the question. A new output is linked straight to its name; a file
  // is replaced atomically; then the folder is flushed.
  [[nodiscard]] std::optional<Refusal> Commit();
  // Whether Commit gave the file its name (its folder's flush may still have failed).
  bool named() const { return named_; }

 private:
  OutputFile(int fd, bool unnamed, std::string name, OutputTarget target, InputFiles inputs, ExistingOutput existing,
             FileOps ops);
  [[nodiscard]] bool WriteAt(std::int64_t at, const std::uint8_t* bytes, std::int64_t count);
  [[nodiscard]] bool CopyWithin(std::int64_t from, std::int64_t at, std::int64_t count);
  // The refusal of a failed write, with the file-size limit where it was that.
  Refusal Failed(int error, std::int64_t needed) const;
  Refusal NotRenamed(int error) const;
  enum class Naming { Done, TakenMeanwhile };
  [[nodiscard]] std::variant<Refusal, Naming> GiveName();

  int fd_ = -1;
  bool unnamed_ = false;  // an O_TMPFILE file, with no name until it is linked
  std::string name_;      // its temporary name, where it has one
  int lock_ = -1;         // holds the writer's lock on the file while it has that name
  OutputTarget target_;
  InputFiles inputs_;
  ExistingOutput existing_;
  FileOps ops_;
  std::int64_t length_ = 0;
  bool named_ = false;
  std::unique_ptr<PendingName> pending_;  // the signal handler's hold on the temporary name
};

}  // namespace quillmark
