// Reading a map where it lies.
#include "mapimage/map_bytes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "mapimage/little_endian.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

// Serves byte ranges from a file descriptor, or from other bytes followed by zeros, and builds
// small readers and scans on that. The readers and scans all go through the virtual Read, whose
// versions here check the range first and then fill the whole request or fail. Scans reuse one
// buffer of at most kPiece bytes, so their memory does not grow with the range. A failed pread
// leaves its reason in lastReadError, so WhyUnread must be asked on the same thread, before
// another failure replaces it.
constexpr std::int64_t kPiece = std::int64_t{256} << 10;

// The system's reason for this thread's last failed read of a file; 0 for one
// that found the end of the file first.
thread_local int lastReadError = 0;

}  // namespace

void ForgetReadError() { lastReadError = 0; }

std::optional<std::uint8_t> MapBytes::ReadByte(std::int64_t position) const {
  std::uint8_t byte = 0;
  if (!Read(position, 1, &byte)) return std::nullopt;
  return byte;
}

std::optional<std::int64_t> MapBytes::ReadUInt32(std::int64_t position) const {
  std::uint8_t p[4];
  if (!Read(position, 4, p)) return std::nullopt;
  return little_endian::Read32(p);
}

std::optional<std::int64_t> MapBytes::ReadUInt16(std::int64_t position) const {
  std::uint8_t p[2];
  if (!Read(position, 2, p)) return std::nullopt;
  return little_endian::Read16(p);
}

std::optional<std::vector<std::uint8_t>> MapBytes::ReadBytes(std::int64_t position, std::int64_t count) const {
  // Checked before the allocation, so an oversized count taken from a malformed map claims no
  // memory. A count of 0 inside the bytes gives an empty vector, not a missing value.
  if (!Contains(position, count)) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  if (count > 0 && !Read(position, count, bytes.data())) return std::nullopt;
  return bytes;
}

std::variant<Refusal, std::shared_ptr<FileBytes>> FileBytes::Open(const std::string& path, const char* unreadable) {
  // Without blocking: a FIFO put where the map was is refused below, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return Refusal(unreadable,
                   errno == ELOOP ? path + " is a link in a loop of links" : path + ": " + std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Refusal(unreadable, path + ": not a regular file");
  }
  return std::make_shared<FileBytes>(fd, static_cast<std::int64_t>(status.st_size), true, path);
}

std::optional<FileOnDisk> FileBytes::LookAgain() const {
  if (path_.empty()) return std::nullopt;
  return LookAtFile(path_);
}

FileBytes::~FileBytes() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool FileBytes::Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const {
  if (!Contains(position, count)) return false;
  while (count > 0) {
    // pread may deliver less than asked, hence the loop. It leaves the descriptor's own file
    // offset alone, so reads do not depend on each other's order.
    const ssize_t got = ::pread(fd_, out, static_cast<std::size_t>(count), position);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      lastReadError = got < 0 ? errno : 0;  // 0: a file cut short since it was opened
      return false;
    }
    out += got;
    position += got;
    count -= got;
  }
  return true;
}

std::string FileBytes::WhyUnread(const std::string& otherwise) const {
  struct stat status {};
  // Measured before lastReadError is consulted, because a shortened file makes pread return 0,
  // which sets no errno to report.
  if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_size < size_) {
    return "it was cut short to " + std::to_string(status.st_size) + " bytes since it was opened with " +
           std::to_string(size_);
  }
  if (lastReadError != 0) return std::strerror(lastReadError);
  return otherwise;
}

bool ZeroExtendedBytes::Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const {
  if (!Contains(position, count)) return false;
  // With 100 inner bytes, a read of 20 at 90 takes 10 from them and zeroes 10. At 150 the
  // difference is -50, clamped to 0, so bytes_ is not touched; the same holds when it is null.
  const std::int64_t inner = std::clamp<std::int64_t>((bytes_ ? bytes_->size() : 0) - position, 0, count);
  if (inner > 0 && !bytes_->Read(position, inner, out)) return false;
  std::fill(out + inner, out + count, std::uint8_t{0});
  return true;
}

std::string NotEnoughMemory(const std::string& toDo) {
  std::string text = "there is not enough memory to " + toDo;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    text += " (the address-space limit, ulimit -v, is " + std::to_string(limit.rlim_cur >> 10) + " KiB)";
  }
  return text;
}

