// Reading, writing and recording recipes. The lock is a file of its own beside
// the recipe, taken with flock: a recorder that finds it taken waits, and one that
// gets it checks that the name still leads to the file it locked (the holder before
// it removes the name as it lets go), so that two never hold it at once.
#include "output/recipe_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "mapimage/map_bytes.h"
#include "mapimage/map_format.h"
#include "output/output_file.h"
#include "recipes/fingerprint.h"

namespace quillmark {
namespace {

// A recipe's text as the bytes the output copies.
class TextBytes : public MapBytes {
 public:
  explicit TextBytes(std::string text) : text_(std::move(text)) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(text_.size()); }
  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const override {
    if (!Contains(position, count)) return false;
    std::memcpy(out, text_.data() + position, static_cast<std::size_t>(count));
    return true;
  }

 private:
  std::string text_;
};

// A refusal of the output's rules or of the write, in a recipe's words: the reason
// stays, and a message that is its own reason becomes the reason.
Refusal AsRecipeRefusal(const Refusal& refusal) {
  return Refusal(kRecipeNotWritten, refusal.reason.empty() ? refusal.message : refusal.reason);
}

std::optional<Refusal> WriteText(const std::string& path, std::string text, const InputFiles& inputs) {
  auto opened = OutputFile::Open(path, inputs);
  if (auto* refusal = std::get_if<Refusal>(&opened)) return AsRecipeRefusal(*refusal);
  OutputFile& output = std::get<OutputFile>(opened);
  const TextBytes bytes(std::move(text));
  if (auto refusal = output.CopyFrom(bytes, bytes.size())) return AsRecipeRefusal(*refusal);
  if (auto refusal = output.Commit()) return AsRecipeRefusal(*refusal);
  return std::nullopt;
}

// The recipe's text, or none where no file has its name.
std::variant<Refusal, std::optional<std::string>> ReadText(const std::string& path) {
  if (!LookAtFile(path).exists) return std::optional<std::string>();
  QUILLMARK_TRY(opened, FileBytes::Open(path, kRecipeUnreadable));
  const FileBytes& file = *opened;
  if (file.size() > kLargestRecipe) {
    return Refusal(kRecipeUnreadable, path + ": it has " + std::to_string(file.size()) +
                                          " bytes; a recipe may have at most " + std::to_string(kLargestRecipe));
  }
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  if (!file.Read(0, file.size(), reinterpret_cast<std::uint8_t*>(text.data()))) {
    return Refusal(kRecipeUnreadable, path + ": " + file.WhyUnread("it could not be read whole"));
  }
  return std::optional<std::string>(std::move(text));
}

std::variant<Refusal, Recipe> Parsed(const std::string& path, const std::string& text) {
  auto recipe = ParseRecipe(text);
  if (auto* refusal = std::get_if<Refusal>(&recipe)) refusal->reason = path + ": " + refusal->reason;
  return recipe;
}

std::string LockPath(const std::string& recipePath) { return recipePath + ".lock"; }

// What a recording adds, but for what only the write knows.
StepRecording RecordingOf(const PendingStep& pending) {
  StepRecording recording;
  recording.step = pending.step;
  recording.title = pending.title;
  recording.note = pending.note;
  recording.recordedBy = pending.recordedBy;
  return recording;
}

// The fingerprints of the map the step is made on (where it starts the recipe)
// and of the map it copies from.
std::optional<Refusal> TakeFingerprints(const PendingStep& pending, const Recipe& recipe, StepRecording& recording) {
  if (recipe.steps.empty() && pending.map && pending.map->bytes) {
    QUILLMARK_TRY(print, FingerprintOf(*pending.map->bytes, pending.map->size(), OtherMapName(pending.mapPath),
                                       kMapFileUnreadable));
    recording.recordingMap = print;
  }
  if (pending.otherMap && pending.otherMap->bytes && pending.step.source.kind == RecipeSource::Kind::Map) {
    QUILLMARK_TRY(print, FingerprintOf(*pending.otherMap->bytes, pending.otherMap->size(),
                                       OtherMapName(pending.otherMapPath), kMapFileUnreadable));
    recording.otherMap = print;
  }
  return std::nullopt;
}

Refusal NotRecorded(const std::string& path, const Refusal& refusal) {
  if (refusal.message == kRecipeNotWritten) return refusal;
  if (refusal.message == kStepNotRecorded) return Refusal(kStepNotRecorded, path + ": " + refusal.reason);
  return Refusal(kStepNotRecorded,
                 path + ": " + refusal.message + (refusal.reason.empty() ? "" : ": " + refusal.reason));
}

}  // namespace

std::variant<Refusal, Recipe> ReadRecipeFile(const std::string& path) {
  QUILLMARK_TRY(read, ReadText(path));
  if (!read) return Refusal(kRecipeUnreadable, path + ": no such file");
  return Parsed(path, *read);
}

