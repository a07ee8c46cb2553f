// A record of what the window does, for the tests that drive the real window on an
// X server with X input (quillmark --trace FILE): each handler that ran, each
// message shown, and, whenever anything changes, the focus and every named
// control's place on the screen, visibility and text.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include "app/dialogs.h"

namespace quillmark {

class Form1;

class WindowTrace : public QObject {
 public:
  explicit WindowTrace(const QString& path);
  // From now on the trace follows this window.
  void Watch(Form1& form);
  void Write(const QString& line);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void WriteStateIfChanged();
  QString State() const;

  Form1* form_ = nullptr;
  QFile file_;
  QTimer timer_;
  QString lastState_;
  long paints_ = 0;
};

// Dialogs that write each message to the trace before they show it.
class TracedDialogs : public Dialogs {
 public:
  TracedDialogs(Dialogs& shown, WindowTrace& trace) : shown_(shown), trace_(trace) {}
  MessageAnswer ShowMessage(const Message& message) override;
  QString GetOpenFileName(const QString& title, const QString& filter) override;
  QString GetSaveFileName(const QString& title, const QString& filter, const QString& startAt) override;
  std::optional<std::vector<std::int64_t>> ChooseChunksToRemove(const QString& subject, std::int64_t count) override {
    return shown_.ChooseChunksToRemove(subject, count);
  }
  std::optional<int> ChooseReflexive(const QString& subject, const QStringList& lines) override {
    return shown_.ChooseReflexive(subject, lines);
  }
  std::optional<QString> AskText(const QString& title, const QString& label, const QString& text) override;
  void ShowAboutQt() override { shown_.ShowAboutQt(); }
  void EndProgram() override { shown_.EndProgram(); }

 private:
  Dialogs& shown_;
  WindowTrace& trace_;
};

}  // namespace quillmark
