import QtQuick
import QtQuick.Controls.Material
import Tolvana

// The recent searches, newest first; choosing one searches its words again.
ListView {
    id: list
    objectName: "historyList"

    signal chosen(string words)

    clip: true
    keyNavigationEnabled: true
    KeyPaging { view: list }
    delegate: ItemDelegate {
        id: entry
        required property string modelData
        required property int index
        width: ListView.view.width
        text: modelData
        focus: entry.ListView.isCurrentItem
        Accessible.name: modelData
        contentItem: Label {
            text: entry.modelData
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
        onClicked: (entry.ListView.view as SearchHistoryList).chosen(entry.modelData)
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }
}
