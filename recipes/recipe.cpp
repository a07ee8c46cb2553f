// Reading a recipe with Qt's JSON classes and writing it with a writer of our own,
// whose fixed order of keys a person can read. Everything read is bounded: the
// text (kLargestRecipe), each string, each number's range and the number of steps,
// rows, chunks and other maps; anything outside is refused, not kept. A key given
// twice in one object is refused before Qt reads the text, since Qt keeps the last
// and another reader might keep the first.
#include "recipes/recipe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <unordered_set>

#include "mapimage/codecs.h"

namespace quillmark {
namespace {

constexpr qsizetype kLongestName = 1024;   // a tag's full name, a map's name, a title
constexpr qsizetype kLongestNote = 16384;  // the recipe's note
constexpr qsizetype kMostRows = 256;
// Chunk numbers run from 0 to 65534, so a list of this length can name each of them once.
constexpr qsizetype kMostChunks = 65535;
constexpr std::size_t kMostWarnings = 20;
constexpr std::int64_t kMostGrowthSteps = 2048;         // far past the largest map's 70,000,000 bytes
constexpr double kLargestMapSize = 9007199254740992.0;  // 2^53: every whole number a JSON reader keeps

// What is wrong, and where: "step 2: \"rows\" ...".
struct Fault {
  std::string text;
};

// The readers below give either the value or the fault, and the fault is handed up through the
// return values until ParseRecipe turns it into a refusal.
template <typename T>
using Read = std::variant<Fault, T>;

// An empty `at` means the recipe's own object: Where("step 2", "rows") gives step 2: "rows", and
// Where("", "rows") gives just "rows".
std::string Where(const std::string& at, const char* key) { return (at.empty() ? "" : at + ": ") + "\"" + key + "\""; }

// Texts of the user (titles, the note) are UTF-8; names of the map (classes, tag
// names) and of other maps are bytes, a character a byte (ISO 8859-1), so that
// every name comes back as the bytes it was.
enum class Kind { UserText, MapBytes };

Read<std::string> Text(const QJsonObject& object, const char* key, const std::string& at, bool required,
                       Kind kind = Kind::UserText, qsizetype longest = kLongestName) {
  // A missing key gives an undefined value. Where the key is optional it reads as an empty text,
  // so callers cannot tell missing from empty; where it is required it fails the string test
  // below. A null is refused in both cases.
  const QJsonValue value = object.value(key);
  if (value.isUndefined() && !required) return std::string();
  if (!value.isString()) return Fault{Where(at, key) + " must be a text"};
  const QString text = value.toString();
  if (kind == Kind::MapBytes) {
    // This must come before toLatin1, which cannot represent characters above 0xFF and would
    // quietly change the name.
    for (const QChar c : text) {
      if (c.unicode() > 0xFF) return Fault{Where(at, key) + " holds a character no map name has"};
    }
  }
  const QByteArray bytes = kind == Kind::MapBytes ? text.toLatin1() : text.toUtf8();
  // The limit counts bytes after the conversion, not characters: an é takes two bytes in a user's
  // text and one in a map's name.
  if (bytes.size() > longest) return Fault{Where(at, key) + " is longer than " + std::to_string(longest) + " bytes"};
  return bytes.toStdString();
}

Read<std::int64_t> Whole(const QJsonValue& value, const std::string& what, std::int64_t lowest, std::int64_t highest) {
  const double number = value.toDouble();
  if (!value.isDouble() || std::floor(number) != number || number < static_cast<double>(lowest) ||
      number > static_cast<double>(highest)) {
    return Fault{what + " must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest)};
  }
  // The range was checked first because casting a double that does not fit the integer is
  // undefined behaviour.
  return static_cast<std::int64_t>(number);
}

Read<std::int64_t> Whole(const QJsonObject& object, const char* key, const std::string& at, std::int64_t lowest,
                         std::int64_t highest) {
  // A missing key comes through as an undefined value and is refused with the same message as a
  // wrong one.
  return Whole(object.value(key), Where(at, key), lowest, highest);
}

// A number that may be left out.
Read<std::optional<std::int64_t>> MaybeWhole(const QJsonObject& object, const char* key, const std::string& at,
                                             std::int64_t lowest, std::int64_t highest) {
  // Only a missing key counts as left out. A key that is there with null goes on to Whole and is
  // refused.
  if (!object.contains(key)) return std::optional<std::int64_t>();
  auto number = Whole(object, key, at, lowest, highest);
  if (auto* fault = std::get_if<Fault>(&number)) return *fault;
  return std::optional<std::int64_t>(std::get<std::int64_t>(number));
}

Read<bool> Flag(const QJsonObject& object, const char* key, const std::string& at) {
  const QJsonValue value = object.value(key);
  // Missing means false, which is why the writer can leave out a flag that is not set.
  if (value.isUndefined()) return false;
  if (!value.isBool()) return Fault{Where(at, key) + " must be true or false"};
  return value.toBool();
}

Read<QJsonArray> List(const QJsonObject& object, const char* key, const std::string& at, qsizetype most) {
  const QJsonValue value = object.value(key);
  if (!value.isArray()) return Fault{Where(at, key) + " must be a list"};
  // The length is checked before any entry is looked at, so callers loop over a bounded list.
  if (value.toArray().size() > most) {
    return Fault{Where(at, key) + " has more than " + std::to_string(most) + " entries"};
  }
  return value.toArray();
}

// The first fault of the reads, where there is one.
template <typename... T>
std::optional<Fault> FirstFault(const Read<T>&... reads) {
  // The fold goes through the reads from left to right and keeps the first fault, so the order of
  // the arguments decides which one the user sees. All the reads have already run by then; none of
  // them may rely on another's success.
  std::optional<Fault> fault;
  ((fault = fault
                ? fault
                : (std::holds_alternative<Fault>(reads) ? std::optional<Fault>(std::get<Fault>(reads)) : std::nullopt)),
   ...);
  return fault;
}

// The keys of an object this program does not know: passed over, and named.
class Warnings {
 public:
  // Keeps a reference to the caller's list, which has to outlive this object and stay in place
  // until Finish has run.
  explicit Warnings(std::vector<std::string>& kept) : kept_(kept) {}
  void PassOver(const QJsonObject& object, std::initializer_list<const char*> known, const std::string& at) {
    for (auto key = object.begin(); key != object.end(); ++key) {
      bool isKnown = false;
      for (const char* name : known) isKnown = isKnown || key.key() == QLatin1String(name);
      if (isKnown) continue;
      // Every unknown key is counted, even past the limit on messages, so that Finish can tell how
      // many were not named.
      ++passedOver_;
      if (kept_.size() < kMostWarnings) {
        kept_.push_back((at.empty() ? "" : at + ": ") + "the key " + Quoted(key.key().toStdString()) +
                        " is none this program knows, and is passed over");
      }
    }
  }
  void Finish() {
    // The list must have started empty, since its size is taken as the number of keys named. With
    // 25 unknown keys, 20 are named and the last line says 5 more. Called once, after everything
    // is read: its own line would upset the sum a second time.
    if (passedOver_ > kept_.size()) {
      kept_.push_back("and " + std::to_string(passedOver_ - kept_.size()) + " more keys are passed over");
    }
  }

 private:
  std::vector<std::string>& kept_;
  std::size_t passedOver_ = 0;
};

Read<RecipeTag> TagOf(const QJsonValue& value, const std::string& at, Warnings& warnings) {
  if (!value.isObject()) return Fault{at + " must be an object with \"class\" and \"name\""};
  const QJsonObject object = value.toObject();
  warnings.PassOver(object, {"class", "name", "meta"}, at);
  // Four bytes is only the upper limit: a shorter class code, even an empty one, is accepted here.
  // The key itself must be there.
  const auto classCode = Text(object, "class", at, true, Kind::MapBytes, 4);
  const auto name = Text(object, "name", at, true, Kind::MapBytes);
  // The range is that of an unsigned 32-bit number. Left out, it stays unset rather than becoming
  // 0.
  const auto meta = MaybeWhole(object, "meta", at, 0, 0xFFFFFFFF);
  if (auto fault = FirstFault(classCode, name, meta)) return *fault;
  return RecipeTag{std::get<std::string>(classCode), std::get<std::string>(name),
                   std::get<std::optional<std::int64_t>>(meta)};
}

Read<RecipeSource> SourceOf(const QJsonObject& step, const std::string& at, Warnings& warnings) {
  RecipeSource source;
  const QJsonValue value = step.value("source");
  // A step without a source gets the same untouched RecipeSource as one whose kind is "current".
  if (value.isUndefined()) return source;
  const std::string where = at + ": \"source\"";
  if (!value.isObject()) return Fault{where + " must be an object"};
  const QJsonObject object = value.toObject();
  warnings.PassOver(object, {"kind", "tag", "map"}, where);
  // toString gives an empty string for a missing kind or one that is no text, so both end in the
  // fault below.
  const QString kind = object.value("kind").toString();
  if (kind == "current") return source;
  if (kind != "tag" && kind != "map") return Fault{where + ": \"kind\" must be \"current\", \"tag\" or \"map\""};
  const auto tag = TagOf(object.value("tag"), where + ": \"tag\"", warnings);
  if (auto fault = FirstFault(tag)) return *fault;
  source.tag = std::get<RecipeTag>(tag);
  source.kind = kind == "tag" ? RecipeSource::Kind::Tag : RecipeSource::Kind::Map;
  if (source.kind == RecipeSource::Kind::Map) {
    const auto map = Text(object, "map", where, true, Kind::MapBytes);
    if (auto fault = FirstFault(map)) return *fault;
    // Text accepts an empty string for a required key, so the empty name is refused here on its
    // own.
    if (std::get<std::string>(map).empty()) return Fault{where + ": \"map\" must name the other map"};
    source.map = std::get<std::string>(map);
  }
  return source;
}

// Appends to step.rows in the order given. Repeated chunks are kept as separate rows and an empty
// list is no fault. On a fault the rows read so far stay in the step, which the caller then drops.
std::optional<Fault> ReadRows(const QJsonObject& object, const std::string& at, RecipeStep& step, Warnings& warnings) {
  const auto rows = List(object, "rows", at, kMostRows);
  if (auto fault = FirstFault(rows)) return fault;
  for (qsizetype i = 0; i < std::get<QJsonArray>(rows).size(); ++i) {
    const std::string where = at + ": row " + std::to_string(i + 1);
    const QJsonValue row = std::get<QJsonArray>(rows)[i];
    if (!row.isObject()) return Fault{where + " must be an object with \"chunk\" and \"copies\""};
    warnings.PassOver(row.toObject(), {"chunk", "copies"}, where);
    const auto chunk = Whole(row.toObject(), "chunk", where, 0, 65534);
    // Zero copies is allowed, and such a row is kept like the others.
    const auto copies = Whole(row.toObject(), "copies", where, 0, 32767);
    if (auto fault = FirstFault(chunk, copies)) return fault;
    step.rows.emplace_back(std::get<std::int64_t>(chunk), std::get<std::int64_t>(copies));
  }
  return std::nullopt;
}

std::optional<Fault> ReadChunks(const QJsonObject& object, const std::string& at, RecipeStep& step) {
  const auto chunks = List(object, "chunks", at, kMostChunks);
  if (auto fault = FirstFault(chunks)) return fault;
  for (const QJsonValue chunk : std::get<QJsonArray>(chunks)) {
    // The fault names the list but not the place in it, as in: step 1: "chunks" entry must be a
    // whole number from 0 to 65534.
    const auto number = Whole(chunk, Where(at, "chunks") + " entry", 0, 65534);
    if (auto fault = FirstFault(number)) return fault;
    step.chunks.push_back(std::get<std::int64_t>(number));
  }
  return std::nullopt;
}

Read<RecipeStep> StepOf(const QJsonValue& value, std::size_t index, int version, Warnings& warnings) {
  // Messages count steps from 1, as StepName does, so index 0 is "step 1".
  const std::string at = "step " + std::to_string(index + 1);
  if (!value.isObject()) return Fault{at + " must be an object"};
  const QJsonObject object = value.toObject();
  RecipeStep step;
  const QString operation = object.value("operation").toString();
  if (operation != "add" && operation != "remove") return Fault{at + ": \"operation\" must be \"add\" or \"remove\""};
  step.operation = operation == "add" ? RecipeStep::Operation::Add : RecipeStep::Operation::Remove;
  if (step.operation == RecipeStep::Operation::Add) {
    warnings.PassOver(object,
                      {"operation", "title", "tag", "fieldOffset", "chunkSize", "countBefore", "rows", "source", "grew",
                       "injectAsNew", "sign"},
                      at);
  } else {
    // A remove step takes nothing from the keys that belong to an add, so "rows" or "source" here
    // earns a warning and no fault.
    warnings.PassOver(object,
                      {"operation", "title", "tag", "fieldOffset", "chunkSize", "countBefore", "chunks", "sign"}, at);
  }
  const auto title = Text(object, "title", at, false);
  const auto tag = TagOf(object.value("tag"), at + ": \"tag\"", warnings);
  // The offset has the range of a signed 16-bit number, so a negative one is valid. The chunk size
  // below must be at least 1.
  const auto fieldOffset = Whole(object, "fieldOffset", at, -32768, 32767);
  const auto chunkSize = Whole(object, "chunkSize", at, 1, 32767);
  const auto countBefore = MaybeWhole(object, "countBefore", at, 0, 0xFFFFFFFF);
  const auto sign = Flag(object, "sign", at);
  // Each std::get below depends on this check: on a read that holds a Fault it would throw
  // std::bad_variant_access.
  if (auto fault = FirstFault(title, tag, fieldOffset, chunkSize, countBefore, sign)) return *fault;
  step.title = std::get<std::string>(title);
  step.tag = std::get<RecipeTag>(tag);
  step.fieldOffset = std::get<std::int64_t>(fieldOffset);
  step.chunkSize = std::get<std::int64_t>(chunkSize);
  step.countBefore = std::get<std::optional<std::int64_t>>(countBefore);
  step.sign = std::get<bool>(sign);
  // A remove step ends here, so its growth, source and row members keep the values RecipeStep
  // starts with.
  if (step.operation == RecipeStep::Operation::Remove) {
    if (auto fault = ReadChunks(object, at, step)) return *fault;
    return step;
  }
  const auto grew = MaybeWhole(object, "grew", at, 0, kMostGrowthSteps);
  const auto injectAsNew = Flag(object, "injectAsNew", at);
  const auto deep = Flag(object, "deep", at);
  const auto source = SourceOf(object, at, warnings);
  if (auto fault = FirstFault(grew, injectAsNew, deep, source)) return *fault;
  step.grew = std::get<std::optional<std::int64_t>>(grew);
  step.injectAsNew = std::get<bool>(injectAsNew);
  step.deep = std::get<bool>(deep);
  // A copy's nested blocks change what the step writes: a recipe that asks for
  // them says so by its version, which older readers refuse.
  if (step.deep && version < kDeepRecipeVersion) {
    return Fault{Where(at, "deep") + " needs a recipe of version " + std::to_string(kDeepRecipeVersion)};
  }
  step.source = std::get<RecipeSource>(source);
  // Rows are read last, so a step with both a bad source and a bad row reports the source.
  if (auto fault = ReadRows(object, at, step, warnings)) return *fault;
  return step;
}

// Capitals are refused as well. FingerprintOf in fingerprint.cpp makes its hash with toHex, which
// writes lower case, so a hash has one spelling and can be compared as text.
bool IsSha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// {"name": ..., "size": ..., "sha256": ...}; the result has no name.
Read<MapFingerprint> FingerprintOf(const QJsonValue& value, const std::string& at, bool named, Warnings& warnings) {
  if (!value.isObject()) return Fault{at + " must be an object with \"size\" and \"sha256\""};
  const QJsonObject object = value.toObject();
  if (named) {
    warnings.PassOver(object, {"name", "size", "sha256"}, at);
  } else {
    warnings.PassOver(object, {"size", "sha256"}, at);
  }
  // `named` also says whether the key is required: without it a missing name reads as an empty
  // one.
  const auto name = Text(object, "name", at, named, Kind::MapBytes);
  // The limit is 2^53, which a double holds exactly, so the comparison in Whole does not round it.
  const auto size = Whole(object, "size", at, 0, static_cast<std::int64_t>(kLargestMapSize));
  const auto sha256 = Text(object, "sha256", at, true, Kind::MapBytes, 64);
  if (auto fault = FirstFault(name, size, sha256)) return *fault;
  MapFingerprint print{std::get<std::string>(name), std::get<std::int64_t>(size), std::get<std::string>(sha256)};
  if (!IsSha256(print.sha256)) return Fault{Where(at, "sha256") + " must be 64 lower-case hexadecimal digits"};
  if (named && print.name.empty()) return Fault{Where(at, "name") + " must name the map"};
  return print;
}

// recordingMap and result stay unset where their keys are missing. A key that is there must hold a
// valid fingerprint, so a null is a fault and not a missing map.
std::optional<Fault> ReadFingerprints(const QJsonObject& object, Recipe& recipe, Warnings& warnings) {
  if (object.contains("recordingMap")) {
    auto print = FingerprintOf(object.value("recordingMap"), "\"recordingMap\"", true, warnings);
    if (auto* fault = std::get_if<Fault>(&print)) return *fault;
    recipe.recordingMap = std::get<MapFingerprint>(print);
  }
  if (object.contains("result")) {
    auto print = FingerprintOf(object.value("result"), "\"result\"", false, warnings);
    if (auto* fault = std::get_if<Fault>(&print)) return *fault;
    recipe.result = std::get<MapFingerprint>(print);
  }
  if (!object.contains("otherMaps")) return std::nullopt;
  const auto maps = List(object, "otherMaps", "", static_cast<qsizetype>(kMostSteps));
  if (auto fault = FirstFault(maps)) return fault;
  const QJsonArray& list = std::get<QJsonArray>(maps);
  for (qsizetype i = 0; i < list.size(); ++i) {
    auto print = FingerprintOf(list[i], "other map " + std::to_string(i + 1), true, warnings);
    if (auto* fault = std::get_if<Fault>(&print)) return *fault;
    // Only the maps before this one are in the list yet, so a match means a repeated name. Keeping
    // names unique lets OtherMapNamed stop at its first match.
    if (OtherMapNamed(recipe, std::get<MapFingerprint>(print).name)) {
      return Fault{"other map " + std::to_string(i + 1) + ": the name " +
                   Quoted(EscapedName(std::get<MapFingerprint>(print).name)) + " is given to another map before it"};
    }
    recipe.otherMaps.push_back(std::move(std::get<MapFingerprint>(print)));
  }
  return std::nullopt;
}

Read<Recipe> RecipeOf(const QJsonObject& object, int version) {
  Recipe recipe;
  recipe.version = version;
  // The warnings are written straight into recipe.warnings, and the same object goes to every
  // reader below, so the limit holds for the whole recipe and not for each step.
  Warnings warnings(recipe.warnings);
  warnings.PassOver(
      object, {"quillmarkRecipe", "title", "note", "recordedBy", "recordingMap", "result", "otherMaps", "steps"}, "");
  const auto title = Text(object, "title", "", false);
  const auto note = Text(object, "note", "", false, Kind::UserText, kLongestNote);
  const auto recordedBy = Text(object, "recordedBy", "", false);
  // Unlike the texts above, "steps" must be there, though the list may be empty.
  const auto steps = List(object, "steps", "", static_cast<qsizetype>(kMostSteps));
  if (auto fault = FirstFault(title, note, recordedBy, steps)) return *fault;
  recipe.title = std::get<std::string>(title);
  recipe.note = std::get<std::string>(note);
  recipe.recordedBy = std::get<std::string>(recordedBy);
  if (auto fault = ReadFingerprints(object, recipe, warnings)) return *fault;
  const QJsonArray& list = std::get<QJsonArray>(steps);
  for (qsizetype i = 0; i < list.size(); ++i) {
    auto step = StepOf(list[i], static_cast<std::size_t>(i), version, warnings);
    if (auto* fault = std::get_if<Fault>(&step)) return *fault;
    recipe.steps.push_back(std::move(std::get<RecipeStep>(step)));
  }
  // Runs after the last step, when the count of keys passed over is complete.
  warnings.Finish();
  return recipe;
}

// "2", or "2.5": a version as a person writes it.
std::string VersionText(double version) {
  // The shortest form drops a fraction of zero, so a version read as the double 2.0 is shown as
  // "2".
  return QString::number(version, 'g', QLocale::FloatingPointShortest).toStdString();
}

// The first key given twice in one object, with where it stands; the text is
// scanned once, keeping each open object's keys. What is no JSON is left for
// the reader to refuse.
class KeyScanner {
 public:
  // Only a view is kept, so the text must outlive the scanner.
  explicit KeyScanner(std::string_view text) : text_(text) {}

  // Three stacks grow and shrink together, one entry for each open object or list. In
  // {"a":1,"a":2} the first "a" goes into the set, the comma asks for a key again, and the second
  // "a" is reported at byte 7, where its opening quote stands.
  std::optional<std::string> FirstRepeatedKey() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        const std::size_t start = at_;
        const auto key = ReadString();
        if (!key) return std::nullopt;
        // A string counts as a key only where the innermost object waits for one. Strings that are
        // values, or that stand in a list, are read just to get past them, so that braces and
        // commas inside them are not taken for structure.
        if (!objects_.empty() && expectingKey_.back()) {
          if (!objects_.back().insert(*key).second) {
            return "the key " + Quoted(*key) + " is given twice in one " + "object (at byte " + std::to_string(start) +
                   "): readers differ on which one holds";
          }
          expectingKey_.back() = false;
        }
        // ReadString has already moved past the closing quote, so the step at the loop's end is
        // skipped; taking it would miss the next character.
        continue;
      }
      if (c == '{' || c == '[') {
        // Each object gets its own set, so the same key in a nested object or in the next list
        // entry is no repeat.
        objects_.emplace_back();
        isObject_.push_back(c == '{');
        expectingKey_.push_back(c == '{');
      } else if (c == '}' || c == ']') {
        if (objects_.empty()) return std::nullopt;
        objects_.pop_back();
        isObject_.pop_back();
        expectingKey_.pop_back();
      } else if (c == ',' && !isObject_.empty() && isObject_.back()) {
        // Only a comma directly inside an object brings a new key. In a list the flag stays false
        // from the start, so its strings never enter a set.
        expectingKey_.back() = true;
      }
      ++at_;
    }
    return std::nullopt;
  }

