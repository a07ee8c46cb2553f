// Reading and writing the JSON of a recipe with Qt's JSON classes. Everything read
// is bounded: the text (kLargestRecipe), each string, each number's range and the
// number of steps, rows and chunks; anything outside is refused, not kept.
#include "recipes/recipe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>

#include "mapimage/codecs.h"

namespace quillmark {
namespace {

constexpr qsizetype kLongestName = 1024;   // a tag's full name, a map's name, a title
constexpr qsizetype kLongestNote = 16384;  // the recipe's note
constexpr qsizetype kMostSteps = 4096;
constexpr qsizetype kMostRows = 256;
// Chunk numbers run from 0 to 65534, so a list that names each of them once has 65535 entries and
// just fits.
constexpr qsizetype kMostChunks = 65535;

// What is wrong, and where: "step 2: \"rows\" ...".
struct Fault {
  std::string text;
};

// A reader gives either its value or a Fault, whose text says where in the recipe it lies.
// ParseRecipe alone turns a Fault into a Refusal, so the readers need not know the heading.
template <typename T>
using Read = std::variant<Fault, T>;

// An empty `at` stands for the recipe itself: "steps" alone is named there, while `at` of "step 2"
// gives step 2: "rows".
std::string Where(const std::string& at, const char* key) { return (at.empty() ? "" : at + ": ") + "\"" + key + "\""; }

// Texts of the user (titles, the note) are UTF-8; names of the map (classes, tag
// names) and of other maps are bytes, a character a byte (ISO 8859-1), so that
// every name comes back as the bytes it was.
enum class Kind { UserText, MapBytes };

// An optional text that is absent reads as empty, so the two are the same afterwards. A JSON null
// is not absent: it is no string and is refused, even where the text is optional.
Read<std::string> Text(const QJsonObject& object, const char* key, const std::string& at, bool required,
                       Kind kind = Kind::UserText, qsizetype longest = kLongestName) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() && !required) return std::string();
  if (!value.isString()) return Fault{Where(at, key) + " must be a text"};
  const QString text = value.toString();
  if (kind == Kind::MapBytes) {
    // Must come before toLatin1, which has no byte for a character past 0xFF and would lose it, so
    // that the name read would be another one.
    for (const QChar c : text) {
      if (c.unicode() > 0xFF) return Fault{Where(at, key) + " holds a character no map name has"};
    }
  }
  const QByteArray bytes = kind == Kind::MapBytes ? text.toLatin1() : text.toUtf8();
  // The limit counts encoded bytes, not characters: 600 letters é are 600 bytes as a map name and
  // pass the limit of 1024, but are 1200 bytes as a title and are refused.
  if (bytes.size() > longest) return Fault{Where(at, key) + " is longer than " + std::to_string(longest) + " bytes"};
  return bytes.toStdString();
}

