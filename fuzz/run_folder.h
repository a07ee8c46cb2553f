// The folder of a fuzz run's files, in memory where the machine has /dev/shm,
// made at the first call and removed when the run ends. A run that crashed or was
// killed leaves its folder: those of processes gone are removed at the next start.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillmark::fuzzing {

inline char folderToRemove[256];

extern "C" inline void RemoveRunFolder() {
  std::error_code error;
  std::filesystem::remove_all(folderToRemove, error);
}

inline void RemoveFoldersOfGoneRuns(const std::filesystem::path& base, const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix + "-", 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size() + 1, nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
}

// The PID in ten digits, for the name of a run's file or folder. The length of
// every path a target builds on such a name reaches its coverage (a string grows
// or not as its length says), so it must not change with the PID.
inline std::string PidText() {
  char text[16];
  std::snprintf(text, sizeof text, "%010ld", static_cast<long>(::getpid()));
  return text;
}

// PREFIX-PID under /dev/shm or the temporary folder.
inline const std::filesystem::path& RunFolder(const char* prefix) {
  static const std::filesystem::path folder = [prefix] {
    namespace fs = std::filesystem;
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    RemoveFoldersOfGoneRuns(base, prefix);
    fs::path made = base / (std::string(prefix) + "-" + PidText());
    fs::create_directories(made);
    std::snprintf(folderToRemove, sizeof folderToRemove, "%s", made.c_str());
    std::atexit(RemoveRunFolder);
    return made;
  }();
  return folder;
}

}  // namespace quillmark::fuzzing
