// Form1's handlers of the chunk viewer and the hidden number converter.
#include "app/form1.h"
#include "mapimage/codecs.h"
#include "tools/chunk_dump.h"
#include "tools/number_converter.h"

namespace quillmark {

void Form1::chunkdata_Click() {
  for (QComboBox* box : {vehiList, OtherReflexCmb, othercombofile}) {
    box->setEditText(Q(TidyListText(S(box->currentText()))));
  }
  const double chunkNumber = chunkdata->currentIndex();
  if (Check1->isChecked()) {
    ShowChunk(chunkNumber, Tag(Label2), Chucksize->text());
    return;
  }
  if (!Check2->isChecked() && !Check3->isChecked()) return;

  // The block of another tag's reflexive: its pointer field minus its map's magic.
  // A pointer that cannot be worked out shows the error and an empty box.
  const bool fromOtherMap = !Check2->isChecked();
  const auto metaOffset = HexToOffset(S((fromOtherMap ? othercombofile : OtherReflexCmb)->currentText()));
  const auto fieldOffset = ParseInt16(S(chuckoffset->text()));
  std::optional<std::int64_t> magic = MapMagic();
  if (fromOtherMap) magic = other_.loaded ? std::optional<std::int64_t>(other_.magic) : std::nullopt;
  const ByteImage& image = fromOtherMap ? other_.image : working_->image;
  const auto pointer = (metaOffset && fieldOffset && magic) ? image.ReadUInt32(*metaOffset + *fieldOffset)
                                                            : std::nullopt;
  if (!pointer) {
    ShowDumpError();
    return;
  }
  const QString blockStart = QString::number(*pointer - *magic);
  if (fromOtherMap) {
    ShowOtherChunk(chunkNumber, blockStart, Chucksize->text());
  } else {
    ShowChunk(chunkNumber, blockStart, Chucksize->text());
  }
}

void Form1::ShowChunk(double chunkNumber, const QString& blockStart, const QString& chunkSize) {
  ShowDump(working_->image, chunkNumber, blockStart, chunkSize);
}

void Form1::ShowOtherChunk(double chunkNumber, const QString& blockStart, const QString& chunkSize) {
  if (!other_.loaded) {
    ShowDumpError();
    return;
  }
  ShowDump(other_.image, chunkNumber, blockStart, chunkSize);
}

void Form1::ShowDump(const ByteImage& image, double chunkNumber, const QString& blockStart,
                     const QString& chunkSize) {
  const auto start = ParseDecimal(S(blockStart));
  const auto size = ParseDecimal(S(chunkSize));
  if (!start || !size) {
    ShowDumpError();
    return;
  }
  const ChunkDump dump = DumpChunk(image, chunkNumber, *start, *size);
  chunkviewme->setPlainText(Q(dump.text));
  if (!dump.complete) Show(kErrorDisplayingChunk);
}

void Form1::ShowDumpError() {
  chunkviewme->clear();
  Show(kErrorDisplayingChunk);
}

void Form1::Command1_Click() { Text1->setText(Q(ApplyVert(S(Text1->text())))); }

void Form1::Command2_Click() {
  if (const auto hex = ApplyHex(S(Text1->text()))) {
    Text1->setText(Q(*hex));
  } else {
    Show(kConverterError);
  }
}

void Form1::Command3_Click() {
  if (const auto dec = ToDec(S(Text1->text()))) {
    Text1->setText(Q(*dec));
  } else {
    Show(kConverterError);
  }
}

}  // namespace quillmark
