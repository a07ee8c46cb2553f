// The output write. The map is made in an unnamed file in the target's folder
// (O_TMPFILE) and flushed. A new output is linked straight to its name; one that
// replaces a file gets a short temporary name and is renamed over it. Then the
// folder is flushed so the new name survives a power cut. Until the link, an
// interrupted write leaves nothing behind whatever kills it; the temporary name,
// and the named file where the file system has no unnamed files, are removed by
// the handlers of output/pending_name.h.
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "editor/staging.h"
#include "mapimage/little_endian.h"
#include "mapimage/map_format.h"
#include "mapimage/signature.h"
#include "output/pending_name.h"

namespace quillmark {
namespace {

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string SelfLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The replaced file's mode, and its owner and group where this process may set
// them (a user may give the file a group of their own, root any owner).
void KeepModeAndOwner(int fd, const std::string& replaced) {
  struct stat old {};
  if (::stat(replaced.c_str(), &old) != 0) return;
  // Where neither may be set, the file keeps this user's own.
  const bool owned = ::fchown(fd, old.st_uid, old.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  static_cast<void>(owned);
  (void)::fchmod(fd, old.st_mode & 07777);
}

bool SameFile(const OutputTarget& a, const OutputTarget& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

bool FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

constexpr std::int64_t kPiece = std::int64_t{1} << 20;

}  // namespace

FileOps FileOps::System() {
  FileOps ops;
  ops.write = [](int fd, const void* bytes, std::size_t count, off_t at) { return ::pwrite(fd, bytes, count, at); };
  ops.copy = [](int in, loff_t* from, int out, loff_t* to, std::size_t count) {
    return ::copy_file_range(in, from, out, to, count, 0);
  };
  ops.openUnnamed = [](const std::string& folder) {
#ifdef O_TMPFILE
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
    errno = EOPNOTSUPP;
    return -1;
#endif
  };
  ops.flushFile = [](int fd, FlushOf what) { return (what == FlushOf::Data ? ::fdatasync(fd) : ::fsync(fd)) == 0; };
  ops.flushFolder = FlushFolder;
  return ops;
}

OutputFile::OutputFile(int fd, bool unnamed, std::string name, OutputTarget target, InputFiles inputs,
                       ExistingOutput existing, FileOps ops)
    : fd_(fd),
      unnamed_(unnamed),
      name_(std::move(name)),
      target_(std::move(target)),
      inputs_(std::move(inputs)),
      existing_(existing),
      ops_(std::move(ops)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      unnamed_(other.unnamed_),
      name_(std::exchange(other.name_, std::string())),
      target_(std::move(other.target_)),
      inputs_(std::move(other.inputs_)),
      existing_(other.existing_),
      ops_(std::move(other.ops_)),
      length_(other.length_),
      named_(other.named_),
      pending_(std::move(other.pending_)) {
  lock_ = std::exchange(other.lock_, -1);
}

Refusal OutputFile::Failed(int error, std::int64_t needed) const {
  if (error == EFBIG) {
    if (auto refusal = CheckFileSizeLimit(needed)) return *refusal;
  }
  return NotWritten(error);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) ::unlink(name_.c_str());
  if (lock_ >= 0) ::close(lock_);
}

std::variant<Refusal, OutputFile> OutputFile::Open(const std::string& path, const InputFiles& inputs, FileOps ops,
                                                   ExistingOutput existing) {
  QUILLMARK_TRY(checked, CheckOutputMap(path, inputs, existing));
  OutputTarget target = checked;
  RemoveLeftTemporaries(target.folder);
  auto pending = std::make_unique<PendingName>();
  // Read and written: the checks read the copy made in it.
  const int unnamed = ops.openUnnamed(target.folder);
  if (unnamed >= 0) {
    OutputFile out(unnamed, true, std::string(), std::move(target), inputs, existing, std::move(ops));
    out.pending_ = std::move(pending);
    return out;
  }
  if (errno == EMFILE || errno == ENFILE) return NotWritten(errno);
  // Where the file system has no unnamed files, a named one in the folder; its name
  // is handed to the signal handler only once it is ours.
  const PendingName::Held held;
  int fd = -1;
  std::string name;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    name = TemporaryName(target.folder);
    fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666 & ~CurrentUmask());
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return NotWritten(target.folder, errno);
  const int lock = HoldWritersLock(fd);
  if (lock < 0 || !pending->Set(name)) {
    const int error = lock < 0 ? errno : ENAMETOOLONG;
    if (lock >= 0) ::close(lock);
    ::close(fd);
    ::unlink(name.c_str());
    return NotWritten(target.folder, error);
  }
  OutputFile out(fd, false, std::move(name), std::move(target), inputs, existing, std::move(ops));
  out.pending_ = std::move(pending);
  out.lock_ = lock;
  return out;
}

// The reader holds a descriptor of its own, so that it never reads a closed or
// reused one, however long it lives.
std::variant<Refusal, std::shared_ptr<const MapBytes>> OutputFile::Bytes() const {
  const int reader = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) return Failed(errno, length_);
  return std::make_shared<FileBytes>(reader, length_, true);
}

bool OutputFile::WriteAt(std::int64_t at, const std::uint8_t* bytes, std::int64_t count) {
  while (count > 0) {
    const ssize_t written = ops_.write(fd_, bytes, static_cast<std::size_t>(count), at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    at += written;
    count -= written;
  }
  return true;
}

std::optional<Refusal> OutputFile::CopyFrom(const MapBytes& source, std::int64_t length) {
  if (source.size() < length) return Refusal(kMapFileChanged, "it has fewer bytes than when it was staged");
  if (auto refusal = CheckFileSizeLimit(length)) return refusal;
  std::int64_t done = 0;
  // The kernel copies from file to file without the bytes passing through here, as
  // many as it takes a call: each short copy is followed by the next.
  if (source.descriptor() >= 0) {
    loff_t in = 0, out = 0;
    while (done < length) {
      const ssize_t copied = ops_.copy(source.descriptor(), &in, fd_, &out, static_cast<std::size_t>(length - done));
      if (copied < 0 && errno == EINTR) continue;
      if (copied < 0 && done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        break;  // not between these files: the plain copy below
      }
      if (copied < 0) return Failed(errno, length);
      if (copied == 0) return Refusal(kMapFileChanged, "it has fewer bytes than when it was staged");
      done += copied;
    }
  }
  int failure = 0;
  const bool copied =
      ForEachPiece(source, done, length, [&](std::int64_t at, const std::uint8_t* piece, std::int64_t n) {
        if (WriteAt(at, piece, n)) return true;
        failure = errno;
        return false;
      });
  if (!copied) {
    return failure != 0 ? Failed(failure, length)
                        : Refusal(kMapFileChanged, source.WhyUnread("it could not be read whole"));
  }
  length_ = length;
  // The disk starts on the copy now, while the checks, the question and the
  // signature run; the flush at the end then waits for little more than the
  // pages that were changed. Only advice: a failure shows at the flush.
  ::sync_file_range(fd_, 0, length, SYNC_FILE_RANGE_WRITE);
  return std::nullopt;
}

std::optional<Refusal> OutputFile::Reserve(std::int64_t length) {
#ifdef FALLOC_FL_UNSHARE_RANGE
  // Where the file system shares the copied blocks with the input (reflinks, as on
  // XFS), a later write into them needs blocks of its own: unsharing takes them now,
  // before the question. File systems that share nothing (ext4) refuse it at once;
  // those that share but cannot unshare (btrfs) may still find the disk full after.
  if (length_ > 0 && ::fallocate(fd_, FALLOC_FL_UNSHARE_RANGE, 0, length_) != 0 && errno != EOPNOTSUPP &&
      errno != EINVAL && errno != ENOSYS) {
    return NotWritten(errno);
  }
#endif
  if (length <= length_) return std::nullopt;
  if (auto refusal = CheckFileSizeLimit(length)) return refusal;
  const int error = ::posix_fallocate(fd_, length_, length - length_);
  if (error != 0) return Failed(error, length);
  length_ = length;
  return std::nullopt;
}

// A copy within the file: by the kernel where source and destination do not
// overlap, otherwise a piece at a time from the front, which is exact for a move
// down (each piece is read before a later one is written over it).
bool OutputFile::CopyWithin(std::int64_t from, std::int64_t at, std::int64_t count) {
  const bool overlap = from < at + count && at < from + count;
  if (overlap && at > from) return false;  // a move up over its own source: never planned
  std::int64_t done = 0;
  if (!overlap) {
    loff_t in = from, out = at;
    while (done < count) {
      const ssize_t copied = ops_.copy(fd_, &in, fd_, &out, static_cast<std::size_t>(count - done));
      if (copied < 0 && errno == EINTR) continue;
      if (copied <= 0) break;  // the pieces below take over
      done += copied;
    }
  }
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(kPiece, std::max<std::int64_t>(count - done, 1))));
  while (done < count) {
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), count - done);
    if (!FileBytes(fd_, length_, false).Read(from + done, n, piece.data()) || !WriteAt(at + done, piece.data(), n)) {
      return false;
    }
    done += n;
  }
  return true;
}