// The inverse of Text for Kind::MapBytes: byte 0xE9 becomes the character U+00E9 and is read back
// as 0xE9. Decoding as UTF-8 instead would change names whose bytes are not valid UTF-8.
QString MapText(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

Read<std::int64_t> Whole(const QJsonValue& value, const std::string& what, std::int64_t lowest, std::int64_t highest) {
  const double number = value.toDouble();
  if (!value.isDouble() || std::floor(number) != number || number < static_cast<double>(lowest) ||
      number > static_cast<double>(highest)) {
    return Fault{what + " must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest)};
  }
  return static_cast<std::int64_t>(number);
}

// A missing key gives an undefined value, which the other overload refuses, so a number read this
// way is required. A caller with an optional one asks contains() first, as TagOf does for "meta".
Read<std::int64_t> Whole(const QJsonObject& object, const char* key, const std::string& at, std::int64_t lowest,
                         std::int64_t highest) {
  return Whole(object.value(key), Where(at, key), lowest, highest);
}

// Absent means false, which lets StepJson leave out "sign" when it is not set; any other type, 0
// and 1 included, is refused.
Read<bool> Flag(const QJsonObject& object, const char* key, const std::string& at) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return false;
  if (!value.isBool()) return Fault{Where(at, key) + " must be true or false"};
  return value.toBool();
}

// The list must be there, but may be empty. Its length is checked before the callers go through
// the entries.
Read<QJsonArray> List(const QJsonObject& object, const char* key, const std::string& at, qsizetype most) {
  const QJsonValue value = object.value(key);
  if (!value.isArray()) return Fault{Where(at, key) + " must be a list"};
  if (value.toArray().size() > most) {
    return Fault{Where(at, key) + " has more than " + std::to_string(most) + " entries"};
  }
  return value.toArray();
}

// The first fault of the reads, where there is one.
template <typename... T>
std::optional<Fault> FirstFault(const Read<T>&... reads) {
  // The fold goes from left to right and keeps the fault it has, so the order of the arguments
  // decides which one the user sees: with a bad "class" and a bad "name", "class" is reported.
  // Callers must ask this before they std::get a value, which would throw on a read that holds a
  // Fault.
  std::optional<Fault> fault;
  ((fault = fault
                ? fault
                : (std::holds_alternative<Fault>(reads) ? std::optional<Fault>(std::get<Fault>(reads)) : std::nullopt)),
   ...);
  return fault;
}

Read<RecipeTag> TagOf(const QJsonValue& value, const std::string& at) {
  if (!value.isObject()) return Fault{at + " must be an object with \"class\" and \"name\""};
  const QJsonObject object = value.toObject();
  // At most 4 bytes; a shorter or empty class is not refused here.
  const auto classCode = Text(object, "class", at, true, Kind::MapBytes, 4);
  const auto name = Text(object, "name", at, true, Kind::MapBytes);
  if (auto fault = FirstFault(classCode, name)) return *fault;
  RecipeTag tag{std::get<std::string>(classCode), std::get<std::string>(name), std::nullopt};
  // Absence is kept apart from 0: without the key, tag.meta stays empty, while 0 is a value like
  // any other up to 4294967295, the largest that 32 bits hold.
  if (object.contains("meta")) {
    const auto meta = Whole(object, "meta", at, 0, 0xFFFFFFFF);
    if (auto fault = FirstFault(meta)) return *fault;
    tag.meta = std::get<std::int64_t>(meta);
  }
  return tag;
}

// A step without "source" and one whose kind is "current" both get the default RecipeSource; a
// "tag" or "map" beside "current" is not looked at. The other two kinds need a tag, and "map" also
// needs the name of the other map.
Read<RecipeSource> SourceOf(const QJsonObject& step, const std::string& at) {
  RecipeSource source;
  const QJsonValue value = step.value("source");
  if (value.isUndefined()) return source;
  const std::string where = at + ": \"source\"";
  if (!value.isObject()) return Fault{where + " must be an object"};
  const QJsonObject object = value.toObject();
  // A missing kind, or one that is no text, becomes an empty string here and is refused with the
  // unknown kinds below.
  const QString kind = object.value("kind").toString();
  if (kind == "current") return source;
  if (kind != "tag" && kind != "map") return Fault{where + ": \"kind\" must be \"current\", \"tag\" or \"map\""};
  const auto tag = TagOf(object.value("tag"), where + ": \"tag\"");
  if (auto fault = FirstFault(tag)) return *fault;
  source.tag = std::get<RecipeTag>(tag);
  source.kind = kind == "tag" ? RecipeSource::Kind::Tag : RecipeSource::Kind::Map;
  if (source.kind == RecipeSource::Kind::Map) {
    const auto map = Text(object, "map", where, true, Kind::MapBytes);
    if (auto fault = FirstFault(map)) return *fault;
    // Text requires the key but lets an empty string through, so emptiness is refused separately.
    if (std::get<std::string>(map).empty()) return Fault{where + ": \"map\" must name the other map"};
    source.map = std::get<std::string>(map);
  }
  return source;
}

// Rows are appended in the order of the list, and a chunk named twice stays twice. After a fault
// the step may hold the rows before it, so the caller must drop the step, as StepOf does.
std::optional<Fault> ReadRows(const QJsonObject& object, const std::string& at, RecipeStep& step) {
  const auto rows = List(object, "rows", at, kMostRows);
  if (auto fault = FirstFault(rows)) return fault;
  for (qsizetype i = 0; i < std::get<QJsonArray>(rows).size(); ++i) {
    // Rows are counted from 1 for the user: the second entry of the first step is "step 1: row 2".
    const std::string where = at + ": row " + std::to_string(i + 1);
    const QJsonValue row = std::get<QJsonArray>(rows)[i];
    if (!row.isObject()) return Fault{where + " must be an object with \"chunk\" and \"copies\""};
    const auto chunk = Whole(row.toObject(), "chunk", where, 0, 65534);
    const auto copies = Whole(row.toObject(), "copies", where, 0, 32767);
    if (auto fault = FirstFault(chunk, copies)) return fault;
    step.rows.emplace_back(std::get<std::int64_t>(chunk), std::get<std::int64_t>(copies));
  }
  return std::nullopt;
}

// Works as ReadRows does, but on plain numbers; order and repeats are kept. A fault names the list
// and the range, not which entry was wrong.
std::optional<Fault> ReadChunks(const QJsonObject& object, const std::string& at, RecipeStep& step) {
  const auto chunks = List(object, "chunks", at, kMostChunks);
  if (auto fault = FirstFault(chunks)) return fault;
  for (const QJsonValue chunk : std::get<QJsonArray>(chunks)) {
    const auto number = Whole(chunk, Where(at, "chunks") + " entry", 0, 65534);
    if (auto fault = FirstFault(number)) return fault;
    step.chunks.push_back(std::get<std::int64_t>(number));
  }
  return std::nullopt;
}

// Reads the operation first, since it decides which other keys count. The tag, offset, size and
// sign are common to both operations; a removal then takes "chunks", an addition "injectAsNew",
// "source" and "rows". Keys of the other operation, or unknown ones, are ignored.
Read<RecipeStep> StepOf(const QJsonValue& value, std::size_t index) {
  const std::string at = "step " + std::to_string(index + 1);
  if (!value.isObject()) return Fault{at + " must be an object"};
  const QJsonObject object = value.toObject();
  RecipeStep step;
  const QString operation = object.value("operation").toString();
  if (operation != "add" && operation != "remove") return Fault{at + ": \"operation\" must be \"add\" or \"remove\""};
  step.operation = operation == "add" ? RecipeStep::Operation::Add : RecipeStep::Operation::Remove;
  const auto title = Text(object, "title", at, false);
  const auto tag = TagOf(object.value("tag"), at + ": \"tag\"");
  // The bounds are those of a signed 16-bit number, so an offset may be negative; the chunk size
  // below starts at 1, so a size of 0 is refused.
  const auto fieldOffset = Whole(object, "fieldOffset", at, -32768, 32767);
  const auto chunkSize = Whole(object, "chunkSize", at, 1, 32767);
  const auto sign = Flag(object, "sign", at);
  if (auto fault = FirstFault(title, tag, fieldOffset, chunkSize, sign)) return *fault;
  step.title = std::get<std::string>(title);
  step.tag = std::get<RecipeTag>(tag);
  step.fieldOffset = std::get<std::int64_t>(fieldOffset);
  step.chunkSize = std::get<std::int64_t>(chunkSize);
  step.sign = std::get<bool>(sign);
  // A removal ends here, so its source and injectAsNew keep their defaults whatever the text says
  // of them.
  if (step.operation == RecipeStep::Operation::Remove) {
    if (auto fault = ReadChunks(object, at, step)) return *fault;
    return step;
  }
  const auto injectAsNew = Flag(object, "injectAsNew", at);
  const auto source = SourceOf(object, at);
  if (auto fault = FirstFault(injectAsNew, source)) return *fault;
  step.injectAsNew = std::get<bool>(injectAsNew);
  step.source = std::get<RecipeSource>(source);
  if (auto fault = ReadRows(object, at, step)) return *fault;
  return step;
}

// The title and note may be missing, the list of steps may not. The first faulty step ends the
// reading, and no part of the recipe is handed on.
Read<Recipe> RecipeOf(const QJsonObject& object) {
  const auto title = Text(object, "title", "", false);
  const auto note = Text(object, "note", "", false, Kind::UserText, kLongestNote);
  const auto steps = List(object, "steps", "", kMostSteps);
  if (auto fault = FirstFault(title, note, steps)) return *fault;
  Recipe recipe{std::get<std::string>(title), std::get<std::string>(note), {}};
  const QJsonArray& list = std::get<QJsonArray>(steps);
  for (qsizetype i = 0; i < list.size(); ++i) {
    auto step = StepOf(list[i], static_cast<std::size_t>(i));
    if (auto* fault = std::get_if<Fault>(&step)) return *fault;
    recipe.steps.push_back(std::move(std::get<RecipeStep>(step)));
  }
  return recipe;
}

QJsonObject TagJson(const RecipeTag& tag) {
  QJsonObject object{{"class", MapText(tag.classCode)}, {"name", MapText(tag.name)}};
  // Written only when set, so that a tag without one comes back without one. The cast to qint64
  // picks a constructor of QJsonValue: where std::int64_t is a long, it matches none exactly and
  // the call would be ambiguous.
  if (tag.meta) object["meta"] = static_cast<qint64>(*tag.meta);
  return object;
}

// The counterpart of StepOf: a key added or renamed in one must be changed in the other, or a
// written recipe will not read back the same. It takes values as they are; StepOf holds the ranges
// they must keep to be read again.
QJsonObject StepJson(const RecipeStep& step) {
  QJsonObject object{{"operation", step.operation == RecipeStep::Operation::Add ? "add" : "remove"},
                     {"tag", TagJson(step.tag)},
                     {"fieldOffset", static_cast<qint64>(step.fieldOffset)},
                     {"chunkSize", static_cast<qint64>(step.chunkSize)}};
  // Left out when empty, as Text reads a missing title as an empty one; "sign" below follows the
  // same rule with Flag.
  if (!step.title.empty()) object["title"] = QString::fromStdString(step.title);
  if (step.sign) object["sign"] = true;
  if (step.operation == RecipeStep::Operation::Remove) {
    QJsonArray chunks;
    for (const std::int64_t chunk : step.chunks) chunks.append(static_cast<qint64>(chunk));
    object["chunks"] = chunks;
    return object;
  }
  QJsonArray rows;
  for (const auto& [chunk, copies] : step.rows) {
    rows.append(QJsonObject{{"chunk", static_cast<qint64>(chunk)}, {"copies", static_cast<qint64>(copies)}});
  }
  object["rows"] = rows;
  object["injectAsNew"] = step.injectAsNew;
  QJsonObject source{{"kind", step.source.kind == RecipeSource::Kind::Current ? "current"
                              : step.source.kind == RecipeSource::Kind::Tag   ? "tag"
                                                                              : "map"}};
  // Written for just the kinds for which SourceOf asks for it; the map's name likewise goes only
  // with "map".
  if (step.source.kind != RecipeSource::Kind::Current) source["tag"] = TagJson(step.source.tag);
  if (step.source.kind == RecipeSource::Kind::Map) source["map"] = MapText(step.source.map);
  object["source"] = source;
  return object;
}

}  // namespace

