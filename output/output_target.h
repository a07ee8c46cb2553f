// The output map's name and what it may be: never an input, a device, a FIFO or a
// folder; a link is written through to what it names; what is there is replaced
// only in a folder that takes a new file. Everything the write will refuse about
// its name can be asked before the user is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mapimage/refusal.h"

namespace quillmark {

inline constexpr char kOutputNotWritten[] = "The Output Map Could Not Be Written";
inline constexpr char kOutputIsOpenedMap[] = "The Output Map Must Not Be the Opened Map";
inline constexpr char kOutputIsAnInput[] = "The Output Map Must Not Be the Other Map or the Template File";
inline constexpr char kOutputExists[] = "The Output Map Exists";

// The files a request reads: none of them is ever written.
struct InputFiles {
  explicit InputFiles(std::string openedMap_, std::vector<std::string> others_ = {})
      : openedMap(std::move(openedMap_)), others(std::move(others_)) {}
  std::string openedMap;
  std::vector<std::string> others;  // the other map, the template file
};

// What may become of a file at the output's name: the window replaces it (its
// question says so), quillmark-cli only when it is told to.
enum class ExistingOutput { Replace, Refuse };

// Where the output goes: a symbolic link is written through, so the file it names
// (following every link) is the one replaced, in its own folder.
struct OutputTarget {
  std::string given;    // the name as it was given
  std::string path;     // the file that is written
  std::string folder;   // its folder, where the unnamed file is made
  bool exists = false;  // a regular file is there and is replaced
  // The replaced file, as the device and inode that tell it from one put there since.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Every rule of the write that can be known before it: the output must not name an
// input (by any spelling, link or hard link, or, where the file system hides
// identity, as an overlay mount does, a file of the opened map's length,
// modification time and bytes); a link must name something; what is there must
// be a regular file, not a folder, a device, a FIFO or a socket, and replaced only
// where `existing` allows it; and the folder must take a new file (it exists, may
// be written, is not read-only).
// MakeNothing tells whether the folder takes a file from its mode and mount alone,
// as a dry run must, where the write makes an unnamed file there to see.
enum class OutputCheck { Probe, MakeNothing };
// The output's folder by its full name where no new file can be made in it (no
// write or search permission, or no folder at all); nothing where one can.
std::optional<std::string> FolderTakingNoFile(const std::string& outputPath);

[[nodiscard]] std::variant<Refusal, OutputTarget> CheckOutputMap(const std::string& path, const InputFiles& inputs,
                                                                 ExistingOutput existing = ExistingOutput::Replace,
                                                                 OutputCheck check = OutputCheck::Probe);

// A map of `needed` bytes past the process's file-size limit (ulimit -f) is
// refused, with the limit.
[[nodiscard]] std::optional<Refusal> CheckFileSizeLimit(std::int64_t needed);

// "The Output Map Could Not Be Written" with the system's reason, and where.
Refusal NotWritten(int error);
Refusal NotWritten(const std::string& where, int error);

}  // namespace quillmark
