// The text and the JSON of recipes on the command line; the words are the cores'
// (recipes/describe.h), so that the window says the same.
#include "cli/recipe_output.h"

#include <QJsonArray>

#include <iostream>

#include "recipes/describe.h"
#include "recipes/fingerprint.h"

namespace quillmark::cli {
namespace {

QJsonObject JsonOf(const RecipeTag& tag) {
  QJsonObject object{{"class", JsonText(tag.classCode)}, {"name", JsonText(tag.name)}};
  if (tag.meta) object["meta"] = Number(*tag.meta);
  return object;
}

QJsonArray JsonOf(const std::vector<std::string>& texts) {
  QJsonArray array;
  for (const std::string& text : texts) array.append(JsonText(text));
  return array;
}

QJsonValue JsonOf(const std::optional<MapFingerprint>& print, bool named) {
  if (!print) return QJsonValue(QJsonValue::Null);
  QJsonObject object{{"size", Number(print->size)}, {"sha256", QString::fromStdString(print->sha256)}};
  if (named) object["name"] = JsonText(print->name);
  return object;
}

QJsonObject JsonOf(const Recipe& recipe, const RecipeSource& source) {
  switch (source.kind) {
    case RecipeSource::Kind::Current: return QJsonObject{{"kind", "current"}};
    case RecipeSource::Kind::Tag: return QJsonObject{{"kind", "tag"}, {"tag", JsonOf(source.tag)}};
    case RecipeSource::Kind::Map: break;
  }
  const MapFingerprint* print = OtherMapNamed(recipe, source.map);
  return QJsonObject{{"kind", "map"},
                     {"map", JsonText(source.map)},
                     {"withMap", JsonText(EscapedName(source.map))},
                     {"tag", JsonOf(source.tag)},
                     {"mapFingerprint", JsonOf(print ? std::optional<MapFingerprint>(*print) : std::nullopt, false)}};
}

QJsonObject JsonOf(const Recipe& recipe, std::size_t index, const RecipeStep& step) {
  const bool add = step.operation == RecipeStep::Operation::Add;
  QJsonObject object{{"step", Number(static_cast<std::int64_t>(index + 1))},
                     {"operation", add ? "add" : "remove"},
                     {"title", JsonText(step.title)},
                     {"tag", JsonOf(step.tag)},
                     {"fieldOffset", Number(step.fieldOffset)},
                     {"chunkSize", Number(step.chunkSize)},
                     {"countBefore", step.countBefore ? Number(*step.countBefore) : QJsonValue(QJsonValue::Null)},
                     {"sign", step.sign}};
  if (add) {
    QJsonArray rows;
    for (const auto& [chunk, copies] : step.rows)
      rows.append(QJsonObject{{"chunk", Number(chunk)}, {"copies", Number(copies)}});
    object["rows"] = rows;
    object["source"] = JsonOf(recipe, step.source);
    object["grew"] = step.grew ? Number(*step.grew) : QJsonValue(QJsonValue::Null);
    if (!step.grew) object["injectAsNew"] = step.injectAsNew;
  } else {
    QJsonArray chunks;
    for (const std::int64_t chunk : step.chunks) chunks.append(Number(chunk));
    object["chunks"] = chunks;
  }
  return object;
}

QJsonObject JsonOf(const StepEffect& effect, std::size_t index) {
  return QJsonObject{{"step", Number(static_cast<std::int64_t>(index + 1))},
                     {"name", JsonText(effect.name)},
                     {"operation", effect.operation == RecipeStep::Operation::Add ? "add" : "remove"},
                     {"tag", JsonOf(effect.tag)},
                     {"fieldOffset", Number(effect.fieldOffset)},
                     {"countBefore", Number(effect.countBefore)},
                     {"countAfter", Number(effect.countAfter)},
                     {"sizeBefore", Number(effect.sizeBefore)},
                     {"size", Number(effect.sizeAfter)},
                     {"notes", JsonOf(effect.notes)}};
}

void PrintEffects(const std::vector<StepEffect>& effects) {
  for (const StepEffect& effect : effects) {
    std::cout << Printable(EffectInWords(effect)) << ", size " << effect.sizeBefore << " -> " << effect.sizeAfter
              << "\n";
    for (const std::string& note : NotesInWords(effect)) std::cout << Printable(note) << "\n";
  }
}

}  // namespace

QJsonObject JsonOf(const Refusal& refusal) {
  QJsonObject object{{"message", JsonText(refusal.message)}, {"reason", JsonText(refusal.reason)}};
  object["step"] = refusal.step ? Number(static_cast<std::int64_t>(*refusal.step)) : QJsonValue(QJsonValue::Null);
  return object;
}

void PrintApplied(const WriteFacts& write, const std::vector<StepEffect>& effects, bool json) {
  if (json) {
    QJsonArray list;
    for (std::size_t i = 0; i < effects.size(); ++i) list.append(JsonOf(effects[i], i));
    QJsonObject object{
        {"output", JsonText(write.output)},
        {"written", write.written},
        {"replaced", write.replaced},
        {"sizeBefore", Number(write.sizeBefore)},
        {"size", Number(write.size)},
        {"signed", write.isSigned},
        {"signature", write.signature ? QJsonValue(QString::fromStdString(SignatureText(*write.signature)))
                                      : QJsonValue(QJsonValue::Null)},
        {"steps", list}};
    PrintJson(object);
    return;
  }
  PrintEffects(effects);
  if (!write.written) {
    std::cout << "would write: " << Printable(write.output) << "\nreplaces a file: " << YesOrNo(write.replaced)
              << "\nsize: " << write.sizeBefore << " -> " << write.size << " bytes\nsigned: " << YesOrNo(write.isSigned)
              << "\n";
    return;
  }
  std::cout << "wrote " << Printable(write.output) << ": " << write.size << " bytes, " << effects.size() << " step"
            << (effects.size() == 1 ? "" : "s")
            << (write.signature ? ", signature " + SignatureText(*write.signature) : "")
            << (write.replaced ? ", replaced" : "") << "\n";
}

void PrintCheck(const CheckFacts& facts, bool json) {
  if (json) {
    QJsonArray steps;
    for (std::size_t i = 0; i < facts.effects.size(); ++i) {
      const StepEffect& effect = facts.effects[i];
      steps.append(QJsonObject{{"step", Number(static_cast<std::int64_t>(i + 1))},
                               {"title", JsonText(effect.title)},
                               {"tag", JsonOf(effect.tag)},
                               {"countBefore", Number(effect.countBefore)},
                               {"notes", JsonOf(effect.notes)}});
    }
    PrintJson(
        QJsonObject{{"fits", !facts.alreadyApplied && !facts.refusal},
                    {"alreadyApplied", facts.alreadyApplied},
                    {"steps", steps},
                    {"refusal", facts.refusal ? QJsonValue(JsonOf(*facts.refusal)) : QJsonValue(QJsonValue::Null)}});
    return;
  }
  if (facts.alreadyApplied) {
    std::cout << "already applied: the map is the recipe's recorded result\n";
    return;
  }
  PrintEffects(facts.effects);
  std::cout << (facts.refusal ? "does not fit: step " + std::to_string(facts.refusal->step.value_or(0)) + " is refused"
                              : std::string("fits: every step can be carried out"))
            << "\n";
}

void PrintRecipe(const Recipe& recipe, bool json) {
  if (!json) {
    for (const std::string& line : DescribeRecipe(recipe)) std::cout << Printable(line) << "\n";
    return;
  }
  QJsonArray steps, otherMaps;
  for (std::size_t i = 0; i < recipe.steps.size(); ++i) steps.append(JsonOf(recipe, i, recipe.steps[i]));
  for (const MapFingerprint& map : recipe.otherMaps) otherMaps.append(JsonOf(map, true));
  QJsonArray withMaps;
  for (const std::string& name : OtherMapsOf(recipe)) withMaps.append(JsonText(EscapedName(name)));
  PrintJson(QJsonObject{{"title", JsonText(recipe.title)},
                        {"note", JsonText(recipe.note)},
                        {"version", recipe.version},
                        {"recordedBy", JsonText(recipe.recordedBy)},
                        {"recordingMap", JsonOf(recipe.recordingMap, true)},
                        {"result", JsonOf(recipe.result, false)},
                        {"otherMaps", otherMaps},
                        {"steps", steps},
                        {"withMaps", withMaps},
                        {"warnings", JsonOf(recipe.warnings)}});
}

void PrintWarnings(const Recipe& recipe) {
  for (const std::string& warning : recipe.warnings)
    std::cerr << "quillmark-cli: warning: " << Printable(warning) << "\n";
}

}  // namespace quillmark::cli
