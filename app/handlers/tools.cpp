// Form1's handlers of the chunk viewer and the hidden number converter.
#include "app/form1.h"
#include "mapimage/codecs.h"
#include "tools/chunk_view.h"
#include "tools/number_converter.h"

namespace quillmark {

void Form1::chunkdata_Click() {
  for (QComboBox* box : {vehiList, OtherReflexCmb, othercombofile}) {
    box->setEditText(FromMapText(TidyListText(ToMapText(box->currentText()))));
  }
  ChunkViewInput input;
  input.source = FirstTickedSource();
  input.chunkNumber = chunkdata->currentIndex();
  input.stagedBlockText = ToMapText(Tag(Label2));
  const QComboBox* sourceList = input.source == ChunkSource::OtherMap ? othercombofile : OtherReflexCmb;
  input.texts = TargetOfWindow().ForTag(ToMapText(sourceList->currentText()));
  const ChunkView view = ViewChunk(input, *working_->ViewedBytes(), other_);
  if (!view.shown) return;
  chunkviewme->setPlainText(FromMapText(view.text));
  if (view.refusal) ShowRefusal(*view.refusal);
}

void Form1::Command1_Click() { Text1->setText(FromMapText(ApplyVert(ToMapText(Text1->text())))); }

void Form1::ShowConversion(const std::variant<Refusal, std::string>& converted) {
  if (const auto* refusal = std::get_if<Refusal>(&converted)) {
    ShowRefusal(*refusal);
  } else {
    Text1->setText(FromMapText(std::get<std::string>(converted)));
  }
}

void Form1::Command2_Click() { ShowConversion(ApplyHex(ToMapText(Text1->text()))); }

void Form1::Command3_Click() { ShowConversion(ToDec(ToMapText(Text1->text()))); }

}  // namespace quillmark
