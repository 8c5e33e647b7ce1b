import QtQuick
import QtQuick.Controls.Material

// The recent searches, newest first, then "Clear history": the list under a search field. Its
// entries show their words exactly as written and are reached with the arrows, never with Tab.
ListView {
    id: list

    // The words of the recent searches (a list of texts).
    required property var entries

    signal chosen(string words)
    signal clearChosen()

    function choose(index: int) {
        if (index >= 0 && index < entries.length)
            chosen(entries[index])
        else if (index === entries.length)
            clearChosen()
    }

    implicitHeight: contentHeight
    clip: true
    keyNavigationEnabled: true
    model: entries.length + 1

    delegate: PlainMenuItem {
        id: entry
        required property int index
        readonly property RecentSearchesList view: entry.ListView.view as RecentSearchesList
        readonly property bool clears: index >= view.entries.length
        objectName: clears ? "clearRecentSearches" : "recentSearch"
        width: view.width
        label: clears ? "Clear history" : view.entries[index]
        focusPolicy: Qt.NoFocus
        focus: entry.ListView.isCurrentItem
        highlighted: entry.ListView.isCurrentItem && view.activeFocus
        onTriggered: view.choose(index)
    }

    Keys.onReturnPressed: choose(currentIndex)
    Keys.onEnterPressed: choose(currentIndex)
}
