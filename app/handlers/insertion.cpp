// Form1's handler of "Add": gather the request, check it, ask, lock, rebuild, write, end.
#include "app/form1.h"
#include "editor/carry_out.h"
#include "mapimage/codecs.h"

namespace quillmark {
namespace {

// Which file "Add" writes, for the question before it does.
QString WrittenFileText(const std::string& outputPath, const OutputTarget& target, bool sign) {
  QString text = FromPath(outputPath);
  if (target.path != outputPath) text += " (a link to " + FromPath(target.path) + ")";
  if (target.exists) text += " (replaces the existing file)";
  if (sign) text += "\nThe written map is signed for the console.";
  return text;
}

void Tidy(QComboBox* box) { box->setEditText(FromMapText(TidyListText(ToMapText(box->currentText())))); }

}  // namespace

void Form1::AddSeat_Click() {
  // The other file's prompt is checked before its text is tidied.
  Tidy(vehiList);
  Tidy(OtherReflexCmb);
  const std::string otherFileText = ToMapText(othercombofile->currentText());
  if (!(Check3->isChecked() && IsOtherRefexPrompt(otherFileText))) Tidy(othercombofile);

  InsertionInput input;
  input.target = TargetOfWindow();
  input.source = FirstTickedSource();
  input.otherTagText = ToMapText(OtherReflexCmb->currentText());
  input.otherFileText = otherFileText;  // as typed: the checks see the prompt before the tidying
  input.otherFileTicked = Check3->isChecked();
  for (int i = 0; i <= lastRowIndex_; ++i) {
    input.rows.push_back({addthis[i]->isChecked(), ToMapText(seccom[i]->currentText()),
                          ToMapText(threecom[i]->currentText())});
  }
  input.injectAsNew = Closemap->isChecked();

  auto checked = CheckInsertion(input, *working_, other_);
  if (const auto* refusal = std::get_if<Refusal>(&checked)) {
    ShowRefusal(*refusal);
    return;
  }
  const std::string outputPath = OutputMapPath(mapPath_);
  InputFiles inputs(mapPath_, {pluginPath_});
  if (other_.loaded) inputs.others.push_back(otherMapPath_);
  // Whatever the write would refuse is refused now, before the user says Yes.
  const auto target = CheckOutputMap(outputPath, inputs);
  if (const auto* refusal = std::get_if<Refusal>(&target)) {
    ShowRefusal(*refusal);
    return;
  }
  const bool sign = SignAction->isChecked();
  Message question(kConfirm, QString(), MessageButtons::YesNo);
  question.informativeText = WrittenFileText(outputPath, std::get<OutputTarget>(target), sign);
  if (dialogs_.ShowMessage(question) != MessageAnswer::Yes) return;
  Frame1->setEnabled(false);
  Frame3->setEnabled(false);
  Frame4->setEnabled(false);

  const auto& plan = std::get<InsertionPlan>(checked);
  const auto done = CarryOutInsertion(*working_, plan, other_, inputs, outputPath, WriteAllToDescriptor, sign);
  if (const auto* failure = std::get_if<Refusal>(&done)) {
    // The fatal message keeps its text; what failed and why follow it.
    std::string reason = failure->message == kFatal ? std::string() : failure->message;
    if (!failure->reason.empty()) reason += (reason.empty() ? "" : ": ") + failure->reason;
    ShowRefusal(Refusal(kFatal, reason));
    dialogs_.EndProgram();
    return;
  }
  const auto& result = std::get<InsertionDone>(done).rebuild;
  Label4->setText("4. New Size:" + QString::number(result.newSize));
  Label5->setText("5. Head Sig:" + FromMapText(result.headSig));
  Message success(kDone, QString(), MessageButtons::Ok, MessageIcon::Information, true);
  success.informativeText = FromPath(outputPath);
  dialogs_.ShowMessage(success);
  dialogs_.EndProgram();
}

}  // namespace quillmark
