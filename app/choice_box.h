// ChoiceBox: an editable list box whose chosen handler runs only when the user
// chooses an item from its list: a click on an item of the open list, the arrow
// keys on the focused box, or a wheel turn over the focused box. Typed text is
// kept as typed: Enter and leaving the box choose nothing, a wheel turn over a box
// that does not have the focus does nothing, and nothing is completed.
#pragma once

#include <QComboBox>
#include <functional>

namespace quillmark {

class ChoiceBox : public QComboBox {
 public:
  explicit ChoiceBox(QWidget* parent = nullptr);
  void SetChosenHandler(std::function<void()> handler) { chosen_ = std::move(handler); }

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  std::function<void()> chosen_;
};

}  // namespace quillmark
