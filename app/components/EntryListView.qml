import QtQuick
import Tolvana

// A list whose entries report their activation (a long press, the icon or Enter) to the list, so
// that the screen answers it in one place, with its own state. PageUp, PageDown, Home and End
// move through the entries.
ListView {
    id: list
    signal entryActivated(int index)
    // The entry's "Edit" button, where entries have one.
    signal entryEditRequested(int index)
    KeyPaging { view: list }
}
