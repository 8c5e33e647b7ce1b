import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A drop-down list with its label standing above it. It shows the entry whose value is `value`;
// choosing an entry reports that entry's value through `chosen`. The accessible name is the label.
ColumnLayout {
    id: root

    property string label
    // Either plain texts (text and value alike) or maps with "text" and "value".
    property var options: []
    property string value
    property alias box: box
    signal chosen(string value)

    spacing: 2

    function textAt(i) {
        const o = options[i]
        return o === undefined ? "" : (typeof o === "string" ? o : String(o.text))
    }
    function valueAt(i) {
        const o = options[i]
        return typeof o === "string" ? o : o.value
    }
    function indexOfValue(v) {
        for (let i = 0; i < options.length; ++i) {
            if (valueAt(i) === v)
                return i
        }
        return -1
    }

    Label {
        text: root.label
        font.pixelSize: 13
        opacity: 0.8
    }

    ComboBox {
        id: box
        Layout.fillWidth: true
        model: root.options
        textRole: root.options.length > 0 && typeof root.options[0] !== "string" ? "text" : ""
        currentIndex: root.indexOfValue(root.value)
        Accessible.name: root.label
        // Entries show their text as written: "&" is a character here, not a keyboard mnemonic.
        delegate: PlainMenuItem {
            required property int index
            width: ListView.view ? ListView.view.width : implicitWidth
            label: root.textAt(index)
            highlighted: box.highlightedIndex === index
            hoverEnabled: box.hoverEnabled
        }
        onActivated: index => {
            root.chosen(root.valueAt(index))
            // The list follows the bound value again, so a reset of the form shows here too.
            currentIndex = Qt.binding(() => root.indexOfValue(root.value))
        }
    }
}
