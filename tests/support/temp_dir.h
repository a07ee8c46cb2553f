// A folder of its own for each test, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/map_builder.h"

namespace quillmark::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmark-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    WriteFile(File(name), bytes);
    return File(name);
  }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);

// A file system of `kilobytes` mounted on a folder for as long as it lives (tmpfs,
// where the process may mount: root); made() is false elsewhere.
class SmallFileSystem {
 public:
  SmallFileSystem(std::string folder, int kilobytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool made() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// Makes a folder refuse new files for as long as it lives: a read-only bind mount
// where the process may mount (root), else no write permission for its owner.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool made() const { return mounted_ || changedMode_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  bool changedMode_ = false;
};

}  // namespace quillmark::testing
