import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// "Confirm your e-mail address": the code from the message, "Confirm" and "Send again", shown
// while the signed-in user's address is not confirmed.
Pane {
    id: bar
    visible: confirmation.shown
    padding: 12
    Material.background: Theme.dark ? "#3E3A2A" : "#FFF4D6"
    Material.elevation: 0

    Accessible.role: Accessible.Grouping
    Accessible.name: heading.text

    EmailConfirmationState {
        id: confirmation
        code: codeField.text
    }

    readonly property var errors: confirmation.confirm.fieldErrors

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        Label {
            id: heading
            text: "Confirm your e-mail address"
            font.pixelSize: 16
            font.weight: Font.Medium
            Layout.fillWidth: true
        }
        Label {
            text: "Enter the code we sent to your e-mail address."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LabeledField {
                id: codeField
                objectName: "confirmationCodeField"
                label: "Code"
                inputHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                message: bar.errors.code || ""
                Layout.fillWidth: true
                onAccepted: confirmation.confirmCode()
            }
            Button {
                objectName: "confirmEmailButton"
                text: "Confirm"
                font.capitalization: Font.MixedCase
                highlighted: true
                enabled: !confirmation.confirm.busy
                Material.elevation: 0
                Layout.alignment: Qt.AlignBottom
                Accessible.name: text
                onClicked: confirmation.confirmCode()
            }
            Button {
                objectName: "resendCodeButton"
                text: "Send again"
                font.capitalization: Font.MixedCase
                flat: true
                enabled: !confirmation.resend.busy
                Layout.alignment: Qt.AlignBottom
                Accessible.name: text
                onClicked: confirmation.sendAgain()
            }
        }

        Label {
            objectName: "confirmationMessage"
            visible: text !== ""
            text: confirmation.confirm.message || confirmation.resend.message || confirmation.notice
            textFormat: Text.PlainText
            color: confirmation.notice !== "" && confirmation.confirm.message === "" && confirmation.resend.message === ""
                   ? bar.Material.foreground : "#D32F2F"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
}
