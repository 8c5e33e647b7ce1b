import QtQuick
import QtQuick.Controls.Material
import Tolvana

// The search field of a title bar: the first key typed (or Enter) opens the search results
// with the words, where typing goes on. Ctrl+F or "/" puts the cursor here while the page shows.
TextField {
    id: field
    objectName: "searchField"

    // Whether the keyboard shortcuts reach this field (its page is the one shown).
    property bool shortcutsEnabled: true

    placeholderText: "Search listings"
    Accessible.name: "Search listings"
    implicitWidth: 220
    selectByMouse: true
    color: "white"
    placeholderTextColor: "#DDFFFFFF"

    function openResults() {
        const words = field.text
        field.text = ""
        Router.openSearch(words)
    }

    onTextEdited: if (field.text.trim() !== "") openResults()
    onAccepted: openResults()

    Shortcut {
        sequences: ["Ctrl+F", "/"]
        context: Qt.WindowShortcut
        enabled: field.shortcutsEnabled && field.visible
        onActivated: field.forceActiveFocus(Qt.ShortcutFocusReason)
    }
}