// Checks from the outside in: length, JSON syntax, object, version, then contents. Each step
// relies on the one before, and the first failure is the one reported.
std::variant<Refusal, Recipe> ParseRecipe(std::string_view json) {
  // ReadRecipeFile has checked the file's length already; this holds the same limit for text that
  // comes from elsewhere.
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
  if (!document.isObject()) return Refusal(kRecipeMalformed, "it is no JSON object");
  const QJsonObject object = document.object();
  const QJsonValue version = object.value("quillmarkRecipe");
  if (!version.isDouble()) return Refusal(kRecipeMalformed, "it has no \"quillmarkRecipe\" version: it is no recipe");
  // Asked before any field is read, so a newer recipe whose fields differ is refused as too new
  // rather than as malformed. The comparison is made on the double, so a fraction above
  // kRecipeVersion counts as newer too.
  if (version.toDouble() > kRecipeVersion) {
    return Refusal(kRecipeTooNew, "it is of version " + Clipped(std::to_string(version.toDouble())) +
                                      "; this program reads recipes of version " + std::to_string(kRecipeVersion));
  }
  // What is left is a lower number, since higher ones have returned above; no older form is
  // converted.
  if (version.toDouble() != kRecipeVersion) {
    return Refusal(kRecipeMalformed, "\"quillmarkRecipe\" must be " + std::to_string(kRecipeVersion));
  }
  auto recipe = RecipeOf(object);
  if (auto* fault = std::get_if<Fault>(&recipe)) return Refusal(kRecipeMalformed, fault->text);
  return std::move(std::get<Recipe>(recipe));
}

