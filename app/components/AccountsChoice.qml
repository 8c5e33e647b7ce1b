import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A drop-down list with its label standing above it. It shows the entry whose value is `value`;
// choosing an entry reports that entry's value through `chosen`. The accessible name is the label.
ColumnLayout {
    id: root

    property string label
    // The entries: plain texts (each its own value), maps with "text" and "value", or a list model
    // whose entries show their "name" role and whose `valueRole` is the value.
    property var options: []
    property string valueRole: ""
    readonly property bool mapEntries: root.valueRole === "" && Array.isArray(root.options)
                                       && root.options.length > 0 && typeof root.options[0] !== "string"
    property string value
    property alias box: box
    // What the service said about the choice; shown under the list.
    property string message
    signal chosen(string value)

    spacing: 2

    Label {
        text: root.label
        font.pixelSize: 13
        opacity: 0.8
    }

    ComboBox {
        id: box
        Layout.fillWidth: true
        model: root.options
        textRole: root.valueRole !== "" ? "name" : (root.mapEntries ? "text" : "")
        valueRole: root.valueRole !== "" ? root.valueRole : (root.mapEntries ? "value" : "")
        // The entry of the bound value, also when the entries arrive after the value.
        currentIndex: box.count > 0 ? box.indexOfValue(root.value) : -1
        Accessible.name: root.label
        // Qt 6.4 reads the open list without a name: the item it shows in carries the label.
        Component.onCompleted: box.popup.contentItem.parent.Accessible.name = Qt.binding(() => root.label)
        // The list closes at once: while it fades out it still holds Escape, so a back request right
        // after a choice would do nothing.
        popup.exit: null
        // Entries show their text as written: "&" is a character here, not a keyboard mnemonic.
        // (The popup's list follows the highlighted entry, so its current item is the highlighted one.)
        delegate: root.valueRole !== "" ? namedEntry : (root.mapEntries ? mapEntry : textEntry)
        Component {
            id: textEntry
            PlainMenuItem {
                required property string modelData
                width: ListView.view ? ListView.view.width : implicitWidth
                label: modelData
                highlighted: ListView.isCurrentItem
            }
        }
        Component {
            id: mapEntry
            PlainMenuItem {
                required property var modelData
                width: ListView.view ? ListView.view.width : implicitWidth
                label: String(modelData.text)
                highlighted: ListView.isCurrentItem
            }
        }
        Component {
            id: namedEntry
            PlainMenuItem {
                required property string name
                width: ListView.view ? ListView.view.width : implicitWidth
                label: name
                highlighted: ListView.isCurrentItem
            }
        }
        onActivated: index => {
            root.chosen(String(box.valueAt(index)))
            // The list follows the bound value again, so a reset of the form shows here too.
            box.currentIndex = Qt.binding(() => box.count > 0 ? box.indexOfValue(root.value) : -1)
        }
    }

    Label {
        visible: root.message !== ""
        text: root.message
        textFormat: Text.PlainText
        color: "#D32F2F"
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
