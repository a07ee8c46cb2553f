// The chunk numbers' rows, worked out from the row's number when a view asks.
#include "app/chunk_number_model.h"

namespace quillmark {

void ChunkNumberModel::SetCount(int count) {
  // The reset makes every attached list drop its old rows and selection.
  beginResetModel();
  count_ = count;
  endResetModel();
}

int ChunkNumberModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant ChunkNumberModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_ || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return QString::number(index.row());
}

}  // namespace quillmark
