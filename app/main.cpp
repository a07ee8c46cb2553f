// quillmark: the window.
#include <QDir>

#include "app/form1.h"
#include "app/guarded_application.h"
#include "app/qt_dialogs.h"
#include "quillmark_version.h"

int main(int argc, char** argv) {
  quillmark::GuardedApplication app(argc, argv);
  QApplication::setOrganizationName("Quillmark");
  QApplication::setApplicationName("Quillmark");
  QApplication::setApplicationVersion(QUILLMARK_VERSION);
  quillmark::QtDialogs dialogs;
  app.SetDialogs(&dialogs);
  // The template file lies beside the program, not in the working directory.
  quillmark::Form1 window(dialogs, QDir(QCoreApplication::applicationDirPath()).filePath("plugin.xml"));
  dialogs.SetParent(&window);
  window.show();
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() > 1) window.OpenAtStart(arguments[1]);
  return QApplication::exec();
}
