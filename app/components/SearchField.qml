import QtQuick
import QtQuick.Controls.Material
import Tolvana

// The search field of a title bar: once typing pauses (or at Enter) the search results open
// with the words, where typing goes on. Ctrl+F or "/" puts the cursor here while the page shows.
// Entered while empty, it offers the recent searches in a drop-down under it: Down goes into the
// list, Enter or a click searches an entry's words at once, Escape closes the list, typing closes
// it. The list is no Tab stop of its own.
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
        recent.close()
        const words = field.text
        field.text = ""
        Router.openSearch(words)
    }

    function searchRecent(words) {
        history.remember(words)
        field.text = words
        field.openResults()
    }

    function clearRecent() {
        history.clear()
        field.forceActiveFocus()
    }

    // The recent searches are offered while the field is entered and empty, and there are some.
    function offerRecent() {
        if (field.activeFocus && field.visible && field.text === "" && history.entries.length > 0)
            recent.open()
        else if (history.entries.length === 0)
            recent.close()
    }

    // Leaving both the field and its list closes the list; the check waits for the focus to land,
    // since going from one to the other passes through neither.
    Timer {
        id: leaveCheck
        interval: 0
        onTriggered: if (!field.activeFocus && !recent.activeFocus) recent.close()
    }

    SearchHistory {
        id: history
        onEntriesChanged: field.offerRecent()
    }

    onActiveFocusChanged: {
        if (activeFocus) {
            history.reload()
            offerRecent()
        } else {
            leaveCheck.restart()
        }
    }
    onVisibleChanged: if (!visible) recent.close()
    // A click on the empty field offers them again after Escape closed them.
    onPressed: offerRecent()

    // The results open after the same pause that the results screen waits before it searches,
    // so keys typed in a quick run all land here and none is lost while the screen changes.
    Timer {
        id: typingPause
        interval: 250
        onTriggered: if (field.text.trim() !== "") field.openResults()
    }
    onTextEdited: {
        recent.close()
        typingPause.restart()
    }
    onAccepted: openResults()

    // With the list open, Escape closes it; once closed, Escape does what it does everywhere.
    Keys.onShortcutOverride: (event) => {
        if (event.key === Qt.Key_Escape && recent.visible)
            event.accepted = true
    }
    Keys.onEscapePressed: (event) => {
        if (recent.visible)
            recent.close()
        else
            event.accepted = false
    }
    Keys.onDownPressed: (event) => {
        if (recent.visible) {
            recentList.currentIndex = 0
            recentList.forceActiveFocus()
        } else {
            event.accepted = false
        }
    }

    Shortcut {
        sequences: ["Ctrl+F", "/"]
        context: Qt.WindowShortcut
        enabled: field.shortcutsEnabled && field.visible
        onActivated: field.forceActiveFocus(Qt.ShortcutFocusReason)
    }

    Popup {
        id: recent
        objectName: "recentSearches"
        // Qt 6.4 reads a popup without a name: the item it shows in carries it.
        Component.onCompleted: contentItem.parent.Accessible.name = "Recent searches"
        y: field.height
        width: Math.max(field.width, 260)
        padding: 0
        // Escape is the field's and the list's to handle; a press on the field keeps the list.
        closePolicy: Popup.CloseOnPressOutsideParent
        // It closes at once, so the next Escape goes back at once and typing shows no fading list.
        exit: null

        contentItem: RecentSearchesList { // qmllint disable deferred-property-id
            id: recentList
            objectName: "recentSearchesList"
            entries: history.entries
            onChosen: (words) => field.searchRecent(words)
            onClearChosen: field.clearRecent()
            onActiveFocusChanged: if (!activeFocus) leaveCheck.restart()

            Keys.onUpPressed: (event) => {
                if (recentList.currentIndex <= 0)
                    field.forceActiveFocus()
                else
                    event.accepted = false
            }
            Keys.onShortcutOverride: (event) => {
                if (event.key === Qt.Key_Escape)
                    event.accepted = true
            }
            // The cursor goes back first: entering the field would offer the list again.
            Keys.onEscapePressed: {
                field.forceActiveFocus()
                recent.close()
            }
            // Tab leaves the list as it would leave the field.
            Keys.onTabPressed: {
                recent.close()
                field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: {
                field.forceActiveFocus(Qt.BacktabFocusReason)
                recent.close()
            }
        }
    }
}
