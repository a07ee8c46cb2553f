// Form1's handlers of the other sources: "Other Reflex", the "Reflexive File" frame.
#include "app/form1.h"
#include "editor/insertion.h"
#include "editor/sources.h"

namespace quillmark {
namespace {

constexpr char kLoadFileFirst[] = "Load File First";

}  // namespace

void Form1::Check2_Click() {
  // An unticked box ends the handler here, so a run that follows another handler clearing this box
  // changes no other control.
  if (!Check2->isChecked()) return;
  Check1->setChecked(false);
  OtherReflexCmb->setEnabled(true);
  Check3->setChecked(false);
  othercombofile->setEnabled(true);
  Command4->setEnabled(true);
  if (MapOpened()) {
    FillTagList(OtherReflexCmb, ListTags(primary_, ToMapText(typetxt->currentText())));
  } else {
    // The refusal undoes nothing: the box stays ticked, the controls stay enabled, and chunkdata
    // is still reset below.
    ShowRefusal(Refusal(kLoadFileFirst, reason::NoMapOpen()));
  }
  // chunkdata takes the list of the last row again; both show the same numbers.
  ResetToPrompt(chunkdata);
}

void Form1::Check3_Click() {
  if (!Check3->isChecked()) return;
  Check1->setChecked(false);
  Check2->setChecked(false);
  OtherReflexCmb->setEnabled(false);
  othercombofile->setEnabled(true);
  Command4->setEnabled(true);
}

void Form1::OtherReflexCmb_Click() {
  if (!OtherReflexCmb->isEnabled()) return;
  // The list was filled from primary_, but the count is read from working_, the map state that
  // LoadMap_Click stages on.
  OfferChunksOrRefuse(ReadOtherTagCount(*working_, TargetOfWindowFor(OtherReflexCmb)));
}

void Form1::Command4_Click() {
  std::string path;
  auto loaded = ChooseAndLoadMap(path, "Open the Map to Copy From");
  // Without a loaded map, other_, its path and the tag list all keep their earlier values.
  if (!loaded) return;
  other_ = std::move(*loaded);
  otherMapPath_ = path;
  otherfile->setText(FromPath(path));
  // Escaping keeps a path with characters such as < or & from being read as rich text.
  otherfile->setToolTip(Qt::convertFromPlainText(FromPath(path)));
  // other_ must already hold the new map here, since the tags are listed from it.
  FillTagList(othercombofile, ListTags(other_, ToMapText(typetxt->currentText())));
}

void Form1::othercombofile_Click() {
  if (!othercombofile->isEnabled()) return;
  OfferChunksOrRefuse(ReadOtherMapCount(other_, TargetOfWindowFor(othercombofile)));
}

}  // namespace quillmark