std::optional<Refusal> OutputFile::Apply(const Edits& edits) {
  if (edits.length != length_) return Refusal(kOutputNotWritten, "its room was not reserved");
  for (const Edit& edit : edits.edits) {
    const std::int64_t at = WrittenAt(edit), count = WrittenCount(edit);
    if (count <= 0) continue;
    const auto* copy = std::get_if<CopyBytes>(&edit);
    const bool sourceOutside = copy && (copy->from < 0 || copy->from + count > length_);
    if (at < 0 || at + count > length_ || sourceOutside) {
      return Refusal(kOutputNotWritten, "a change falls outside the map");
    }
    errno = 0;
    bool done = false;
    if (copy) {
      done = CopyWithin(copy->from, at, count);
    } else if (const auto* repeat = std::get_if<RepeatBytes>(&edit)) {
      // As many whole copies as fit in a piece, written again and again.
      const auto size = static_cast<std::int64_t>(repeat->bytes.size());
      const std::int64_t perPiece =
          std::clamp<std::int64_t>(kPiece / std::max<std::int64_t>(size, 1), 1, repeat->times);
      std::vector<std::uint8_t> piece;
      piece.reserve(static_cast<std::size_t>(perPiece * size));
      for (std::int64_t j = 0; j < perPiece; ++j) piece.insert(piece.end(), repeat->bytes.begin(), repeat->bytes.end());
      done = true;
      for (std::int64_t j = 0; j < repeat->times && done; j += perPiece) {
        const std::int64_t copies = std::min(perPiece, repeat->times - j);
        done = WriteAt(at + j * size, piece.data(), copies * size);
      }
    } else if (const auto* fill = std::get_if<FillBytes>(&edit)) {
      const std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(kPiece, count)), fill->value);
      done = true;
      for (std::int64_t j = 0; j < count && done; j += static_cast<std::int64_t>(piece.size())) {
        done =
            WriteAt(at + j, piece.data(), std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), count - j));
      }
    } else {
      const auto bytes = little_endian::Bytes32(std::get<Write32>(edit).value);
      done = WriteAt(at, bytes.data(), 4);
    }
    if (!done) return Failed(errno, length_);
  }
  return std::nullopt;
}

