// The real dialogs: QMessageBox, the platform's file dialog, and quitting the application.
#pragma once

#include <QWidget>

#include "app/dialogs.h"

namespace quillmark {

class QtDialogs : public Dialogs {
 public:
  void SetParent(QWidget* parent) { parent_ = parent; }
  MessageAnswer ShowMessage(const Message& message) override;
  QString GetOpenFileName(const QString& title, const QString& filter) override;
  QString GetSaveFileName(const QString& title, const QString& filter, const QString& startAt) override;
  std::optional<std::vector<std::int64_t>> ChooseChunksToRemove(const QString& subject, std::int64_t count) override;
  std::optional<int> ChooseReflexive(const QString& subject, const QStringList& lines) override;
  std::optional<QString> AskText(const QString& title, const QString& label, const QString& text) override;
  void ShowAboutQt() override;
  void EndProgram() override;

 private:
  QWidget* parent_ = nullptr;
};

// "Map Files (*.map)|*.map" in the form Qt's file dialog takes.
QString QtFileFilter(const QString& filter);

}  // namespace quillmark
