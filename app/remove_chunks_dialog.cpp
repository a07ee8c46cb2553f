// A list model of check states: a reflexive may have tens of thousands of chunks,
// so the list holds one flag a chunk, not one widget.
#include "app/remove_chunks_dialog.h"

#include <QAbstractListModel>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace quillmark {

// Lets the user tick chunks in a list and returns the numbers of those ticked. The model holds the
// flags and a running count of them; the view reads them through data and writes them through
// setData. Each accepted write emits dataChanged, which makes the dialog enable or grey its Remove
// button. After the dialog closes, Chosen gathers the row numbers from the same flags, so the
// dialog must still exist when it is called.
class ChunkChoiceModel : public QAbstractListModel {
 public:
  // Qt numbers rows with int, so the count is clamped to that range; a negative count gives an
  // empty list.
  ChunkChoiceModel(std::int64_t count, QObject* parent)
      : QAbstractListModel(parent),
        ticked_(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max())), false) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // A flat list has rows only under the invalid root index; a row itself has no children.
    return parent.isValid() ? 0 : static_cast<int>(ticked_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return QString::number(index.row());
    if (role == Qt::CheckStateRole) return ticked_[static_cast<std::size_t>(index.row())] ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || role != Qt::CheckStateRole) return false;
    const bool tick = value.toInt() == Qt::Checked;
    // A vector<bool> packs its flags into bits, so this is a proxy object; assigning to it writes
    // the stored flag.
    std::vector<bool>::reference flag = ticked_[static_cast<std::size_t>(index.row())];
    // Compared before the flag is overwritten, so ticking a row that is already ticked leaves the
    // count as it was.
    if (flag != tick) tickedCount_ += tick ? 1 : -1;
    flag = tick;
    // Listeners run during this emit and ask AnyTicked, so the count and the flag must be up to
    // date by now.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // Without this flag the view's delegate would ignore clicks on the box.
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
  }
  // Uses the running count, so each click avoids a scan of all the rows.
  bool AnyTicked() const { return tickedCount_ > 0; }
  std::vector<std::int64_t> Ticked() const {
    std::vector<std::int64_t> chunks;
    // Scanning from row 0 up gives increasing order: flags false, true, false, true return 1 and
    // 3.
    for (std::size_t k = 0; k < ticked_.size(); ++k) {
      if (ticked_[k]) chunks.push_back(static_cast<std::int64_t>(k));
    }
    return chunks;
  }

 private:
  std::vector<bool> ticked_;
  // Must equal the number of true flags in ticked_; setData keeps the two in step.
  std::int64_t tickedCount_ = 0;
};

RemoveChunksDialog::RemoveChunksDialog(const QString& subject, std::int64_t count, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Remove Chunks from " + subject);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("Tick the chunks of " + subject + " to remove:", this);
  label->setTextFormat(Qt::PlainText);  // the tag's name comes from the map
  label->setObjectName("subject");
  label->setWordWrap(true);
  layout->addWidget(label);
  model_ = new ChunkChoiceModel(count, this);
  chunks = new QListView(this);
  chunks->setObjectName("chunks");
  chunks->setAccessibleName("Chunks to remove");
  chunks->setUniformItemSizes(true);  // a count of millions is laid out at once
  chunks->setModel(model_);
  label->setBuddy(chunks);
  layout->addWidget(chunks);
  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Only the caption changes; the button keeps its accept role and is still looked up as Ok.
  buttons->button(QDialogButtonBox::Ok)->setText("Remove");
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { UpdateRemoveButton(); });
  // No dataChanged has been emitted yet, so the starting state is set here, once both buttons and
  // model_ exist.
  UpdateRemoveButton();
  resize(260, 320);
}

std::vector<std::int64_t> RemoveChunksDialog::Chosen() const { return model_->Ticked(); }

// Remove stays greyed until a chunk is ticked.
void RemoveChunksDialog::UpdateRemoveButton() {
  buttons->button(QDialogButtonBox::Ok)->setEnabled(model_->AnyTicked());
}

}  // namespace quillmark
