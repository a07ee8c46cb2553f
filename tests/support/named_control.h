// The window's controls by their names (their objectName, as the window has always
// named them). The lookup is one; what a missing name does is the caller's: a
// test fails and ends, the benchmarks and the window's probe end the program.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmark::testing {

template <typename Control>
std::string NoSuchControl(const QString& name) {
  return "the window has no " + std::string(Control::staticMetaObject.className()) + " named \"" + name.toStdString() +
         "\"";
}

// The control, or `missing` called with why: it does not return.
template <typename Control, typename Missing>
Control* FindControl(const QWidget& window, const QString& name, const Missing& missing) {
  auto* control = window.findChild<Control*>(name);
  if (control == nullptr) missing(NoSuchControl<Control>(name));
  return control;
}

// For programs without a test around them.
template <typename Control>
Control* NamedControl(const QWidget& window, const QString& name) {
  return FindControl<Control>(window, name, [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(2);
  });
}

}  // namespace quillmark::testing
