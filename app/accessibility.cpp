// Qt reads an editable combo box's text only on its unnamed line edit, and hands
// the desktop's accessibility bus a checkable menu item as a plain menu item (the
// bus learns "checked", never "checkable"). These interfaces read both as a
// sighted user sees them.
#include "app/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "app/choice_box.h"

namespace quillmark {
namespace {

// The box itself carries its name, its text as its value, and the text interface
// of its field, so that a screen reader says "Template, Seats" on the focus.
class AccessibleChoiceBox : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  // Qt supplies the widget side of a combo box (state, geometry, parent) through the base class;
  // only the name, the value and the text interface are replaced.
  explicit AccessibleChoiceBox(ChoiceBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text kind) const override {
    // A box without an accessible name of its own falls through to the base class.
    if (kind == QAccessible::Name && !Box()->accessibleName().isEmpty()) return Box()->accessibleName();
    // The box is editable, so this is the text in its field, typed or chosen: a prompt such as
    // "Template" is read as the value until something replaces it.
    if (kind == QAccessible::Value) return Box()->currentText();
    return QAccessibleWidget::text(kind);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: with two base classes, the text interface lies at another address than the
    // object, and a void pointer cannot correct that later.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The text interface is the field's.
  void selection(int i, int* start, int* end) const override { Field()->selection(i, start, end); }
  int selectionCount() const override { return Field()->selectionCount(); }
  void addSelection(int start, int end) override { Field()->addSelection(start, end); }
  void removeSelection(int i) override { Field()->removeSelection(i); }
  void setSelection(int i, int start, int end) override { Field()->setSelection(i, start, end); }
  int cursorPosition() const override { return Field()->cursorPosition(); }
  void setCursorPosition(int position) override { Field()->setCursorPosition(position); }
  // Not the text(kind) above: this overload reads a range of characters from the field.
  QString text(int start, int end) const override { return Field()->text(start, end); }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return Field()->textBeforeOffset(offset, type, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return Field()->textAfterOffset(offset, type, start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return Field()->textAtOffset(offset, type, start, end);
  }
  int characterCount() const override { return Field()->characterCount(); }
  QRect characterRect(int offset) const override { return Field()->characterRect(offset); }
  int offsetAtPoint(const QPoint& point) const override { return Field()->offsetAtPoint(point); }
  void scrollToSubstring(int start, int end) override { Field()->scrollToSubstring(start, end); }
  QString attributes(int offset, int* start, int* end) const override {
    return Field()->attributes(offset, start, end);
  }

 private:
  // Holds because the constructor takes nothing but a ChoiceBox.
  ChoiceBox* Box() const { return static_cast<ChoiceBox*>(widget()); }
  // Looked up anew at each call, and owned by Qt's cache of interfaces, so nothing here keeps or
  // deletes it. The field exists because ChoiceBox makes itself editable in its constructor.
  QAccessibleTextInterface* Field() const {
    return QAccessible::queryAccessibleInterface(Box()->lineEdit())->textInterface();
  }
};

// A checkable menu item read as a check box inside its menu.
class AccessibleCheckableAction : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  explicit AccessibleCheckableAction(QAction* action) : action_(action) {}

  // The action can be destroyed while a screen reader still holds this interface; action_ then
  // turns null, and the methods that use it test for that.
  bool isValid() const override { return !action_.isNull(); }
  QObject* object() const override { return action_; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(Menu()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name || action_.isNull()) return QString();
    // The mark of the keyboard mnemonic is not part of the name: "&Sign Written Maps" reads as
    // "Sign Written Maps".
    return QString(action_->text()).remove('&');
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    QMenu* menu = Menu();
    if (!menu || action_.isNull()) return QRect();
    // The menu gives the item's place in its own coordinates, while assistive technology expects
    // screen coordinates.
    const QRect inMenu = menu->actionGeometry(action_);
    return QRect(menu->mapToGlobal(inMenu.topLeft()), inMenu.size());
  }
  QAccessible::Role role() const override { return QAccessible::CheckBox; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (action_.isNull()) return state;
    QMenu* menu = Menu();
    state.checkable = true;
    state.checked = action_->isChecked();
    state.disabled = !action_->isEnabled();
    // An item counts as visible only while its menu is open.
    state.invisible = !menu || !menu->isVisible() || !action_->isVisible();
    state.focusable = true;
    // The keyboard focus never rests on an action itself, so the menu's highlighted item stands
    // for it.
    state.focused = menu && menu->activeAction() == action_;
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override { return {toggleAction()}; }
  void doAction(const QString& name) override {
    // Triggering acts as a click does: it flips the check mark and emits both toggled and
    // triggered. Setting the check mark directly would emit only toggled, and "Record Edits To",
    // whose handler hangs on triggered, would not run.
    if (name == toggleAction() && !action_.isNull()) action_->trigger();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // An action does not know a single owner, only the objects it was added to; the first menu among
  // them is taken, and null means that it is in none.
  QMenu* Menu() const {
    if (action_.isNull()) return nullptr;
    for (QObject* owner : action_->associatedObjects()) {
      if (auto* menu = qobject_cast<QMenu*>(owner)) return menu;
    }
    return nullptr;
  }
  QPointer<QAction> action_;
};

// Qt asks this for an object's interface and takes over the one returned; null leaves the object
// to Qt's other factories, as for a plain menu item. ChoiceBox declares no Q_OBJECT, so only
// dynamic_cast can tell it from another QComboBox.
QAccessibleInterface* Interface(const QString&, QObject* object) {
  if (auto* box = dynamic_cast<ChoiceBox*>(object)) return new AccessibleChoiceBox(box);
  if (auto* action = qobject_cast<QAction*>(object); action && action->isCheckable()) {
    return new AccessibleCheckableAction(action);
  }
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  // A local static is initialised once, on the first call; the comma gives the void call a value
  // to store.
  static const bool installed = (QAccessible::installFactory(Interface), true);
  (void)installed;
}

}  // namespace quillmark
