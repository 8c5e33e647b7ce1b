import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts

// An outlined single-line input with its label standing above it, an optional icon in front and
// an optional tappable icon behind the text. The accessible name is the label.
ColumnLayout {
    id: root

    property string label
    property alias text: field.text
    property alias field: field
    property url leadingIcon
    property url trailingIcon
    property string trailingName
    property bool masked: false
    property bool passwordField: false
    property int inputHints: Qt.ImhNone
    property alias validator: field.validator
    property string message
    signal trailingClicked()
    signal accepted()

    spacing: 2

    Label {
        text: root.label
        font.pixelSize: 13
        opacity: 0.8
    }

    TextField {
        id: field
        Layout.fillWidth: true
        leftPadding: String(root.leadingIcon) !== "" ? 44 : 12
        rightPadding: String(root.trailingIcon) !== "" ? 48 : 12
        echoMode: root.masked ? TextInput.Password : TextInput.Normal
        inputMethodHints: root.inputHints
        selectByMouse: true
        // The name on the accessibility tree, also where the toolkit drops it (password fields).
        readonly property string accessibleLabel: root.label
        Accessible.name: root.label
        Accessible.passwordEdit: root.passwordField
        onAccepted: root.accepted()

        IconImage {
            visible: String(root.leadingIcon) !== ""
            source: root.leadingIcon
            sourceSize.width: 20
            sourceSize.height: 20
            color: field.Material.foreground
            opacity: 0.7
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
        }

        ToolButton {
            visible: String(root.trailingIcon) !== ""
            icon.source: root.trailingIcon
            icon.width: 20
            icon.height: 20
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.TabFocus
            Accessible.name: root.trailingName
            onClicked: root.trailingClicked()
        }
    }

    Label {
        visible: root.message !== ""
        text: root.message
        color: "#D32F2F"
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
