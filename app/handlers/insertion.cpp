// Form1's handlers of "Add" and "Remove Chunks": gather the request, check it, ask,
// lock, rebuild, write, then end or go on with the written map.
#include <algorithm>

#include "app/form1.h"
#include "editor/removal.h"
#include "mapimage/codecs.h"
#include "output/carry_out.h"
#include "output/recipe_file.h"
#include "recipes/record.h"

namespace quillmark {
namespace {

// Which file a change writes, and what else the user should know before saying Yes.
QString WrittenFileText(const std::string& outputPath, const OutputTarget& target, const QString& change, bool sign) {
  QString text = FromPath(outputPath);
  if (target.path != outputPath) text += " (a link to " + FromPath(target.path) + ")";
  if (target.exists) text += " (replaces the existing file)";
  if (!change.isEmpty()) text += "\n" + change;
  if (sign) text += "\nThe written map is signed for the console.";
  return text;
}

// "chunk 3", "chunks 1 and 3", "chunks 0, 2 and 5".
QString ChunkList(const std::vector<std::int64_t>& chunks) {
  QStringList numbers;
  for (const std::int64_t chunk : chunks) numbers << QString::number(chunk);
  if (numbers.size() == 1) return "chunk " + numbers[0];
  const QString last = numbers.takeLast();
  return "chunks " + numbers.join(", ") + " and " + last;
}

}  // namespace

void Form1::AddSeat_Click() {
  InsertionInput input;
  input.target = TargetOfWindow();
  input.source = FirstTickedSource();
  input.otherTagText = ToMapText(OtherReflexCmb->currentText());
  input.otherFileText = ToMapText(othercombofile->currentText());
  input.otherFileTicked = Check3->isChecked();
  for (int i = 0; i <= lastRowIndex_; ++i) {
    input.rows.push_back(
        {addthis[i]->isChecked(), ToMapText(seccom[i]->currentText()), ToMapText(threecom[i]->currentText())});
  }
  input.injectAsNew = Closemap->isChecked();
  // The request reads the three list texts once and cuts each to its offset part,
  // which the lists then show, whatever the checks make of the request.
  const InsertionRequest request = ParseInsertion(input);
  vehiList->setEditText(FromMapText(request.tagText));
  OtherReflexCmb->setEditText(FromMapText(request.otherTagText));
  othercombofile->setEditText(FromMapText(request.otherFileText));

  const auto step = StepToRecord([&] {
    return RecordInsertion(request, primary_, other_, otherMapPath_.substr(otherMapPath_.rfind('/') + 1),
                           SignAction->isChecked());
  });
  if (std::holds_alternative<Refusal>(step)) return;
  const bool anyRow =
      std::any_of(input.rows.begin(), input.rows.end(), [](const RequestRow& row) { return row.ticked; });
  WriteConfirmed(
      PrepareInsertion(request, *working_, other_, OutputMapPath(mapPath_), Inputs()),
      [&](const Edits& edits) {
        const std::int64_t growth = edits.length - edits.stagedLength;
        QString change = growth > 0 ? QString("The map grows by %1 bytes.").arg(growth) : QString();
        // With no row ticked Add still writes the map, as it always has.
        if (!anyRow)
          change = growth > 0 ? "No chunk is added: the map only grows by " + QString::number(growth) + " bytes."
                              : QString("No chunk is added: the map is written as it is.");
        return change;
      },
      std::get<std::optional<RecipeStep>>(step));
}

void Form1::RemoveAction_Click() {
  if (!working_->staged) return;
  const auto chosen = dialogs_.ChooseChunksToRemove(working_->staged->count);
  if (!chosen) return;
  RemovalInput input{TargetOfWindow(), {}};
  for (const std::int64_t chunk : *chosen) input.chunks.push_back(ChunkToRemove::Of(chunk));
  const auto step = StepToRecord([&] { return RecordRemoval(input, primary_, SignAction->isChecked()); });
  if (std::holds_alternative<Refusal>(step)) return;
  QString change = "Removes " + ChunkList(*chosen) + ".";
  WriteConfirmed(
      PrepareRemoval(input, *working_, OutputMapPath(mapPath_), Inputs()), [&](const Edits&) { return change; },
      std::get<std::optional<RecipeStep>>(step));
}

InputFiles Form1::Inputs() const {
  InputFiles inputs(mapPath_, {pluginPath_});
  if (other_.loaded) inputs.others.push_back(otherMapPath_);
  return inputs;
}

// Every check, the output's own among them, has run in the preparation: what it
// refuses is refused before the user says Yes.
void Form1::WriteConfirmed(std::variant<Refusal, PreparedChange> prepared,
                           const std::function<QString(const Edits&)>& change, const std::optional<RecipeStep>& step) {
  if (const auto* refusal = std::get_if<Refusal>(&prepared)) {
    ShowRefusal(*refusal);
    return;
  }
  PreparedChange& ready = std::get<PreparedChange>(prepared);
  const std::string outputPath = OutputMapPath(mapPath_);
  const bool sign = SignAction->isChecked();
  Message question(kConfirm, QString(), MessageButtons::YesNo);
  question.informativeText = WrittenFileText(outputPath, ready.output.target(), change(ready.edits), sign);
  if (step) question.informativeText += "\nThe step is recorded in " + FromPath(recipePath_) + ".";
  if (dialogs_.ShowMessage(question) != MessageAnswer::Yes) return;
  Frame1->setEnabled(false);
  Frame3->setEnabled(false);
  Frame4->setEnabled(false);

  const auto done = Commit(std::move(ready), sign);
  working_->staged.reset();  // the written map is another file
  UpdateStagedActions();
  if (const auto* failure = std::get_if<Refusal>(&done)) {
    // The fatal message keeps its text; what failed and why follow it.
    std::string reason = failure->message == kFatal ? std::string() : failure->message;
    if (!failure->reason.empty()) reason += (reason.empty() ? "" : ": ") + failure->reason;
    ShowRefusal(Refusal(kFatal, reason));
    dialogs_.EndProgram();
    return;
  }
  const auto& result = std::get<WriteDone>(done).rebuild;
  Label4->setText("4. New Size:" + QString::number(result.newSize));
  Label5->setText("5. Head Sig:" + FromMapText(result.headSig));
  // Going on, the program does not shut down, and the message does not say so.
  Message success(GoOnAction->isChecked() ? kDoneGoingOn : kDone, QString(), MessageButtons::Ok,
                  MessageIcon::Information, true);
  success.informativeText = FromPath(outputPath);
  if (GoOnAction->isChecked()) success.informativeText += "\nThe window stays open: the written map is opened next.";
  dialogs_.ShowMessage(success);
  if (step) {
    InputFiles inputs = Inputs();
    inputs.others.push_back(outputPath);
    if (auto refusal = RecordStep(recipePath_, *step, inputs)) {
      ShowRefusal(Refusal(kStepNotRecorded, recipePath_ + ": " + refusal->message + ": " + refusal->reason));
    }
  }
  AfterWrite(outputPath);
}

// Unticked, the program ends after every write, as it always has. Ticked, the
// written map is opened and staged with the same class, template, tag, Offset and
// Size, and the source and the rows start afresh.
void Form1::AfterWrite(const std::string& outputPath) {
  if (!GoOnAction->isChecked()) {
    dialogs_.EndProgram();
    return;
  }
  const QString classText = typetxt->currentText(), templateText = plugcombo->currentText();
  const QString tagText = vehiList->currentText(), offsetText = chuckoffset->text(), sizeText = Chucksize->text();
  Frame1->setEnabled(true);
  Frame3->setEnabled(true);
  Frame4->setEnabled(true);
  auto loaded = LoadChosenMap(outputPath);
  if (!loaded) return;
  ShowOpenedMap(outputPath, std::move(*loaded));
  typetxt->setEditText(classText);
  plugcombo->setEditText(templateText);
  vehiList->setEditText(tagText);
  chuckoffset->setText(offsetText);
  Chucksize->setText(sizeText);
  LoadMap_Click();
  for (int i = 0; i <= lastRowIndex_; ++i) {
    addthis[i]->setChecked(false);
    ResetToPrompt(seccom[i]);
    ResetToPrompt(threecom[i]);
  }
  Closemap->setChecked(false);
  Check1->setChecked(true);
}

}  // namespace quillmark
