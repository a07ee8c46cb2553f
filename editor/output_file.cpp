// The atomic output write. The map goes into an unnamed file in the target's folder
// (O_TMPFILE), is flushed, gets a short temporary name and is renamed over the
// target, and then the folder is flushed so the new name survives a power cut.
// Until the link, an interrupted write leaves nothing behind whatever kills it;
// the temporary name, and the named file where the file system has no unnamed
// files, are removed on SIGINT, SIGTERM and SIGHUP.
#include "editor/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace quillmark {
namespace {

namespace fs = std::filesystem;

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary name of the write in progress, for the signal handler alone.
char pendingName[PATH_MAX + 1];
volatile std::sig_atomic_t pendingNamed = 0;

extern "C" void RemovePendingAndEnd(int signal) {
  if (pendingNamed) ::unlink(pendingName);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The handlers are in place only while a write is in progress.
class PendingName {
 public:
  PendingName() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndEnd;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) ::sigaction(kCleanedSignals[i], &action, &saved_[i]);
  }
  ~PendingName() {
    Clear();
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) ::sigaction(kCleanedSignals[i], &saved_[i], nullptr);
  }
  PendingName(const PendingName&) = delete;
  PendingName& operator=(const PendingName&) = delete;

  bool Set(const std::string& name) {
    if (name.size() > PATH_MAX) return false;
    pendingNamed = 0;
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    pendingNamed = 1;
    return true;
  }
  void Clear() { pendingNamed = 0; }

  // Holds the signals back while a name comes into being and is handed over.
  class Held {
   public:
    Held() {
      sigset_t set;
      sigemptyset(&set);
      for (const int signal : kCleanedSignals) sigaddset(&set, signal);
      ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~Held() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    sigset_t saved_{};
  };

 private:
  std::array<struct sigaction, std::size(kCleanedSignals)> saved_{};
};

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

// A short name, so that any output name the file system takes leaves room for it.
std::string TemporaryName(const std::string& folder) {
  static std::mt19937 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + "/.qm";
  for (int i = 0; i < 6; ++i) name += kLetters[generator() % (sizeof(kLetters) - 1)];
  return name;
}

bool IsInput(const fs::path& output, const std::string& input) {
  std::error_code error;
  return !input.empty() && fs::equivalent(output, input, error);
}

struct OpenedOutput {
  int fd = -1;
  bool unnamed = false;  // an O_TMPFILE file, with no name until it is linked
  std::string name;      // its temporary name once it has one
};

// An unnamed file where the file system has them, else a named one in the folder.
OpenedOutput OpenOutput(const std::string& folder, PendingName& pending) {
  OpenedOutput out;
#ifdef O_TMPFILE
  out.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (out.fd >= 0) {
    out.unnamed = true;
    return out;
  }
#endif
  // The name is handed to the signal handler only once it is ours.
  const PendingName::Held held;
  for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
    out.name = TemporaryName(folder);
    out.fd = ::open(out.name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666 & ~CurrentUmask());
    if (out.fd < 0 && errno != EEXIST) break;
  }
  if (out.fd < 0) {
    out.name.clear();
  } else if (!pending.Set(out.name)) {
    ::close(out.fd);
    ::unlink(out.name.c_str());
    out = OpenedOutput{};
  }
  return out;
}

// Gives an unnamed file its temporary name, through its /proc entry.
bool LinkOutput(OpenedOutput& out, const std::string& folder, PendingName& pending) {
  const std::string self = "/proc/self/fd/" + std::to_string(out.fd);
  const PendingName::Held held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.name = TemporaryName(folder);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, out.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return pending.Set(out.name);
    }
    if (errno != EEXIST) break;
  }
  out.name.clear();
  return false;
}

void FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
                                      const InputFiles& inputs, const WriteAllFn& writeAll) {
  if (size < 0 || size > image.size()) return Refusal(kOutputNotWritten);
  const fs::path output(path);
  if (IsInput(output, inputs.openedMap)) return Refusal(kOutputIsOpenedMap);
  for (const auto& input : inputs.others) {
    if (IsInput(output, input)) return Refusal(kOutputIsAnInput);
  }
  // Only a regular file is ever replaced: never a folder, a device, a FIFO or a socket.
  std::error_code error;
  const fs::file_status status = fs::status(output, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return fs::is_directory(status) ? NotWritten(EISDIR) : Refusal(kOutputNotWritten, "not a regular file");
  }
  const std::string folder = output.has_parent_path() ? output.parent_path().string() : std::string(".");

  PendingName pending;
  OpenedOutput out = OpenOutput(folder, pending);
  if (out.fd < 0) return NotWritten(errno);
  errno = 0;
  bool written = writeAll(out.fd, image.data(), size) && ::fdatasync(out.fd) == 0;
  if (written && out.unnamed) written = LinkOutput(out, folder, pending);
  int failure = errno;
  if (::close(out.fd) != 0 && written) written = false, failure = errno;
  if (written && ::rename(out.name.c_str(), path.c_str()) != 0) written = false, failure = errno;
  if (!written) {
    if (!out.name.empty()) ::unlink(out.name.c_str());
    return NotWritten(failure);
  }
  pending.Clear();
  FlushFolder(folder);
  return std::nullopt;
}

}  // namespace quillmark
