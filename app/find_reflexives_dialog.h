// The dialog of File > Find Reflexives: what the scan found in the tag it names, a
// line each, nested reflexives indented beneath the one that holds them. Use, Enter
// or a double click takes the chosen line.
#pragma once

#include <QDialog>
#include <QStringList>

class QDialogButtonBox;
class QListWidget;

namespace quillmark {

class FindReflexivesDialog : public QDialog {
 public:
  FindReflexivesDialog(const QString& tag, const QStringList& lines, QWidget* parent = nullptr);
  // The chosen line's row, or -1.
  int Chosen() const;

  QListWidget* found = nullptr;
  QDialogButtonBox* buttons = nullptr;
};

}  // namespace quillmark
