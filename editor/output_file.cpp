// The atomic output write. The map goes into an unnamed file in the target's folder
// (O_TMPFILE) and is flushed. A new output is linked straight to its name; one that
// replaces a file gets a short temporary name and is renamed over it. Then the
// folder is flushed so the new name survives a power cut. Until the link, an
// interrupted write leaves nothing behind whatever kills it; the temporary name,
// and the named file where the file system has no unnamed files, are removed on
// SIGINT, SIGTERM and SIGHUP, unless the user chose to ignore the signal.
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
#include <cstdlib>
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
  // A signal the user chose to ignore (nohup, trap '' INT) stays ignored.
  PendingName() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndEnd;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
      struct sigaction current {};
      installed_[i] = ::sigaction(kCleanedSignals[i], nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
                      ::sigaction(kCleanedSignals[i], &action, &saved_[i]) == 0;
    }
  }
  ~PendingName() {
    Clear();
    for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
      if (installed_[i]) ::sigaction(kCleanedSignals[i], &saved_[i], nullptr);
    }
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
  std::array<bool, std::size(kCleanedSignals)> installed_{};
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

Refusal NotWritten(const std::string& where, int error) {
  return Refusal(kOutputNotWritten, where + ": " + std::strerror(error));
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

std::string FolderOf(const std::string& path) {
  const fs::path output(path);
  return output.has_parent_path() ? output.parent_path().string() : std::string(".");
}

// A link is followed to the file it finally names; one that names nothing is
// refused, since writing it would replace the link, not what it was meant to name.
std::variant<Refusal, OutputTarget> FollowLinks(const std::string& path) {
  OutputTarget target{path, FolderOf(path), false};
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return target;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    const int error = errno;
    std::error_code ignored;
    const std::string names = fs::read_symlink(path, ignored).string();
    return Refusal(kOutputNotWritten, path + " is a link to " + names + ", which " +
                                          (error == ENOENT ? std::string("does not exist") : std::strerror(error)));
  }
  target.path = resolved;
  std::free(resolved);
  target.folder = FolderOf(target.path);
  return target;
}

// The folder must take a new file: the test is to make an unnamed one there.
std::optional<Refusal> CheckFolderTakesAFile(const OutputTarget& target) {
#ifdef O_TMPFILE
  const int probe = ::open(target.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    return std::nullopt;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return NotWritten(target.folder, errno);
#endif
  if (::access(target.folder.c_str(), W_OK | X_OK) != 0) return NotWritten(target.folder, errno);
  return std::nullopt;
}

// In a folder with the sticky bit (such as /tmp) only the owner of a file, or of
// the folder, may replace it.
std::optional<Refusal> CheckMayReplace(const OutputTarget& target, const struct stat& file) {
  struct stat folder {};
  if (::stat(target.folder.c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return std::nullopt;
  const uid_t self = ::geteuid();
  if (self == 0 || file.st_uid == self || folder.st_uid == self) return std::nullopt;
  return NotWritten(target.path, EPERM);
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

std::string SelfLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives an unnamed file its temporary name, through its /proc entry.
bool LinkToTemporaryName(OpenedOutput& out, const std::string& folder, PendingName& pending) {
  const PendingName::Held held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.name = TemporaryName(folder);
    if (::linkat(AT_FDCWD, SelfLink(out.fd).c_str(), AT_FDCWD, out.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return pending.Set(out.name);
    }
    if (errno != EEXIST) break;
  }
  out.name.clear();
  return false;
}

// The replaced file's mode, and its owner and group where this process may set
// them (a user may give the file a group of their own, root any owner).
void KeepModeAndOwner(int fd, const std::string& replaced) {
  struct stat old {};
  if (::stat(replaced.c_str(), &old) != 0) return;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  (void)::fchmod(fd, old.st_mode & 07777);
}

bool FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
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

std::variant<Refusal, OutputTarget> CheckOutputMap(const std::string& path, const InputFiles& inputs) {
  auto followed = FollowLinks(path);
  if (auto* refusal = std::get_if<Refusal>(&followed)) return *refusal;
  OutputTarget target = std::get<OutputTarget>(followed);
  if (IsInput(target.path, inputs.openedMap)) return Refusal(kOutputIsOpenedMap);
  for (const auto& input : inputs.others) {
    if (IsInput(target.path, input)) return Refusal(kOutputIsAnInput);
  }
  // Only a regular file is ever replaced: never a folder, a device, a FIFO or a socket.
  struct stat file {};
  if (::stat(target.path.c_str(), &file) == 0) {
    if (S_ISDIR(file.st_mode)) return NotWritten(EISDIR);
    if (!S_ISREG(file.st_mode)) return Refusal(kOutputNotWritten, "not a regular file");
    target.exists = true;
    if (auto refusal = CheckMayReplace(target, file)) return *refusal;
  } else if (errno != ENOENT) {
    return NotWritten(target.path, errno);
  }
  if (auto refusal = CheckFolderTakesAFile(target)) return *refusal;
  return target;
}

std::optional<Refusal> WriteOutputMap(const ByteImage& image, std::int64_t size, const std::string& path,
                                      const InputFiles& inputs, const WriteAllFn& writeAll) {
  if (size < 0 || size > image.size()) return Refusal(kOutputNotWritten);
  const auto checked = CheckOutputMap(path, inputs);
  if (const auto* refusal = std::get_if<Refusal>(&checked)) return *refusal;
  const OutputTarget& target = std::get<OutputTarget>(checked);

  PendingName pending;
  OpenedOutput out = OpenOutput(target.folder, pending);
  if (out.fd < 0) return NotWritten(errno);
  errno = 0;
  bool written = writeAll(out.fd, image.data(), size) && ::fdatasync(out.fd) == 0;
  bool named = false;
  if (written && target.exists) KeepModeAndOwner(out.fd, target.path);
  if (written && out.unnamed && !target.exists) {
    // A new output takes its name at once: no temporary name is ever left behind.
    named = ::linkat(AT_FDCWD, SelfLink(out.fd).c_str(), AT_FDCWD, target.path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!named && errno != EEXIST) written = false;
  }
  if (written && !named && out.unnamed) written = LinkToTemporaryName(out, target.folder, pending);
  int failure = errno;
  if (::close(out.fd) != 0 && written) written = false, failure = errno;
  if (written && !named && ::rename(out.name.c_str(), target.path.c_str()) != 0) written = false, failure = errno;
  if (!written) {
    if (!out.name.empty()) ::unlink(out.name.c_str());
    return NotWritten(failure);
  }
  pending.Clear();
  if (!FlushFolder(target.folder)) {
    return Refusal(kOutputNotWritten, "the map was written to " + target.path +
                                          ", but its name may not survive a power cut: " + std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace quillmark
