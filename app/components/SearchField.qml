import QtQuick
import QtQuick.Controls.Material
import Tolvana

// The search field of a title bar: once typing pauses (or at Enter) the search results open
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
        typingPause.stop()
        const words = field.text
        field.text = ""
        Router.openSearch(words)
    }

    // The results open after the same pause that the results screen waits before it searches,
    // so keys typed in a quick run all land here and none is lost while the screen changes.
    Timer {
        id: typingPause
        interval: 250
        onTriggered: if (field.text.trim() !== "") field.openResults()
    }
    onTextEdited: typingPause.restart()
    onAccepted: openResults()

    Shortcut {
        sequences: ["Ctrl+F", "/"]
        context: Qt.WindowShortcut
        enabled: field.shortcutsEnabled && field.visible
        onActivated: field.forceActiveFocus(Qt.ShortcutFocusReason)
    }
}
