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

std::optional<std::string> LoadWorkingCopy(WorkingCopy& copy, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::string(kMapFileGone);
  if (!std::filesystem::is_regular_file(path, error)) return std::string(kCheckFileOrOffset);
  const auto length = std::filesystem::file_size(path, error);
  if (error) return std::string(kCheckFileOrOffset);
  if (length > static_cast<std::uintmax_t>(kOutputImageSize)) return std::string(kMapFileTooLarge);

  // Opened for reading only: a file that vanished is never created again.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::string(kCheckFileOrOffset);
  const auto size = static_cast<std::int64_t>(length);
  if (size > 0 && std::fread(copy.image.data(), 1, static_cast<std::size_t>(size), file.get()) !=
                      static_cast<std::size_t>(size)) {
    // A short read leaves no half-staged map behind as if it were whole.
    copy.staged.reset();
    copy.dirtyEnd = std::max(copy.dirtyEnd, size);
    return std::string(kCheckFileOrOffset);
  }
  if (copy.dirtyEnd > size) copy.image.Fill(size, copy.dirtyEnd - size, 0);
  copy.length = size;
  copy.dirtyEnd = size;
  return std::nullopt;
}

std::optional<std::string> LoadWorkingCopy(WorkingCopy& copy, const ByteImage& bytes) {
  const std::int64_t size = bytes.size();
  if (size > kOutputImageSize) return std::string(kMapFileTooLarge);
  if (size > 0) std::memcpy(copy.image.data(), bytes.data(), static_cast<std::size_t>(size));
  if (copy.dirtyEnd > size) copy.image.Fill(size, copy.dirtyEnd - size, 0);
  copy.length = size;
  copy.dirtyEnd = size;
  return std::nullopt;
}

namespace {

std::optional<std::string> CheckStagingInput(const StagingInput& input) {
  if (!input.mapOpened) return std::string(kNoFileLoaded);
  if (input.metaOffsetText.empty()) return std::string(kNoOffset);
  return std::nullopt;
}

// The target reflexive read from the bytes just loaded into the working copy.
StagingOutcome StageLoadedMap(WorkingCopy& copy, const StagingInput& input) {
  StagingOutcome outcome;
  copy.staged.reset();
  auto structure = ReadMapStructure(copy.image, copy.length);
  if (!structure || !input.magic || structure->magic != *input.magic) {
    outcome.error = kMapFileChanged;
    return outcome;
  }
  const auto metaOffset = HexToOffset(input.metaOffsetText);
  const auto fieldOffset = ParseInt16(input.fieldOffsetText);
  if (!metaOffset || !fieldOffset || !input.magic) {
    outcome.error = kCheckFileOrOffset;
    return outcome;
  }
  const auto read = ReadReflexive(copy.image, copy.length, *metaOffset, *fieldOffset,
                                  ChunkSizeForChecks(input.chunkSizeText), *input.magic);
  outcome.blockOffset = read.blockOffset;
  if (!read.ok()) {
    outcome.error = kCheckFileOrOffset;
    return outcome;
  }
  outcome.count = read.count;
  copy.staged = StagedTarget{input.mapPath, copy.length, *metaOffset, *fieldOffset,
                             ParseChunkSize(input.chunkSizeText), *input.magic,
                             *read.blockOffset, *read.count, std::move(*structure)};
  return outcome;
}

StagingOutcome Refused(std::string message) {
  StagingOutcome outcome;
  outcome.error = std::move(message);
  return outcome;
}

}  // namespace

StagingOutcome StageMap(WorkingCopy& copy, const StagingInput& input) {
  if (auto error = CheckStagingInput(input)) return Refused(*error);
  if (auto error = LoadWorkingCopy(copy, input.mapPath)) return Refused(*error);
  return StageLoadedMap(copy, input);
}

StagingOutcome StageMap(WorkingCopy& copy, const StagingInput& input, const ByteImage& mapBytes) {
  if (auto error = CheckStagingInput(input)) return Refused(*error);
  if (auto error = LoadWorkingCopy(copy, mapBytes)) return Refused(*error);
  return StageLoadedMap(copy, input);
}

std::optional<std::int64_t> ReadWorkingCount(const WorkingCopy& copy, const std::string& metaOffsetText,
                                             const std::string& fieldOffsetText,
                                             const std::string& chunkSizeText, std::int64_t magic) {
  const auto metaOffset = HexToOffset(metaOffsetText);
  const auto fieldOffset = ParseInt16(fieldOffsetText);
  if (metaOffsetText.empty() || !metaOffset || !fieldOffset) return std::nullopt;
  return ReadReflexive(copy.image, copy.length, *metaOffset, *fieldOffset,
                       ChunkSizeForChecks(chunkSizeText), magic)
      .count;
}

}  // namespace quillmark
