// Form1's handlers of staging ("All Done Here") and of the current reflexive source.
#include "editor/staging.h"
#include "app/form1.h"
#include "mapimage/codecs.h"

namespace quillmark {
namespace {

constexpr int kFullHeight = 6645, kFullWidth = 8700;

}  // namespace

// A refused staging changes nothing but the tag text it cut to its offset part:
// the labels keep showing what is staged.
void Form1::LoadMap_Click() {
  const StagingOutcome outcome = StageMap(*working_, TargetOfWindow(), OpenToStage);
  if (outcome.listText) vehiList->setEditText(FromMapText(*outcome.listText));
  if (outcome.refusal) {
    ShowRefusal(*outcome.refusal);
    return;
  }
  UpdateStagedActions();
  ShowReflexiveDetails(outcome);
  SetOuterSizeTwips(kFullHeight, kFullWidth);
}

void Form1::ShowReflexiveDetails(const StagingOutcome& outcome) {
  if (outcome.blockOffset) {
    Label2->setText("1. Points To:" + QString::number(*outcome.blockOffset));
    SetTag(Label2, QString::number(*outcome.blockOffset));
  }
  if (outcome.count) {
    Label1->setText("2. Current Chunks:" + QString::number(*outcome.count));
    FillChunkLists(*outcome.count);
  }
}

void Form1::Check1_Click() {
  if (!Check1->isChecked()) return;
  Check2->setChecked(false);
  Check3->setChecked(false);
  othercombofile->setEnabled(true);
  Command4->setEnabled(true);
  OtherReflexCmb->setEnabled(false);
  const WorkingCount read = ReadWorkingCount(*working_, TargetOfWindow(), kCheckFileOrOffset);
  vehiList->setEditText(FromMapText(read.tagText));
  OfferChunksOrRefuse(read.count);
}

}  // namespace quillmark
