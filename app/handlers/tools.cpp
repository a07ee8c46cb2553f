// Form1's handlers of the chunk viewer, the reflexive finder and the hidden number
// converter.
#include <algorithm>
#include <map>

#include "app/form1.h"
#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "tools/chunk_view.h"
#include "tools/number_converter.h"

namespace quillmark {
namespace {

// Nested reflexives are indented one step per level, up to this many: a hostile
// meta can make them hold one another in a ring.
constexpr int kDeepestIndent = 8;

// How deep each found reflexive is nested: 0 for one in the tag's own fields.
std::vector<int> DepthsOf(const std::vector<FoundReflexive>& found) {
  std::map<std::int64_t, std::size_t> byField;
  for (std::size_t i = 0; i < found.size(); ++i) byField.emplace(found[i].fieldOffset, i);
  std::vector<int> depths;
  depths.reserve(found.size());
  for (const FoundReflexive& reflexive : found) {
    int depth = 0;
    for (const FoundReflexive* at = &reflexive; at->inside && depth < kDeepestIndent; ++depth) {
      const auto holder = byField.find(at->inside->fieldOffset);
      if (holder == byField.end()) break;
      at = &found[holder->second];
    }
    depths.push_back(depth);
  }
  return depths;
}

// "240: 4 chunks of 176 bytes", a nested one indented and saying where it lies.
QStringList FinderLines(const std::vector<FoundReflexive>& found) {
  QStringList lines;
  const auto depths = DepthsOf(found);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const FoundReflexive& reflexive = found[i];
    QString line = QString(qsizetype{4} * depths[i], ' ') + FromText(SummaryOf(reflexive));
    if (reflexive.inside) {
      line += QString(" (in chunk %1 of %2)").arg(reflexive.inside->chunk).arg(reflexive.inside->fieldOffset);
    }
    if (reflexive.reach) {
      line += QString(" (staged as tag %1, Offset %2)")
                  .arg(FromMapText(NumberToHex(reflexive.reach->chunkAddress)))
                  .arg(reflexive.reach->fieldOffset);
    }
    lines << line;
  }
  return lines;
}

}  // namespace

// The chosen reflexive fills Offset and Size as a template does; staging is still
// the user's step.
void Form1::FindAction_Click() {
  if (!MapOpened()) return;
  const QString tag = vehiList->currentText();
  const auto found = WhileBusy([&] { return FindTagReflexives(primary_, ToMapText(tag)); });
  if (const auto* refusal = std::get_if<Refusal>(&found)) {
    ShowRefusal(*refusal);
    return;
  }
  const auto& reflexives = std::get<std::vector<FoundReflexive>>(found);
  if (reflexives.empty()) {
    Message none(kNoReflexivesFound, QString(), MessageButtons::Ok, MessageIcon::Information);
    none.informativeText = kNoReflexivesFoundHint;
    dialogs_.ShowMessage(none);
    return;
  }
  const auto chosen = dialogs_.ChooseReflexive("tag " + tag, FinderLines(reflexives));
  if (!chosen || *chosen < 0 || *chosen >= static_cast<int>(reflexives.size())) return;
  const FoundReflexive& reflexive = reflexives[static_cast<std::size_t>(*chosen)];
  // One out of Offset's reach is staged from the chunk that holds it.
  if (reflexive.reach) vehiList->setEditText(FromMapText(NumberToHex(reflexive.reach->chunkAddress)));
  chuckoffset->setText(QString::number(reflexive.reach ? reflexive.reach->fieldOffset : reflexive.fieldOffset));
  // Where not even a bound is known, Size stays empty for the user to fill.
  Chucksize->setText(reflexive.chunkSize ? QString::number(*reflexive.chunkSize) : QString());
  // Offset and Size come from the finder now, not from the template.
  ResetToPrompt(plugcombo);
  chosenTemplate_.reset();
}

void Form1::chunkdata_Click() {
  ChunkViewInput input;
  input.source = FirstTickedSource();
  input.chunkNumber = chunkdata->currentIndex();
  if (working_->staged) input.stagedBlock = working_->staged->blockOffset;
  input.texts = TargetOfWindow();
  input.otherTagText = ToMapText(OtherReflexCmb->currentText());
  input.otherFileText = ToMapText(othercombofile->currentText());
  const ChunkView view = ViewChunk(input, *working_->ViewedBytes(), other_);
  vehiList->setEditText(FromMapText(view.tagText));
  OtherReflexCmb->setEditText(FromMapText(view.otherTagText));
  othercombofile->setEditText(FromMapText(view.otherFileText));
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
