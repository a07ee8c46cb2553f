// The window's application object: an exception that would reach the event loop
// is shown as a message instead, and the window goes on. Nothing is being written
// at such a point; the write keeps its own fatal path.
#pragma once

#include <QApplication>

#include "app/dialogs.h"

namespace quillmark {

inline constexpr char kUnexpectedFailure[] = "Something Unexpected Went Wrong. Nothing Was Written";

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  void SetDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  Dialogs* dialogs_ = nullptr;
};

}  // namespace quillmark
