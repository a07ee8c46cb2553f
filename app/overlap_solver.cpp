// Making room for captions without overlaps: two siblings that overlap are
// parted, the earlier giving up room its caption does not need and the later
// moving on, pair after pair until none overlap.
#include "app/overlap_solver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <utility>

namespace quillmark {
namespace {

// Two sibling controls that overlap: the earlier one (top to bottom, left to
// right) gives up what it does not need along the axis where they overlap least,
// and if that is not enough the later one moves on.
bool SeparateOnce(QWidget* first, QWidget* second) {
  const QRect a = first->geometry(), b = second->geometry();
  if (!a.intersects(b)) return false;
  const QRect overlap = a & b;
  const QSize needed = Needed(first);
  if (overlap.width() <= overlap.height()) {
    // With first at x 10 and second at x 60, room is 50. If first needs 40, it becomes 50 wide and
    // ends at 59; if it needs 70, it ends at 79 and second moves to 80.
    const int room = b.left() - a.left();
    first->resize(std::max(room, needed.width()), a.height());
    if (first->geometry().right() >= b.left()) second->move(first->geometry().right() + 1, b.top());
  } else {
    const int room = b.top() - a.top();
    first->resize(a.width(), std::max(room, needed.height()));
    if (first->geometry().bottom() >= b.top()) second->move(b.left(), first->geometry().bottom() + 1);
  }
  return true;
}

}  // namespace

QSize Needed(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->sizeHint();
  if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
    const int margin = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
    return {button->fontMetrics().horizontalAdvance(button->text()) + margin, button->minimumSizeHint().height()};
  }
  if (qobject_cast<const QCheckBox*>(widget)) return widget->sizeHint();
  if (const auto* frame = qobject_cast<const QGroupBox*>(widget)) {
    QRect children;
    for (const QWidget* child : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      children |= child->geometry();
    }
    // QRect::right() is the last pixel inside, so a child at x 10, 50 wide, gives 59 and a width
    // of 61: one pixel to spare.
    return {children.right() + 2, children.bottom() + 2};
  }
  return widget->minimumSizeHint();
}

void SeparateSiblings(QWidget* container, QSize area) {
  QList<QWidget*> children;
  for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->isHidden()) children.push_back(child);
  }
  std::sort(children.begin(), children.end(), [](const QWidget* x, const QWidget* y) {
    return std::make_pair(x->y(), x->x()) < std::make_pair(y->y(), y->x());
  });
  // Moving one control can push it onto another, so the pairs are tried again; the limit ends
  // layouts that never settle.
  for (int pass = 0; pass < 8; ++pass) {
    bool moved = false;
    for (int i = 0; i < children.size(); ++i) {
      // SeparateOnce stands before the || so that it runs even when moved is already true.
      for (int j = i + 1; j < children.size(); ++j) moved = SeparateOnce(children[i], children[j]) || moved;
    }
    if (!moved) break;
  }
  for (QWidget* child : children) {
    const int room = area.width() - child->x() - 2;
    if (qobject_cast<QComboBox*>(child) && child->width() > room) child->resize(room, child->height());
    const int below = area.height() - child->y();
    // The height is cut at the lower edge, but not below what the caption needs.
    if (child->height() > below) child->resize(child->width(), std::max(below, Needed(child).height()));
  }
}

}  // namespace quillmark
