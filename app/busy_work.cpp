// The work on a thread of its own, and a local event loop on the window's thread
// that runs until the work posts its end: the window is painted and answers
// meanwhile, and an exception of the work reaches the caller as if it were direct.
#include "app/busy_work.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <thread>

namespace quillmark {

void RunWhileBusy(const std::function<void()>& work) {
  QEventLoop loop;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // Queued: the loop may not have started yet, and it quits on its own thread.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  QApplication::setOverrideCursor(Qt::BusyCursor);
  loop.exec();
  worker.join();
  QApplication::restoreOverrideCursor();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quillmark
