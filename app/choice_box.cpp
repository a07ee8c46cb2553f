// QComboBox chooses the item whose text equals the typed text when its field
// finishes editing (Enter, or the focus leaving the box): that connection is cut
// here, so only its list chooses. Its wheel handling chooses too, wherever the
// pointer passes; here only the focused box takes the wheel.
#include "app/choice_box.h"

#include <QLineEdit>
#include <QWheelEvent>

namespace quillmark {

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // A combo box takes the focus from a wheel turn over it; this one does not, so
  // that a passing wheel turn finds it unfocused and leaves it alone.
  setFocusPolicy(Qt::StrongFocus);
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);  // a typed offset is used as typed
  disconnect(lineEdit(), SIGNAL(editingFinished()), this, nullptr);
  disconnect(lineEdit(), SIGNAL(returnPressed()), this, nullptr);
  connect(this, QOverload<int>::of(&QComboBox::activated), this, [this] {
    if (chosen_) chosen_();
  });
}

void ChoiceBox::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QComboBox::wheelEvent(event);
}

}  // namespace quillmark
