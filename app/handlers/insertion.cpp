// Form1's handlers of "Add" and "Remove Chunks": gather the request, check it, ask,
// lock, rebuild, write, then end or go on with the written map.
#include <QDir>
#include <QFileInfo>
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

// What a deep copy adds beside the chunks.
QString NestedBlocksText(const Edits& edits) {
  if (edits.nestedReflexives == 0) {
    return "Copy Nested Blocks: the copied chunks hold no nested reflexive the finder lists; a nested reflexive it "
           "does not list stays shared.";
  }
  return QString(
             "Copy Nested Blocks: %1 nested reflexive%2 get%3 a block of %4 own, %5 bytes in all; a nested "
             "reflexive the finder does not list stays shared.")
      .arg(edits.nestedReflexives)
      .arg(edits.nestedReflexives == 1 ? "" : "s")
      .arg(edits.nestedReflexives == 1 ? "s" : "")
      .arg(edits.nestedReflexives == 1 ? "its" : "their")
      .arg(edits.nestedBytes);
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
  input.deep = DeepAction->isChecked();
  // The request reads the three list texts once and cuts each to its offset part,
  // which the lists then show, whatever the checks make of the request.
  const InsertionRequest request = ParseInsertion(input);
  vehiList->setEditText(FromMapText(request.tagText));
  OtherReflexCmb->setEditText(FromMapText(request.otherTagText));
  othercombofile->setEditText(FromMapText(request.otherFileText));

  // The request's own refusal (a map not staged, say) comes before any that
  // recording it could give.
  const auto checked = CheckInsertion(request, *working_, other_);
  if (const auto* refusal = std::get_if<Refusal>(&checked)) {
    ShowRefusal(*refusal);
    return;
  }
  const auto step =
      StepToRecord([&] { return RecordInsertion(request, primary_, other_, otherMapPath_, SignAction->isChecked()); },
                   request.source == ChunkSource::OtherMap);
  if (std::holds_alternative<Refusal>(step)) return;
  WriteConfirmed(
      [&](const std::string& outputPath) {
        return PrepareInsertion(request, *working_, other_, outputPath, Inputs(), fileOps_);
      },
      [&](const Edits& edits) {
        const std::int64_t growth = edits.length - edits.stagedLength;
        QString change = growth > 0 ? QString("The map grows by %1 bytes.").arg(growth) : QString();
        // With no row ticked, or only rows of 0 copies, Add still writes the map, as
        // it always has.
        if (edits.countAfter == edits.countBefore)
          change = growth > 0 ? "No chunk is added: the map only grows by " + QString::number(growth) + " bytes."
                              : QString("No chunk is added: the map is written as it is.");
        if (input.deep) change += (change.isEmpty() ? "" : "\n") + NestedBlocksText(edits);
        return change;
      },
      std::get<std::optional<PendingStep>>(step));
}

// The dialog lists the staged reflexive's chunks and names it; a tag, Offset or
// Size chosen since the staging is refused before the dialog opens.
void Form1::RemoveAction_Click() {
  if (!working_->staged) return;
  TargetPlan plan;
  if (auto refusal = CheckStagedTarget(ParseTarget(TargetOfWindow()), *working_, plan)) {
    ShowRefusal(*refusal);
    return;
  }
  const StagedTarget& staged = *working_->staged;
  const QString subject = "the reflexive at " + QString::number(staged.fieldOffset) + " of tag " +
                          ListedTag(FromMapText(DisplayHex(staged.metaOffset)));
  const auto chosen = dialogs_.ChooseChunksToRemove(subject, staged.count);
  if (!chosen) return;
  RemovalInput input{TargetOfWindow(), {}};
  for (const std::int64_t chunk : *chosen) input.chunks.push_back(ChunkToRemove::Of(chunk));
  const auto checked = CheckRemoval(input, *working_);
  if (const auto* refusal = std::get_if<Refusal>(&checked)) {
    ShowRefusal(*refusal);
    return;
  }
  const auto step = StepToRecord([&] { return RecordRemoval(input, primary_, SignAction->isChecked()); });
  if (std::holds_alternative<Refusal>(step)) return;
  QString change = "Removes " + ChunkList(*chosen) + ".";
  WriteConfirmed(
      [&](const std::string& outputPath) { return PrepareRemoval(input, *working_, outputPath, Inputs(), fileOps_); },
      [&](const Edits&) { return change; }, std::get<std::optional<PendingStep>>(step));
}

