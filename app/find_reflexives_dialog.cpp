// The Find Reflexives dialog's controls: the tag named in plain text (a tag's
// name comes from the map and is data), the found lines, and Use and Cancel.
#include "app/find_reflexives_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmark {

FindReflexivesDialog::FindReflexivesDialog(const QString& tag, const QStringList& lines, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Find Reflexives in " + tag);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("Reflexives found in the meta of " + tag + ":", this);
  label->setObjectName("subject");
  label->setTextFormat(Qt::PlainText);  // the tag's name comes from the map
  label->setWordWrap(true);
  layout->addWidget(label);
  found = new QListWidget(this);
  found->setObjectName("found");
  found->setAccessibleName("Reflexives found");
  found->addItems(lines);
  found->setCurrentRow(0);  // Enter takes the first line at once
  label->setBuddy(found);
  layout->addWidget(found);
  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText("Use");
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(found, &QListWidget::itemActivated, this, &QDialog::accept);
  connect(found, &QListWidget::currentRowChanged, this,
          [this](int row) { buttons->button(QDialogButtonBox::Ok)->setEnabled(row >= 0); });
  resize(360, 300);
}

// Counts from 0 in the order of the lines passed in, so it indexes the caller's own list.
int FindReflexivesDialog::Chosen() const { return found->currentRow(); }

}  // namespace quillmark
