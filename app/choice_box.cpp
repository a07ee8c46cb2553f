// QComboBox activates on Enter in its text field and when the field loses the
// focus while its text matches an item; those activations are dropped here.
#include "app/choice_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace quillmark {
namespace {

class AccessibleChoiceBox : public QAccessibleWidget {
 public:
  explicit AccessibleChoiceBox(QWidget* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
  QString text(QAccessible::Text kind) const override {
    const auto* box = static_cast<const QComboBox*>(widget());
    if (kind == QAccessible::Name && !box->accessibleName().isEmpty()) return box->accessibleName();
    if (kind == QAccessible::Value) return box->currentText();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* ChoiceBoxAccessibility(const QString&, QObject* object) {
  auto* box = dynamic_cast<ChoiceBox*>(object);
  return box != nullptr ? new AccessibleChoiceBox(box) : nullptr;
}

}  // namespace

void InstallChoiceBoxAccessibility() {
  static const bool installed = (QAccessible::installFactory(ChoiceBoxAccessibility), true);
  (void)installed;
}

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
  InstallChoiceBoxAccessibility();
  setEditable(true);
  setCompleter(nullptr);  // a typed offset is used as typed
  lineEdit()->installEventFilter(this);
  connect(this, QOverload<int>::of(&QComboBox::activated), this, [this] {
    if (!typing_ && chosen_) chosen_();
  });
}

bool ChoiceBox::eventFilter(QObject* watched, QEvent* event) {
  const bool enter = event->type() == QEvent::KeyPress &&
                     (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
  if (watched != lineEdit() || typing_ || (!enter && event->type() != QEvent::FocusOut)) {
    return QComboBox::eventFilter(watched, event);
  }
  // Let the field handle the event now, with the activation it causes dropped.
  typing_ = true;
  QCoreApplication::sendEvent(lineEdit(), event);
  typing_ = false;
  return true;
}

}  // namespace quillmark