FileOnDisk LookAtFile(const std::string& path) {
  FileOnDisk file;
  struct stat status {};
  // ENOENT and ENOTDIR leave error empty, which OpenMapFile reports as a file that does not exist.
  // stat follows links, so a dangling link counts as nothing there.
  if (::stat(path.c_str(), &status) == 0) {
    file.exists = true;
    file.regular = S_ISREG(status.st_mode);
    file.length = static_cast<std::int64_t>(status.st_size);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    file.error = std::strerror(errno);
  }
  return file;
}

namespace {

// The buffer a read of many pieces reads them into: one that the thread keeps, so
// that the index, the names, the fill and the signature of one command are not
// each read into memory mapped and faulted in anew; a read nested in another's
// gets one of its own.
class PieceBuffer {
 public:
  explicit PieceBuffer(std::int64_t size) : kept_(!busy) {
    if (kept_) busy = true;
    std::vector<std::uint8_t>& bytes = kept_ ? kept : own_;
    if (static_cast<std::int64_t>(bytes.size()) < size) bytes.resize(static_cast<std::size_t>(size));
  }
  ~PieceBuffer() {
    if (kept_) busy = false;
  }
  PieceBuffer(const PieceBuffer&) = delete;
  PieceBuffer& operator=(const PieceBuffer&) = delete;
  std::uint8_t* data() { return (kept_ ? kept : own_).data(); }

 private:
  static thread_local std::vector<std::uint8_t> kept;
  static thread_local bool busy;
  bool kept_;
  std::vector<std::uint8_t> own_;
};

thread_local std::vector<std::uint8_t> PieceBuffer::kept;
thread_local bool PieceBuffer::busy = false;

}  // namespace

bool ForEachPiece(const MapBytes& bytes, std::int64_t from, std::int64_t to,
                  const std::function<bool(std::int64_t, const std::uint8_t*, std::int64_t)>& take) {
  if (to <= from) return true;
  const std::int64_t size = std::min(kPiece, to - from);
  PieceBuffer piece(size);
  for (std::int64_t at = from; at < to;) {
    const std::int64_t count = std::min(size, to - at);
    if (!bytes.Read(at, count, piece.data()) || !take(at, piece.data(), count)) return false;
    at += count;
  }
  return true;
}

std::optional<std::int64_t> MeasureTrailingFill(const MapBytes& bytes, std::int64_t end) {
  // From end - 3 downwards, a piece at a time, to the first byte that is no fill.
  // The fill is most often a few kilobytes: the pieces start small and grow.
  std::int64_t top = std::min(end - 3, bytes.size() - 1) + 1;  // the examined bytes lie below top
  PieceBuffer piece(std::clamp<std::int64_t>(top, 0, kPiece));
  for (std::int64_t size = 4096; top > 0; size = std::min(2 * size, kPiece)) {
    const std::int64_t count = std::min(size, top);
    if (!bytes.Read(top - count, count, piece.data())) return std::nullopt;
    for (std::int64_t i = count - 1; i >= 0; --i) {
      if (piece.data()[i] != map_format::kFillByte) return end - (top - count + i + 1);
    }
    top -= count;
  }
  return std::nullopt;
}

namespace {

// The first byte in [from, to) that is not zero. Rooms of zeros run to tens of
// kilobytes, and a search of one after each chunk added in place would read them a
// byte at a time: 64 bytes are looked at together, as eight words, until a block
// holds a byte that is not zero.
const std::uint8_t* FirstUsedByte(const std::uint8_t* from, const std::uint8_t* to) {
  constexpr std::ptrdiff_t kBlock = 64;
  for (; to - from >= kBlock; from += kBlock) {
    std::uint64_t words[kBlock / 8];
    std::memcpy(words, from, kBlock);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    if (any != 0) break;
  }
  return std::find_if(from, to, [](std::uint8_t b) { return b != 0; });
}

}  // namespace

std::int64_t FirstNonZero(const MapBytes& bytes, std::int64_t from, std::int64_t to) {
  std::int64_t found = to;
  const bool read = ForEachPiece(bytes, from, to, [&](std::int64_t at, const std::uint8_t* piece, std::int64_t count) {
    const auto* used = FirstUsedByte(piece, piece + count);
    if (used == piece + count) return true;
    found = at + (used - piece);
    return false;
  });
  (void)read;  // a failed read ends the search where it failed: nothing beyond counts as free
  return found == to && !read ? from : found;
}

}  // namespace quillmark
