// Form1's handlers of recipes: File > Record Edits To... names the recipe every
// write appends its step to (and asks for its title); File > Apply Recipe...
// shows a recipe in words, says what it would do on the open map, and applies it,
// writing the result once, after the same question as an Add.
#include <QSettings>

#include <algorithm>

#include "app/form1.h"
#include "output/carry_out.h"
#include "output/recipe_file.h"
#include "quillmark_version.h"
#include "recipes/describe.h"
#include "recipes/fingerprint.h"
#include "recipes/record.h"

namespace quillmark {
namespace {

constexpr char kRecipeFilter[] = "Recipes (*.json)|*.json";
constexpr char kNoMapToApplyTo[] = "Open a Map First";
constexpr char kChooseOtherMap[] = "Choose the Other Map of the Recipe";
constexpr char kRecipeNameRefused[] = "The Recipe Cannot Have This Name";
constexpr char kRecordTitleSetting[] = "recordTitle";
// A question shows this many lines of a recipe, then how many more it has.
constexpr int kMostLinesShown = 40;

QString Lines(const std::vector<std::string>& lines) {
  QStringList shown;
  for (const std::string& line : lines) {
    if (shown.size() == kMostLinesShown) {
      shown << QString("(%1 more lines)").arg(static_cast<qsizetype>(lines.size()) - kMostLinesShown);
      break;
    }
    shown << FromText(line);
  }
  return shown.join("\n");
}

// Each step's effect on this map, with what differs from the recording.
std::vector<std::string> EffectLines(const std::vector<StepEffect>& effects) {
  std::vector<std::string> lines;
  for (const StepEffect& effect : effects) {
    lines.push_back(EffectInWords(effect));
    for (const std::string& note : NotesInWords(effect)) lines.push_back(note);
  }
  return lines;
}

// The title of the recipe at the path, where it is one that has a title.
QString TitleOf(const std::string& recipePath) {
  if (!LookAtFile(recipePath).exists) return QString();
  auto read = ReadRecipeFile(recipePath);
  if (const auto* recipe = std::get_if<Recipe>(&read)) return FromText(recipe->title);
  return QString();
}

QString FileNameOf(const std::string& path) { return FromPath(path.substr(path.rfind('/') + 1)); }

}  // namespace

void Form1::ShowRecipe() {
  if (recipePath_.empty()) {
    RecordAction->setText("Record &Edits To\u2026");
    RecordAction->setToolTip(QString());
    return;
  }
  // A file name's "&" is no mnemonic.
  RecordAction->setText("Record &Edits To " + QString(FileNameOf(recipePath_)).replace('&', "&&"));
  RecordAction->setToolTip(Qt::convertFromPlainText("Edits are recorded in " + FromPath(recipePath_)));
}

void Form1::RecordAction_Toggled() {
  QSettings settings;
  settings.remove(kRecordTitleSetting);
  recipePath_.clear();
  if (RecordAction->isChecked()) {
    const QString picked = dialogs_.GetSaveFileName("Record Edits To", kRecipeFilter, QString());
    const QString chosen = picked.isEmpty() ? picked : WithSuffix(picked, "json");
    const std::string path = ToPath(chosen);
    if (FromPath(path) != chosen) {
      ShowRefusal(
          Refusal(kRecipeNameRefused, ToText(chosen) + ": this name cannot be written in the system's file names"));
    } else if (!path.empty()) {
      const QString title = TitleOf(path);
      const auto given = dialogs_.AskText("Record Edits To", "The recipe's title (it may stay empty):", title);
      if (given) {
        recipePath_ = path;
        if (*given != title) settings.setValue(kRecordTitleSetting, *given);
      }
    }
    RecordAction->setChecked(!recipePath_.empty());
  }
  if (recipePath_.empty()) {
    settings.remove(kRecordSetting);
  } else {
    settings.setValue(kRecordSetting, FromPath(recipePath_));
  }
  ShowRecipe();
}

std::variant<Refusal, std::optional<PendingStep>> Form1::StepToRecord(
    const std::function<std::variant<Refusal, RecipeStep>()>& record, bool fromOtherMap) {
  if (recipePath_.empty()) return std::optional<PendingStep>();
  auto step = record();
  if (const auto* refusal = std::get_if<Refusal>(&step)) {
    ShowRefusal(*refusal);
    return *refusal;
  }
  PendingStep pending;
  pending.recipePath = recipePath_;
  pending.step = std::move(std::get<RecipeStep>(step));
  const QVariant title = QSettings().value(kRecordTitleSetting);
  if (title.isValid()) pending.title = ToText(title.toString());
  pending.recordedBy = "Quillmark " QUILLMARK_VERSION;
  pending.map = &primary_;
  pending.mapPath = mapPath_;
  if (fromOtherMap) {
    pending.otherMap = &other_;
    pending.otherMapPath = otherMapPath_;
  }
  // The recipe may be none of the inputs but itself (the output joins them).
  pending.inputs = Inputs();
  auto& others = pending.inputs.others;
  others.erase(std::remove(others.begin(), others.end(), recipePath_), others.end());
  // The recipe is one, and takes one more step, before anything is written.
  if (auto refusal = CheckStepFits(pending)) {
    ShowRefusal(*refusal);
    return *refusal;
  }
  return std::optional<PendingStep>(std::move(pending));
}

// The title given when recording started goes with the first step written after it.
void Form1::StepRecorded() { QSettings().remove(kRecordTitleSetting); }

// Disabled while no map is open.
void Form1::ApplyAction_Click() {
  const std::string recipePath = ToPath(dialogs_.GetOpenFileName("Apply a Recipe", kRecipeFilter));
  if (recipePath.empty()) return;
  ApplyRecipeFile(recipePath);
}

void Form1::ApplyRecipeFile(const std::string& recipePath) {
  if (!MapOpened()) {
    ShowRefusal(Refusal(kNoMapToApplyTo, "a recipe is applied to the open map: open one with File > Open"));
    return;
  }
  auto read = ReadRecipeFile(recipePath);
  if (const auto* refusal = std::get_if<Refusal>(&read)) {
    ShowRefusal(*refusal);
    return;
  }
  const Recipe& recipe = std::get<Recipe>(read);
  // Each other map the steps copy from, chosen by the user, as the steps name it.
  std::map<std::string, MapSource> maps;
  OtherMaps others;
  InputFiles inputs = Inputs();
  inputs.others.push_back(recipePath);
  for (const std::string& name : OtherMapsOf(recipe)) {
    Message ask(kChooseOtherMap, QString(), MessageButtons::Ok, MessageIcon::Information);
    ask.informativeText =
        "The recipe copies from the map it calls " + FromText(EscapedName(name)) + ": choose that map.";
    if (const MapFingerprint* print = OtherMapNamed(recipe, name)) {
      ask.informativeText += "\nIt was recorded with " + FromText(FingerprintText(*print)) + ".";
    }
    dialogs_.ShowMessage(ask);
    std::string path;
    auto loaded = ChooseAndLoadMap(path, "Open the Map the Recipe Calls " + FromText(EscapedName(name)));
    if (!loaded) return;
    maps[name] = std::move(*loaded);
    others[name] = OtherMap{&maps[name], path};
    inputs.others.push_back(path);
  }
  // A dry run first: a step that worked in place on the recording map and finds
  // no room here grows the map only where the user says so.
  ReplayOptions options;
  auto tried = WhileBusy([&] {
    return DryRunRecipe(recipe, primary_, others, options, OutputMapPath(mapPath_), inputs, ExistingOutput::Replace);
  });
  if (const auto* refusal = std::get_if<Refusal>(&tried); refusal && refusal->stepMessage == kNoRoomForStep) {
    Message ask(kNoRoomForStep, QString(), MessageButtons::YesNo, MessageIcon::Exclamation);
    ask.informativeText = FromText(refusal->reason) +
                          "\nGrow the map for this step, and for every later one that "
                          "finds no room either?";
    if (dialogs_.ShowMessage(ask) != MessageAnswer::Yes) return;
    options.growWhereNoRoom = true;
  }
  auto already = IsRecordedResult(recipe, *primary_.bytes, primary_.size());
  const bool applied = std::holds_alternative<bool>(already) && std::get<bool>(already);
  // The steps run on the output's own copy; their effects make the question.
  std::vector<StepEffect> effects;
  const auto prepare = [&](const std::string& outputPath) -> std::variant<Refusal, PreparedChange> {
    auto prepared =
        WhileBusy([&] { return PrepareRecipe(recipe, primary_, others, options, outputPath, inputs, fileOps_); });
    if (auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
    effects = std::move(std::get<PreparedRecipe>(prepared).effects);
    return std::move(std::get<PreparedRecipe>(prepared).change);
  };
  WriteConfirmed(prepare, [&](const Edits&) {
    QString text = "Applies " + FromPath(recipePath) + ":\n" + Lines(DescribeRecipe(recipe)) + "\n\nOn this map:\n" +
                   Lines(EffectLines(effects));
    if (applied) {
      text +=
          "\nThis map is the recipe's recorded result: the recipe was applied to it already, and its steps are "
          "applied again.";
    }
    return text;
  });
}

}  // namespace quillmark
