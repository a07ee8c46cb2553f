// The chunk numbers as one list model that every Chunk # list shares: its rows
// are made when a view asks for them, never stored.
#pragma once

#include <QAbstractListModel>

namespace quillmark {

// The chunk numbers "0" to count - 1, shared by the four Chunk # lists and the
// viewer's list: filling them costs nothing however large the count.
class ChunkNumberModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void SetCount(int count);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  int count_ = 0;
};

}  // namespace quillmark