 private:
  // The string at at_ as the UTF-8 it stands for, its escapes read (a surrogate
  // pair as its one character): the same key however it is spelt.
  std::optional<std::string> ReadString() {
    std::string key;
    // Steps over the opening quote. From here at_ moves with each piece read, and a text that ends
    // before the closing quote gives nothing.
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return key;
      }
      if (c != '\\') {
        key += c;
        ++at_;
        continue;
      }
      // A backslash as the very last byte has no character after it to read.
      if (at_ + 1 >= text_.size()) return std::nullopt;
      if (text_[at_ + 1] != 'u') {
        key += Unescaped(text_[at_ + 1]);
        at_ += 2;
        continue;
      }
      auto unit = UnitAt(at_);
      if (!unit) return std::nullopt;
      at_ += 6;
      std::uint32_t point = *unit;
      if (point >= 0xD800 && point < 0xDC00 && text_.substr(at_, 2) == "\\u") {
        const auto low = UnitAt(at_);
        // If the second unit is no low surrogate, at_ stays in front of it and the next turn reads
        // it on its own. The unpaired first unit is then added as three bytes, enough to tell keys
        // apart.
        if (low && *low >= 0xDC00 && *low < 0xE000) {
          point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
          at_ += 6;
        }
      }
      AppendUtf8(point, key);
    }
    return std::nullopt;
  }

  // The four hexadecimal digits of the \uXXXX at `at`.
  std::optional<std::uint32_t> UnitAt(std::size_t at) const {
    // The escape takes six bytes, the backslash and the u included. Checking them together keeps
    // the loop inside the text.
    if (at + 6 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = text_[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // Each branch covers one UTF-8 length, from one to four bytes. U+00E9 takes the second: 0xC0 | 3
  // is C3 and 0x80 | 0x29 is A9, the same bytes as an é written without an escape, so both
  // spellings match in the set.
  static void AppendUtf8(std::uint32_t point, std::string& out) {
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }

  static char Unescaped(char escaped) {
    switch (escaped) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'b': return '\b';
      case 'f': return '\f';
      // The quote, the backslash and the slash stand for themselves.
      default: return escaped;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<std::unordered_set<std::string>> objects_;  // an array's set stays empty
  std::vector<bool> isObject_;
  // Whether the next string in this object or list is a key: true after an opening brace or an
  // object's comma, false once the key is read.
  std::vector<bool> expectingKey_;
};

// "\u00e9": a code unit as JSON escapes it.
std::string UnitEscape(char16_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "\\u";
  // Goes from the highest four bits to the lowest, so there are always four digits: 0xE9 gives 0,
  // 0, e, 9.
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(unit >> shift) & 0xF];
  return text;
}

// The writer's texts: every character outside printable ASCII as \uXXXX, so that
// a recipe is the same bytes whatever an editor or a mail takes it for.
std::string JsonString(const QString& text) {
  std::string out = "\"";
  // The loop goes by UTF-16 unit, not by character, so one past U+FFFF comes out as two escapes,
  // which is how JSON writes it.
  for (const QChar c : text) {
    const char16_t unit = c.unicode();
    if (unit == '"' || unit == '\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else if (unit == '\n') {
      out += "\\n";
    } else if (unit == '\t') {
      out += "\\t";
    } else {
      out += UnitEscape(unit);
    }
  }
  return out + "\"";
}

// This and MapText must match the Kind that the reader gives Text for the same key. With the wrong
// one, bytes past ASCII would not come back as they were.
std::string UserText(const std::string& text) {
  return JsonString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
std::string MapText(const std::string& bytes) {
  return JsonString(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// An object's members in the order they are added: "key": value.
class Members {
 public:
  // The value must already be JSON, quotes included, and the key is put in without escaping.
  // Returning the object lets calls be chained in the order the keys should appear.
  Members& Add(const char* key, const std::string& json) {
    text_ += (text_.empty() ? "" : ", ") + std::string("\"") + key + "\": " + json;
    return *this;
  }
  Members& Number(const char* key, std::int64_t value) { return Add(key, std::to_string(value)); }
  Members& Flag(const char* key, bool value) { return Add(key, value ? "true" : "false"); }
  std::string Object() const { return "{" + text_ + "}"; }

 private:
  std::string text_;
};

std::string TagJson(const RecipeTag& tag) {
  Members members;
  members.Add("class", MapText(tag.classCode)).Add("name", MapText(tag.name));
  if (tag.meta) members.Number("meta", *tag.meta);
  return members.Object();
}

std::string SourceJson(const RecipeSource& source) {
  Members members;
  switch (source.kind) {
    case RecipeSource::Kind::Current: members.Add("kind", "\"current\""); break;
    case RecipeSource::Kind::Tag: members.Add("kind", "\"tag\"").Add("tag", TagJson(source.tag)); break;
    case RecipeSource::Kind::Map:
      members.Add("kind", "\"map\"").Add("map", MapText(source.map)).Add("tag", TagJson(source.tag));
      break;
  }
  return members.Object();
}

// What is empty, unset or false is mostly left out, since StepOf reads a missing key as just that.
// Rows and chunks are written even when empty, because their lists are required on reading.
std::string StepJson(const RecipeStep& step) {
  const bool add = step.operation == RecipeStep::Operation::Add;
  Members members;
  members.Add("operation", add ? "\"add\"" : "\"remove\"");
  if (!step.title.empty()) members.Add("title", UserText(step.title));
  members.Add("tag", TagJson(step.tag)).Number("fieldOffset", step.fieldOffset).Number("chunkSize", step.chunkSize);
  if (step.countBefore) members.Number("countBefore", *step.countBefore);
  if (add) {
    std::string rows;
    for (const auto& [chunk, copies] : step.rows) {
      rows += (rows.empty() ? "" : ", ") + Members().Number("chunk", chunk).Number("copies", copies).Object();
    }
    members.Add("rows", "[" + rows + "]").Add("source", SourceJson(step.source));
    // The recorded growth and the wish exclude each other in the text: injectAsNew is written,
    // true or false, only where no growth is recorded.
    if (step.grew) {
      members.Number("grew", *step.grew);
    } else {
      members.Flag("injectAsNew", step.injectAsNew);
    }
    // Goes together with VersionToWrite: one deep step raises the version of the whole recipe,
    // without which StepOf would refuse this key.
    if (step.deep) members.Flag("deep", true);
  } else {
    std::string chunks;
    for (const std::int64_t chunk : step.chunks) chunks += (chunks.empty() ? "" : ", ") + std::to_string(chunk);
    members.Add("chunks", "[" + chunks + "]");
  }
  if (step.sign) members.Flag("sign", true);
  return members.Object();
}

std::string FingerprintJson(const MapFingerprint& print, bool named) {
  Members members;
  if (named) members.Add("name", MapText(print.name));
  return members.Number("size", print.size).Add("sha256", MapText(print.sha256)).Object();
}

}  // namespace

std::variant<Refusal, Recipe> ParseRecipe(std::string_view json) {
  // The size is checked first, so a huge text is neither copied nor parsed.
  if (static_cast<std::int64_t>(json.size()) > kLargestRecipe) {
    return Refusal(kRecipeUnreadable, "it has " + std::to_string(json.size()) + " bytes; a recipe may have at most " +
                                          std::to_string(kLargestRecipe));
  }
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
  if (error.error != QJsonParseError::NoError) {
    return Refusal(kRecipeMalformed,
                   "it is no JSON: " + error.errorString().toStdString() + " at byte " + std::to_string(error.offset));
  }
  // The scan needs the raw text, because a QJsonObject holds only one value for a key and no
  // longer shows that there were two.
  if (auto repeated = KeyScanner(json).FirstRepeatedKey()) return Refusal(kRecipeMalformed, *repeated);
  if (!document.isObject()) return Refusal(kRecipeMalformed, "it is no JSON object");
  const QJsonObject object = document.object();
  const QJsonValue version = object.value("quillmarkRecipe");
  // A missing key is undefined and so no double, which makes this the test that tells a recipe
  // from other JSON.
  if (!version.isDouble()) return Refusal(kRecipeMalformed, "it has no \"quillmarkRecipe\" version: it is no recipe");
  // The upper limit comes before the test for whole numbers, so a later version is reported as too
  // new even if it has a fraction. Comparing as doubles also avoids casting a huge number to int.
  if (version.toDouble() > kRecipeVersion) {
    return Refusal(kRecipeTooNew, "it is of version " + Clipped(VersionText(version.toDouble())) +
                                      "; this program reads recipes of versions 1 to " +
                                      std::to_string(kRecipeVersion));
  }
  // Catches what is left within the limit: 1.5 has a fraction, and 0 or a negative number is below
  // the first version.
  if (version.toDouble() != std::floor(version.toDouble()) || version.toDouble() < 1) {
    return Refusal(kRecipeMalformed, "it is of version " + Clipped(VersionText(version.toDouble())) +
                                         "; a version is a whole number from 1 to " + std::to_string(kRecipeVersion));
  }
  auto recipe = RecipeOf(object, static_cast<int>(version.toDouble()));
  if (auto* fault = std::get_if<Fault>(&recipe)) return Refusal(kRecipeMalformed, fault->text);
  return std::move(std::get<Recipe>(recipe));
}

// The version follows from what the steps use, not from recipe.version: a recipe read as version 1
// without deep steps is written as 2. Recipes that do not need the deep version stay readable for
// programs that do not know it.
int VersionToWrite(const Recipe& recipe) {
  const bool deep =
      std::any_of(recipe.steps.begin(), recipe.steps.end(), [](const RecipeStep& step) { return step.deep; });
  return deep ? kDeepRecipeVersion : 2;
}

std::string RecipeJson(const Recipe& recipe) {
  // The version comes first and has no comma after it. Each later member brings its own comma in
  // front, so members can be left out without leaving a stray one.
  std::string text = "{\n  \"quillmarkRecipe\": " + std::to_string(VersionToWrite(recipe));
  const auto line = [&](const char* key, const std::string& json) {
    text += ",\n  \"" + std::string(key) + "\": " + json;
  };
  if (!recipe.title.empty()) line("title", UserText(recipe.title));
  if (!recipe.note.empty()) line("note", UserText(recipe.note));
  if (!recipe.recordedBy.empty()) line("recordedBy", UserText(recipe.recordedBy));
  if (recipe.recordingMap) line("recordingMap", FingerprintJson(*recipe.recordingMap, true));
  if (recipe.result) line("result", FingerprintJson(*recipe.result, false));
  if (!recipe.otherMaps.empty()) {
    std::string maps;
    // One map to a line, as with the steps below, which keeps the text easy to compare line by
    // line.
    for (const MapFingerprint& map : recipe.otherMaps)
      maps += (maps.empty() ? "\n    " : ",\n    ") + FingerprintJson(map, true);
    line("otherMaps", "[" + maps + "\n  ]");
  }
  std::string steps;
  for (const RecipeStep& step : recipe.steps) steps += (steps.empty() ? "\n    " : ",\n    ") + StepJson(step);
  // Written even when there are no steps, as [], because the reader refuses a recipe without the
  // list.
  line("steps", "[" + steps + (steps.empty() ? "]" : "\n  ]"));
  return text + "\n}\n";
}

std::string StepName(std::size_t index, const RecipeStep& step) {
  return "step " + std::to_string(index + 1) + (step.title.empty() ? "" : " (" + Clipped(step.title) + ")");
}

// Compares the unescaped bytes. The pointer leads into recipe.otherMaps, so it is good only until
// that list changes or the recipe is gone; null means no map of that name.
const MapFingerprint* OtherMapNamed(const Recipe& recipe, const std::string& name) {
  for (const MapFingerprint& map : recipe.otherMaps) {
    if (map.name == name) return &map;
  }
  return nullptr;
}

std::string EscapedName(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += UnitEscape(byte);
    }
  }
  return text;
}

std::string UnescapedName(std::string_view text) {
  const auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // \u00XX, or \\u00XX as quillmark-cli prints it (its text doubles a backslash).
    const std::size_t at = text.substr(i, 2) == "\\\\" ? i + 1 : i;
    // Only escapes that begin with 00 are taken, as a name's character is one byte. Other escapes,
    // or ones cut short, are not refused but copied as they stand.
    if (text.substr(at, 4) == "\\u00" && at + 6 <= text.size() && digit(text[at + 4]) >= 0 &&
        digit(text[at + 5]) >= 0) {
      bytes += static_cast<char>(digit(text[at + 4]) * 16 + digit(text[at + 5]));
      // Rests on the last digit, since the loop's own step moves past it.
      i = at + 5;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

}  // namespace quillmark
