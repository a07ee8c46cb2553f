// The window's controls by their names, for the programs that drive the window
// without a test around them (the benchmarks and the window's probe): a name the
// window lacks ends the program with a message.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace quillmark::testing {

template <typename Control>
Control* NamedControl(const QWidget& window, const QString& name) {
  auto* control = window.findChild<Control*>(name);
  if (control == nullptr) {
    std::fprintf(stderr, "the window has no %s named \"%s\"\n", Control::staticMetaObject.className(),
                 name.toLocal8Bit().constData());
    std::exit(2);
  }
  return control;
}

}  // namespace quillmark::testing
