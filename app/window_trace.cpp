// The trace is plain lines, one snapshot of the window between "snapshot" and
// "end", so that a shell script can read it back:
//   ran HANDLER
//   message TEXT | INFORMATIVE TEXT
//   open dialog TITLE
//   save dialog TITLE | WHERE IT STARTS
//   focus NAME
//   window X Y WIDTH HEIGHT active|inactive
//   title TEXT
//   cursor busy|normal
//   paints N                                     (paint events the window has had)
//   menu TITLE                                   (the open menu, "&" taken out)
//   control NAME VISIBLE X Y WIDTH HEIGHT ENABLED ITEMS TEXT
//   popup NAME X Y WIDTH HEIGHT ROW-HEIGHT        (a list box's open list)
// Places are on the screen, in pixels.
#include "app/window_trace.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include "app/form1.h"
#include "app/texts.h"

namespace quillmark {
namespace {

// Records a window's activity in a file while a script drives it. Watch hooks the trace to a form:
// a handler report writes its line and then checks the state, and a timer repeats that check every
// 50 ms to catch changes no handler reports. A check builds the whole snapshot and writes it only
// if it differs from the last one. Paint events, counted by an application-wide filter, are part
// of that snapshot. TracedDialogs adds its lines to the same file before passing requests on to
// the real dialogs.
constexpr int kPollMs = 50;

// A line break inside a text would split its record in two, so breaks are written as visible
// escapes.
QString OneLine(QString text) { return text.replace('\r', "\\r").replace('\n', "\\n"); }

QString TextOf(const QWidget* widget) {
  if (const auto* box = qobject_cast<const QComboBox*>(widget)) return box->currentText();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return text->toPlainText();
  if (const auto* frame = qobject_cast<const QGroupBox*>(widget)) return WithoutMnemonic(frame->title());
  // Covers push buttons and check boxes alike. A ticked box captioned "&Add" reads "[x] Add", a
  // plain button with that caption just "Add".
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    return (button->isCheckable() ? QString(button->isChecked() ? "[x] " : "[ ] ") : QString()) +
           WithoutMnemonic(button->text());
  }
  return QString();
}

QString Place(const QWidget* widget) {
  const QPoint at = widget->mapToGlobal(QPoint(0, 0));
  return QString("%1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(widget->width()).arg(widget->height());
}

}  // namespace

WindowTrace::WindowTrace(const QString& path) : file_(path) {
  // Starts from an empty file, and unbuffered, so a script reading alongside sees each line as
  // soon as it is written.
  file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered);
}

void WindowTrace::Watch(Form1& form) {
  // Held as a plain pointer that the timer and the event filter go on using, so the form must
  // outlive the watching.
  form_ = &form;
  form.ObserveHandlers([this](const char* handler) {
    Write(QString("ran ") + handler);
    WriteStateIfChanged();
  });
  connect(&timer_, &QTimer::timeout, this, [this] { WriteStateIfChanged(); });
  // Installed on the application, the filter sees the events of every widget, including children
  // added to the form later.
  QApplication::instance()->installEventFilter(this);
  timer_.start(kPollMs);
}

void WindowTrace::Write(const QString& line) {
  file_.write((line + '\n').toUtf8());
  file_.flush();
}

QString WindowTrace::State() const {
  QStringList lines{"snapshot"};
  // Before Watch there is no window to describe; the empty text equals the initial lastState_, so
  // nothing is written.
  if (!form_) return QString();
  const Form1& form = *form_;
  const QWidget* focus = QApplication::focusWidget();
  lines << "focus " + (focus ? focus->objectName() : QString("-"));
  lines << "window " + Place(&form) + " " + (form.isActiveWindow() ? "active" : "inactive");
  lines << "title " + OneLine(form.windowTitle());
  lines << QString("cursor ") + (QApplication::overrideCursor() ? "busy" : "normal");
  lines << "paints " + QString::number(paints_);
  if (const auto* menu = qobject_cast<const QMenu*>(QApplication::activePopupWidget())) {
    lines << "menu " + OneLine(menu->title()).remove('&');
  }
  for (const QWidget* widget : form.findChildren<QWidget*>()) {
    // Skips widgets a script could not address by name, and Qt's own internal parts, whose names
    // start with "qt_".
    if (widget->objectName().isEmpty() || widget->objectName().startsWith("qt_")) continue;
    const auto* list = qobject_cast<const QComboBox*>(widget);
    // Place fills one placeholder with four numbers, so six arguments give nine fields. Passing
    // them in a single arg call keeps a "%1" inside a control's text from being replaced. The text
    // comes last because it may contain spaces.
    lines << QString("control %1 %2 %3 %4 %5 %6")
                 .arg(widget->objectName(), widget->isVisible() ? "1" : "0", Place(widget),
                      widget->isEnabled() ? "1" : "0", QString::number(list ? list->count() : 0),
                      OneLine(TextOf(widget)));
    if (const auto* box = qobject_cast<const QComboBox*>(widget); box && box->view()->isVisible()) {
      const int rowHeight = box->view()->sizeHintForRow(0);
      lines << QString("popup %1 %2 %3").arg(widget->objectName(), Place(box->view())).arg(rowHeight);
    }
  }
  lines << "end";
  return lines.join('\n');
}

bool WindowTrace::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && form_ != nullptr) {
    const auto* widget = qobject_cast<const QWidget*>(watched);
    // isAncestorOf stays within one window, so paints of separate dialogs and popups are not
    // counted.
    if (widget != nullptr && (widget == form_ || form_->isAncestorOf(widget))) ++paints_;
  }
  // The event is only observed; the base class returns false and it travels on to its widget.
  return QObject::eventFilter(watched, event);
}

void WindowTrace::WriteStateIfChanged() {
  const QString state = State();
  // The paint count is part of the text, so a repaint alone is enough to cause a new snapshot.
  if (state == lastState_) return;
  lastState_ = state;
  Write(state);
}

MessageAnswer TracedDialogs::ShowMessage(const Message& message) {
  // Written before the call because a modal box returns only once answered, and a script must
  // learn of it to answer it.
  trace_.Write("message " + OneLine(message.text) + " | " + OneLine(message.informativeText));
  return shown_.ShowMessage(message);
}

QString TracedDialogs::GetOpenFileName(const QString& title, const QString& filter) {
  trace_.Write("open dialog " + OneLine(title));
  return shown_.GetOpenFileName(title, filter);
}

QString TracedDialogs::GetSaveFileName(const QString& title, const QString& filter, const QString& startAt) {
  trace_.Write("save dialog " + OneLine(title) + " | " + OneLine(startAt));
  return shown_.GetSaveFileName(title, filter, startAt);
}

std::optional<QString> TracedDialogs::AskText(const QString& title, const QString& label, const QString& text) {
  // Records the title and the text the field starts with; the label is passed on but not written.
  trace_.Write("text dialog " + OneLine(title) + " | " + OneLine(text));
  return shown_.AskText(title, label, text);
}

}  // namespace quillmark
