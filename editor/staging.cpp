// "All Done Here" without the window.
#include "editor/staging.h"

#include <cstdio>
#include <algorithm>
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

StagingOutcome StageMap(WorkingCopy& copy, const StagingInput& input) {
  StagingOutcome outcome;
  if (!input.mapOpened) {
    outcome.error = kNoFileLoaded;
    return outcome;
  }
  if (input.metaOffsetText.empty()) {
    outcome.error = kNoOffset;
    return outcome;
  }
  if (auto error = LoadWorkingCopy(copy, input.mapPath)) {
    outcome.error = *error;
    return outcome;
  }
  copy.staged.reset();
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
                             *read.blockOffset, *read.count};
  return outcome;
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
