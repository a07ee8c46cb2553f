// The output's rules, checked on what its name holds now.
#include "output/output_target.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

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

// The folder by its full name, for messages: "." says nothing to a user who
// started the program from a menu.
std::string FullName(const std::string& folder) {
  std::error_code error;
  std::string full = fs::absolute(folder, error).lexically_normal().string();
  if (error) return folder;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

// Why a link cannot be followed, in words: a loop, a name that grows too long,
// or a link to nothing (writing it would replace the link, not what it was meant
// to name).
std::string WhyNotFollowed(const std::string& path, int error) {
  if (error == ELOOP) return path + " is a link in a loop of links";
  std::error_code ignored;
  const std::string names = fs::read_symlink(path, ignored).string();
  if (error == ENAMETOOLONG) return path + " is a link to " + names + ", and the name it leads to is too long";
  if (error == ENOENT) return path + " is a link to " + names + ", which does not exist";
  return path + " is a link to " + names + ", which cannot be reached: " + std::strerror(error);
}

// A link is followed to the file it finally names.
std::variant<Refusal, OutputTarget> FollowLinks(const std::string& path) {
  OutputTarget target{path, path, FolderOf(path)};
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return target;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Refusal(kOutputNotWritten, WhyNotFollowed(path, errno));
  target.path = resolved;
  std::free(resolved);
  target.folder = FolderOf(target.path);
  return target;
}

// Where a file system hides identity (an overlay mount shows the same file under
// another device and inode in its upper and lower folders), a file of the opened
// map's length, modification time and bytes is taken for the opened map.
bool LooksLikeTheOpenedMap(const std::string& output, const struct stat& file, const std::string& openedMap) {
  struct stat opened {};
  if (openedMap.empty() || ::stat(openedMap.c_str(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  if (opened.st_size != file.st_size || opened.st_mtim.tv_sec != file.st_mtim.tv_sec ||
      opened.st_mtim.tv_nsec != file.st_mtim.tv_nsec) {
    return false;
  }
  const int a = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int b = ::open(openedMap.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  bool same = a >= 0 && b >= 0;
  std::vector<char> x(std::size_t{1} << 16), y(x.size());
  for (off_t at = 0; same && at < file.st_size;) {
    const ssize_t n = ::pread(a, x.data(), x.size(), at);
    const ssize_t m = n > 0 ? ::pread(b, y.data(), static_cast<std::size_t>(n), at) : -1;
    same = n > 0 && m == n && std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) == 0;
    at += n > 0 ? n : 0;
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return same;
}

// The folder must take a new file: the test is to make an unnamed one there, which
// nothing ever sees; where nothing may be made at all, the folder's mode and mount.
std::optional<Refusal> CheckFolderTakesAFile(const OutputTarget& target, OutputCheck check) {
#ifdef O_TMPFILE
  const int probe =
      check == OutputCheck::MakeNothing ? -1 : ::open(target.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    return std::nullopt;
  }
  if (check != OutputCheck::MakeNothing && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return NotWritten(FullName(target.folder), errno);
  }
#endif
  if (::access(target.folder.c_str(), W_OK | X_OK) != 0) return NotWritten(FullName(target.folder), errno);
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

std::optional<std::string> FolderTakingNoFile(const std::string& outputPath) {
  const auto followed = FollowLinks(outputPath);
  const std::string folder =
      std::holds_alternative<OutputTarget>(followed) ? std::get<OutputTarget>(followed).folder : FolderOf(outputPath);
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0) {
    return std::nullopt;
  }
  return FullName(folder);
}

// The system's reason; with the limit where too many files are open.
std::string ErrorText(int error) {
  std::string text = std::strerror(error);
  struct rlimit limit {};
  if (error == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    text += " (the limit is " + std::to_string(limit.rlim_cur) + ")";
  }
  return text;
}

Refusal NotWritten(int error) { return Refusal(kOutputNotWritten, error != 0 ? ErrorText(error) : std::string()); }

Refusal NotWritten(const std::string& where, int error) {
  return Refusal(kOutputNotWritten, where + ": " + ErrorText(error));
}

std::optional<Refusal> CheckFileSizeLimit(std::int64_t needed) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto allowed = static_cast<std::int64_t>(limit.rlim_cur);
  if (needed <= allowed) return std::nullopt;
  return Refusal(kOutputNotWritten, "the file-size limit allows " + std::to_string(allowed) + " bytes; the map needs " +
                                        std::to_string(needed));
}

namespace {

// The output names the opened map, by its own name or by another (a link, a hard
// link, a second mount of it).
Refusal IsTheOpenedMap(const std::string& given, const std::string& openedMap) {
  return Refusal(kOutputIsOpenedMap, given == openedMap ? given + " is the opened map, which is never written"
                                                        : given + " is the opened map " + openedMap +
                                                              " by another name, and the opened map is never written");
}

}  // namespace

std::variant<Refusal, OutputTarget> CheckOutputMap(const std::string& path, const InputFiles& inputs,
                                                   ExistingOutput existing, OutputCheck check) {
  auto followed = FollowLinks(path);
  if (auto* refusal = std::get_if<Refusal>(&followed)) return *refusal;
  OutputTarget target = std::get<OutputTarget>(followed);
  if (IsInput(target.path, inputs.openedMap)) return IsTheOpenedMap(path, inputs.openedMap);
  for (const auto& input : inputs.others) {
    if (IsInput(target.path, input)) return Refusal(kOutputIsAnInput);
  }
  // Only a regular file is ever replaced: never a folder, a device, a FIFO or a socket.
  struct stat file {};
  if (::stat(target.path.c_str(), &file) == 0) {
    if (S_ISDIR(file.st_mode)) return NotWritten(target.path, EISDIR);
    if (!S_ISREG(file.st_mode)) return Refusal(kOutputNotWritten, target.path + " is not a regular file");
    if (LooksLikeTheOpenedMap(target.path, file, inputs.openedMap)) return IsTheOpenedMap(path, inputs.openedMap);
    if (existing == ExistingOutput::Refuse) return Refusal(kOutputExists, target.path + " exists");
    target.exists = true;
    target.device = file.st_dev;
    target.inode = file.st_ino;
    if (auto refusal = CheckMayReplace(target, file)) return *refusal;
  } else if (errno != ENOENT) {
    return NotWritten(target.path, errno);
  }
  if (auto refusal = CheckFolderTakesAFile(target, check)) return *refusal;
  return target;
}

}  // namespace quillmark