// The counterpart of ParseRecipe. QJsonObject keeps its keys sorted, so the order of the lines
// follows the names, not the order of insertion here, and the same recipe gives the same text.
std::string RecipeJson(const Recipe& recipe) {
  QJsonObject object{{"quillmarkRecipe", kRecipeVersion}};
  if (!recipe.title.empty()) object["title"] = QString::fromStdString(recipe.title);
  if (!recipe.note.empty()) object["note"] = QString::fromStdString(recipe.note);
  QJsonArray steps;
  for (const RecipeStep& step : recipe.steps) steps.append(StepJson(step));
  // Written even when there are no steps, because RecipeOf refuses a recipe without the list.
  object["steps"] = steps;
  return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

// Both arguments are taken by value: a caller that moves its recipe in, as RecordStep does, avoids
// copying the steps, and one that passes a copy keeps its own unchanged.
Recipe WithStep(Recipe recipe, RecipeStep step) {
  recipe.steps.push_back(std::move(step));
  return recipe;
}

// The index counts from 0 and the name from 1, as in StepOf's faults: index 0 gives "step 1", and
// with the title Seats "step 1 (Seats)".
std::string StepName(std::size_t index, const RecipeStep& step) {
  return "step " + std::to_string(index + 1) + (step.title.empty() ? "" : " (" + Clipped(step.title) + ")");
}

}  // namespace quillmark