std::variant<Refusal, OutputTarget> CheckRecipeFile(const std::string& path, const InputFiles& inputs,
                                                    OutputCheck check) {
  auto target = CheckOutputMap(path, inputs, ExistingOutput::Replace, check);
  if (auto* refusal = std::get_if<Refusal>(&target)) return AsRecipeRefusal(*refusal);
  return target;
}

std::optional<Refusal> WriteRecipeFile(const std::string& path, const Recipe& recipe, const InputFiles& inputs) {
  return WriteText(path, RecipeJson(recipe), inputs);
}

std::optional<Refusal> CheckStepFits(const PendingStep& pending) {
  QUILLMARK_TRY(target, CheckRecipeFile(pending.recipePath, pending.inputs, OutputCheck::MakeNothing));
  QUILLMARK_TRY(read, ReadText(pending.recipePath));
  Recipe recipe;
  if (read) {
    QUILLMARK_TRY(parsed, Parsed(pending.recipePath, *read));
    recipe = std::move(parsed);
  }
  // Fingerprints of the longest names the write could give: a step that fits now
  // fits then, unless another recorder adds steps meanwhile.
  StepRecording recording = RecordingOf(pending);
  const MapFingerprint longest{OtherMapName(pending.mapPath), 0, std::string(64, '0')};
  if (recipe.steps.empty()) recording.recordingMap = longest;
  if (pending.otherMap) recording.otherMap = MapFingerprint{OtherMapName(pending.otherMapPath), 0, longest.sha256};
  recording.step.grew = 0;
  recording.step.countBefore = 0xFFFFFFFF;
  recording.result = longest;
  auto appended = AppendStep(std::move(recipe), recording);
  if (auto* refusal = std::get_if<Refusal>(&appended)) return NotRecorded(pending.recipePath, *refusal);
  return std::nullopt;
}

std::variant<Refusal, RecipeLock> RecipeLock::Take(const std::string& recipePath, std::chrono::milliseconds patience) {
  const std::string path = LockPath(recipePath);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return Refusal(kRecipeNotWritten, path + ": " + std::strerror(errno));
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return Refusal(kRecipeNotWritten, path + ": the recipe's lock is no regular file");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat named {};
      if (::stat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
        return RecipeLock(fd, path);
      }
      ::close(fd);  // its holder let it go and removed the name: take the name's new file
      continue;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return Refusal(kRecipeNotWritten, path + ": " + std::strerror(error));
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string reason = "another program is recording into " + recipePath;
      reason += ": its lock " + path + " was held for ";
      reason += std::to_string(patience.count() / 1000) + " seconds; nothing was written";
      return Refusal(kStepNotRecorded, reason);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RecipeLock::RecipeLock(RecipeLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

RecipeLock::~RecipeLock() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // still held: whoever opened the name meanwhile sees it gone and opens it again
  ::close(fd_);
}

std::variant<Refusal, RecordedStep> RecordedStep::Record(const PendingStep& pending, const Edits& edits,
                                                         const MapFingerprint& result) {
  QUILLMARK_TRY(lock, RecipeLock::Take(pending.recipePath));
  auto text = ReadText(pending.recipePath);
  if (auto* refusal = std::get_if<Refusal>(&text)) return NotRecorded(pending.recipePath, *refusal);
  const auto& before = std::get<std::optional<std::string>>(text);
  Recipe recipe;
  if (before) {
    auto parsed = Parsed(pending.recipePath, *before);
    if (auto* refusal = std::get_if<Refusal>(&parsed)) return NotRecorded(pending.recipePath, *refusal);
    recipe = std::move(std::get<Recipe>(parsed));
  }
  StepRecording recording = RecordingOf(pending);
  if (auto refusal = TakeFingerprints(pending, recipe, recording)) return NotRecorded(pending.recipePath, *refusal);
  if (recording.step.operation == RecipeStep::Operation::Add) {
    recording.step.grew = (edits.length - edits.stagedLength) / map_format::kExpansionSize;
  }
  recording.step.countBefore = edits.countBefore;
  recording.result = result;
  auto appended = AppendStep(std::move(recipe), recording);
  if (auto* refusal = std::get_if<Refusal>(&appended)) return NotRecorded(pending.recipePath, *refusal);
  if (auto refusal = WriteRecipeFile(pending.recipePath, std::get<Recipe>(appended), pending.inputs)) {
    return *refusal;
  }
  return RecordedStep(std::move(lock), before, pending);
}

std::optional<Refusal> RecordedStep::TakeBack() {
  if (before_) return WriteText(path_, *before_, inputs_);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return Refusal(kRecipeNotWritten, path_ + ": its step could not be taken back: " + std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace quillmark