std::optional<Refusal> OutputFile::Sign() {
  if (length_ < map_format::kSignatureField + 4) {
    return Refusal(kOutputNotWritten, "the map is too short to carry a signature");
  }
  const auto signature = ComputeSignatureOrWhy(FileBytes(fd_, length_, false), length_);
  if (const auto* reason = std::get_if<std::string>(&signature)) return Refusal(kOutputNotWritten, *reason);
  const auto bytes = little_endian::Bytes32(std::get<std::uint32_t>(signature));
  if (!WriteAt(map_format::kSignatureField, bytes.data(), 4)) return NotWritten(errno);
  return std::nullopt;
}

// Gives the output its name, on what the name holds now (checked just before):
// linked straight to a new name, or renamed over the file it replaces.
std::variant<Refusal, OutputFile::Naming> OutputFile::GiveName() {
  if (!target_.exists) {
    if (unnamed_) {
      if (::linkat(AT_FDCWD, SelfLink(fd_).c_str(), AT_FDCWD, target_.path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return NotWritten(errno);
        return Naming::Done;
      }
      if (errno == EEXIST) return Naming::TakenMeanwhile;
      return NotWritten(target_.folder, errno);
    }
    // The named file of a folder that has no unnamed ones: renamed, but never over
    // something that came meanwhile.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return NotWritten(errno);
    if (ops_.beforeRenaming) ops_.beforeRenaming();
    if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target_.path.c_str(), RENAME_NOREPLACE) == 0) {
      name_.clear();
      if (lock_ >= 0) ::close(std::exchange(lock_, -1));
      return Naming::Done;
    }
    if (errno == EEXIST) return Naming::TakenMeanwhile;
    if (errno != EINVAL && errno != ENOSYS) return NotRenamed(errno);
  } else if (unnamed_) {
    // Linked to a temporary name first, then renamed over the file it replaces.
    const PendingName::Held held;
    for (int attempt = 0; attempt < 100 && name_.empty(); ++attempt) {
      // The name is handed to the signal handler before it exists: a signal taken
      // in another thread, which the mask does not hold back, still finds it.
      std::string name = TemporaryName(target_.folder);
      if (!pending_->Set(name)) return NotWritten(ENAMETOOLONG);
      if (lock_ < 0) lock_ = HoldWritersLock(fd_);
      if (lock_ < 0) return NotWritten(target_.folder, errno);
      if (::linkat(AT_FDCWD, SelfLink(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name_ = std::move(name);
      } else {
        const int error = errno;
        pending_->Clear();
        if (error != EEXIST) return NotWritten(target_.folder, error);
      }
    }
    if (name_.empty()) return NotWritten(EEXIST);
  }
  if (fd_ >= 0) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return NotWritten(errno);
  }
  if (::rename(name_.c_str(), target_.path.c_str()) != 0) return NotRenamed(errno);
  name_.clear();
  if (lock_ >= 0) ::close(std::exchange(lock_, -1));
  return Naming::Done;
}