// A refusal of the output's folder asks whether to write elsewhere, in a save
// dialog that starts in the user's home with the output's own name; any other is
// shown. The chosen file, or nothing.
std::optional<std::string> Form1::ElsewhereThan(const Refusal& refusal, const std::string& outputPath) {
  const auto folder = refusal.message == kOutputNotWritten ? FolderTakingNoFile(outputPath) : std::nullopt;
  if (!folder) {
    ShowRefusal(refusal);
    return std::nullopt;
  }
  Message ask(FromText(refusal.message), QString(), MessageButtons::YesNo, MessageIcon::Exclamation);
  ask.informativeText =
      FromText(refusal.reason) + "\nNo new file can be made in " + FromPath(*folder) + ". Write this map elsewhere?";
  if (dialogs_.ShowMessage(ask) != MessageAnswer::Yes) return std::nullopt;
  return ChooseMapToWrite("Write the Map Elsewhere", QDir::homePath(), outputPath);
}

// A save dialog in `folder`, offering the name of `offeredPath`; the chosen name
// with ".map" where it has no suffix, or nothing.
std::optional<std::string> Form1::ChooseMapToWrite(const QString& title, const QString& folder,
                                                   const std::string& offeredPath) {
  // A name that is no text in the system's encoding cannot be offered as it is.
  const std::string name = offeredPath.substr(offeredPath.rfind('/') + 1);
  const bool offered = ToPath(FromPath(name)) == name;
  const QString chosen =
      dialogs_.GetSaveFileName(title, "Map Files (*.map)|*.map", folder + (offered ? "/" + FromPath(name) : QString()));
  if (chosen.isEmpty()) return std::nullopt;
  const QString named = WithSuffix(chosen, "map");
  const std::string path = ToPath(named);
  if (FromPath(path) != named) {
    ShowRefusal(Refusal(kOutputNotWritten, ToText(named) + ": this name cannot be written in the system's file names"));
    return std::nullopt;
  }
  return path;
}

// The name holds for the next write only; then the opened map's name with ".map"
// names the output again. The question before the write names it.
void Form1::NextNameAction_Click() {
  if (!MapOpened()) return;
  const std::string byTheRule = OutputMapPath(mapPath_);
  const std::string offered = nextOutputPath_.empty() ? byTheRule : nextOutputPath_;
  const auto chosen = ChooseMapToWrite("Write the Next Map As", QFileInfo(FromPath(offered)).absolutePath(), offered);
  if (!chosen) return;
  nextOutputPath_ = *chosen == byTheRule ? std::string() : *chosen;
  NextNameAction->setToolTip(nextOutputPath_.empty()
                                 ? QString()
                                 : Qt::convertFromPlainText("The next map is written to " + FromPath(nextOutputPath_)));
}

// The tag as its list names it ("960 - WARTHOG"), where the box holds only its
// offset, as staging leaves it.
QString Form1::ListedTag(const QString& tagText) const {
  for (int i = 0; i < vehiList->count(); ++i) {
    if (vehiList->itemText(i).startsWith(tagText + " - ")) return vehiList->itemText(i);
  }
  return tagText;
}

// The files a write must leave as they are: those it reads, and the recipe it is
// recorded to, which a map written over it would destroy with all its steps.
InputFiles Form1::Inputs() const {
  InputFiles inputs(mapPath_, {pluginPath_});
  if (other_.loaded) inputs.others.push_back(otherMapPath_);
  if (!recipePath_.empty()) inputs.others.push_back(recipePath_);
  return inputs;
}

