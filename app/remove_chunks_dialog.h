// The dialog of File > Remove Chunks: the staged reflexive (the subject names it
// and its tag), its chunks "0" to K - 1, each with a box to tick, and the buttons
// Remove and Cancel.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

class QDialogButtonBox;
class QListView;

namespace quillmark {

class ChunkChoiceModel;

class RemoveChunksDialog : public QDialog {
 public:
  RemoveChunksDialog(const QString& subject, std::int64_t count, QWidget* parent = nullptr);
  // The ticked chunks, in increasing order.
  std::vector<std::int64_t> Chosen() const;
  // Ticks or clears chunk k, as a click on its box does.

  QListView* chunks = nullptr;
  QDialogButtonBox* buttons = nullptr;

 private:
  void UpdateRemoveButton();
  ChunkChoiceModel* model_ = nullptr;
};

}  // namespace quillmark
