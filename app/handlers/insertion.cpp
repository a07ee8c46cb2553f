// Form1's handler of "Add": gather the request, check it, ask, lock, rebuild, write, end.
#include "app/form1.h"
#include "editor/carry_out.h"
#include "mapimage/codecs.h"

namespace quillmark {
namespace {

ChunkSource FirstTickedSource(const QCheckBox* current, const QCheckBox* otherTag, const QCheckBox* otherMap) {
  if (current->isChecked()) return ChunkSource::CurrentReflexive;
  if (otherTag->isChecked()) return ChunkSource::OtherTag;
  if (otherMap->isChecked()) return ChunkSource::OtherMap;
  return ChunkSource::None;
}

void Tidy(QComboBox* box) { box->setEditText(Q(TidyListText(S(box->currentText())))); }

}  // namespace

void Form1::AddSeat_Click() {
  Tidy(vehiList);
  Tidy(OtherReflexCmb);
  Tidy(othercombofile);

  InsertionInput input;
  input.mapOpened = MapOpened();
  input.mapPath = txtfile->text().toStdString();
  input.metaOffsetText = S(vehiList->currentText());
  input.fieldOffsetText = S(chuckoffset->text());
  input.chunkSizeText = S(Chucksize->text());
  input.source = FirstTickedSource(Check1, Check2, Check3);
  input.otherTagText = S(OtherReflexCmb->currentText());
  input.otherFileText = S(othercombofile->currentText());
  input.otherFileTicked = Check3->isChecked();
  for (int i = 0; i <= lastRowIndex_; ++i) {
    input.rows.push_back({addthis[i]->isChecked(), S(seccom[i]->currentText()), S(threecom[i]->currentText())});
  }
  input.injectAsNew = Closemap->isChecked();
  input.magic = MapMagic();

  auto checked = CheckInsertion(input, *working_, other_);
  if (const auto* refusal = std::get_if<Refusal>(&checked)) {
    Show(refusal->message);
    return;
  }
  if (dialogs_.ShowMessage({kConfirm, QString(), MessageButtons::YesNo}) != MessageAnswer::Yes) return;
  Frame1->setEnabled(false);
  Frame3->setEnabled(false);
  Frame4->setEnabled(false);

  const auto& plan = std::get<InsertionPlan>(checked);
  const auto done = CarryOutInsertion(*working_, plan, other_, input.mapPath, OutputMapPath(input.mapPath));
  if (std::holds_alternative<Refusal>(done)) {
    Show(kFatal);
    dialogs_.EndProgram();
    return;
  }
  const auto& result = std::get<InsertionDone>(done).rebuild;
  Label4->setText("4. New Size:" + QString::number(result.newSize));
  Label5->setText("5. Head Sig:" + Q(result.headSig));
  dialogs_.ShowMessage({kDone, QString(), MessageButtons::Ok, MessageIcon::Information, true});
  dialogs_.EndProgram();
}

}  // namespace quillmark
