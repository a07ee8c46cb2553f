// quillmark: the window.
#include <QApplication>
#include <QDir>

#include "app/form1.h"
#include "app/qt_dialogs.h"
#include "quillmark_version.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillmark");
  QApplication::setApplicationVersion(QUILLMARK_VERSION);
  quillmark::QtDialogs dialogs;
  // The template file lies beside the program, not in the working directory.
  quillmark::Form1 window(dialogs, QDir(QCoreApplication::applicationDirPath()).filePath("plugin.xml"));
  dialogs.SetParent(&window);
  window.show();
  return QApplication::exec();
}
