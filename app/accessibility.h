// What assistive technology reads of the window's own kinds of controls, where
// Qt's own reading falls short: a list box reads as its name and its current text
// on the box itself (the object that takes the focus), and a checkable menu item
// reads as a check box with its checked state.
#pragma once

namespace quillmark {

// Installs the readings once for the whole program; later calls do nothing.
void InstallAccessibility();

}  // namespace quillmark
