// The program's icon, drawn in code so the window, the desktop entry and the package
// share one picture without an image plugin.
#pragma once

#include <QIcon>
#include <QImage>

namespace quillmark {

QImage DrawIcon(int size);
QIcon ProgramIcon();

}  // namespace quillmark