// The temporary name gone before it was renamed: another program took it (one that
// cleans a folder of what it thinks left over). The output it would replace stays.
Refusal OutputFile::NotRenamed(int error) const {
  if (error != ENOENT) return NotWritten(target_.folder, error);
  return Refusal(kOutputNotWritten, "its temporary file " + name_ + " was removed by another program before it " +
                                        "could be named " + target_.path + "; " + target_.path + " is as it was");
}

std::optional<Refusal> OutputFile::Commit() {
  // The mode and owner first, so that the flush writes them with the bytes.
  if (target_.exists) KeepModeAndOwner(fd_, target_.path);
  errno = 0;
  if (!ops_.flushFile(fd_, target_.exists ? FlushOf::DataAndMetadata : FlushOf::Data)) return Failed(errno, length_);
  if (ops_.beforeNaming) ops_.beforeNaming();
  // What the name holds is checked again now: a few tries, for names taken in the
  // moment between the check and the link.
  for (int attempt = 0; attempt < 3; ++attempt) {
    QUILLMARK_TRY(target, CheckOutputMap(target_.given, inputs_, existing_));
    if (target.exists && !SameFile(target, target_)) {
      // A file put there since: replaced as if it had been there at the question.
      // A named output was closed before its rename (a share may refuse to rename
      // an open file), so one that lost the race for its name is opened again.
      if (fd_ < 0) fd_ = ::open(name_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd_ < 0) return NotWritten(target_.folder, errno);
      KeepModeAndOwner(fd_, target.path);
      if (!ops_.flushFile(fd_, FlushOf::DataAndMetadata)) return Failed(errno, length_);
    }
    target_ = std::move(target);
    QUILLMARK_TRY(named, GiveName());
    if (named == Naming::TakenMeanwhile) continue;
    named_ = true;
    pending_->Clear();
    if (!ops_.flushFolder(target_.folder)) {
      return Refusal(kOutputNotWritten, "the map was written to " + target_.path +
                                            ", but its name may not survive a power cut: " + std::strerror(errno));
    }
    return std::nullopt;
  }
  return NotWritten(target_.path, EEXIST);
}

std::string OutputMapPath(const std::string& mapPath) { return mapPath + ".map"; }

}  // namespace quillmark
