// Catches what a handler let escape, at the one place every event passes.
#include "app/guarded_application.h"

#include <exception>

namespace quillmark {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  QString reason;
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& failure) {
    reason = QString::fromLocal8Bit(failure.what());
  } catch (...) {
  }
  if (dialogs_) {
    Message message(kUnexpectedFailure);
    message.informativeText = reason;
    dialogs_->ShowMessage(message);
  }
  return false;
}

}  // namespace quillmark
