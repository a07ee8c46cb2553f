// "All Done Here" without the window.
#include "editor/staging.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "editor/reflexive.h"
#include "mapimage/codecs.h"

namespace quillmark {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

namespace reason {

std::string NoMapOpen() { return "no map is open: open one with File > Open"; }
std::string NoTagChosen() { return "no tag is chosen: choose one from the tag list, or type its meta offset"; }
std::string NoOffsetPart(std::string_view tagText) {
  return "the tag \"" + std::string(tagText) + "\" has no meta offset before \" - \": choose a tag from the list";
}
std::string NotStaged() { return "the map is not staged yet: click All Done Here"; }

}  // namespace reason

std::optional<Refusal> LoadWorkingCopy(WorkingCopy& copy, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return Refusal(kMapFileGone, path);
  if (!std::filesystem::is_regular_file(path, error)) return Refusal(kCheckFileOrOffset, path + " is not a regular file");
  const auto length = std::filesystem::file_size(path, error);
  if (error) return Refusal(kCheckFileOrOffset, path + ": " + error.message());
  if (length > static_cast<std::uintmax_t>(kOutputImageSize)) {
    return Refusal(kMapFileTooLarge, path + " has " + std::to_string(length) + " bytes");
  }

  // Opened for reading only: a file that vanished is never created again.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Refusal(kCheckFileOrOffset, path + ": " + std::strerror(errno));
  const auto size = static_cast<std::int64_t>(length);
  if (size > 0 && std::fread(copy.image.data(), 1, static_cast<std::size_t>(size), file.get()) !=
                      static_cast<std::size_t>(size)) {
    // A short read leaves no half-staged map behind as if it were whole.
    copy.staged.reset();
    copy.dirtyEnd = std::max(copy.dirtyEnd, size);
    return Refusal(kCheckFileOrOffset, path + " could not be read whole");
  }
  if (copy.dirtyEnd > size) copy.image.Fill(size, copy.dirtyEnd - size, 0);
  copy.length = size;
  copy.dirtyEnd = size;
  return std::nullopt;
}

std::optional<Refusal> LoadWorkingCopy(WorkingCopy& copy, const ByteImage& bytes) {
  const std::int64_t size = bytes.size();
  if (size > kOutputImageSize) return Refusal(kMapFileTooLarge, "it has " + std::to_string(size) + " bytes");
  if (size > 0) std::memcpy(copy.image.data(), bytes.data(), static_cast<std::size_t>(size));
  if (copy.dirtyEnd > size) copy.image.Fill(size, copy.dirtyEnd - size, 0);
  copy.length = size;
  copy.dirtyEnd = size;
  return std::nullopt;
}

namespace {

std::optional<Refusal> CheckStagingInput(const TargetTexts& target) {
  if (!target.mapOpened) return Refusal(kNoFileLoaded, reason::NoMapOpen());
  if (OffsetPart(target.tagText).empty()) return Refusal(kNoOffset, reason::NoOffsetPart(target.tagText));
  return std::nullopt;
}


// Every pointer of the map is read with the magic worked out when it was opened.
std::optional<Refusal> CheckSameMagic(const std::optional<MapStructure>& structure, const TargetTexts& target) {
  if (!structure) return Refusal(kMapFileChanged, target.mapPath + " is no longer a map that can be read");
  if (!target.magic || structure->magic != *target.magic) {
    return Refusal(kMapFileChanged, "its map magic is " + DisplayHex(structure->magic) + " now, not " +
                                        (target.magic ? DisplayHex(*target.magic) : std::string("known")));
  }
  return std::nullopt;
}

// The target reflexive read from the bytes just loaded into the working copy.
StagingOutcome StageLoadedMap(WorkingCopy& copy, const TargetTexts& target) {
  StagingOutcome outcome;
  copy.staged.reset();
  auto structure = ReadMapStructure(copy.image, copy.length);
  if (auto refusal = CheckSameMagic(structure, target)) {
    outcome.refusal = *refusal;
    return outcome;
  }
  auto named = ReadNamedReflexive(copy.image, copy.length, target, *target.magic, kCheckFileOrOffset);
  if (auto* refusal = std::get_if<Refusal>(&named)) {
    outcome.refusal = *refusal;
    return outcome;
  }
  const NamedReflexive& reflexive = std::get<NamedReflexive>(named);
  const ReflexiveRead& read = reflexive.read;
  outcome.blockOffset = read.blockOffset;
  if (!read.ok()) {
    outcome.refusal = Refusal(kCheckFileOrOffset, read.fault);
    return outcome;
  }
  outcome.count = read.count;
  copy.staged = StagedTarget{target.mapPath,
                             copy.length,
                             reflexive.target.metaOffset,
                             reflexive.target.fieldOffset,
                             reflexive.target.chunkSize,
                             *target.magic,
                             *read.blockOffset,
                             *read.count,
                             std::move(*structure)};
  return outcome;
}

StagingOutcome Refused(Refusal refusal) {
  StagingOutcome outcome;
  outcome.refusal = std::move(refusal);
  return outcome;
}

// The window's order: the empty text first, then its offset part written back,
// then the checks and the load.
template <typename Load>
StagingOutcome Stage(WorkingCopy& copy, const TargetTexts& target, const Load& load) {
  if (target.tagText.empty()) return Refused(Refusal(kCheckFileOrOffset, reason::NoTagChosen()));
  TargetTexts tidied = target;
  tidied.tagText = OffsetPart(target.tagText);
  StagingOutcome outcome;
  if (auto refusal = CheckStagingInput(target)) {
    outcome = Refused(*refusal);
  } else if (auto refused = load()) {
    outcome = Refused(*refused);
  } else {
    outcome = StageLoadedMap(copy, tidied);
  }
  outcome.listText = tidied.tagText;
  return outcome;
}

}  // namespace

StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target) {
  return Stage(copy, target, [&] { return LoadWorkingCopy(copy, target.mapPath); });
}

StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target, const ByteImage& mapBytes) {
  return Stage(copy, target, [&] { return LoadWorkingCopy(copy, mapBytes); });
}

std::variant<Refusal, std::int64_t> ReadWorkingCount(const WorkingCopy& copy, const TargetTexts& texts,
                                                     const char* message) {
  if (texts.tagText.empty()) return Refusal(message, reason::NoTagChosen());
  if (!texts.magic) return Refusal(message, reason::NoMapOpen());
  if (copy.length == 0) return Refusal(message, reason::NotStaged());
  return ReadReflexiveCount(copy.image, copy.length, texts, *texts.magic, message);
}

}  // namespace quillmark
