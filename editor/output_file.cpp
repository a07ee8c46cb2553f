// The atomic output write.
#include "editor/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace quillmark {
namespace {

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool WriteSlice(int fd, const std::uint8_t* bytes, std::int64_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, static_cast<std::size_t>(size));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

// Only a hint: a file system without it still gets the full fdatasync.
void StartWriteback(int fd, std::int64_t offset, std::int64_t size) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)size;
#endif
}

Refusal NotWritten(int error) {
  return Refusal(kOutputNotWritten, error != 0 ? std::strerror(error) : std::string());
}

}  // namespace

bool WriteAllToDescriptor(int fd, const std::uint8_t* bytes, std::int64_t size) {
  // Writes in slices and asks the kernel to start writing each slice back at
  // once, so the disk works while the rest is still copied; the fdatasync that
  // follows then waits only for the tail instead of the whole map.
  constexpr std::int64_t kSlice = std::int64_t{8} << 20;
  std::int64_t offset = 0;
  while (offset < size) {
    const std::int64_t slice = std::min(kSlice, size - offset);
    if (!WriteSlice(fd, bytes + offset, slice)) return false;
    StartWriteback(fd, offset, slice);
    offset += slice;
  }
  return true;
}

std::optional<Refusal> WriteOutputMap(const ByteImage& image, std::int64_t size, const std::string& path,
                                      const std::string& openedMapPath, const WriteAllFn& writeAll) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (size < 0 || size > image.size()) return Refusal(kOutputNotWritten);
  if (fs::equivalent(path, openedMapPath, error)) return Refusal(kOutputIsOpenedMap);
  if (fs::is_directory(path, error)) return NotWritten(EISDIR);

  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return NotWritten(errno);
  const std::string temporary(name.data());
  errno = 0;
  bool written = ::fchmod(fd, 0666 & ~CurrentUmask()) == 0 && writeAll(fd, image.data(), size) &&
                 ::fdatasync(fd) == 0;
  int failure = errno;
  if (::close(fd) != 0 && written) written = false, failure = errno;
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = false, failure = errno;
  if (!written) {
    ::unlink(temporary.c_str());
    return NotWritten(failure);
  }
  return std::nullopt;
}

}  // namespace quillmark
