// Form1's handlers of recipes: File > Record Edits To... names the recipe every
// write appends its step to; File > Apply Recipe... applies one to the open map and
// writes the result once, after the same question as an Add.
#include <QSettings>

#include "app/form1.h"
#include "output/carry_out.h"
#include "output/recipe_file.h"
#include "recipes/record.h"

namespace quillmark {
namespace {

constexpr char kRecipeFilter[] = "Recipes (*.json)|*.json";
constexpr char kNoMapToApplyTo[] = "Open a Map First";
constexpr char kChooseOtherMap[] = "Choose the Other Map of the Recipe";
constexpr char kRecipeNameRefused[] = "The Recipe Cannot Have This Name";

// "step 1 (Seats): add, 4 -> 6 chunks", a line a step.
QString StepLines(const std::vector<StepEffect>& effects) {
  QStringList lines;
  for (const StepEffect& effect : effects) {
    lines << FromText(effect.name) + ": " + (effect.operation == RecipeStep::Operation::Add ? "add" : "remove") + ", " +
                 QString::number(effect.countBefore) + " -> " + QString::number(effect.countAfter) + " chunks";
  }
  return lines.join("\n");
}

}  // namespace

void Form1::ShowRecipe() {
  RecordAction->setToolTip(recipePath_.empty() ? QString()
                                              : Qt::convertFromPlainText("Edits are recorded in " + FromPath(recipePath_)));
}

void Form1::RecordAction_Toggled() {
  if (RecordAction->isChecked()) {
    const QString picked = dialogs_.GetSaveFileName("Record Edits To", kRecipeFilter, QString());
    const QString chosen = picked.isEmpty() ? picked : WithSuffix(picked, "json");
    recipePath_ = ToPath(chosen);
    if (FromPath(recipePath_) != chosen) {
      ShowRefusal(
          Refusal(kRecipeNameRefused, ToText(chosen) + ": this name cannot be written in the system's file names"));
      recipePath_.clear();
    }
    RecordAction->setChecked(!recipePath_.empty());
  } else {
    recipePath_.clear();
  }
  if (recipePath_.empty()) {
    QSettings().remove(kRecordSetting);
  } else {
    QSettings().setValue(kRecordSetting, FromPath(recipePath_));
  }
  ShowRecipe();
}

std::variant<Refusal, std::optional<RecipeStep>> Form1::StepToRecord(
    const std::function<std::variant<Refusal, RecipeStep>()>& record) {
  if (recipePath_.empty()) return std::optional<RecipeStep>();
  auto step = record();
  if (const auto* refusal = std::get_if<Refusal>(&step)) {
    ShowRefusal(*refusal);
    return *refusal;
  }
  // A recipe that is there must be one, before anything is written.
  if (LookAtFile(recipePath_).exists) {
    auto read = ReadRecipeFile(recipePath_);
    if (const auto* refusal = std::get_if<Refusal>(&read)) {
      ShowRefusal(*refusal);
      return *refusal;
    }
  }
  return std::optional<RecipeStep>(std::move(std::get<RecipeStep>(step)));
}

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
  InputFiles inputs = Inputs();
  inputs.others.push_back(recipePath);
  for (const std::string& name : OtherMapsOf(recipe)) {
    Message ask(kChooseOtherMap, QString(), MessageButtons::Ok, MessageIcon::Information);
    ask.informativeText = "The recipe copies from the map it calls " + FromMapText(name) + ": choose that map.";
    dialogs_.ShowMessage(ask);
    std::string path;
    auto loaded = ChooseAndLoadMap(path, "Open the Map the Recipe Calls " + FromMapText(name));
    if (!loaded) return;
    maps[name] = std::move(*loaded);
    inputs.others.push_back(path);
  }
  OtherMaps others;
  for (const auto& [name, map] : maps) others[name] = &map;
  // The steps run on the output's own copy; their effects make the question.
  std::vector<StepEffect> effects;
  const auto prepare = [&](const std::string& outputPath) -> std::variant<Refusal, PreparedChange> {
    auto prepared = WhileBusy([&] { return PrepareRecipe(recipe, primary_, others, outputPath, inputs, fileOps_); });
    if (auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
    effects = std::move(std::get<PreparedRecipe>(prepared).effects);
    return std::move(std::get<PreparedRecipe>(prepared).change);
  };
  WriteConfirmed(prepare, [&](const Edits&) { return "Applies " + FromPath(recipePath) + ":\n" + StepLines(effects); });
}

}  // namespace quillmark
