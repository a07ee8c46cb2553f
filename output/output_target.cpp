// The output's rules, checked on what its name holds now.
#include "output/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace quillmark {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

Refusal NotWritten(int error) { return Refusal(kOutputNotWritten, error != 0 ? std::strerror(error) : std::string()); }

Refusal NotWritten(const std::string& where, int error) {
  return Refusal(kOutputNotWritten, where + ": " + std::strerror(error));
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

}  // namespace quillmark
