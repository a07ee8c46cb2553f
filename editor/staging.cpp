// "All Done Here" without the window.
#include "editor/staging.h"

#include <cstdio>
#include <algorithm>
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

std::optional<Refusal> LoadWorkingCopy(WorkingCopy& copy, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return Refusal(kMapFileGone);
  if (!std::filesystem::is_regular_file(path, error)) return Refusal(kCheckFileOrOffset);
  const auto length = std::filesystem::file_size(path, error);
  if (error) return Refusal(kCheckFileOrOffset);
  if (length > static_cast<std::uintmax_t>(kOutputImageSize)) return Refusal(kMapFileTooLarge);

  // Opened for reading only: a file that vanished is never created again.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Refusal(kCheckFileOrOffset);
  const auto size = static_cast<std::int64_t>(length);
  if (size > 0 && std::fread(copy.image.data(), 1, static_cast<std::size_t>(size), file.get()) !=
                      static_cast<std::size_t>(size)) {
    // A short read leaves no half-staged map behind as if it were whole.
    copy.staged.reset();
    copy.dirtyEnd = std::max(copy.dirtyEnd, size);
    return Refusal(kCheckFileOrOffset);
  }
  if (copy.dirtyEnd > size) copy.image.Fill(size, copy.dirtyEnd - size, 0);
  copy.length = size;
  copy.dirtyEnd = size;
  return std::nullopt;
}

std::optional<Refusal> LoadWorkingCopy(WorkingCopy& copy, const ByteImage& bytes) {
  const std::int64_t size = bytes.size();
  if (size > kOutputImageSize) return Refusal(kMapFileTooLarge);
  if (size > 0) std::memcpy(copy.image.data(), bytes.data(), static_cast<std::size_t>(size));
  if (copy.dirtyEnd > size) copy.image.Fill(size, copy.dirtyEnd - size, 0);
  copy.length = size;
  copy.dirtyEnd = size;
  return std::nullopt;
}

namespace {

std::optional<Refusal> CheckStagingInput(const StagingInput& input) {
  if (!input.mapOpened) return Refusal(kNoFileLoaded);
  if (OffsetPart(input.listText).empty()) return Refusal(kNoOffset);
  return std::nullopt;
}

// The target reflexive read from the bytes just loaded into the working copy.
StagingOutcome StageLoadedMap(WorkingCopy& copy, const StagingInput& input) {
  StagingOutcome outcome;
  copy.staged.reset();
  auto structure = ReadMapStructure(copy.image, copy.length);
  if (!structure || !input.magic || structure->magic != *input.magic) {
    outcome.refusal = Refusal(kMapFileChanged);
    return outcome;
  }
  const auto named = ReadNamedReflexive(copy.image, copy.length,
                                        {input.listText, input.fieldOffsetText, input.chunkSizeText}, *input.magic);
  if (!named) {
    outcome.refusal = Refusal(kCheckFileOrOffset);
    return outcome;
  }
  const ReflexiveRead& read = named->read;
  outcome.blockOffset = read.blockOffset;
  if (!read.ok()) {
    outcome.refusal = Refusal(kCheckFileOrOffset);
    return outcome;
  }
  outcome.count = read.count;
  copy.staged = StagedTarget{input.mapPath, copy.length, named->metaOffset, named->fieldOffset,
                             ParseChunkSize(input.chunkSizeText), *input.magic,
                             *read.blockOffset, *read.count, std::move(*structure)};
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
StagingOutcome Stage(WorkingCopy& copy, const StagingInput& input, const Load& load) {
  if (input.listText.empty()) return Refused(Refusal(kCheckFileOrOffset));
  StagingInput tidied = input;
  tidied.listText = OffsetPart(input.listText);
  StagingOutcome outcome;
  if (auto refusal = CheckStagingInput(tidied)) {
    outcome = Refused(*refusal);
  } else if (auto refused = load()) {
    outcome = Refused(*refused);
  } else {
    outcome = StageLoadedMap(copy, tidied);
  }
  outcome.listText = tidied.listText;
  return outcome;
}

}  // namespace

StagingOutcome StageMap(WorkingCopy& copy, const StagingInput& input) {
  return Stage(copy, input, [&] { return LoadWorkingCopy(copy, input.mapPath); });
}

StagingOutcome StageMap(WorkingCopy& copy, const StagingInput& input, const ByteImage& mapBytes) {
  return Stage(copy, input, [&] { return LoadWorkingCopy(copy, mapBytes); });
}

std::optional<std::int64_t> ReadWorkingCount(const WorkingCopy& copy, const ReflexiveTexts& texts,
                                             std::int64_t magic) {
  if (texts.listText.empty()) return std::nullopt;
  const auto named = ReadNamedReflexive(copy.image, copy.length, texts, magic);
  if (!named) return std::nullopt;
  return named->read.count;
}

}  // namespace quillmark
