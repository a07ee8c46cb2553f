// Form1's handlers of the other sources: "Other Reflex", the "Reflexive File" frame.
#include "app/form1.h"
#include "editor/insertion.h"
#include "othermap/other_sources.h"

namespace quillmark {

void Form1::Check2_Click() {
  if (!Check2->isChecked()) return;
  Check1->setChecked(false);
  OtherReflexCmb->setEnabled(true);
  Check3->setChecked(false);
  othercombofile->setEnabled(true);
  Command4->setEnabled(true);
  if (MapOpened()) {
    FillTagList(OtherReflexCmb, ListTags(primary_, S(typetxt->currentText())));
  } else {
    Show("Load File First");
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
  const auto magic = MapMagic();
  const auto count = magic ? ReadOtherTagCount(*working_, S(OtherReflexCmb->currentText()),
                                               S(chuckoffset->text()), S(Chucksize->text()), *magic)
                           : std::nullopt;
  if (!count) {
    Show(kCheckOtherReflexOffset);
    return;
  }
  FillChunkLists(*count);
}

void Form1::Command4_Click() {
  QString path;
  auto loaded = ChooseAndLoadMap(path);
  if (!loaded) return;
  other_ = std::move(*loaded);
  otherfile->setText(path);
  FillTagList(othercombofile, ListTags(other_, S(typetxt->currentText())));
}

void Form1::othercombofile_Click() {
  if (!othercombofile->isEnabled()) return;
  const auto count = ReadOtherMapCount(other_, S(othercombofile->currentText()), S(chuckoffset->text()),
                                       S(Chucksize->text()));
  if (!count) {
    Show(kCheckOtherFileOffset);
    return;
  }
  FillChunkLists(*count);
}

}  // namespace quillmark
