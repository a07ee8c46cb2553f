// Qt's message box and file dialog behind the Dialogs interface.
#include "app/qt_dialogs.h"

#include "app/find_reflexives_dialog.h"
#include "app/icon.h"
#include "app/remove_chunks_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

namespace quillmark {

// Answers each request with a modal Qt dialog parented to parent_, the widget last given to
// SetParent, or none. A call blocks in a nested event loop until the user answers, then turns the
// outcome into a plain value. File dialogs first pass their filter through QtFileFilter. A
// cancelled file dialog yields a null string, while the choosers and the text prompt yield
// nullopt, so callers can tell giving up from an answer.
MessageAnswer QtDialogs::ShowMessage(const Message& message) {
  QMessageBox box(parent_);
  box.setWindowTitle(message.title.isEmpty() ? QString(kProgramName) : message.title);
  // Messages quote names and titles from maps, templates and recipes: text, never markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(message.text);
  if (!message.informativeText.isEmpty()) box.setInformativeText(message.informativeText);
  // setInformativeText creates a label of its own, so this loop must follow it to reach both
  // labels.
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  switch (message.icon) {
    case MessageIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Program: box.setIconPixmap(ProgramIcon().pixmap(64)); break;
  }
  if (message.buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  // The closest a desktop toolkit offers to a system-modal box.
  box.setWindowModality(message.systemModal ? Qt::ApplicationModal : Qt::WindowModal);
  const int pressed = box.exec();
  if (message.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  // With Yes and No on offer, closing the box by any other means counts as No.
  return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

// Pairs the parts split at "|" as caption and pattern. "Text|*.txt" becomes "Text (*.txt)", while
// "Map Files (*.map)|*.map" already holds its pattern and keeps its caption unchanged. A last part
// without a partner is dropped, so an empty filter gives an empty result.
QString QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList entries;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString pattern = "(" + parts[i + 1] + ")";
    entries << (parts[i].contains(pattern) ? parts[i] : parts[i] + " " + pattern);
  }
  return entries.join(";;");
}

QString QtDialogs::GetOpenFileName(const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileName(parent_, title, QString(), QtFileFilter(filter));
}

QString QtDialogs::GetSaveFileName(const QString& title, const QString& filter, const QString& startAt) {
  return QFileDialog::getSaveFileName(parent_, title, startAt, QtFileFilter(filter));
}

std::optional<std::vector<std::int64_t>> QtDialogs::ChooseChunksToRemove(const QString& subject, std::int64_t count) {
  RemoveChunksDialog dialog(subject, count, parent_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Chosen();
}

// Accepting without a selected line leaves Chosen() negative, which is reported the same way as a
// cancel.
std::optional<int> QtDialogs::ChooseReflexive(const QString& subject, const QStringList& lines) {
  FindReflexivesDialog dialog(subject, lines, parent_);
  if (dialog.exec() != QDialog::Accepted || dialog.Chosen() < 0) return std::nullopt;
  return dialog.Chosen();
}

std::optional<QString> QtDialogs::AskText(const QString& title, const QString& label, const QString& text) {
  bool given = false;
  const QString answer = QInputDialog::getText(parent_, title, label, QLineEdit::Normal, text, &given);
  // The flag, not the text, decides: an empty answer that was confirmed is returned as an empty
  // string.
  if (!given) return std::nullopt;
  return answer;
}

void QtDialogs::ShowAboutQt() { QMessageBox::aboutQt(parent_); }

void QtDialogs::EndProgram() {
  // The windows receive their close events before the event loop is told to end.
  QApplication::closeAllWindows();
  QCoreApplication::quit();
}

}  // namespace quillmark
