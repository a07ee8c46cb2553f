// ChoiceBox: an editable list box whose click handler runs only when the user
// chooses an item from its list (with the mouse, or the arrow keys), never for
// typed text: not on Enter, not when it loses the focus, and it completes nothing.
#pragma once

#include <QComboBox>
#include <functional>

namespace quillmark {

// Assistive technology reads a ChoiceBox by its accessible name, as it reads a
// labelled text box, and its text as its value. The first ChoiceBox installs it.
void InstallChoiceBoxAccessibility();

class ChoiceBox : public QComboBox {
 public:
  explicit ChoiceBox(QWidget* parent = nullptr);
  void SetChosenHandler(std::function<void()> handler) { chosen_ = std::move(handler); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> chosen_;
  bool typing_ = false;  // an event of the text field is being handled
};

}  // namespace quillmark
