#pragma once

#include <QString>

namespace tolvana {

// Password fields and assistive technology.
//
// Qt Quick (6.4) hands the clear text of a masked text field to the accessibility tree: through
// the Text interface, the Value text, and the text-changed events that screen readers listen to.
// A password typed into the login, registration or profile form could be read by any program on
// the accessibility bus. These functions put a layer between text fields and the tree: while a
// field masks its input (echo mode other than Normal), everything the tree can read of its
// content is the mask character, one per character typed, as on screen; the caret, selection and
// geometry stay as they are so that a screen reader still follows editing. A field shown in
// clear (the "show password" toggle) reads as it shows. Qt Quick (6.4) also gives a password field
// no accessible name, whatever the page sets; the layer names such a field by its label, which the
// page states on the field as the string property `accessibleLabel`.
namespace Accessibility {

// Installs the layer for the whole process. Call before the first window is shown: a field whose
// accessible interface was handed out before keeps the toolkit's. Calling it again does nothing.
void installPasswordMasking();

// The text that stands for `text` in a field that masks its input: one mask character for each
// of its characters.
QString masked(const QString &text, const QString &maskCharacter);

// Enter and Return act on a focused button, delegate, menu entry or drop-down list as Space does
// (the toolkit's controls answer Space only). A control that handles Enter itself keeps doing so.
// Installed for the whole process; calling it again does nothing.
void installKeyboardActivation();

} // namespace Accessibility
} // namespace tolvana
