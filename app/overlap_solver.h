// The window's layout was drawn in twips for one face; with another face its
// captions may need more room than they were given. These make the room without
// letting two controls overlap.
#pragma once

#include <QSize>
#include <QWidget>

namespace quillmark {

// The width and height a control needs to show its caption whole.
QSize Needed(const QWidget* widget);

// No two controls of one container overlap, so that a click on one never reaches
// another; a list box that was pushed past its container's edge gives up width.
void SeparateSiblings(QWidget* container, QSize area);

}  // namespace quillmark
