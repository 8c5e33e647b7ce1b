import QtQuick
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Tolvana

// The profile's account actions: "Download my data" (a file of everything stored about the user)
// and "Delete account" (with the password, after saying what goes).
ColumnLayout {
    id: section
    property int routeId: 0
    spacing: 10

    AccountDataState {
        id: account
        routeId: section.routeId
        password: passwordField.text
    }

    readonly property var deletionErrors: account.deletion.fieldErrors

    Label {
        text: "Your account"
        font.pixelSize: 16
        font.weight: Font.Medium
        Layout.topMargin: 12
    }

    Button {
        objectName: "downloadDataButton"
        text: "Download my data"
        font.capitalization: Font.MixedCase
        enabled: !account.exporting
        Layout.fillWidth: true
        Accessible.name: text
        onClicked: saveDialog.open()
    }

    Label {
        objectName: "exportMessage"
        visible: text !== ""
        text: account.exportMessage
        textFormat: Text.PlainText
        color: account.exportFailed ? "#D32F2F" : section.Material.foreground
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    Button {
        objectName: "deleteAccountButton"
        text: "Delete account"
        font.capitalization: Font.MixedCase
        Material.foreground: "#D32F2F"
        Layout.fillWidth: true
        Accessible.name: text
        onClicked: deleteDialog.open()
    }

    FileDialog {
        id: saveDialog
        objectName: "saveDataDialog"
        title: "Save my data"
        fileMode: FileDialog.SaveFile
        // The window the section shows in (it may come to one after the dialog was made).
        parentWindow: section.Window.window
        nameFilters: ["JSON files (*.json)"]
        defaultSuffix: "json"
        currentFile: "tolvana-my-data.json"
        onAccepted: account.exportTo(selectedFile)
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteAccountDialog"
        title: "Delete your account?"
        // Qt 6.4 reads a dialog without a name: the item it shows in carries its title.
        Component.onCompleted: contentItem.parent.Accessible.name = Qt.binding(() => title)
        modal: true
        // Over the whole window, in its middle.
        parent: section.Window.window ? section.Window.window.contentItem : section
        width: Math.min(deleteDialog.parent.width - 32, 460)
        x: (deleteDialog.parent.width - width) / 2
        y: Math.max(16, (deleteDialog.parent.height - height) / 2)
        standardButtons: Dialog.NoButton
        onOpened: passwordField.field.forceActiveFocus()
        onClosed: passwordField.text = ""

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 10

            Label {
                objectName: "deletionWhatGoes"
                text: "This deletes your name, username, e-mail address, phone number, about text, location and pictures, your sign-ins on every device, the contacts you bought, and your listings that nobody bought. Listings others bought stay in their orders under their title only. Payments keep their amounts. This cannot be undone."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.name: text
            }

            LabeledField {
                id: passwordField
                objectName: "deletionPasswordField"
                label: "Password"
                masked: true
                passwordField: true
                inputHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                message: section.deletionErrors.password || ""
                Layout.fillWidth: true
                onAccepted: account.deleteAccount()
            }

            Label {
                objectName: "deletionMessage"
                visible: text !== ""
                text: account.deletion.message
                textFormat: Text.PlainText
                color: "#D32F2F"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    objectName: "cancelDeletionButton"
                    text: "Cancel"
                    font.capitalization: Font.MixedCase
                    flat: true
                    Accessible.name: text
                    onClicked: deleteDialog.close()
                }
                Button {
                    objectName: "confirmDeletionButton"
                    text: "Delete my account"
                    font.capitalization: Font.MixedCase
                    enabled: !account.deletion.busy
                    Material.foreground: "#D32F2F"
                    Accessible.name: text
                    onClicked: account.deleteAccount()
                }
            }
        }
    }
}