// Every check, the output's own among them, has run in the preparation: what it
// refuses is refused before the user says Yes. Where the output's folder takes no
// file, the user may write this one map elsewhere.
void Form1::WriteConfirmed(const std::function<std::variant<Refusal, PreparedChange>(const std::string&)>& prepare,
                           const std::function<QString(const Edits&)>& change, std::optional<PendingStep> step) {
  std::string outputPath = nextOutputPath_.empty() ? OutputMapPath(mapPath_) : nextOutputPath_;
  std::optional<std::variant<Refusal, PreparedChange>> prepared(prepare(outputPath));
  if (const auto* refusal = std::get_if<Refusal>(&*prepared)) {
    const auto elsewhere = ElsewhereThan(*refusal, outputPath);
    if (!elsewhere) return;
    outputPath = *elsewhere;
    prepared.reset();
    prepared.emplace(prepare(outputPath));
    if (const auto* again = std::get_if<Refusal>(&*prepared)) {
      ShowRefusal(*again);
      return;
    }
  }
  PreparedChange& ready = std::get<PreparedChange>(*prepared);
  const bool sign = SignAction->isChecked();
  Message question(kConfirm, QString(), MessageButtons::YesNo);
  question.informativeText = WrittenFileText(outputPath, ready.output.target(), change(ready.edits), sign);
  if (step) question.informativeText += "\nThe step is recorded in " + FromPath(recipePath_) + ".";
  if (dialogs_.ShowMessage(question) != MessageAnswer::Yes) return;
  Frame1->setEnabled(false);
  Frame3->setEnabled(false);
  Frame4->setEnabled(false);

  writing_ = true;
  if (step) step->inputs.others.push_back(outputPath);
  const auto done = WhileBusy([&] { return Commit(std::move(ready), sign, step ? &*step : nullptr); });
  writing_ = false;
  const bool staged = working_->staged.has_value();
  working_->staged.reset();  // the written map is another file
  UpdateStagedActions();
  if (const auto* failure = std::get_if<Refusal>(&done);
      failure && (failure->message == kStepNotRecorded || failure->message == kRecipeNotWritten)) {
    // Nothing was written: the map is named only with its step.
    ShowRefusal(*failure);
    Frame1->setEnabled(true);
    Frame3->setEnabled(true);
    Frame4->setEnabled(true);
    return;
  }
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
  nextOutputPath_.clear();
  NextNameAction->setToolTip(QString());
  // Going on, the program does not shut down, and the message does not say so. A
  // close asked for during the write is carried out once the message is dismissed.
  const bool goingOn = GoOnAction->isChecked() && !closeWanted_;
  Message success(goingOn ? kDoneGoingOn : kDone, QString(), MessageButtons::Ok, MessageIcon::Information, true);
  success.informativeText = FromPath(outputPath);
  if (step) success.informativeText += "\nIts step is recorded in " + FromPath(recipePath_) + ".";
  if (closeWanted_) {
    success.informativeText +=
        QString("\nThe window closes once this message is dismissed: ") + "its close was asked for during the write.";
  } else if (goingOn) {
    success.informativeText += "\nThe window stays open: the written map is opened next.";
  }
  if (step) StepRecorded();
  dialogs_.ShowMessage(success);
  AfterWrite(outputPath, staged);
}

// Unticked, the program ends after every write, as it always has. Ticked, the
// written map is opened and staged with the same class, template, tag, Offset and
// Size, and the source and the rows start afresh.
void Form1::AfterWrite(const std::string& outputPath, bool staged) {
  if (!GoOnAction->isChecked() || closeWanted_) {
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
  // A recipe applied to a map that was not staged leaves nothing to stage again: the
  // tag list's prompt would name the header.
  if (staged) LoadMap_Click();
  for (int i = 0; i <= lastRowIndex_; ++i) {
    addthis[i]->setChecked(false);
    ResetToPrompt(seccom[i]);
    ResetToPrompt(threecom[i]);
  }
  Closemap->setChecked(false);
  Check1->setChecked(true);
}

}  // namespace quillmark
